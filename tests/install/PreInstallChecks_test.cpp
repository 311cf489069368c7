// Pre-install checks against a sandbox machine: fake drives (a mounts file and a sysfs tree the
// platform layer reads through $VQ_MOUNTS_FILE and $VQ_SYSFS_DIR) whose free space the tests set,
// the sandboxed machine store for pending renames, real processes for the running-product check,
// and a loopback collector that receives the telemetry events.
#include "install/PreInstallChecks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/install/TestInstallWindow.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "config/CConfigure.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/TelemetrySandbox.h"
#include "telemetry/SingleUserLog.h"

namespace {

namespace fs = std::filesystem;
using install_test::TestInstallWindow;
using vqtest::TheSandbox;
using vqtest::WriteFile;

// Serves both as the product label and as the folder name that is created below the chosen install
// path.
constexpr char kProduct[] = "Quorbel Studio";
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// Windows keeps this as a list of strings in pairs, source then target, where an empty target
// means the source is to be deleted.
constexpr char kPending[] = "PendingFileRenameOperations";

// The fake machine: mount points in a test folder, each backed by a fake block device.
//   c  SATA disk, the temp folder            d  SATA disk
//   e  USB hard disk (not removable)         f  removable SATA device
//   g  NVMe disk                             t  tmpfs (no block device)
//   /  SATA disk
struct Drives {
  vqtest::TempDir dir;
  // Links are resolved here so that paths built from it have the same spelling as the entries in
  // the mounts file.
  std::string root;  // canonical path of dir
  // Mount points without a trailing slash. Tests use them as keys for the fake free space, which
  // is looked up by exact text.
  std::string c, d, e, f, g, t;

  // The sandbox comes first: it clears every setting, then the fake machine's are set.
  Drives() {
    // Drive c is the sandbox's temp folder.
    c = fs::canonical(TheSandbox().Path("temp")).string();
    root = fs::canonical(dir.Path()).string();
    const std::string sys = root + "/sysfs";
    const std::string mounts = root + "/mounts";
    setenv("VQ_MOUNTS_FILE", mounts.c_str(), 1);
    setenv("VQ_SYSFS_DIR", sys.c_str(), 1);

    d = root + "/drives/d";
    e = root + "/drives/e";
    f = root + "/drives/f";
    g = root + "/drives/g";
    t = root + "/drives/t";
    for (const std::string* path : {&d, &e, &f, &g, &t}) fs::create_directories(*path);

    const std::string ata = sys + "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    const std::string usb =
        sys + "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    const std::string nvme = sys + "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    AddDisk(sys, ata, "vqr", false);
    AddDisk(sys, ata, "vqa", false);
    AddDisk(sys, ata, "vqb", false);
    AddDisk(sys, usb, "vqc", false);
    AddDisk(sys, ata, "vqd", true);
    AddDisk(sys, nvme, "vqe", false);

    WriteFile(mounts,
              "/dev/vqr1 / ext4 rw,relatime 0 0\n"
              "proc /proc proc rw 0 0\n"
              "/dev/vqa1 " +
                  c +
                  " ext4 rw 0 0\n"
                  "/dev/vqb1 " +
                  d +
                  " ext4 rw 0 0\n"
                  "/dev/vqc1 " +
                  e +
                  " ext4 rw 0 0\n"
                  "/dev/vqd1 " +
                  f +
                  " vfat rw 0 0\n"
                  "/dev/vqe1 " +
                  g +
                  " ext4 rw 0 0\n"
                  "tmpfs " +
                  t + " tmpfs rw 0 0\n");
  }

