#include "net/RetryAfter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace net {

namespace {

constexpr std::chrono::seconds kLongestWait = std::chrono::hours(24);

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  value = Trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Digits past a day's worth are a day; no overflow however many there are.
    int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      if (seconds > kLongestWait.count()) return kLongestWait;
    }
    return std::chrono::seconds(seconds);
  }
  // An HTTP date names its day and month in letters; anything else ("1.5", "-3") is no date.
  if (std::none_of(value.begin(), value.end(),
                   [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
    return std::nullopt;
  const std::string date(value);
  const time_t when = curl_getdate(date.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::from_time_t(when) - now);
  return std::clamp(left, std::chrono::seconds(0), kLongestWait);
}

std::optional<std::chrono::seconds> LastRetryAfter(CURL* curl) {
  curl_header* header = nullptr;
  if (curl == nullptr ||
      curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr)
    return std::nullopt;
  return ParseRetryAfter(header->value, std::chrono::system_clock::now());
}

}  // namespace net
