// The wait a server asks for with Retry-After (429 and 503 answers carry one): a number of
// seconds or an HTTP date.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace net {

// The wait that value names, seen at now: "120" is two minutes, a date is the time left until
// it (none left: 0). Nothing for a value that is neither (a negative number, a fraction, text).
// Waits beyond a day are held at a day.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// The Retry-After of the last response a transfer on curl received (after curl_easy_perform);
// nothing when it had none or it does not parse.
std::optional<std::chrono::seconds> LastRetryAfter(CURL* curl);

}  // namespace net