  // A whole disk below parent with its first partition, listed in class/block.
  static void AddDisk(const std::string& sys, const std::string& parent, const std::string& name,
                      bool removable) {
    // As in sysfs, the partition is a folder inside its disk, and the removable flag belongs to
    // the disk alone.
    const std::string disk = parent + "/block/" + name;
    fs::create_directories(disk + "/" + name + "1");
    WriteFile(disk + "/removable", removable ? "1\n" : "0\n");
    WriteFile(disk + "/" + name + "1/partition", "1\n");
    fs::create_directories(sys + "/class/block");
    // Only the partition is linked, since the mounts file names partitions. Its disk is found by
    // following the link and going one level up.
    fs::create_directory_symlink(disk + "/" + name + "1", sys + "/class/block/" + name + "1");
  }
};

const Drives& TheDrives() {
  // Built at the first call and shared by the tests from then on, so folders one test makes on a
  // drive are still there for the next. Cases therefore use different folder names.
  static const Drives drives;  // its folder is removed at exit
  return drives;
}

// Free bytes per mount point; a mount point not listed cannot be read.
class FakeFreeSpace {
 public:
  explicit FakeFreeSpace(std::map<std::string, int64_t> bytes) : bytes_(std::move(bytes)) {
    // The probe is global and holds a pointer to this object, so only one FakeFreeSpace may exist
    // at a time. A second one would replace the first, and its destructor would remove the probe
    // for both.
    SetFreeSpaceProbe([this](const std::string& path) -> int64_t {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = bytes_.find(path);
      return it == bytes_.end() ? -1 : it->second;
    });
  }
  // An empty function restores the real file system query, which RealFileSystemSpace depends on.
  ~FakeFreeSpace() { SetFreeSpaceProbe({}); }

 private:
  std::mutex mutex_;
  std::map<std::string, int64_t> bytes_;
};

// What reached the collector between two calls of Settle: the analytics events as
// "category/action/label", and whether the DownloadEnvReady funnel record came.
struct Arrived {
  std::vector<std::string> events;
  bool envReady = false;
};

// Sends two marker events, one through each logging call, waits for both to arrive and returns
// what came in between the previous markers and these. It relies on events reaching the collector
// in the order they were sent: a late one would be credited to the next call.
Arrived Settle() {
  // Sequence number of the last fence seen. It carries over between calls and tests, so each
  // request is reported once.
  static int lastSeq = -1;
  static int fences = 0;
  // The process id and the running count make the marker unique. Process 12 sends fence12x1, then
  // fence12x2.
  const std::string marker =
      "fence" + std::to_string(platform::CurrentProcessId()) + "x" + std::to_string(++fences);
  CSingleUserLog::GetInstance()->AddUserLog("Test", "Fence", marker, false);
  CSingleUserLog::GetInstance()->AddUserLog_funnelEx("Test", "Fence", "marker", marker, false,
                                                     false);
  auto isFence = [&](const vqtest::ServerRequest& r) {
    // The closing & makes the whole label match, so a marker ending in x1 is not found in one
    // ending in x10.
    return r.query.find("&ep.vq_label=" + marker + "&") != std::string::npos ||
           r.body.find(marker) != std::string::npos;
  };
  auto requests = TheSandbox().collector.WaitForRequests(2, std::chrono::seconds(20), isFence);
  // Takes the later of the two fences as the end mark. If neither arrived in time this stays -1,
  // every request fails the range test below, and the result is empty.
  int fenceSeq = -1;
  for (const auto& r : requests)
    if (isFence(r) && r.seq > fenceSeq) fenceSeq = r.seq;
  Arrived out;
  const std::string key = "ep.vq_category=";
  for (const auto& r : TheSandbox().collector.Requests()) {
    // Drops what an earlier call already covered, what came after the end mark, and the earlier of
    // the two fences, which lies inside the range.
    if (r.seq <= lastSeq || r.seq >= fenceSeq || isFence(r)) continue;
    if (r.path == "/g/collect") {
      auto field = [&](const std::string& name) {
        const size_t at = r.query.find("ep.vq_" + name + "=");
        if (at == std::string::npos) return std::string();
        // The 7 covers the six characters of ep.vq_ and the equals sign. For category that is 8 +
        // 7 = 15, the length of ep.vq_category= in full.
        const size_t start = at + name.size() + 7;
        // If the field is the last one, find returns npos and the count becomes huge; substr then
        // stops at the end of the text.
        return r.query.substr(start, r.query.find('&', start) - start);
      };
      out.events.push_back(field("category") + "/" + field("action") + "/" + field("label"));
    } else if (r.path.rfind("/collect", 0) == 0 &&
               r.body.find("DownloadEnvReady") != std::string::npos) {
      out.envReady = true;
    }
  }
  lastSeq = fenceSeq;
  return out;
}

// New log lines containing needle since the last call with the same needle.
std::vector<std::string> NewLogLines(const std::string& needle) {
  // Each needle has a read position of its own, so reading with one text does not use up lines for
  // another, even where both match the same line.
  static std::map<std::string, size_t> seen;
  const std::vector<std::string> all = TheSandbox().LogMessages(needle);
  size_t& from = seen[needle];
  // The clamp keeps the start inside the vector should the log hold fewer matches than last time.
  std::vector<std::string> out(
      all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  from = all.size();
  return out;
}

class PreInstallChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because building the drives sets up the sandbox and the environment that the
    // following lines work in.
    TheDrives();
    platform::RegDeleteValue(platform::RegRoot::kLocalMachine, kSessionManager, kPending);
    // The result is thrown away: this moves the start mark past events left by earlier tests. The
    // two log calls below do the same for their texts, which must be spelled exactly as in the
    // tests.
    Settle();
    NewLogLines(" PC space not enough");
    NewLogLines(" Install path has pending renames");
  }
  void TearDown() override {
    platform::RegDeleteValue(platform::RegRoot::kLocalMachine, kSessionManager, kPending);
  }

