/*
 * Keeps one download record behind m_dataMutex and fills it from the labels of a layout.
 * LoadForInstall drives the loading: it tries getDownloadInfoXml and parseDownloadInfoXml first
 * and falls back on loadFromLayout while the record is still not loaded. The getters return copies
 * made under the mutex, so no reference to a guarded member leaves the lock. A registered owner,
 * guarded by a separate mutex, lets GetProductVersion find the record without being handed one.
 */
#include "config/CConfigure.h"

#include <climits>
#include <shared_mutex>

#include "base/Numbers.h"
#include "config/LayoutTextSource.h"
#include "settings/ScrambledStrings.h"
#include "config/UrlKinds.h"
#include "logging/Logging.h"

namespace {

// Guards g_owner: shared while GetProductVersion uses it, exclusive while SetConfigureOwner
// replaces it.
std::shared_mutex g_ownerMutex;
const IConfigureOwner* g_owner = nullptr;

}  // namespace

CConfigure::CConfigure(int downloaderId, int languageId, int siteId) {
  Downloader_id = downloaderId;
  Language_id = languageId;
  Site_id = siteId;
}

CConfigure::~CConfigure() = default;

int CConfigure::resetContent() {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  ResetLocked();
  return 1;
}

// The caller must hold m_dataMutex. It is not locked here because std::mutex is not recursive and
// loadFromLayout already holds it. Downloader_id, Site_id and Language_id, set by the constructor,
// keep their values.
void CConfigure::ResetLocked() {
  Filesize = 0;
  Software_id = 0;
  m_nLoadState = kLoadStateNotLoaded;
  m_nLoadSource = kLoadSourceNothing;
  Software_name.clear();
  Software_version.clear();
  Download_url.clear();
  Md5.clear();
  ProcessName.clear();
  Install_url.clear();
  Banner_url.clear();
  LicenseFileUrl.clear();
  m_vecUrls.clear();
}

// With commit false the fields are filled, but the state stays not loaded and m_vecUrls stays
// empty. The layout is read before m_dataMutex is taken, so no call into it runs under that lock.
int CConfigure::loadFromLayout(const ILayoutTextSource& layout, bool commit) {
  // Read every label first, then reset and fill the record in one step.
  const int downloaderId = base::LeadingInt<int>(layout.LabelText("Downloader_id"));
  const int softwareId = base::LeadingInt<int>(layout.LabelText("Software_id"));
  const int siteId = base::LeadingInt<int>(layout.LabelText("Site_id"));
  const int languageId = base::LeadingInt<int>(layout.LabelText("Language_id"));
  std::string softwareName = layout.LabelText("Software_name");
  std::string softwareVersion = layout.LabelText("Software_version");
  std::string processName = layout.LabelText(GetProcessNameKey());
  std::string installUrl = layout.LabelText("Install_url");
  std::string downloadUrl = layout.LabelText("Download_url");
  std::string extraDownloadUrl = layout.LabelText("Extra_download_url");
  std::string bannerUrl = layout.LabelText("Banner_url");
  std::string licenseFileUrl = layout.LabelText(GetLicenseFileKey());
  std::string md5 = layout.LabelText("Md5");
  const int64_t filesize = base::LeadingInt<int64_t>(layout.LabelText("Filesize"));
  std::string md5Extra = layout.LabelText("Md5_extra");
  // A 64-bit parse kept in 32 bits: out-of-range values are held at the nearest limit rather
  // than wrapped, so a huge limit never turns into a short or negative one.
  const int64_t timeout64 = base::LeadingInt<int64_t>(layout.LabelText("InstallTimeout"));
  // For example, 5000000000 becomes INT_MAX, 2147483647.
  int installTimeout = timeout64 > INT_MAX   ? INT_MAX
                       : timeout64 < INT_MIN ? INT_MIN
                                             : static_cast<int>(timeout64);
  // LeadingInt also gives 0 for text without a number, so an empty label gets 242 too. A negative
  // value is kept.
  if (installTimeout == 0) installTimeout = 242;
  std::string cnetDownloadUrl = layout.LabelText("Cnet_download_url");

  std::lock_guard<std::mutex> lock(m_dataMutex);
  // Must come before the assignments, which it would otherwise undo. It also empties m_vecUrls, so
  // a repeated load does not add to the earlier addresses.
  ResetLocked();
  Downloader_id = downloaderId;
  Software_id = softwareId;
  Site_id = siteId;
  Language_id = languageId;
  Software_name = std::move(softwareName);
  Software_version = std::move(softwareVersion);
  ProcessName = std::move(processName);
  Install_url = std::move(installUrl);
  Download_url = std::move(downloadUrl);
  Extra_download_url = std::move(extraDownloadUrl);
  Banner_url = std::move(bannerUrl);
  LicenseFileUrl = std::move(licenseFileUrl);
  Md5 = std::move(md5);
  Filesize = filesize;
  Md5_extra = std::move(md5Extra);
  InstallTimeout = installTimeout;
  Cnet_download_url = std::move(cnetDownloadUrl);
  Downloader_type = 1;
  Downloader_config = 0;
  if (commit) {
    m_nLoadState = kLoadStateLoaded;
    m_nLoadSource = kLoadSourceEmbedded;
    // Reads the two address fields, so it has to follow their assignment.
    AppendUsableUrls();
  }
  return 1;
}

