// The log packaging on close against the loopback upload service (the multipart POST of the
// range server, services/range_handler.py), in the test sandbox: the archive that arrives
// is opened with libzip and checked entry by entry; the upload name and form fields; which files
// stay in the working folder after a successful and a failed upload.
#include "install/LogUpload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "download/EngineLimits.h"
#include "logging/Logging.h"
#include "platform/EnvironmentSettings.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using vqtest::ReadFile;
using vqtest::WriteFile;

// The working folder under temp/ is named after this stem, which ends at the first dot of the file
// name: "Quorbel_Setup.2.exe" gives "Quorbel_Setup". WorkFolder() spells that folder out, so the
// two have to change together.
constexpr char kUrl[] = "https://dl.q.example/pkg/Quorbel_Setup.2.exe";  // stem "Quorbel_Setup"
// The part up to the last underscore, "Quorbel_Setup_", comes back as the prefix of the upload
// name. The 17 digits after it are a fixed past time, so they can't be confused with the stamp of
// a packaging done during the test.
constexpr char kLogName[] = "Quorbel_Setup_20240305102030123.log";
constexpr char kUploadPath[] = "/v1/productLogUpload";

// --- The upload as the service received it ---------------------------------------------------

struct FormPart {
  std::string fileName;  // the part's filename="..."; "" when it has none
  std::string data;
};

// The parts of a multipart/form-data body by their name.
std::map<std::string, FormPart> ParseForm(const vqtest::ServerRequest& request) {
  // Parts are keyed by name, so a repeated field would overwrite the earlier one. A body that
  // breaks off early yields the parts read so far, which is why callers check the size or the
  // fields afterwards.
  std::map<std::string, FormPart> parts;
  const std::string type = request.Header("Content-Type");
  const size_t at = type.find("boundary=");
  if (at == std::string::npos) return parts;
  // Skips the 9 characters of "boundary=" and takes the rest of the header, so the boundary must
  // be the last parameter and unquoted.
  const std::string delimiter = "--" + type.substr(at + 9);
  const std::string& body = request.body;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    const size_t headStart = pos + delimiter.size() + 2;  // after CRLF
    // The closing delimiter is followed by "--" instead of CRLF and ends the form.
    if (body.compare(pos + delimiter.size(), 2, "--") == 0) break;
    const size_t headEnd = body.find("\r\n\r\n", headStart);
    if (headEnd == std::string::npos) break;
    // The CRLF before a delimiter belongs to the delimiter, not to the data. Searching for both
    // together keeps the archive bytes exact, with no two extra bytes at the end.
    const size_t next = body.find("\r\n" + delimiter, headEnd);
    if (next == std::string::npos) break;
    const std::string head = body.substr(headStart, headEnd - headStart);
    auto quoted = [&head](const std::string& key) -> std::string {
      const size_t k = head.find(key + "=\"");
      if (k == std::string::npos) return "";
      const size_t start = k + key.size() + 2;
      return head.substr(start, head.find('"', start) - start);
    };
    // The space in " name" matters: without it the search would also match inside filename=" when
    // that came first. The data starts 4 bytes after headEnd, past the blank line that ends the
    // part's headers.
    parts[quoted(" name")] = {quoted("filename"), body.substr(headEnd + 4, next - headEnd - 4)};
    // Steps over the CRLF so that pos is again at the "--" of a delimiter, as the loop expects.
    pos = next + 2;
  }
  return parts;
}

// One archive member, copied out of libzip so that it stays valid after the archive is closed.
struct Entry {
  std::string name;      // as stored
  std::string utf8Name;  // read as the ZIP format says: CP437 unless the UTF-8 flag is set
  int method = -1;
  std::time_t modified = 0;
  std::string data;
};