  static std::unique_ptr<TestInstallWindow> MakeWindow(const std::string& installText,
                                                       int loadState, int loadSource,
                                                       int64_t size) {
    auto window =
        std::make_unique<TestInstallWindow>(LayoutTextTable({{"Downloader_id", "1201"},
                                                             {"Site_id", "7"},
                                                             {"Language_id", "0"},
                                                             {"Software_name", kProduct}}));
    CConfigure& config = window->InstallConfig();
    config.SetLoadState(loadState);
    config.m_nLoadSource = loadSource;
    // The size is stored in the configuration, where CheckDownloadEnv has to find it.
    // EnoughFreeSpace gets its size as an argument as well.
    config.Filesize = size;
    config.ProcessName = "Quorbel.exe";
    // This is the parent folder as a user would enter it; the product name is not part of it.
    window->SetInstallPathText(installText);
    return window;
  }
};

// The rules in numbers, for size 1000: the temp drive needs more than 1000 bytes, or the result is
// -1. The install drive needs more than 3000 if it is also the temp drive, otherwise more than
// 2000, or the result is -2. A pass gives 1.
TEST_F(PreInstallChecksTest, FreeSpaceRules) {
  const Drives& dr = TheDrives();
  struct Case {
    const char* name;
    std::map<std::string, int64_t> free;
    std::string installText;
    int64_t size;
    int result;
    // Free bytes of the drive that failed; it stays 0 when the check passes.
    uint64_t reportedFree;
    std::vector<std::string> logLines;
    // Only result -1 sends events here. For -2 just the log line appears, which leaves
    // CheckDownloadEnv free to try another drive before anything is reported.
    std::vector<std::string> events;
  };
  const std::string onC = dr.c + "/apps";
  const std::string onD = dr.d + "/apps";
  // In the last row the size is 4611686018427387904, and twice that is one more than a signed
  // 64-bit number can hold. The need is capped at INT64_MAX instead of wrapping to a negative
  // value, so even a drive with INT64_MAX free bytes is too small. A drive missing from the map
  // cannot be read and is not held against the install.
  const Case cases[] = {
      {"size 0 checks nothing", {{dr.c, 0}, {dr.d, 0}}, onC, 0, 1, 0, {}, {}},
      {"temp drive with exactly the size is too small",
       {{dr.c, 1000}, {dr.d, 1'000'000}},
       onD,
       1000,
       -1,
       1000,
       {" PC space not enough1: 1000<=1000"},
       {"Other/FlowError/DL008", "Other/NoEnoughSpace/download_1000"}},
      {"temp drive below the size",
       {{dr.c, 999}, {dr.d, 1'000'000}},
       onD,
       1000,
       -1,
       999,
       {" PC space not enough1: 999<=1000"},
       {"Other/FlowError/DL008", "Other/NoEnoughSpace/download_999"}},
      {"install on the temp drive needs 3x: exactly 3x is too little",
       {{dr.c, 3000}},
       onC,
       1000,
       -2,
       3000,
       {" PC space not enough2: 3000<=3000"},
       {}},
      {"install on the temp drive with one byte over 3x", {{dr.c, 3001}}, onC, 1000, 1, 0, {}, {}},
      {"install on another drive needs 2x: exactly 2x is too little",
       {{dr.c, 1001}, {dr.d, 2000}},
       onD,
       1000,
       -2,
       2000,
       {" PC space not enough2: 2000<=2000"},
       {}},
      {"install on another drive with 2.5x passes",
       {{dr.c, 1001}, {dr.d, 2500}},
       onD,
       1000,
       1,
       0,
       {},
       {}},
      {"drives whose space cannot be read pass", {}, onD, 1000, 1, 0, {}, {}},
      {"unreadable temp drive, small install drive",
       {{dr.d, 1500}},
       onD,
       1000,
       -2,
       1500,
       {" PC space not enough2: 1500<=2000"},
       {}},
      {"a size no drive holds",
       {{dr.c, INT64_MAX}, {dr.d, INT64_MAX}},
       onD,
       INT64_MAX / 2 + 1,
       -2,
       INT64_MAX,
       {" PC space not enough2: 9223372036854775807<=9223372036854775807"},
       {}},
  };
  for (const Case& k : cases) {
    // Lives for one round only, so the old probe is removed before the next case sets its own.
    FakeFreeSpace space(k.free);
    auto window = MakeWindow(k.installText, kLoadStateLoaded, kLoadSourceService, k.size);
    uint64_t free = 0;
    EXPECT_EQ(EnoughFreeSpace(*window, true, k.size, free), k.result) << k.name;
    EXPECT_EQ(free, k.reportedFree) << k.name;
    EXPECT_EQ(NewLogLines(" PC space not enough"), k.logLines) << k.name;
    // Called in every round, also where no event is expected; otherwise a stray event would turn
    // up in a later case.
    EXPECT_EQ(Settle().events, k.events) << k.name;
    // The check itself never shows a box; the user is told by CheckDownloadEnv.
    EXPECT_TRUE(window->MessageBoxes().empty()) << k.name;
  }
}

