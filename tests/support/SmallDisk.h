// A small disk that really fills up, for tests of full-disk behaviour: a tmpfs of a given size,
// mounted by a helper process in a mount namespace of its own. The test reaches it through the
// helper's root (/proc/<pid>/root/...), so no other program sees the mount, and it goes away with
// the helper, which ends when the test closes its input or ends itself. Mounting needs root;
// Available() says whether the disk exists.
//
//   vqtest::SmallDisk disk(6 * 1048576);
//   if (!disk.Available()) GTEST_SKIP() << disk.Error();
//   std::string file = disk.Path() + "/package.exe";   // writes past 6 MiB fail with ENOSPC
//   disk.Resize(64 * 1048576);                          // room again
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/TestServer.h"

namespace vqtest {

class SmallDisk {
 public:
  explicit SmallDisk(int64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Available() const { return !path_.empty(); }
  const std::string& Error() const { return error_; }
  // The folder on the small disk ("" when it is not available).
  const std::string& Path() const { return path_; }
  // Gives the disk a new size (the files on it stay); true when it took it.
  bool Resize(int64_t bytes);

 private:
  void Stop();

  TempDir mountPoint_;
  int pid_ = -1;
  int input_ = -1;  // the helper's standard input: one new size per line
  std::string path_;
  std::string error_;
};

}  // namespace vqtest
