// The product configuration record: identifiers, name, version, process name, package
// addresses with their digests and size, the installer's time limit, where the record came from
// and the candidate download URLs.
//
// Two sources fill it: the configuration service's answer (getDownloadInfoXml +
// parseDownloadInfoXml, DownloadInfoQuery.cpp) and the embedded configuration, read from the
// main window's invisible labels (loadFromLayout). Texts are UTF-8.
//
// Threads. The main window owns the record. Two threads may load it: the background
// download-info thread and the install thread. The rule that keeps them apart:
//   * Each of them holds LockForLoading() for its whole load: the background thread from the
//     start of its query to the end of its parse (AsyncGetCbsInfoThreadFunc), the install thread
//     from its check of the load state to the end of its fallbacks (LoadForInstall). So the two
//     never work on the record at the same time, and the install thread, which sets the window's
//     install-started flag before it takes the lock, either finds the background result complete
//     or makes the background thread drop its answer unparsed.
//   * Every operation of the record also holds the record's data lock while it reads or writes
//     fields, so a reader on a third thread (the window, telemetry) that uses Snapshot(),
//     getQueryUrl(), LoadState() or GetProductVersion() never sees a half-written record.
// Code that holds LockForLoading() may read the fields directly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ILayoutTextSource;

// The fields of the record, in their documented order, with their defaults.
struct ConfigureData {
  int m_nLoadState = 1;   // 1 not loaded, 2 loaded and usable
  int m_nLoadSource = 0;  // 0 nothing, 1 configuration service, 2 embedded file
  int64_t Filesize = 0;
  int Downloader_id = 0;
  int Software_id = 0;
  int Site_id = 0;
  int Language_id = 0;
  int Downloader_type = 3;
  int Downloader_config = 0;
  int InstallTimeout = 240;  // seconds
  std::string Software_name;
  std::string Software_version;
  std::string Download_url;
  std::string Md5;
  std::string ProcessName;
  std::string Install_url;
  std::string Banner_url;
  std::string LicenseFileUrl;
  std::string Extra_download_url;
  std::string Md5_extra;
  std::string Cnet_download_url;
  std::vector<std::string> m_vecUrls;  // candidate download URLs, in order
  std::string m_strQueryUrl;           // last configuration-service query URL
};

inline constexpr int kLoadStateNotLoaded = 1;
inline constexpr int kLoadStateLoaded = 2;
inline constexpr int kLoadSourceNothing = 0;
inline constexpr int kLoadSourceService = 1;
inline constexpr int kLoadSourceEmbedded = 2;

class CConfigure : public ConfigureData {
 public:
  CConfigure(int downloaderId, int languageId, int siteId);
  ~CConfigure();
  CConfigure(const CConfigure&) = delete;
  CConfigure& operator=(const CConfigure&) = delete;

  // Clears the loaded values: Filesize, Software_id, load state and source, the eight texts
  // Software_name .. LicenseFileUrl and the URL list. Extra_download_url, Md5_extra and
  // Cnet_download_url keep their values. Returns 1.
  int resetContent();

  // Fills the record from the embedded configuration labels. With commit the record becomes
  // loaded from the embedded file and gets its URL list. Returns 1.
  int loadFromLayout(const ILayoutTextSource& layout, bool commit);

  // Runs the configuration-service query and keeps the extracted answer (DownloadInfoQuery.cpp).
  // Returns 1.
  int getDownloadInfoXml(bool sync);
  // Fills the record from the kept answer. 1 when parsed, 0 otherwise.
  int parseDownloadInfoXml();

  // Writes the record to the log. Returns 1.
  int printContent() const;

  // Copy of the last query URL.
  std::string getQueryUrl() const;

  // The install thread's configuration step: when the record is not loaded, a synchronous
  // query and parse; when still not loaded, the committed load from the embedded labels; then,
  // when loaded, printContent. Holds LockForLoading() throughout. Returns the load state.
  int LoadForInstall(const ILayoutTextSource& layout);

  // The lock a loader holds for its whole load (see the file comment).
  std::unique_lock<std::mutex> LockForLoading() {
    return std::unique_lock<std::mutex>(m_loadMutex);
  }

  // Consistent copies for readers on other threads.
  ConfigureData Snapshot() const;
  int LoadState() const;
  void SetLoadState(int state);
  std::string SoftwareVersion() const;
  // The kept service answer ("" when none).
  std::string DownloaderXml() const;
  // Replaces the kept answer (nullptr: none).
  void SetDownloaderXml(std::unique_ptr<std::string> xml);

 private:
  // resetContent's work; caller holds m_dataMutex.
  void ResetLocked();
  // Appends Download_url and Extra_download_url to the URL list, each when it is a usable
  // download address (IsUsableDownloadUrl). Caller holds m_dataMutex.
  void AppendUsableUrls();

  mutable std::mutex m_dataMutex;
  std::mutex m_loadMutex;
  std::unique_ptr<std::string> m_pDownloaderXml;  // the extracted service answer
};

// The main window's side of the product-version link.
class IConfigureOwner {
 public:
  // The owner's record; may be null while it has none.
  virtual const CConfigure* OwnedConfigure() const = 0;

 protected:
  ~IConfigureOwner() = default;
};

// Registers the main window (null unregisters; the window unregisters before it is destroyed;
// the call waits for a GetProductVersion in progress).
void SetConfigureOwner(const IConfigureOwner* owner);
// Software_version of the main window's record; "" when no window (or record) exists yet.
// Safe from any thread.
std::string GetProductVersion();