TEST_F(PreInstallChecksTest, RealFileSystemSpace) {
  // Without a fake probe the free bytes come from the file system itself.
  const Drives& dr = TheDrives();
  auto window = MakeWindow(dr.c + "/apps", kLoadStateLoaded, kLoadSourceService, 1);
  uint64_t free = 0;
  EXPECT_EQ(EnoughFreeSpace(*window, false, 1, free), 1);
  // About 2.3 * 10^18 bytes, more than the temp drive is expected to have, so the first rule
  // already fails.
  EXPECT_EQ(EnoughFreeSpace(*window, false, INT64_MAX / 4, free), -1);
  EXPECT_GT(free, 1u);
  // Just one pair of events, so the passing call before it sent none. The label repeats the free
  // bytes the call handed back.
  EXPECT_EQ(Settle().events,
            (std::vector<std::string>{"Other/FlowError/DL008",
                                      "Other/NoEnoughSpace/download_" + std::to_string(free)}));
}

TEST_F(PreInstallChecksTest, CheckDownloadEnvOutcomes) {
  const Drives& dr = TheDrives();
  const std::string blocker = dr.root + "/blocker";
  WriteFile(blocker, "a file where a folder would go");
  constexpr int64_t kBig = 1'000'000'000;
  struct Case {
    const char* name;
    int loadState;
    int loadSource;
    std::map<std::string, int64_t> free;
    std::string installText;
    bool result;
    std::string finalText;
    std::vector<EnumMsgType> boxes;
    std::vector<std::string> events;
    std::function<bool()> plant = [] { return true; };  // false: the case needs root
  };
  // Another user's folder where ours would go (as "mkdir" by that user in a shared mount).
  const auto plantedByNobody = [](const std::string& folder) {
    return [folder] {
      if (::geteuid() != 0) return false;
      fs::create_directories(folder);
      EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << folder;
      return true;
    };
  };
  const Case cases[] = {
      {"embedded configuration: no space check",
       kLoadStateLoaded,
       kLoadSourceEmbedded,
       {{dr.c, 0}, {dr.d, 0}},
       dr.c + "/embedded",
       true,
       dr.c + "/embedded",
       {},
       {}},
      {"record not loaded: no space check",
       kLoadStateNotLoaded,
       kLoadSourceService,
       {{dr.c, 0}},
       dr.c + "/unloaded",
       true,
       dr.c + "/unloaded",
       {},
       {}},
      {"service record with room",
       kLoadStateLoaded,
       kLoadSourceService,
       {{dr.c, kBig}, {dr.d, kBig}},
       dr.d + "/roomy",
       true,
       dr.d + "/roomy",
       {},
       {}},
      {"temp drive too small",
       kLoadStateLoaded,
       kLoadSourceService,
       {{dr.c, 1000}, {dr.d, kBig}},
       dr.d + "/notemp",
       false,
       dr.d + "/notemp",
       {MSG_NO_ENOUGH_SPACE},
       {"Other/FlowError/DL008", "Other/NoEnoughSpace/download_1000"}},
      // 1.5x on the temp drive passes the temp rule but not 3x for an install beside it; the
      // largest fixed non-USB drive is d (e is USB, f removable, g smaller), where 2x fits.
      {"moved to the largest fixed non-USB drive",
       kLoadStateLoaded,
       kLoadSourceService,
       {{dr.c, 1500}, {dr.d, 2500}, {dr.e, kBig}, {dr.f, kBig}, {dr.g, 2200}, {dr.t, kBig}},
       dr.c + "/moved",
       true,
       dr.d + "/moved",
       {},
       {}},
      {"still too small after the move",
       kLoadStateLoaded,
       kLoadSourceService,
       {{dr.c, 1500}, {dr.d, 1800}, {dr.e, kBig}, {dr.g, 1900}},
       dr.c + "/stuck",
       false,
       dr.g + "/stuck",
       {MSG_NO_ENOUGH_SPACE},
       {"Other/FlowError/DL008", "Other/NoEnoughSpace/install_1900"}},
      {"own drive is the largest: path kept",
       kLoadStateLoaded,
       kLoadSourceService,
       {{dr.c, 1500}, {dr.d, 2000}, {dr.g, 1000}},
       dr.d + "/kept",
       false,
       dr.d + "/kept",
       {MSG_NO_ENOUGH_SPACE},
       {"Other/FlowError/DL008", "Other/NoEnoughSpace/install_2000"}},
      // From the USB disk onto the temp drive, where 3x is needed and there.
      {"moved from a USB disk onto the temp drive",
       kLoadStateLoaded,
       kLoadSourceService,
       {{dr.c, 3500}, {dr.d, 3000}, {dr.e, 1000}},
       dr.e + "/usb",
       true,
       dr.c + "/usb",
       {},
       {}},
      {"install folder cannot be created",
       kLoadStateLoaded,
       kLoadSourceEmbedded,
       {},
       blocker + "/apps",
       false,
       blocker + "/apps",
       {MSG_PATH_ERROR},
       {"Other/FlowError/DL009"}},
      // The package would install into (or below) a folder another user made: refused.
      {"install folder inside another user's folder",
       kLoadStateLoaded,
       kLoadSourceEmbedded,
       {},
       dr.d + "/planted",
       false,
       dr.d + "/planted",
       {MSG_PATH_ERROR},
       {"Other/FlowError/DL009"},
       plantedByNobody(dr.d + "/planted")},
      // d has the most room, but there the folder would be another user's: g is taken.
      {"the move passes over a drive where the folder is another user's",
       kLoadStateLoaded,
       kLoadSourceService,
       {{dr.c, 1500}, {dr.d, kBig}, {dr.g, 2200}},
       dr.c + "/skipped",
       true,
       dr.g + "/skipped",
       {},
       {},
       plantedByNobody(dr.d + "/skipped")},
  };
  for (const Case& k : cases) {
    if (!k.plant()) continue;
    FakeFreeSpace space(k.free);
    auto window = MakeWindow(k.installText, k.loadState, k.loadSource, 1000);
    EXPECT_EQ(CheckDownloadEnv(*window), k.result) << k.name;
    // A folder that passed is shown as the package gets it: with the product folder.
    EXPECT_EQ(window->InstallPathText(), k.result ? k.finalText + "/" + kProduct : k.finalText)
        << k.name;
    EXPECT_EQ(window->MessageBoxes(), k.boxes) << k.name;
    EXPECT_EQ(window->RunningPageShown(), k.result) << k.name;
    EXPECT_EQ(fs::is_directory(k.finalText + "/" + kProduct), k.result) << k.name;
    const Arrived arrived = Settle();
    EXPECT_EQ(arrived.events, k.events) << k.name;
    EXPECT_EQ(arrived.envReady, k.result) << k.name;
  }
}

