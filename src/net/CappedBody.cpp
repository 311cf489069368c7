#include "net/CappedBody.h"

namespace net {

size_t CappedBody::Append(char* data, size_t size, size_t count, void* self) {
  auto* body = static_cast<CappedBody*>(self);
  const size_t bytes = size * count;
  if (body == nullptr || (data == nullptr && bytes > 0)) return 0;
  if (bytes > body->m_cap - body->m_text.size()) {
    // Consuming less than offered ends the transfer at once.
    body->m_overrun = true;
    return 0;
  }
  body->m_text.append(data, bytes);
  return bytes;
}

CURLcode CappedBody::AttachBody(CURL* curl) {
  CURLcode code = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CappedBody::Append);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  if (code == CURLE_OK)
    code = curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_cap));
  return code;
}

CURLcode CappedBody::AttachHeaders(CURL* curl) {
  CURLcode code = curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CappedBody::Append);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  return code;
}

CURLcode CappedBody::Result(CURLcode performed) {
  if (m_overrun || performed == CURLE_FILESIZE_EXCEEDED) {
    m_overrun = true;
    m_text.clear();
    return CURLE_FILESIZE_EXCEEDED;
  }
  return performed;
}

}  // namespace net