// The caller must hold m_dataMutex. Download_url goes in ahead of Extra_download_url; an address
// that IsUsableDownloadUrl refuses is left out, and two equal ones are both kept.
void CConfigure::AppendUsableUrls() {
  for (const std::string* url : {&Download_url, &Extra_download_url}) {
    if (IsUsableDownloadUrl(*url)) m_vecUrls.push_back(*url);
  }
}

int CConfigure::printContent() const {
  // One copy keeps the logged lines consistent with each other, and m_dataMutex is not held while
  // they are written.
  const ConfigureData d = Snapshot();
  if (d.m_nLoadSource == kLoadSourceEmbedded) VQ_LOG << " Configure Load From File! ";
  else if (d.m_nLoadSource == kLoadSourceService) VQ_LOG << " Configure Load From XML! ";
  else VQ_LOG << " Configure Load From Nothing! ";
  VQ_LOG << " [File ContentLength]: " << d.Filesize;
  VQ_LOG << " [Downloader Id]: " << d.Downloader_id;
  VQ_LOG << " [SoftWare Id]: " << d.Software_id;
  VQ_LOG << " [Site Id]: " << d.Site_id;
  VQ_LOG << " [Language Id]: " << d.Language_id;
  VQ_LOG << " [Software Name]: " << d.Software_name;
  VQ_LOG << " [Software Version]: " << d.Software_version;
  VQ_LOG << " [Remote Path]: " << d.Download_url;
  VQ_LOG << " [MD5 String]: " << d.Md5;
  VQ_LOG << " [Process Name]: " << d.ProcessName;
  VQ_LOG << " [Install Url]: " << d.Install_url;
  VQ_LOG << " [Banner Url]: " << d.Banner_url;
  VQ_LOG << " [Licensefile Url]: " << d.LicenseFileUrl;
  VQ_LOG << " [Extra Download Url]: " << d.Extra_download_url;
  VQ_LOG << " [Cnet Download Url]: " << d.Cnet_download_url;
  VQ_LOG << " [MD5 Extra String]: " << d.Md5_extra;
  VQ_LOG << " [Downloader config]: " << d.Downloader_config;
  return 1;
}

std::string CConfigure::getQueryUrl() const {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_strQueryUrl;
}

// Returns the load state reached. The caller must not hold m_dataMutex, since LoadState and
// loadFromLayout lock it themselves.
int CConfigure::LoadForInstall(const ILayoutTextSource& layout) {
  auto loading = LockForLoading();
  if (LoadState() != kLoadStateLoaded) {
    getDownloadInfoXml(true);
    parseDownloadInfoXml();
    // The state decides on the fallback, not what the two calls above return. Passing true marks
    // the record as loaded from the layout.
    if (LoadState() != kLoadStateLoaded) loadFromLayout(layout, true);
  }
  const int state = LoadState();
  if (state == kLoadStateLoaded) printContent();
  return state;
}

ConfigureData CConfigure::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  // The cast limits the copy to the ConfigureData part, so the mutex, which cannot be copied,
  // stays out of it.
  return static_cast<const ConfigureData&>(*this);
}

int CConfigure::LoadState() const {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_nLoadState;
}

void CConfigure::SetLoadState(int state) {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  m_nLoadState = state;
}

std::string CConfigure::SoftwareVersion() const {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return Software_version;
}

// An empty result stands both for no XML set and for XML that is empty.
std::string CConfigure::DownloaderXml() const {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_pDownloaderXml ? *m_pDownloaderXml : std::string();
}

void CConfigure::SetDownloaderXml(std::unique_ptr<std::string> xml) {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  m_pDownloaderXml = std::move(xml);
}

// Waits for GetProductVersion calls in progress, so once this returns none of them still uses the
// previous owner. The owner is not deleted here.
void SetConfigureOwner(const IConfigureOwner* owner) {
  std::unique_lock<std::shared_mutex> lock(g_ownerMutex);
  g_owner = owner;
}

// The shared lock lasts until the version is copied, so the owner cannot be replaced midway.
// SoftwareVersion takes m_dataMutex inside it: taking the two locks in the opposite order
// elsewhere could deadlock.
std::string GetProductVersion() {
  std::shared_lock<std::shared_mutex> lock(g_ownerMutex);
  if (g_owner == nullptr) return std::string();
  const CConfigure* config = g_owner->OwnedConfigure();
  return config != nullptr ? config->SoftwareVersion() : std::string();
}