TEST_F(PreInstallChecksTest, PendingRenameDetection) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string folder;
    bool pending;
  };
  const std::string folder = "/opt/Quorbel Studio";
  const Case cases[] = {
      {"file inside the folder", {folder + "/bin/q.so", "/opt/other"}, folder, true},
      {"object-manager prefix", {"\\??\\" + folder + "/q.so", ""}, folder, true},
      {"the folder itself, nothing below it", {folder}, folder, false},
      {"different case", {"/opt/quorbel studio/q.so"}, folder, false},
      {"a sibling whose name extends the folder's", {folder + " 1/q.so"}, folder, false},
      {"that sibling asked for itself", {folder + " 1/q.so"}, folder + " 1", true},
      {"after the empty target of a pending delete",
       {"/tmp/a", "", folder + "/q.so", ""},
       folder,
       true},
      {"no entries", {}, folder, false},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(platform::RegSetMultiString(platform::RegRoot::kLocalMachine, kSessionManager,
                                            kPending, k.entries));
    EXPECT_EQ(IsPathPendingRename(k.folder), k.pending) << k.name;
  }
  // Missing value, missing key and a value of another type count as nothing pending.
  platform::RegDeleteValue(platform::RegRoot::kLocalMachine, kSessionManager, kPending);
  EXPECT_FALSE(IsPathPendingRename(folder));
  platform::RegDeleteKey(platform::RegRoot::kLocalMachine, kSessionManager);
  EXPECT_FALSE(IsPathPendingRename(folder));
  // The same text would match as an entry of a string list; stored as a plain string it must be
  // ignored.
  platform::RegSetString(platform::RegRoot::kLocalMachine, kSessionManager, kPending,
                         folder + "/q.so");
  EXPECT_FALSE(IsPathPendingRename(folder));
}

