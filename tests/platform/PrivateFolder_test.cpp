/*
 * Checks which folder MakePrivateFolder settles on when the wanted one is free, already ours, or
 * taken by something else, and what it does to the disk on the way. Each case plants a state in a
 * new Sandbox, makes one call, then compares the chosen path, the refusal text, the permissions
 * and the folders that must stay empty. The first test expects the wanted folder or a per-user
 * fallback under the temp path; the second blocks the fallback as well and expects an empty path.
 * Cases that plant another user's folder need root and are passed over otherwise.
 */
#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "PlatformTestSupport.h"
#include "platform/Paths.h"

namespace {

using namespace platform;
using vqtest::Sandbox;
namespace fs = std::filesystem;

// The refusal texts in the table spell this uid out as "belongs to user 65534", so the two must
// change together.
constexpr uid_t kNobody = 65534;

// Uses lstat so that a symbolic link is judged itself and not through its target. The mask keeps
// setuid, setgid and sticky beside the nine permission bits, so a folder with mode 01700 would not
// pass for 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Changing the owner takes root, hence needsRoot on the cases that call this. The ASSERT returns
// from this helper alone; the calling test carries on with the failure recorded.
void GiveToNobody(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
}

struct FolderCase {
  const char* name;
  bool needsRoot;  // plants a folder of another user
  // Prepares the wanted folder (and the world around it) in the sandbox.
  std::function<void(const std::string& wanted, const std::string& outside)> plant;
  bool wantedUsed;
  const char* refusal;  // part of the reason when the wanted folder is refused
  mode_t modeAfter;     // the wanted folder's permissions afterwards (0: not checked)
};

const FolderCase kFolderCases[] = {
    {"Absent", false, [](const std::string&, const std::string&) {}, true, "", 0700},
    {"OursAlready", false,
     [](const std::string& w, const std::string&) { fs::create_directory(w); }, true, "", 0},
    {"OursButOpenToAll", false,
     [](const std::string& w, const std::string&) {
       // The mode is set by a separate chmod because create_directory is subject to the umask.
       // Afterwards 0755 is expected: 0777 with the write bits of group and others taken away.
       fs::create_directory(w);
       ::chmod(w.c_str(), 0777);
     },
     true, "", 0755},
    {"LinkToAFolderElsewhere", false,
     [](const std::string& w, const std::string& outside) {
       fs::create_directory_symlink(outside, w);
     },
     false, "symbolic link", 0},
    {"PlainFile", false,
     [](const std::string& w, const std::string&) { platform_test::WriteFile(w, "x"); }, false,
     "not a folder", 0},
    {"AnotherUsersFolder", true,
     [](const std::string& w, const std::string&) {
       fs::create_directory(w);
       GiveToNobody(w);
     },
     false, "belongs to user 65534", 0},
    {"AnotherUsersFolderOpenToAll", true,
     [](const std::string& w, const std::string&) {
       // The expected mode afterwards is still 0777: a refused folder must keep its permissions,
       // unlike one of ours, which is tightened.
       fs::create_directory(w);
       ::chmod(w.c_str(), 0777);
       GiveToNobody(w);
     },
     false, "belongs to user 65534", 0777},
};

TEST(PrivateFolder, OnlyAFolderOfOursIsUsedElseThePerUserFolder) {
  for (const FolderCase& k : kFolderCases) {
    if (k.needsRoot && ::geteuid() != 0) continue;
    // A new sandbox for each case keeps a folder planted or made for one case from deciding the
    // next.
    Sandbox box;
    const std::string wanted = box.Path("temp/Quorbel_Setup");
    const std::string outside = box.Path("outside");
    fs::create_directories(outside);
    k.plant(wanted, outside);

    const PrivateFolder chosen = MakePrivateFolder(wanted + "/", "Quorbel_Setup");
    // The fallback carries the effective uid in its name: for uid 1000 it is "vq-1000/" below the
    // temp path, and the chosen folder is "vq-1000/Quorbel_Setup/".
    const std::string own = LongPath(TempPath()) + "vq-" + std::to_string(::geteuid()) + "/";
    if (k.wantedUsed) {
      EXPECT_EQ(chosen.path, wanted + "/") << k.name;
      EXPECT_EQ(chosen.refused, "") << k.name;
      EXPECT_FALSE(fs::exists(own)) << k.name;
    } else {
      EXPECT_EQ(chosen.path, own + "Quorbel_Setup/") << k.name;
      EXPECT_NE(chosen.refused.find(k.refusal), std::string::npos)
          << k.name << ": " << chosen.refused;
      EXPECT_TRUE(chosen.FellBack()) << k.name;
      EXPECT_EQ(ModeOf(own), 0700u) << k.name;
      EXPECT_EQ(ModeOf(chosen.path), 0700u) << k.name;
    }
    if (k.modeAfter != 0) {
      EXPECT_EQ(ModeOf(wanted), k.modeAfter) << k.name;
    }
    // Nothing was made through the link or in the planted folder.
    EXPECT_TRUE(fs::is_empty(outside)) << k.name;
    // The directory check keeps the plain file out, as is_empty on a file that holds "x" would be
    // false. For the link it follows through to the outside folder.
    if (fs::is_directory(wanted) && !k.wantedUsed) {
      EXPECT_TRUE(fs::is_empty(wanted)) << k.name;
    }
  }
}

TEST(PrivateFolder, NoFolderWhenThePerUserFolderIsNotOursEither) {
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const std::string& own, const std::string& outside)> plant;
    // Becomes the last part of the fallback path, so a name that climbs out, such as
    // "../elsewhere", must give no folder at all.
    const char* fallbackName;
  };
  const Case cases[] = {
      {"PerUserFolderIsALink", false,
       [](const std::string& own, const std::string& outside) {
         fs::create_directory_symlink(outside, own);
       },
       "Quorbel_Setup"},
      {"PerUserFolderOfAnotherUser", true,
       [](const std::string& own, const std::string&) {
         fs::create_directory(own);
         GiveToNobody(own);
       },
       "Quorbel_Setup"},
      {"NameThatIsAPath", false, [](const std::string&, const std::string&) {}, "../elsewhere"},
  };
  for (const Case& k : cases) {
    if (k.needsRoot && ::geteuid() != 0) continue;
    Sandbox box;
    const std::string wanted = box.Path("temp/Quorbel_Setup");
    const std::string outside = box.Path("outside");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, wanted);  // the wanted folder is refused
    // The path goes in without a trailing slash because a plant may create a symbolic link at
    // exactly this name.
    k.plant(LongPath(TempPath()) + "vq-" + std::to_string(::geteuid()), outside);
    const PrivateFolder chosen = MakePrivateFolder(wanted, k.fallbackName);
    // An empty path is how the caller learns that there is no usable folder; the reason must come
    // with it.
    EXPECT_EQ(chosen.path, "") << k.name;
    EXPECT_FALSE(chosen.refused.empty()) << k.name;
    EXPECT_TRUE(fs::is_empty(outside)) << k.name;
  }
}

}  // namespace
