// The first failed write of the package in a session (no space, a quota, an I/O error), noted by
// whichever thread met it and read by the driver, which ends the download at once: asking the
// server again cannot make the write succeed.
#pragma once

#include <atomic>
#include <cerrno>

class PackageWriteFault {
 public:
  // Keeps the first error only; 0 (errno was not set) counts as EIO.
  void Note(int error) {
    int none = 0;
    m_error.compare_exchange_strong(none, error != 0 ? error : EIO);
  }
  // The errno of the first failed write; 0 while every write succeeded.
  int Error() const { return m_error.load(); }

 private:
  std::atomic<int> m_error{0};
};