TEST_F(PreInstallChecksTest, PendingRenameOfTheInstallFolderIsReportedAndTheInstallGoesOn) {
  const Drives& dr = TheDrives();
  // The folder that is checked is the install path plus the product name, not the path the user
  // entered.
  const std::string folder = dr.c + "/pending/" + kProduct;
  // Both the folder and its neighbour with the suffix 1 have pending operations, so the first free
  // name beside it is the one with the suffix 2.
  ASSERT_TRUE(platform::RegSetMultiString(
      platform::RegRoot::kLocalMachine, kSessionManager, kPending,
      {"\\??\\" + folder + "/old.dll", "", "\\??\\" + folder + " 1/x.dll", ""}));
  // No drive is readable here, which does not matter because the embedded configuration skips the
  // space check.
  FakeFreeSpace space({});
  auto window = MakeWindow(dr.c + "/pending", kLoadStateLoaded, kLoadSourceEmbedded, 1000);
  EXPECT_TRUE(CheckDownloadEnv(*window));
  EXPECT_TRUE(window->RunningPageShown());
  EXPECT_TRUE(window->MessageBoxes().empty());
  EXPECT_EQ(NewLogLines(" Install path has pending renames"),
            std::vector<std::string>{
                " Install path has pending renames, free name beside it: " + folder + " 2"});
  const Arrived arrived = Settle();
  // The event has an empty label, which leaves the slash at the end.
  EXPECT_EQ(arrived.events, std::vector<std::string>{"Other/ProcessNeedRestartSign/"});
  EXPECT_TRUE(arrived.envReady);
}

TEST_F(PreInstallChecksTest, DriveBusTypes) {
  const Drives& dr = TheDrives();
  struct Case {
    std::string path;
    // 7 stands for USB, 11 for the other buses in this table, and 0 for a path with no block
    // device behind it or no path at all.
    int bus;
  };
  const Case cases[] = {
      {dr.e, 7},                     // USB hard disk
      {dr.e + "/not/yet/there", 7},  // measured at the nearest existing folder
      {dr.d, 11},                    // SATA
      {dr.g + "/x", 11},             // NVMe: another known bus
      {dr.f, 11},                    // removable, but not on USB
      {dr.t, 0},                     // tmpfs: no block device
      {"", 0},
  };
  for (const Case& k : cases) EXPECT_EQ(GetDriveBusType(k.path), k.bus) << k.path;
}

