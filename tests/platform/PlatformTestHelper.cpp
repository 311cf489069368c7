// A small program the platform tests start as a real second process:
//   args <out> <arg>...          writes the arguments (NUL-terminated) to <out>, exits 0
//   cwd <out>                    writes its working folder to <out>
//   whoami <out>                 writes its real user id to <out>
//   fds <out>                    writes the numbers of its open descriptors above 2 to <out>
//   hold-flock <file> <status>   opens <file>, holds flock on it, writes "held", waits
//   exit <code>                  exits with <code>
//   sleep [<ready>]              writes <ready>, then waits until killed
//   hold-mutex <name> <status>   CreateOwned, writes "owned"/"existed", waits until killed
//   lock-mutex <name> <status> <ms>  Lock(ms), writes "locked"/"timeout", waits until killed
//   reg-spin <ready>             rewrites the machine store in a loop until killed
//   reg-writer <prefix> <n>      writes n DWORD values named <prefix><i>, exits 0
//   listen <class> <ready>       listens as the single instance of <class>, waits until killed
// Results are written to a temporary file and renamed, so readers never see half a file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/Numbers.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"

namespace {

void Publish(const std::string& path, const std::string& data) {
  std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
  }
  std::rename(tmp.c_str(), path.c_str());
}

[[noreturn]] void WaitForever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  if (cmd == "args" && argc >= 3) {
    std::string data;
    for (int i = 3; i < argc; ++i) data += std::string(argv[i]) + '\0';
    Publish(argv[2], data);
    return 0;
  }
  if (cmd == "cwd" && argc == 3) {
    char buf[4096];
    Publish(argv[2], ::getcwd(buf, sizeof buf) ? buf : "");
    return 0;
  }
  if (cmd == "whoami" && argc == 3) {
    Publish(argv[2], std::to_string(::getuid()));
    return 0;
  }
  if (cmd == "fds" && argc == 3) {
    std::string list;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return 3;
    while (const dirent* entry = ::readdir(d)) {
      const int fd = base::LeadingInt<int>(entry->d_name);
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd <= 2 || fd == ::dirfd(d)) continue;
      list += std::to_string(fd) + " ";
    }
    ::closedir(d);
    Publish(argv[2], list);
    return 0;
  }
  if (cmd == "hold-flock" && argc == 4) {
    const int fd = ::open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
    Publish(argv[3], "held");
    WaitForever();
  }
  if (cmd == "exit" && argc == 3) return base::LeadingInt<int>(argv[2]);
  if (cmd == "sleep") {
    if (argc >= 3) Publish(argv[2], "ready");
    WaitForever();
  }
  if (cmd == "hold-mutex" && argc == 4) {
    platform::NamedMutex mutex(argv[2]);
    if (!mutex.CreateOwned()) return 3;
    Publish(argv[3], mutex.AlreadyExisted() ? "existed" : "owned");
    WaitForever();
  }
  if (cmd == "lock-mutex" && argc == 5) {
    platform::NamedMutex mutex(argv[2]);
    bool locked = mutex.Lock(base::LeadingInt<int>(argv[4]));
    Publish(argv[3], locked ? "locked" : "timeout");
    WaitForever();
  }
  if (cmd == "reg-spin" && argc == 3) {
    using platform::RegRoot;
    // A bulky value makes every rewrite long enough for a kill to land in the middle of one.
    std::vector<std::string> bulk(600, std::string(40, 'x'));
    for (unsigned i = 0;; ++i) {
      platform::RegSetMultiString(RegRoot::kLocalMachine, "Spin\\Bulk", "Items", bulk);
      platform::RegSetString(RegRoot::kLocalMachine, "Spin", "Counter", std::to_string(i));
      if (i == 0) Publish(argv[2], "ready");
    }
  }
  if (cmd == "reg-writer" && argc == 4) {
    int n = base::LeadingInt<int>(argv[3]);
    for (int i = 0; i < n; ++i)
      if (!platform::RegSetDword(platform::RegRoot::kLocalMachine, "Concurrent",
                                 std::string(argv[2]) + std::to_string(i),
                                 static_cast<uint32_t>(i)))
        return 4;
    return 0;
  }
  if (cmd == "listen" && argc == 4) {
    platform::SingleInstanceServer server;
    if (!server.Listen(argv[2])) return 5;
    Publish(argv[3], "ready");
    WaitForever();
  }
  return 2;
}
