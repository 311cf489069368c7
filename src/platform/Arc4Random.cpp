// arc4random and arc4random_buf for the release executables, over getrandom(2). glibc has them
// only since 2.36, and the linked-in libstdc++ and libzip call them because they were built on
// such a glibc. The release links with --wrap for both names (cmake/Release.cmake), so those
// calls come here and the executables keep to the glibc of older desktops.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {

void __wrap_arc4random_buf(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // arc4random cannot fail; without the kernel's generator there is nothing safe to return.
      std::abort();
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

uint32_t __wrap_arc4random() {
  uint32_t value = 0;
  __wrap_arc4random_buf(&value, sizeof value);
  return value;
}

}  // extern "C"