// The archive's entries in order; nullopt when the bytes are not a consistent ZIP archive.
std::optional<std::vector<Entry>> OpenArchive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 means libzip neither copies nor frees the buffer, so bytes must outlive the archive. It
  // does, because the archive is discarded before this function returns.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source == nullptr
                       ? nullptr
                       : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A successful open takes over the source; after a failed one it still belongs to the caller
    // and has to be freed here.
    if (source != nullptr) zip_source_free(source);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The raw flag returns the name bytes unconverted. libzip's default would guess the encoding
    // and could hide a missing UTF-8 flag.
    if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat) != 0) break;
    Entry entry;
    entry.name = stat.name;
    // Without the UTF-8 flag the two bytes of "ü" (C3 BC) would be read as two CP437 characters,
    // so utf8Name would differ from name. The pointer belongs to the archive and is copied at
    // once.
    const char* strict = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
    entry.utf8Name = strict == nullptr ? "" : strict;
    entry.method = stat.comp_method;
    entry.modified = stat.mtime;
    entry.data.resize(stat.size);
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (file == nullptr) break;
    const zip_int64_t read = zip_fread(file, entry.data.data(), entry.data.size());
    zip_fclose(file);
    // Leaving the loop early, here or above, makes entries shorter than count, and the check after
    // the loop turns that into nullopt. A partly readable archive is thus never returned as a
    // shorter one.
    if (read != static_cast<zip_int64_t>(stat.size)) break;
    entries.push_back(std::move(entry));
  }
  // Closes without writing anything back and releases the source as well.
  zip_discard(archive);
  if (entries.size() != static_cast<size_t>(count)) return std::nullopt;
  return entries;
}

// --- Files -----------------------------------------------------------------------------------

// A local time with even seconds (the ZIP time has two-second steps).
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date; 0 would
  // shift summer times by an hour.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The time is set last because writing the file would move it to now.
void WriteFileAt(const std::string& path, const std::string& data, std::time_t modified) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, data);
  const auto when = std::chrono::system_clock::from_time_t(modified);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// Names of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  // With the error code a folder that doesn't exist gives an empty list instead of an exception.
  // An empty result therefore means "no files", not "the folder exists".
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec))
    names.push_back(item.path().filename());
  // Directory order is unspecified; sorting lets the tests address files by index.
  std::sort(names.begin(), names.end());
  return names;
}

std::string LogText() {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "2024-03-05 10:20:30,123--[Thread](1234)  UrlUsed: https://dl.q.example/pkg/" +
            std::to_string(i) + "\n";
  return text;
}

// Checks only the length and the digits, not whether they form a real date.
bool IsStamp(const std::string& text) {
  return text.size() == 17 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The time stamp of an archive or upload name "<prefix><17 digits>.zip"; "" when it has none.
std::string StampOf(const std::string& name, const std::string& prefix) {
  // rfind at position 0 is a starts-with test. The 21 is 17 digits plus ".zip", so with the prefix
  // "Quorbel_Setup_" (14 characters) a name must have exactly 35. The exact length also keeps the
  // substr calls below in range.
  if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 21) return "";
  if (name.substr(name.size() - 4) != ".zip") return "";
  const std::string stamp = name.substr(prefix.size(), 17);
  return IsStamp(stamp) ? stamp : "";
}

class LogUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << server_.Error();
    box_.Set(platform::env::kLogUploadUrl, server_.BaseUrl());
    box_.Set(platform::env::kCaBundle, server_.CaFile());
  }

  std::string WorkFolder() const { return box_.Path("temp/Quorbel_Setup/"); }

  // Packs and uploads; the stamps of the packaging time before and after.
  int Package(const std::string& logName, const std::string& catalogue,
              const std::string& extraFile, const std::string& url) {
    before_ = logging::RunTimeStamp();
    const int result = PackageAndUploadLogs(logName, catalogue, extraFile, url);
    after_ = logging::RunTimeStamp();
    return result;
  }

  std::vector<vqtest::ServerRequest> Uploads() const {
    return server_.WaitForRequests(1, std::chrono::seconds(30), [](const vqtest::ServerRequest& r) {
      return r.method == "POST" && r.path == kUploadPath;
    });
  }

  vqtest::Sandbox box_;
  vqtest::TestServer server_{{.handler = vqtest::ServicesPath("range_handler.py")}};
  std::string before_, after_;
};

