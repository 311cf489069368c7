// The last request of a download session that failed, as libcurl and the server answered it:
// what the install flow tells the user about a download that did not complete (the server
// refused it, could not be reached, showed a certificate that is not trusted, or a write of the
// package failed). Noted by whichever thread met the failure (the size probe, the workers).
#pragma once

#include <mutex>

struct TransferFailure {
  int curlCode = 0;     // libcurl's result (0: the transfer itself ended well)
  long httpStatus = 0;  // the answer's HTTP status (0: none arrived)
  bool operator==(const TransferFailure&) const = default;
};

class TransferFailureNote {
 public:
  // Keeps the latest failure.
  void Note(int curlCode, long httpStatus) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_last = {curlCode, httpStatus};
  }
  TransferFailure Last() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_last;
  }

 private:
  mutable std::mutex m_lock;
  TransferFailure m_last;
};
