/*
 * Checks how the program turns environment variables, the user's configuration and the file system
 * into the folders it works in. Each test opens a Sandbox, changes variables or plants files below
 * it, then calls the path functions and compares the exact strings, trailing slashes included.
 * Variables are process-wide and the functions are called again after each change, so the order of
 * setting, unsetting and calling matters: a result kept from an earlier call would fail here. The
 * runtime folder tests also look at file type and permission bits, and some cases depend on
 * whether the run is root.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using vqtest::Sandbox;
namespace fs = std::filesystem;

TEST(Paths, TempPathEndsWithSlashAndFollowsTheVariables) {
  Sandbox box;
  ::setenv("VQ_TEMP_DIR", "/some/where", 1);
  EXPECT_EQ(TempPath(), "/some/where/");
  ::setenv("VQ_TEMP_DIR", "/some/where/", 1);
  // A slash is added only where it is absent, so both spellings of the variable give one and the
  // same string.
  EXPECT_EQ(TempPath(), "/some/where/");
  ::unsetenv("VQ_TEMP_DIR");
  ::setenv("TMPDIR", "/tmpdir", 1);
  EXPECT_EQ(TempPath(), "/tmpdir/");
  ::unsetenv("TMPDIR");
  // With both variables gone the fallback is /var/tmp, not /tmp.
  EXPECT_EQ(TempPath(), "/var/tmp/");
}

TEST(Paths, LongPathResolvesExistingPathsOnly) {
  Sandbox box;
  fs::create_directories(box.Path("real/dir"));
  fs::create_directory_symlink(box.Path("real"), box.Path("link"));
  // The expected value is canonical too, since the sandbox's own path may lead through a link that
  // LongPath would resolve as well.
  const std::string real = fs::canonical(box.Path("real/dir")).string();
  EXPECT_EQ(LongPath(box.Path("link/dir")), real);
  // The link and the "." are resolved away, but the caller's trailing slash survives: link/./dir/
  // becomes real/dir/.
  EXPECT_EQ(LongPath(box.Path("link/./dir/")), real + "/");
  // One missing component leaves the whole string as given; even the existing link in front of it
  // is not resolved.
  EXPECT_EQ(LongPath(box.Path("link/missing/")), box.Path("link/missing/"));
  EXPECT_EQ(LongPath(""), "");
}

TEST(Paths, FoldersFollowTheirOverrides) {
  Sandbox box;
  EXPECT_EQ(ProgramFilesDir(), box.Path("program"));
  EXPECT_EQ(DesktopDir(), box.Path("desktop"));
  EXPECT_EQ(RuntimeDir(), box.Path("run"));
  ::setenv("VQ_EXE_PATH", "/opt/product/vq_installer", 1);
  EXPECT_EQ(ExecutablePath(), "/opt/product/vq_installer");
  EXPECT_EQ(ExecutableDir(), "/opt/product/");
  ::unsetenv("VQ_EXE_PATH");
  EXPECT_EQ(ExecutablePath(), fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(ExecutableDir().back(), '/');
}

TEST(Paths, DesktopFromUserDirs) {
  Sandbox box;
  ::unsetenv("VQ_DESKTOP_DIR");
  ::setenv("HOME", box.Path("home").c_str(), 1);
  EXPECT_EQ(DesktopDir(), box.Path("home/Desktop"));
  platform_test::WriteFile(box.Path("config/user-dirs.dirs"),
                           "# written by xdg-user-dirs-update\n"
                           "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // The comment and the download entry are skipped, and $HOME inside the quoted value is expanded.
  EXPECT_EQ(DesktopDir(), box.Path("home/Schreibtisch"));
  platform_test::WriteFile(box.Path("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
  EXPECT_EQ(DesktopDir(), "/srv/desk");
  platform_test::WriteFile(box.Path("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=relative\n");
  // A value that is neither absolute nor based on $HOME is ignored, which leads back to Desktop
  // below HOME.
  EXPECT_EQ(DesktopDir(), box.Path("home/Desktop"));
}

TEST(Paths, ProgramFolderWithoutOverride) {
  Sandbox box;
  ::unsetenv("VQ_PROGRAM_DIR");
  ::setenv("HOME", box.Path("home").c_str(), 1);
  if (::geteuid() == 0) {
    // Root gets /opt even though HOME is set; for other users XDG_DATA_HOME goes before
    // .local/share in HOME.
    EXPECT_EQ(ProgramFilesDir(), "/opt");
  } else {
    EXPECT_EQ(ProgramFilesDir(), box.Path("home/.local/share"));
    ::setenv("XDG_DATA_HOME", box.Path("data").c_str(), 1);
    EXPECT_EQ(ProgramFilesDir(), box.Path("data"));
  }
}

TEST(Paths, PrivateRuntimeFolderWithoutVariables) {
  Sandbox box;
  ::unsetenv("VQ_RUNTIME_DIR");
  // The folder is made below /tmp whatever TMPDIR says; the test takes away what it made (an
  // empty folder only: a program of this user may be using it meanwhile).
  const std::string own = "/tmp/vq-" + std::to_string(::geteuid());
  // Must be constructed before RuntimeDir() runs, so that existed records the state beforehand.
  // Its destructor also runs when an ASSERT leaves the test early.
  struct Made {
    std::string path;
    bool existed;
    ~Made() {
      if (!existed) ::rmdir(path.c_str());
    }
  } made{own, fs::exists(own)};
  const std::string dir = RuntimeDir();
  EXPECT_EQ(dir, own);
  struct stat st;
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask covers the group and other bits: 0700 leaves 0, while 0750 would leave 050.
  EXPECT_EQ(st.st_mode & 077, 0u);
  ::setenv("XDG_RUNTIME_DIR", box.Path("xdg/").c_str(), 1);
  // Unlike TempPath, RuntimeDir returns no trailing slash: "xdg/" comes back as "xdg".
  EXPECT_EQ(RuntimeDir(), box.Path("xdg"));
}

// A variable's runtime folder counts only when it is ours alone: another user's folder, a
// shared one like /tmp, a file are passed over for the next choice.
TEST(Paths, RuntimeFolderOfAVariableMustBeOursAlone) {
  Sandbox box;
  const std::string good = box.Path("xdg");
  box.Set("XDG_RUNTIME_DIR", good);
  struct Case {
    const char* name;
    bool needs_root;
    std::function<std::string()> plant;  // returns the folder VQ_RUNTIME_DIR names
  };
  const Case cases[] = {
      {"SharedLikeTmp", false,
       [&] {
         fs::create_directories(box.Path("shared"));
         ::chmod(box.Path("shared").c_str(), 01777);
         return box.Path("shared");
       }},
      {"GroupWritable", false,
       [&] {
         // The mode is set by a separate chmod because the umask may strip group write at
         // creation.
         fs::create_directories(box.Path("group"));
         ::chmod(box.Path("group").c_str(), 0770);
         return box.Path("group");
       }},
      {"AnotherUsers", true,
       [&] {
         fs::create_directories(box.Path("nobody"));
         ::chmod(box.Path("nobody").c_str(), 0700);
         // EXPECT, since ASSERT returns without a value and cannot be used in a lambda that
         // returns a string. The mode is already 0700, so the owner alone is the reason for
         // refusal.
         EXPECT_EQ(::chown(box.Path("nobody").c_str(), 65534, 65534), 0);
         return box.Path("nobody");
       }},
      {"AFile", false,
       [&] {
         platform_test::WriteFile(box.Path("file"), "x");
         return box.Path("file");
       }},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    // plant() runs here, inside the loop, so a skipped root case leaves nothing behind.
    box.Set("VQ_RUNTIME_DIR", c.plant());
    EXPECT_EQ(RuntimeDir(), good) << c.name;
  }
  // A folder that is absent is made, private.
  box.Set("VQ_RUNTIME_DIR", box.Path("made/run"));
  EXPECT_EQ(RuntimeDir(), box.Path("made/run"));
  struct stat st {};
  ASSERT_EQ(::stat(box.Path("made/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Without the variables: the private folder in the shared folder (/tmp), and when another user
// or a link took its name first, a fresh private folder beside it. Never the shared folder.
TEST(Paths, ThePrivateRuntimeFolderCannotBeTakenFirst) {
  Sandbox box;
  box.Unset("VQ_RUNTIME_DIR");
  const std::string shared = box.Path("shared");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string expected = shared + "/vq-" + std::to_string(::geteuid());
  EXPECT_EQ(ChooseRuntimeDir(shared).path, expected + "/");

  // The call above created this folder; it has to go before a link can take its name.
  fs::remove(expected);
  fs::create_directory_symlink(box.Path("run"), expected);  // a link planted in its place
  const PrivateFolder chosen = ChooseRuntimeDir(shared);
  ASSERT_FALSE(chosen.path.empty()) << chosen.refused;
  EXPECT_NE(chosen.path, shared + "/");
  // rfind with position 0 is a prefix test: for user 1000 the path must start with "vq-1000-"
  // inside the shared folder.
  EXPECT_EQ(chosen.path.rfind(expected + "-", 0), 0u) << chosen.path;
  EXPECT_NE(chosen.refused.find("symbolic link"), std::string::npos) << chosen.refused;
  struct stat st {};
  ASSERT_EQ(::lstat(chosen.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(ChooseRuntimeDir(shared).path, chosen.path);  // the same for the whole process
}

TEST(Paths, CreateDirectories) {
  Sandbox box;
  EXPECT_TRUE(CreateDirectories(box.Path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(box.Path("a/b/c")));
  EXPECT_TRUE(CreateDirectories(box.Path("a/b/c")));  // already there
  platform_test::WriteFile(box.Path("file"), "x");
  // An existing path counts as success only when it is a folder; a plain file fails, both as the
  // target and as a parent.
  EXPECT_FALSE(CreateDirectories(box.Path("file")));
  EXPECT_FALSE(CreateDirectories(box.Path("file/sub")));
  EXPECT_FALSE(CreateDirectories(""));
}

}  // namespace
