#include "install/PackageFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/Files.h"
#include "config/LayoutTextSource.h"
#include "config/UrlKinds.h"
#include "logging/Logging.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"

namespace fs = std::filesystem;

namespace {

void RemoveIfExists(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string ToLowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return text;
}

}  // namespace

std::string GetPackageStem(const ILayoutTextSource& layout) {
  return PackageStemOfUrl(layout.LabelText("Extra_download_url"))
      .value_or(layout.LabelText("Software_name"));
}

std::string SafeWorkFolder(const std::string& wanted, const std::string& fallbackName) {
  const platform::PrivateFolder chosen = platform::MakePrivateFolder(wanted, fallbackName);
  const std::string named = wanted.empty() ? "(no name)" : wanted;
  if (chosen.path.empty()) {
    VQ_LOG << " No safe folder for " << named << ": " << chosen.refused
           << "; the private folder cannot be made either";
  } else if (chosen.FellBack()) {
    VQ_LOG << " Folder " << named << " is not used (" << chosen.refused << "); using "
           << chosen.path;
  }
  return chosen.path;
}

std::string StemWorkFolder(const std::string& base, const std::string& stem) {
  if (stem.empty()) return SafeWorkFolder("", "");
  std::string folder = base;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return SafeWorkFolder(folder + stem + "/", stem);
}

bool GetDownloadDir(const ILayoutTextSource& layout, std::string& folder) {
  const std::string temp = platform::TempPath();
  if (temp.empty()) return false;
  const std::string dir = StemWorkFolder(platform::LongPath(temp), GetPackageStem(layout));
  if (dir.empty()) return false;
  folder = dir;
  return true;
}

std::string GetPackageFileName(const ILayoutTextSource& layout, const std::string& softwareVersion,
                               const std::string& startStamp, bool useVersion) {
  const std::string url = layout.LabelText("Extra_download_url");
  const size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  name += "_";
  name += useVersion ? base::FileNamePart(softwareVersion, kMaxAnswerNamePartBytes) : startStamp;
  name += IsExeUrl(url) ? ".exe" : ".apk";
  return name;
}

std::string GetPackageFolder(const std::string& recordExtraDownloadUrl,
                             const std::string& downloadDir, const std::string& workDir) {
  if (IsExeUrl(recordExtraDownloadUrl)) return downloadDir;
  if (workDir.empty()) return workDir;  // no safe working folder: never the root folder
  if (workDir.back() == '/') return workDir;
  return workDir + "/";
}

PackagePaths MakePackagePaths(const std::string& folder, const std::string& fileName) {
  PackagePaths paths;
  paths.package = folder + fileName;
  paths.resume = paths.package + ".db";
  paths.taskInfo = paths.package + ".xml";
  return paths;
}

bool CheckResumeRecord(const PackagePaths& paths, const std::string& softwareVersion,
                       const std::string& md5, const std::string& md5Extra) {
  std::string line;
  {
    // The inner block closes the stream before the record is deleted below, since some systems
    // refuse to remove an open file.
    std::ifstream in(paths.resume, std::ios::binary);
    if (!in.is_open()) return false;
    // The first line, at most 259 characters; its line break is not part of the digest.
    char c;
    while (line.size() < 259 && in.get(c)) {
      if (c == '\n') break;
      line.push_back(c);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  }
  std::string version, digest;
  const size_t sep = line.find("###");
  // "1.4###ABCD" gives version "1.4" and digest "abcd". Without a separator both stay empty and
  // the record is rejected. Only the stored digest is lower-cased, so md5 and md5Extra must arrive
  // in lower case to match.
  if (sep != std::string::npos) {
    version = line.substr(0, sep);
    digest = ToLowerAscii(line.substr(sep + 3));
  }
  // A record without a digest proves nothing, even against an empty configured digest.
  const bool keep =
      version == softwareVersion && !digest.empty() && (digest == md5 || digest == md5Extra);
  if (!keep) {
    RemoveIfExists(paths.package);
    RemoveIfExists(paths.taskInfo);
  }
  // A record counts once: a second call finds none and returns false, leaving the package alone.
  RemoveIfExists(paths.resume);
  return keep;
}

void clearAppData(const ILayoutTextSource& layout, const std::string& softwareVersion) {
  std::string dir;
  if (!GetDownloadDir(layout, dir)) return;
  // The start stamp can be empty because useVersion selects the version; packages named by a stamp
  // are not touched.
  const std::string path = dir + GetPackageFileName(layout, softwareVersion, "", true);
  RemoveIfExists(path);
  RemoveIfExists(path + ".xml");
}
