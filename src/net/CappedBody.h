// An answer's body (or header text) kept in memory up to a cap. An answer that announces a
// longer body fails before any byte of it is read; one that sends more than the cap ends the
// transfer as soon as it passes the cap. Either way the result is CURLE_FILESIZE_EXCEEDED and
// nothing of the answer is kept: part of an answer that was too long is no answer.
//
//   net::CappedBody body(net::kAnswerCap);
//   code = body.AttachBody(curl);                  // after net::ApplyTransferPolicy
//   if (code == CURLE_OK) code = body.Result(curl_easy_perform(curl));
//   use(body.Text());
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace net {

// The answers the program reads (a collector's reply, an upload's acknowledgement) are a few
// KiB at most; this cap leaves room to spare.
inline constexpr size_t kAnswerCap = 64 * 1024;

class CappedBody {
 public:
  explicit CappedBody(size_t cap) : m_cap(cap) {}
  CappedBody(const CappedBody&) = delete;
  CappedBody& operator=(const CappedBody&) = delete;

  // Collects the body of the transfer on curl (its write callback), and refuses an announced
  // length past the cap (CURLOPT_MAXFILESIZE_LARGE).
  CURLcode AttachBody(CURL* curl);
  // Collects the header blocks of every response of the transfer instead (its header callback):
  // status lines, fields and the empty line that ends each block.
  CURLcode AttachHeaders(CURL* curl);

  // The transfer's result as the caller should see it: CURLE_FILESIZE_EXCEEDED (and an empty
  // text) when the answer went past the cap, else performed.
  CURLcode Result(CURLcode performed);

  // What arrived, up to the cap.
  const std::string& Text() const { return m_text; }
  std::string Take() { return std::move(m_text); }
  bool Overrun() const { return m_overrun; }

 private:
  static size_t Append(char* data, size_t size, size_t count, void* self);

  size_t m_cap;
  std::string m_text;
  bool m_overrun = false;
};

}  // namespace net
