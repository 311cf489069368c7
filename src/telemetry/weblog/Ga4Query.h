// The GA4 event hit: the event query, its percent-encoding and the client id.
#pragma once

#include <string>
#include <string_view>

namespace ga4 {

// Longest text the custom dimensions and the whole query may reach (4096-byte buffers).
constexpr size_t kMaxQueryLength = 4095;

// Facts that go into every hit.
struct EventFacts {
  std::string measurementId;
  std::string toolsVersion;
  std::string siteType;  // "CN", "PPC" or "SEO"
  std::string channelTag;
  std::string productName;
  std::string country;
  std::string language;
  std::string osDescription;
  bool isKitDownloader = false;
};

// "&ep.cd1=...&ep.cd8=%d", cut at kMaxQueryLength.
std::string BuildCustomDimensions(const EventFacts& facts);
// The event query before encoding ("&tid=...&ep.vq_productname=Downloader..."), cut at
// kMaxQueryLength. Texts are inserted as they are.
std::string BuildEventQuery(const EventFacts& facts, std::string_view category,
                            std::string_view action, std::string_view label);
// Digits, letters and - _ . ! ~ & = * ' ( ) pass; every other byte becomes "%xx" (lower case).
std::string PercentEncode(std::string_view text);
// Volume serial text followed by the MAC text (either may be empty).
std::string ClientId();

}  // namespace ga4