// The rows pin down the rule: the whole last extension decides, in either case. "a.gzip" and
// "a.zipx" merely begin like a listed one, "gz" has no dot, and ".gz" counts although nothing
// precedes the dot.
TEST(LogUploadNames, CompressedFormatsAreStored) {
  const std::pair<const char*, bool> cases[] = {
      {"a.Z", true},
      {"a.z", true},
      {"a.zip", true},
      {"a.ZIP", true},
      {"a.zoo", true},
      {"a.arc", true},
      {"a.lzh", true},
      {"a.Arj", true},
      {"a.gz", true},
      {"a.tar.GZ", true},
      {"a.tgz", true},
      {".gz", true},
      {"a.log", false},
      {"a.gzip", false},
      {"a.zipx", false},
      {"gz", false},
      {"a.log_copy.log", false},
      {"a", false},
      {"", false},
      {"a.tz", false},
  };
  for (const auto& [name, stored] : cases) EXPECT_EQ(IsStoredArchiveEntry(name), stored) << name;
}

TEST_F(LogUploadTest, UploadsTheLogAndTheExtraFileAndCleansUp) {
  const std::string log = LogText();
  const std::time_t logTime = LocalTime(2024, 3, 5, 10, 20, 30);
  WriteFileAt(WorkFolder() + kLogName, log, logTime);
  // A name with a non-ASCII letter and a "\", which must not reach the archive as a separator.
  const std::string extraPath = box_.Path("diag/Diagnose\\Bericht ü.gz");
  const std::string extra("\x1f\x8b\x08\0packed bytes", 16);
  const std::time_t extraTime = LocalTime(2023, 11, 20, 7, 8, 10);
  WriteFileAt(extraPath, extra, extraTime);

  ASSERT_EQ(Package(kLogName, "close03", extraPath, kUrl), 0);

  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  auto form = ParseForm(uploads[0]);
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form["product_id"].data, "VEVarirora2900");
  EXPECT_EQ(form["version"].data, VQ_TEST_FILE_VERSION);
  EXPECT_EQ(form["catalogue"].data, "close03");
  // Named by the packaging time, not by the log's own time stamp.
  const std::string stamp = StampOf(form["file"].fileName, "Quorbel_Setup_");
  ASSERT_FALSE(stamp.empty()) << form["file"].fileName;
  EXPECT_GE(stamp, before_);
  EXPECT_LE(stamp, after_);

  const auto entries = OpenArchive(form["file"].data);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  const Entry& logEntry = (*entries)[0];
  EXPECT_EQ(logEntry.name, kLogName);
  EXPECT_EQ(logEntry.method, ZIP_CM_DEFLATE);
  EXPECT_EQ(logEntry.data, log);
  EXPECT_EQ(logEntry.modified, logTime);
  const Entry& extraEntry = (*entries)[1];
  EXPECT_EQ(extraEntry.name, "Diagnose_Bericht ü.gz");
  EXPECT_EQ(extraEntry.utf8Name, extraEntry.name);  // flagged as UTF-8
  EXPECT_EQ(extraEntry.method, ZIP_CM_STORE);
  EXPECT_EQ(extraEntry.data, extra);
  EXPECT_EQ(extraEntry.modified, extraTime);
  for (const Entry& entry : *entries) EXPECT_EQ(entry.name.find('\\'), std::string::npos);

  // Archive and copy are gone after the successful upload; the log itself stays.
  EXPECT_EQ(FilesIn(WorkFolder()), std::vector<std::string>{kLogName});
  EXPECT_EQ(ReadFile(extraPath), extra);
}

