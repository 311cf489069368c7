#include "net/TextTransfer.h"

namespace net {

TextAnswer FetchText(CURL* curl, const TextRequest& request) {
  TextAnswer answer;
  if (curl == nullptr) {
    answer.code = CURLE_FAILED_INIT;
    return answer;
  }
  curl_easy_reset(curl);
  CappedBody body(request.maxBodyBytes);
  CURLcode code = ApplyTransferPolicy(curl, request.url, request.limits, request.proxy);
  if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (code == CURLE_OK) code = body.AttachBody(curl);
  if (code == CURLE_OK && request.postFields != nullptr) {
    code = curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (code == CURLE_OK)
      code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.postFields->size()));
    if (code == CURLE_OK)
      code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postFields->c_str());
  }
  if (code == CURLE_OK) code = body.Result(curl_easy_perform(curl));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.code = code;
  answer.body = body.Take();
  return answer;
}

}  // namespace net
