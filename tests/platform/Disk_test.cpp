#include "platform/Disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using vqtest::Sandbox;
namespace fs = std::filesystem;

TEST(Disk, FreeBytesOfARealFolder) {
  Sandbox box;
  const int64_t free_bytes = FreeBytesForUser(box.Root());
  ASSERT_GT(free_bytes, 0);
  const auto space = fs::space(box.Root());
  // Other programs write meanwhile: the two readings agree within 256 MiB.
  EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(space.available),
              256.0 * 1024 * 1024);
  // A folder that does not exist yet is measured at its nearest existing parent.
  const int64_t planned = FreeBytesForUser(box.Path("not/yet/created/"));
  EXPECT_NEAR(static_cast<double>(planned), static_cast<double>(free_bytes), 256.0 * 1024 * 1024);
  EXPECT_EQ(FreeBytesForUser(""), -1);
}

TEST(Disk, RootIsHeldByTheRootMount) {
  Sandbox box;
  Mount root = MountOf("/");
  EXPECT_EQ(root.mount_point, "/");
  EXPECT_FALSE(root.fs_type.empty());
  EXPECT_EQ(MountOf("/this/path/does/not/exist").mount_point, "/");
  Mount proc = MountOf("/proc/self");
  EXPECT_EQ(proc.mount_point, "/proc");
  EXPECT_EQ(proc.fs_type, "proc");
  // The sandbox lies on some mount that is a prefix of its path.
  Mount sandbox = MountOf(box.Root());
  ASSERT_FALSE(sandbox.mount_point.empty());
  const std::string real = fs::canonical(box.Root()).string();
  EXPECT_EQ(real.compare(0, sandbox.mount_point.size(), sandbox.mount_point), 0);
  EXPECT_TRUE(MountOf("").mount_point.empty());
}

// A made-up machine: a SATA disk, a USB stick mounted at a folder with a blank, a tmpfs.
class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sys = box_.Path("sys");
    const std::string sata =
        "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    // The "usb2" part of this path is what tells the bus in this tree; the other two disks have no
    // such part.
    const std::string usb =
        "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    const std::string nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
    for (const auto& [disk, part, removable] :
         {std::tuple{sata, std::string("sda1"), "0"}, std::tuple{usb, std::string("sdb1"), "1"},
          std::tuple{nvme, std::string("nvme0n1p2"), "0"}}) {
      fs::create_directories(sys + "/" + disk + "/" + part);
      // The flag lies in the disk's folder, while class/block below lists only partitions. For
      // sdb1 it is therefore found one level above the folder the link leads to.
      platform_test::WriteFile(sys + "/" + disk + "/removable", std::string(removable) + "\n");
      platform_test::WriteFile(sys + "/" + disk + "/" + part + "/partition", "1\n");
      fs::create_directories(sys + "/class/block");
      // The target is relative to sys/class/block, so "../../" leads back to sys and the link
      // stays inside the sandbox.
      fs::create_symlink("../../" + disk + "/" + part, sys + "/class/block/" + part);
    }
    usb_mount_ = box_.Path("media/usb stick");
    data_mount_ = box_.Path("data");
    fs::create_directories(usb_mount_ + "/folder");
    fs::create_directories(data_mount_);
    // Blanks separate the fields of a mount table, so a blank inside a path is written as the
    // octal escape \040. The reported mount point must be the decoded path in usb_mount_.
    const std::string escaped_usb = box_.Path("media/usb\\040stick");
    platform_test::WriteFile(box_.Path("mounts"),
                             "sysfs /sys sysfs rw 0 0\n"
                             "/dev/sda1 / ext4 rw,relatime 0 0\n"
                             "tmpfs /run tmpfs rw 0 0\n"
                             "/dev/sdb1 " +
                                 escaped_usb +
                                 " vfat rw 0 0\n"
                                 "/dev/nvme0n1p2 " +
                                 data_mount_ +
                                 " xfs rw 0 0\n"
                                 "/dev/sda1 /srv/bind ext4 rw 0 0\n"
                                 "/dev/loop9 /snap/x squashfs ro 0 0\n"
                                 "garbage\n");
    ::setenv("VQ_SYSFS_DIR", sys.c_str(), 1);
    ::setenv("VQ_MOUNTS_FILE", box_.Path("mounts").c_str(), 1);
  }

  Sandbox box_;
  std::string usb_mount_, data_mount_;
};

TEST_F(FakeMachine, ListsRealBlockDevicesWithFixedAndUsb) {
  std::vector<Mount> mounts = ListMounts();
  // Three of the table's eight lines remain, in table order. Left out are sysfs and tmpfs, the
  // second mount of sda1, loop9, which has no entry in the tree, and the line with too few fields.
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].device, "/dev/sda1");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_TRUE(mounts[0].fixed);
  EXPECT_EQ(MountBusType(mounts[0]), BusType::kOther);

  EXPECT_EQ(mounts[1].mount_point, usb_mount_);
  EXPECT_FALSE(mounts[1].fixed);
  EXPECT_EQ(MountBusType(mounts[1]), BusType::kUsb);

  EXPECT_EQ(mounts[2].mount_point, data_mount_);
  EXPECT_TRUE(mounts[2].fixed);
  EXPECT_EQ(MountBusType(mounts[2]), BusType::kOther);

  // No class/block entry exists for this device, so its bus is unknown, which differs from kOther
  // for a disk that was found.
  Mount unknown;
  unknown.device = "/dev/sdz9";
  EXPECT_EQ(MountBusType(unknown), BusType::kUnknown);
}

