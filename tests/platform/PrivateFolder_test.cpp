#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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
  bool needs_root;  // plants a folder of another user
  // Prepares the wanted folder (and the world around it) in the sandbox.
  std::function<void(const std::string& wanted, const std::string& outside)> plant;
  bool wanted_used;
  const char* refusal;  // part of the reason when the wanted folder is refused
  mode_t mode_after;    // the wanted folder's permissions afterwards (0: not checked)
};

const FolderCase kFolderCases[] = {
    {"Absent", false, [](const std::string&, const std::string&) {}, true, "", 0700},
    {"OursAlready", false,
     [](const std::string& w, const std::string&) { fs::create_directory(w); }, true, "", 0},
    // Open to all but ours (as a root run finds a folder of root's): refused and left as it
    // is, never changed.
    {"OursButOpenToAll", false,
     [](const std::string& w, const std::string&) {
       fs::create_directory(w);
       ::chmod(w.c_str(), 0777);
     },
     false, "other users can write to it", 0777},
    {"OursButOpenToTheGroup", false,
     [](const std::string& w, const std::string&) {
       fs::create_directory(w);
       ::chmod(w.c_str(), 0775);
     },
     false, "other users can write to it", 0775},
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
       fs::create_directory(w);
       ::chmod(w.c_str(), 0777);
       GiveToNobody(w);
     },
     false, "belongs to user 65534", 0777},
};

TEST(PrivateFolder, OnlyAFolderOfOursIsUsedElseThePerUserFolder) {
  for (const FolderCase& k : kFolderCases) {
    if (k.needs_root && ::geteuid() != 0) continue;
    Sandbox box;
    const std::string wanted = box.Path("temp/Quorbel_Setup");
    const std::string outside = box.Path("outside");
    fs::create_directories(outside);
    k.plant(wanted, outside);

    const PrivateFolder chosen = MakePrivateFolder(wanted + "/", "Quorbel_Setup");
    const std::string own = LongPath(TempPath()) + "vq-" + std::to_string(::geteuid()) + "/";
    if (k.wanted_used) {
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
    if (k.mode_after != 0) {
      EXPECT_EQ(ModeOf(wanted), k.mode_after) << k.name;
    }
    // Nothing was made through the link or in the planted folder.
    EXPECT_TRUE(fs::is_empty(outside)) << k.name;
    if (fs::is_directory(wanted) && !k.wanted_used) {
      EXPECT_TRUE(fs::is_empty(wanted)) << k.name;
    }
  }
}

// Another user (or a link) in the place of the per-user folder cannot keep us from having a
// private folder: one beside it is used, the same one for the whole process.
TEST(PrivateFolder, ThePrivateFallbackCannotBeBlocked) {
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const std::string& own, const std::string& outside)> plant;
  };
  const Case cases[] = {
      {"PerUserFolderIsALink", false,
       [](const std::string& own, const std::string& outside) {
         fs::create_directory_symlink(outside, own);
       }},
      {"PerUserFolderOfAnotherUser", true,
       [](const std::string& own, const std::string&) {
         fs::create_directory(own);
         GiveToNobody(own);
       }},
      {"PerUserFolderIsAFile", false,
       [](const std::string& own, const std::string&) { platform_test::WriteFile(own, "x"); }},
  };
  for (const Case& k : cases) {
    if (k.needs_root && ::geteuid() != 0) continue;
    Sandbox box;
    const std::string temp = LongPath(TempPath());
    ::chmod(temp.c_str(), 01777);  // shared like /var/tmp
    const std::string wanted = box.Path("temp/Quorbel_Setup");
    const std::string outside = box.Path("outside");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, wanted);  // the wanted folder is refused
    const std::string own = temp + "vq-" + std::to_string(::geteuid());
    k.plant(own, outside);

    const PrivateFolder chosen = MakePrivateFolder(wanted, "Quorbel_Setup");
    ASSERT_FALSE(chosen.path.empty()) << k.name << ": " << chosen.refused;
    EXPECT_EQ(chosen.path.rfind(own + "-", 0), 0u) << k.name << ": " << chosen.path;
    const std::string beside = chosen.path.substr(0, chosen.path.size() - strlen("Quorbel_Setup/"));
    EXPECT_EQ(beside.size(), own.size() + 8) << k.name;  // "-XXXXXX/"
    EXPECT_EQ(ModeOf(beside), 0700u) << k.name;
    EXPECT_EQ(UnsafeFolderReason(chosen.path), "") << k.name;
    // The same folder for every later request of this process.
    EXPECT_EQ(MakePrivateFolder(wanted, "Quorbel_Setup").path, chosen.path) << k.name;
    EXPECT_EQ(MakePrivateFolder("", "").path, beside) << k.name;
    EXPECT_TRUE(fs::is_empty(outside)) << k.name;
  }
}

// A later run finds the private folder an earlier run made beside a taken one (so it resumes
// there), and passes over look-alikes of other users and links.
TEST(PrivateFolder, ALaterRunFindsItsFolderBesideATakenOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "plants folders of another user";
  Sandbox box;
  const std::string shared = box.Path("shared");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string name = "vq-" + std::to_string(::geteuid());
  fs::create_directory(shared + "/" + name);
  GiveToNobody(shared + "/" + name);
  for (const char* decoy : {"-aaaaaa", "-bbbbbb"}) {  // another user's, sorted first
    fs::create_directory(shared + "/" + name + decoy);
    ::chmod((shared + "/" + name + decoy).c_str(), 0700);
    GiveToNobody(shared + "/" + name + decoy);
  }
  fs::create_directory_symlink(box.Path("outside"), shared + "/" + name + "-cccccc");
  fs::create_directory(shared + "/" + name + "-zzzzzz");  // ours, from an earlier run
  ::chmod((shared + "/" + name + "-zzzzzz").c_str(), 0700);

  const PrivateFolder chosen = PrivateFolderIn(shared, name);
  EXPECT_EQ(chosen.path, shared + "/" + name + "-zzzzzz/");
  EXPECT_NE(chosen.refused.find("belongs to user 65534"), std::string::npos) << chosen.refused;
  EXPECT_TRUE(chosen.FellBack());
}

TEST(PrivateFolder, NoFolderForANameThatIsAPath) {
  Sandbox box;
  const std::string wanted = box.Path("temp/Quorbel_Setup");
  fs::create_directory_symlink(box.Path("temp"), wanted);  // the wanted folder is refused
  for (const char* name : {"../elsewhere", "a/b", ".", ".."}) {
    const PrivateFolder chosen = MakePrivateFolder(wanted, name);
    EXPECT_EQ(chosen.path, "") << name;
    EXPECT_FALSE(chosen.refused.empty()) << name;
    EXPECT_EQ(PrivateFolderIn(box.Path("temp"), name).path, "") << name;
  }
}

// Neither an empty name nor the temporary folder itself is ever the wanted folder, and the
// temporary folder keeps its permissions.
TEST(PrivateFolder, TheTemporaryFolderItselfIsNeverUsed) {
  Sandbox box;
  const std::string temp = LongPath(TempPath());
  ::chmod(temp.c_str(), 01777);
  const std::string own = temp + "vq-" + std::to_string(::geteuid()) + "/";
  for (const std::string& wanted : {TempPath(), temp, temp + "/", std::string(), temp + "."}) {
    const PrivateFolder chosen = MakePrivateFolder(wanted, "");
    EXPECT_EQ(chosen.path, own) << wanted;
    EXPECT_EQ(chosen.refused, "no folder name") << wanted;
    EXPECT_EQ(ModeOf(temp), 01777u) << wanted;
  }
}

}  // namespace