TEST_F(LogUploadTest, FailedUploadKeepsArchiveAndCopyAndTheNextPackagingAddsAnArchive) {
  const std::string log = LogText();
  WriteFileAt(WorkFolder() + kLogName, log, LocalTime(2024, 3, 5, 10, 20, 30));
  server_.Stop();  // the upload service does not answer

  ASSERT_EQ(Package(kLogName, "close01", "", kUrl), 0);
  // Sorted by name: the archives (named by digits) come first.
  auto files = FilesIn(WorkFolder());
  ASSERT_EQ(files.size(), 3u);
  const std::string copyName = std::string(kLogName) + "_copy.log";
  const std::string firstStamp = StampOf(files[0], "");
  ASSERT_FALSE(firstStamp.empty()) << files[0];
  EXPECT_GE(firstStamp, before_);
  EXPECT_LE(firstStamp, after_);
  EXPECT_EQ(files[1], kLogName);
  EXPECT_EQ(files[2], copyName);
  EXPECT_EQ(ReadFile(WorkFolder() + copyName), log);
  const auto entries = OpenArchive(ReadFile(WorkFolder() + files[0]));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].data, log);

  ASSERT_TRUE(vqtest::WaitUntil([&] { return logging::RunTimeStamp() != firstStamp; }));
  WriteFile(WorkFolder() + kLogName, log + "one more line\n");
  ASSERT_EQ(Package(kLogName, "close01", "", kUrl), 0);
  files = FilesIn(WorkFolder());
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], firstStamp + ".zip");
  ASSERT_FALSE(StampOf(files[1], "").empty()) << files[1];
  EXPECT_EQ(files[2], kLogName);
  EXPECT_EQ(files[3], copyName);
  EXPECT_EQ(ReadFile(WorkFolder() + copyName), log + "one more line\n");
  const auto second = OpenArchive(ReadFile(WorkFolder() + files[1]));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].data, log + "one more line\n");
}

// A log-upload service that takes the upload and never answers holds the close no longer than
// the upload's time limit; the archive stays for the next packaging, as after any failed upload.
TEST_F(LogUploadTest, AServiceThatNeverAnswersEndsAtTheTimeLimit) {
  vqtest::TestServer silent{{.initialState = vqtest::JsonObject{{"mode", "hang"}}}};
  ASSERT_TRUE(silent.Started()) << silent.Error();
  box_.Set(platform::env::kLogUploadUrl, silent.BaseUrl());
  vqtest::ScopedOverride<EngineLimits> limits{GetEngineLimits, SetEngineLimits};
  limits.Edit([](EngineLimits& l) { l.uploadTimeoutSec = 1; });
  WriteFileAt(WorkFolder() + kLogName, LogText(), LocalTime(2024, 3, 5, 10, 20, 30));

  auto upload =
      std::async(std::launch::async, [&] { return Package(kLogName, "close01", "", kUrl); });
  const bool ended = upload.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  silent.Control(vqtest::JsonObject{{"release", true}});  // a client without a limit goes too
  EXPECT_TRUE(ended);
  EXPECT_EQ(upload.get(), 0);
  EXPECT_EQ(silent.Requests().size(), 1u);
  const auto files = FilesIn(WorkFolder());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_FALSE(StampOf(files[0], "").empty()) << files[0];
}

TEST_F(LogUploadTest, MissingLogLeavesItsEntryOutAndStillUploads) {
  struct Case {
    const char* name;
    bool withExtra;
    std::vector<std::string> entryNames;
  };
  const Case cases[] = {
      {"WithExtraFile", true, {"notes.txt"}},
      {"NothingToPack", false, {}},
  };
  const std::string extraPath = box_.Path("diag/notes.txt");
  fs::create_directories(box_.Path("diag"));
  WriteFile(extraPath, "notes");
  // The log was written to another folder: the working folder has none.
  WriteFile(box_.Path("desktop/") + kLogName, LogText());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t seen = server_.Requests().size();
    ASSERT_EQ(Package(kLogName, "", c.withExtra ? extraPath : "", kUrl), 0);
    const auto requests = server_.WaitForRequests(seen + 1);
    ASSERT_EQ(requests.size(), seen + 1);
    auto form = ParseForm(requests.back());
    EXPECT_EQ(form["catalogue"].data, "default");
    EXPECT_FALSE(StampOf(form["file"].fileName, "Quorbel_Setup_").empty());
    const auto entries = OpenArchive(form["file"].data);
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const Entry& entry : *entries) names.push_back(entry.name);
    EXPECT_EQ(names, c.entryNames);
    EXPECT_EQ(FilesIn(WorkFolder()), std::vector<std::string>{});
  }
}

