#include "config/DownloaderAnswer.h"

#include <tinyxml2.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/Numbers.h"
#include "config/CConfigure.h"

namespace {

constexpr char kStartTag[] = "<Downloader>";
constexpr char kEndTag[] = "</Downloader>";

// A whole decimal number, optionally signed and surrounded by blanks, within T's range.
template <typename T>
bool ParseWholeNumber(const char* text, T& out) {
  // tinyxml2 gives a null text for an empty element; the number field then keeps its value.
  if (text == nullptr) return false;
  std::string_view s(text);
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  // A '+' may lead the digits; a '-' is read by ParseInt itself.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  // "+5" arrives here as "5", while "+-5" still has its plus, so the sign step cannot turn it into
  // a valid negative number.
  const std::optional<T> value = base::ParseInt<T>(s);
  if (!value) return false;
  // Written on success only, which is how a bad number leaves the earlier value in place.
  out = *value;
  return true;
}

// Joins the pieces without a blank: "ab\r\ncd" becomes "abcd".
std::string WithoutLineBreaks(std::string text) {
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
      text.end());
  return text;
}

// The first maxChars characters (code points) of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == maxChars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// A text that is used as (part of) a file or registry name must not leave its folder or key.
bool IsUnsafeName(const std::string& text) {
  // Two dots in a row are refused anywhere, so "1..2" fails while "1.2" passes.
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
         text.find("..") != std::string::npos;
}

}  // namespace

std::optional<std::string> ExtractDownloaderAnswer(const std::string& body) {
  const size_t start = body.find(kStartTag);
  if (start == std::string::npos) return std::nullopt;
  // sizeof counts the terminating zero, hence the - 1. The start tag has 12 characters, so a tag
  // found at 5 makes the search for the end tag begin at 17.
  const size_t end = body.find(kEndTag, start + sizeof(kStartTag) - 1);
  if (end == std::string::npos) return std::nullopt;
  return body.substr(start, end + sizeof(kEndTag) - 1 - start);
}

bool ParseDownloaderAnswer(const std::string& xml, const DownloaderAnswerKeys& keys,
                           ConfigureData& into, std::string* refusal) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr) return false;

  // Starts from the caller's values, so fields the answer leaves out keep them.
  ConfigureData d = into;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    const std::string name = e->Name();
    const char* raw = e->GetText();
    // An empty element clears a text field, unlike a number field, which gets raw and ignores the
    // null.
    const std::string text = raw != nullptr ? raw : "";
    if (name == "Downloader_id") ParseWholeNumber(raw, d.Downloader_id);
    else if (name == "Software_id") ParseWholeNumber(raw, d.Software_id);
    else if (name == "Site_id") ParseWholeNumber(raw, d.Site_id);
    else if (name == "Software_name") d.Software_name = FirstCharacters(text, 259);
    else if (name == "Software_version") d.Software_version = text;
    else if (name == keys.processName) d.ProcessName = WithoutLineBreaks(text);
    else if (name == "Install_url") d.Install_url = text;
    else if (name == "Download_url") d.Download_url = WithoutLineBreaks(text);
    else if (name == "Banner_url") d.Banner_url = text;
    else if (name == keys.licenseFile) d.LicenseFileUrl = text;
    else if (name == "Md5") d.Md5 = text;
    else if (name == "Filesize") ParseWholeNumber(raw, d.Filesize);
    else if (name == "Extra_download_url") d.Extra_download_url = WithoutLineBreaks(text);
    else if (name == "Cnet_download_url") d.Cnet_download_url = text;
    else if (name == "Md5_extra") d.Md5_extra = text;
    else if (name == "Downloader_type") ParseWholeNumber(raw, d.Downloader_type);
    else if (name == "Downloader_config") ParseWholeNumber(raw, d.Downloader_config);
  }
  // Checked after the merge, so a name kept from the record is tested as well as one from the
  // answer. The labels are fixed: a bad process name is reported as "ProcessName" whatever its
  // element is called.
  const std::pair<const char*, const std::string*> names[] = {
      {"Software_name", &d.Software_name},
      {"Software_version", &d.Software_version},
      {"ProcessName", &d.ProcessName}};
  for (const auto& [field, value] : names) {
    if (IsUnsafeName(*value)) {
      if (refusal != nullptr) *refusal = field;
      return false;
    }
  }
  into = std::move(d);
  return true;
}
