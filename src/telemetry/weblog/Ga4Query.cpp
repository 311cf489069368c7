/*
 * Builds the text of a GA4 hit in two stages: BuildEventQuery joins the event fields and the
 * custom dimensions into one raw query, and PercentEncode then makes such a text fit for a URL.
 * The length limit applies to the raw query, so the encoded text can be up to three times as long.
 */
#include "telemetry/weblog/Ga4Query.h"

#include <cstdio>

#include "base/Hex.h"
#include "device/DeviceFacts.h"

namespace ga4 {

namespace {

std::string Cut(std::string text) {
  if (text.size() > kMaxQueryLength) text.resize(kMaxQueryLength);
  return text;
}

}  // namespace

std::string BuildCustomDimensions(const EventFacts& f) {
  std::string out;
  out.append("&ep.cd1=").append(f.toolsVersion);
  out.append("&ep.cd2=").append(f.siteType);
  out.append("&ep.cd3=").append(f.channelTag);
  out.append("&ep.cd4=").append(f.productName);
  out.append("&ep.cd5=").append(f.country);
  out.append("&ep.cd6=").append(f.language);
  out.append("&ep.cd7=").append(f.osDescription);
  // The value is the reverse of the flag: a kit downloader reports 0, any other build 1.
  out.append("&ep.cd8=").append(f.isKitDownloader ? "0" : "1");
  return Cut(std::move(out));
}

std::string BuildEventQuery(const EventFacts& f, std::string_view category, std::string_view action,
                            std::string_view label) {
  std::string out;
  out.append("&tid=").append(f.measurementId);
  out.append("&ep.vq_productname=Downloader&ep.vq_productversion=").append(f.toolsVersion);
  out.append("&ep.vq_category=").append(category);
  out.append("&ep.vq_action=").append(action);
  out.append("&ep.vq_label=").append(label);
  out.append("&en=").append(action);
  // The dimensions come last, so the cut takes them first: after 200 bytes of event fields, at
  // most 3895 bytes of them remain.
  out.append(BuildCustomDimensions(f));
  return Cut(std::move(out));
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    switch (c) {
      case '-':
      case '_':
      case '.':
      case '!':
      case '~':
      // '&' and '=' must pass, or the separators of a joined query would be lost. A space is
      // encoded, so "a b" becomes "a%20b".
      case '&':
      case '=':
      case '*':
      case '\'':
      case '(':
      case ')': plain = true; break;
      default: break;
    }
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out += base::HexEncode(&c, 1);
    }
  }
  return out;
}

std::string ClientId() { return GetSystemVolumeSerialText() + GetMacAddress(); }

}  // namespace ga4