TEST_F(LogUploadTest, LogNameWithoutUnderscoreLeavesTheNameToTheUpload) {
  WriteFileAt(WorkFolder() + "diagnostics.log", "line\n", LocalTime(2024, 3, 5, 10, 20, 30));
  ASSERT_EQ(Package("diagnostics.log", "close02", "", kUrl), 0);
  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  auto form = ParseForm(uploads[0]);
  // The prefix comes from the log name, not the URL: kUrl has a stem here, yet the upload is
  // called "NoName_".
  const std::string stamp = StampOf(form["file"].fileName, "NoName_");
  ASSERT_FALSE(stamp.empty()) << form["file"].fileName;
  const auto entries = OpenArchive(form["file"].data);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "diagnostics.log");
  EXPECT_EQ((*entries)[0].data, "line\n");
}

// A download URL without a stem: the log is looked for, and the archive and the copy made, in
// the private per-user folder; never in the current folder or the shared temporary folder.
TEST_F(LogUploadTest, UrlWithoutStemWorksInThePrivateFolder) {
  const std::string cwd = box_.Path("cwd");
  fs::create_directories(cwd);
  const fs::path previous = fs::current_path();
  fs::current_path(cwd);
  struct RestoreCwd {
    fs::path path;
    ~RestoreCwd() { fs::current_path(path); }
  } restore{previous};
  const std::string own =
      fs::canonical(box_.Path("temp")).string() + "/vq-" + std::to_string(::geteuid());
  fs::create_directories(own);
  ::chmod(own.c_str(), 0700);

  WriteFile(own + "/" + kLogName, "in the private folder\n");
  WriteFile(cwd + "/" + kLogName, "planted in the current folder\n");
  server_.Control(vqtest::JsonObject{{"post_status", 500}});  // the files stay to be looked at
  for (const char* url : {"https://dl.q.example/pkg/download", "Quorbel_Setup.exe",
                          "https://dl.q.example/pkg/.hidden.exe"}) {
    SCOPED_TRACE(url);
    // A packaging in a later millisecond makes an archive of another name.
    ASSERT_TRUE(vqtest::WaitUntil([&] { return logging::RunTimeStamp() > after_; }));
    const size_t seen = server_.Requests().size();
    ASSERT_EQ(Package(kLogName, "close04", "", url), 0);
    const auto requests = server_.WaitForRequests(seen + 1);
    const auto entries = OpenArchive(ParseForm(requests.back())["file"].data);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].data, "in the private folder\n");
  }
  const auto files = FilesIn(own);
  ASSERT_EQ(files.size(), 5u);  // three archives, the log, its copy
  EXPECT_EQ(files[3], kLogName);
  EXPECT_EQ(files[4], std::string(kLogName) + "_copy.log");
  EXPECT_EQ(FilesIn(cwd), std::vector<std::string>{kLogName});
}

TEST_F(LogUploadTest, NoFolderOfOursMeansNoArchiveAndNoUpload) {
  // The temporary folder is a file: neither the working folder nor the private one can be made.
  WriteFile(box_.Path("temp-file"), "");
  box_.Set(platform::env::kTempDir, box_.Path("temp-file"));
  ASSERT_EQ(Package(kLogName, "close01", "", kUrl), -1);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LogUploadTest, DoNotTrackMeansNoArchiveAndNoUpload) {
  WriteFileAt(WorkFolder() + kLogName, LogText(), LocalTime(2024, 3, 5, 10, 20, 30));
  box_.Set(platform::env::kDoNotTrack, "1");
  ASSERT_EQ(Package(kLogName, "close01", "", kUrl), -1);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(FilesIn(WorkFolder()), std::vector<std::string>{kLogName});
}

TEST_F(LogUploadTest, UploadGoesThroughTheProxyOfTheEnvironment) {
  vqtest::TestServer proxy{{.plain = true}};
  ASSERT_TRUE(proxy.Started()) << proxy.Error();
  box_.Set("https_proxy", proxy.BaseUrl());
  WriteFileAt(WorkFolder() + kLogName, LogText(), LocalTime(2024, 3, 5, 10, 20, 30));
  ASSERT_EQ(Package(kLogName, "close03", "", kUrl), 0);
  ASSERT_EQ(Uploads().size(), 1u);
  const auto tunnels = proxy.Requests();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].method, "CONNECT");
  EXPECT_EQ(tunnels[0].path, server_.HostPort());
}

}  // namespace
