// libFuzzer target for the configuration service's answer: the <Downloader> element found in a
// response body and the parse of its fields into the configuration record. The input is the
// body; both the extracted answer and the whole body are parsed. A refused answer must leave
// the record as it was; an accepted one must keep the parser's promises about the texts that
// become file and registry names. A broken promise traps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/CConfigure.h"
#include "config/DownloaderAnswer.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool Same(const ConfigureData& a, const ConfigureData& b) {
  return a.m_nLoadState == b.m_nLoadState && a.m_nLoadSource == b.m_nLoadSource &&
         a.Filesize == b.Filesize && a.Downloader_id == b.Downloader_id &&
         a.Software_id == b.Software_id && a.Site_id == b.Site_id &&
         a.Language_id == b.Language_id && a.Downloader_type == b.Downloader_type &&
         a.Downloader_config == b.Downloader_config && a.InstallTimeout == b.InstallTimeout &&
         a.Software_name == b.Software_name && a.Software_version == b.Software_version &&
         a.Download_url == b.Download_url && a.Md5 == b.Md5 && a.ProcessName == b.ProcessName &&
         a.Install_url == b.Install_url && a.Banner_url == b.Banner_url &&
         a.LicenseFileUrl == b.LicenseFileUrl && a.Extra_download_url == b.Extra_download_url &&
         a.Md5_extra == b.Md5_extra && a.Cnet_download_url == b.Cnet_download_url &&
         a.m_vecUrls == b.m_vecUrls && a.m_strQueryUrl == b.m_strQueryUrl;
}

bool SafeName(const std::string& text) {
  return text.find('/') == std::string::npos && text.find('\\') == std::string::npos &&
         text.find("..") == std::string::npos;
}

bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

size_t CodePoints(const std::string& text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void CheckParse(const std::string& xml) {
  ConfigureData before;
  before.m_nLoadState = 1;
  before.m_nLoadSource = 2;
  before.Language_id = 1033;
  before.InstallTimeout = 240;
  before.Software_name = "kept";
  before.Md5 = "kept";
  before.m_vecUrls = {"https://kept.example/p.exe"};
  before.m_strQueryUrl = "https://kept.example/q";
  ConfigureData record = before;
  std::string refusal;
  const DownloaderAnswerKeys keys{VQ_PROCESS_NAME_KEY, VQ_LICENSE_FILE_KEY};
  if (!ParseDownloaderAnswer(xml, keys, record, &refusal)) {
    Require(Same(record, before));
    return;
  }
  Require(refusal.empty());
  Require(SafeName(record.Software_name) && SafeName(record.Software_version) &&
          SafeName(record.ProcessName));
  Require(CodePoints(record.Software_name) <= 259);
  Require(OneLine(record.ProcessName) && OneLine(record.Download_url) &&
          OneLine(record.Extra_download_url));
  // What the parse never touches.
  Require(
      record.m_nLoadState == before.m_nLoadState && record.m_nLoadSource == before.m_nLoadSource &&
      record.Language_id == before.Language_id && record.InstallTimeout == before.InstallTimeout &&
      record.m_vecUrls == before.m_vecUrls && record.m_strQueryUrl == before.m_strQueryUrl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> answer = ExtractDownloaderAnswer(body);
  const std::string start = "<Downloader>", end = "</Downloader>";
  const size_t at = body.find(start);
  const bool present =
      at != std::string::npos && body.find(end, at + start.size()) != std::string::npos;
  Require(answer.has_value() == present);
  if (answer) {
    // The first start tag up to the first end tag after it, exactly as in the body.
    Require(body.compare(at, answer->size(), *answer) == 0);
    Require(answer->size() >= start.size() + end.size());
    Require(answer->find(end, start.size()) == answer->size() - end.size());
    CheckParse(*answer);
  }
  CheckParse(body);
  return 0;
}