TEST_F(PreInstallChecksTest, MoveToLargestFixedDriveRewritesThePath) {
  const Drives& dr = TheDrives();
  // This folder is on no fake drive, so the mounts file assigns it to the root file system.
  fs::create_directories(dr.root + "/aside");
  const std::string link = dr.root + "/link-to-c";
  // The test folder lasts as long as the process, so the link may already exist when the test is
  // repeated; creating it again would throw.
  if (!fs::exists(link)) fs::create_directory_symlink(dr.c, link);
  struct Case {
    const char* name;
    std::map<std::string, int64_t> free;
    std::string text;
    std::string moved;
  };
  // The part of the path below its old mount point is put behind the new one. From the root file
  // system that part is the whole path, hence d followed by the full old path; going to the root
  // gives /apps without a double slash. A move resolves links and drops a trailing slash, while an
  // unchanged path keeps the text exactly as entered.
  const Case cases[] = {
      {"below a mount point", {{dr.d, 5000}, {dr.g, 4000}}, dr.c + "/apps/x", dr.d + "/apps/x"},
      {"the mount point itself", {{dr.d, 5000}}, dr.c, dr.d},
      {"trailing slash", {{dr.d, 5000}}, dr.c + "/apps/", dr.d + "/apps"},
      {"through a symbolic link", {{dr.d, 5000}}, link + "/apps", dr.d + "/apps"},
      {"onto the root file system", {{"/", 9000}, {dr.d, 5000}}, dr.c + "/apps", "/apps"},
      {"from the root file system",
       {{"/", 10}, {dr.d, 5000}},
       dr.root + "/aside/apps",
       dr.d + dr.root + "/aside/apps"},
      {"USB and removable drives are never chosen",
       {{dr.e, 9000}, {dr.f, 9000}, {dr.g, 10}},
       dr.c + "/apps",
       dr.g + "/apps"},
      {"equal drives: the first listed wins",
       {{dr.d, 5000}, {dr.g, 5000}},
       dr.c + "/apps",
       dr.d + "/apps"},
      {"no readable fixed drive: unchanged", {}, dr.c + "/apps/", dr.c + "/apps/"},
      {"own drive is the largest: unchanged",
       {{dr.c, 9000}, {dr.d, 10}},
       link + "/apps",
       link + "/apps"},
  };
  for (const Case& k : cases) {
    FakeFreeSpace space(k.free);
    // The size plays no part in these expectations: the move goes by free space alone and leaves
    // judging it to the caller.
    auto window = MakeWindow(k.text, kLoadStateLoaded, kLoadSourceService, 1000);
    MoveToLargestFixedDrive(*window);
    EXPECT_EQ(window->InstallPathText(), k.moved) << k.name;
  }
}

// A copy of a long-running program under a chosen name.
class Sleeper {
 public:
  explicit Sleeper(const std::string& name) {
    const std::string dir = TheSandbox().Path("procs");
    fs::create_directories(dir);
    const std::string path = dir + "/" + name;
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
    pid_ = platform::SpawnProcess({path, "60"});
  }
  ~Sleeper() {
    if (pid_ > 0) {
      platform::TerminateProcess(pid_);
      platform::WaitProcess(pid_, 5000);
    }
  }
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
};

using vqtest::WaitUntil;

TEST_F(PreInstallChecksTest, RunningProductIsFoundByItsExactName) {
  // A name of this test process alone, so parallel runs of this binary do not see each other.
  const std::string name = "Qs" + std::to_string(platform::CurrentProcessId()) + ".exe";
  Sleeper product(name);
  ASSERT_GT(product.Pid(), 0);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& p : platform::ListProcesses())
      if (p.pid == product.Pid() && p.name == name) return true;
    return false;
  }));
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    std::string processName;
    bool noneRunning;
  };
  const Case cases[] = {
      {name, false},
      {lower, true},
      {name.substr(0, name.size() - 4), true},
      {"", true},
  };
  for (const Case& k : cases) {
    auto window = MakeWindow(TheDrives().c, kLoadStateLoaded, kLoadSourceService, 0);
    window->InstallConfig().ProcessName = k.processName;
    NewLogLines("ID:");
    EXPECT_EQ(AppIsRunning(*window), k.noneRunning) << k.processName;
    if (k.noneRunning) {
      EXPECT_TRUE(window->MessageBoxes().empty()) << k.processName;
      EXPECT_TRUE(NewLogLines(name + "," + k.processName + "ID:").empty()) << k.processName;
    } else {
      EXPECT_EQ(window->MessageBoxes(), std::vector<EnumMsgType>{MSG_APP_EXIST});
      EXPECT_EQ(
          NewLogLines(name + "," + name + "ID:"),
          std::vector<std::string>{name + "," + name + "ID:" + std::to_string(product.Pid())});
    }
  }
}

}  // namespace