TEST_F(FakeMachine, MountOfPicksTheLongestMountPoint) {
  // "/" is a prefix of this path too, so the first match in the table would be the wrong one.
  EXPECT_EQ(MountOf(usb_mount_ + "/folder").mount_point, usb_mount_);
  EXPECT_EQ(MountOf(usb_mount_ + "/folder/not-yet").device, "/dev/sdb1");
  EXPECT_EQ(MountOf(data_mount_).device, "/dev/nvme0n1p2");
  // "data2" starts with "data" but is not inside it.
  fs::create_directories(box_.Path("data2"));
  EXPECT_EQ(MountOf(box_.Path("data2")).mount_point, "/");
  // MountOf also answers with mounts that ListMounts leaves out.
  EXPECT_EQ(MountOf("/run/x").fs_type, "tmpfs");
}

// The execute bit of a downloaded program: only the owner's bit is added, and only to a regular
// file of ours reached without a symbolic link.
TEST(Disk, MakeExecutableForOwner) {
  Sandbox box;
  // The mode is set by chmod after writing, because the umask would alter a mode given at
  // creation.
  auto file = [&](const std::string& name, mode_t mode) {
    const std::string path = box.Path(name);
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  };
  auto mode_of = [](const std::string& path) {
    struct stat st;
    // lstat reports a link itself, not its target. The mask drops the file type bits, and a
    // missing path counts as 0.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const std::string target = file("target", 0644);
  fs::create_symlink(target, box.Path("link"));
  ::mkfifo(box.Path("fifo").c_str(), 0644);
  fs::create_directories(box.Path("folder"));
  struct Case {
    std::string path;
    bool ok;
    mode_t after;
  };
  // Adding the owner's execute bit turns 0644 into 0744 and 0600 into 0700, with nothing added for
  // group or others. The folder's expected mode is read before the call, since it depends on the
  // umask.
  std::vector<Case> cases = {
      {file("downloaded", 0644), true, 0744},
      {file("private", 0600), true, 0700},
      {file("ready", 0755), true, 0755},
      {box.Path("link"), false, 0777},  // the link itself; its target stays 0644
      {box.Path("fifo"), false, 0644},
      {box.Path("folder"), false, mode_of(box.Path("folder"))},
      {box.Path("missing"), false, 0},
      {"", false, 0},
  };
  // Only root can give a file away, so this case needs root. Root could also change the mode of a
  // foreign file, so the refusal must come from an ownership check and not from a failing chmod.
  if (::geteuid() == 0) {
    const std::string foreign = file("foreign", 0644);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, false, 0644});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MakeExecutableForOwner(c.path), c.ok);
    if (!c.path.empty()) {
      EXPECT_EQ(mode_of(c.path), c.after);
    }
  }
  // Checked separately because the link's own mode would not show a change made through it.
  EXPECT_EQ(mode_of(target), 0644u);
}

// A checked program is started only from a folder that no other user can change.
TEST(Disk, OnlyOwnerCanReplace) {
  Sandbox box;
  auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = box.Path(name);
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string own = folder("own", 0755);
  fs::create_symlink(own, box.Path("linked"));
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {own + "/package.exe", true},
      {folder("private", 0700) + "/package.exe", true},
      {folder("shared", 0777) + "/package.exe", false},
      {folder("group", 0775) + "/package.exe", false},
      {folder("sticky", 01777) + "/package.exe", true},
      {box.Path("linked") + "/package.exe", false},  // the folder is reached through a link
      {box.Path("missing") + "/package.exe", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OnlyOwnerCanReplace(c.path), c.ok);
  }
  // A folder of ours that others can write is not ours alone, and it is left as it is.
  const std::string open = folder("open", 0775);
  EXPECT_FALSE(FolderIsOursAlone(open));
  EXPECT_EQ(fs::status(open).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_TRUE(FolderIsOursAlone(own));
  EXPECT_FALSE(FolderIsOursAlone(box.Path("linked")));
  EXPECT_FALSE(FolderIsOursAlone(box.Path("missing")));
}

constexpr uid_t kNobody = 65534;

// The install destination: every folder on the way ours or root's, none that others could
// change (a folder of another user's making is refused, not taken over).
TEST(Disk, UnsafeDestinationReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "plants folders of another user";
  Sandbox box;
  auto folder = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string path = box.Path(name);
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    return path;
  };
  // A large shared mount, as a world-writable folder with and without the sticky bit.
  const std::string sticky = folder("mnt/sticky", 01777);
  const std::string open = folder("mnt/open", 0777);
  folder("mnt/sticky/Planted", 0755, kNobody);
  folder("mnt/sticky/Opened", 0777);
  folder("mnt/sticky/Ours", 0755);
  folder("mnt/nobody", 0755, kNobody);
  fs::create_directory_symlink(box.Path("mnt/nobody"), box.Path("mnt/via-link"));
  const struct {
    std::string path;
    const char* refusal;  // "" when the folder is a safe destination
  } cases[] = {
      {sticky + "/Quorbel", ""},  // missing: we make it
      {sticky + "/Ours", ""},     // made by us before
      {sticky + "/Ours/", ""},
      {sticky + "/Planted", "belongs to user 65534"},  // another user was first
      {sticky + "/Planted/Quorbel", "belongs to user 65534"},
      {sticky + "/Opened", "can be written by other users"},
      {open + "/Quorbel", "can be written by other users"},  // others could swap it
      {box.Path("mnt/via-link/Quorbel"), "belongs to user 65534"},
      {"relative/Quorbel", "not an absolute path"},
      {"", "not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string reason = UnsafeDestinationReason(c.path);
    if (*c.refusal == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
    }
  }
  // Nothing was made or changed by the checks.
  EXPECT_FALSE(fs::exists(sticky + "/Quorbel"));
  EXPECT_EQ(fs::status(sticky + "/Opened").permissions() & fs::perms::all, fs::perms::all);
}

}  // namespace
