// Where the package goes: the download folder, the package folder, the package file name and its
// two companions (task-info plan ".xml", resume record ".db"), the check that decides whether a
// package left by an earlier run may be resumed, and the clean-up of stale package data.
//
// The names come from the embedded configuration (the main window's labels, read through an
// ILayoutTextSource) and from the configuration record; folders are platform folders.
#pragma once

#include <cstddef>
#include <string>

class ILayoutTextSource;

// Longest part of a file name taken from the configuration service's answer (the product
// version in the package name, the product name in the installer's log name), in bytes. Such a
// part is also cleaned (base::FileNamePart), so no answer makes a name too long to create or
// puts a separator into it.
inline constexpr size_t kMaxAnswerNamePartBytes = 64;

// Folder-name stem of the package: from the embedded Extra_download_url, the text between its
// last "/" and the first "." after it; the embedded Software_name when either is missing.
std::string GetPackageStem(const ILayoutTextSource& layout);

// A working folder only we can change (platform::MakePrivateFolder): `wanted` when it is safe,
// else the private per-user folder named fallbackName; the choice is logged with its reason.
// Ends in "/"; empty (and logged) when no safe folder could be made.
std::string SafeWorkFolder(const std::string& wanted, const std::string& fallbackName);

// The working folder named by a package stem: base + stem + "/", made safe by SafeWorkFolder.
// An empty stem never names base itself (the shared temporary folder): it gives the private
// per-user folder.
std::string StemWorkFolder(const std::string& base, const std::string& stem);

// The download folder: the long form of the temporary folder, the package stem and "/", made
// safe by StemWorkFolder. False (and logged) when no safe folder could be made.
bool GetDownloadDir(const ILayoutTextSource& layout, std::string& folder);

// Package file name: the embedded Extra_download_url's text after its last "/", cut before its
// last ".", then "_", then the product version (useVersion; limited and cleaned, see
// kMaxAnswerNamePartBytes) or the window's start time stamp, then ".exe" for an installer
// address, else ".apk".
std::string GetPackageFileName(const ILayoutTextSource& layout, const std::string& softwareVersion,
                               const std::string& startStamp, bool useVersion);

// The package folder: the download folder when the record's Extra_download_url is an installer
// address, else the window's working folder ("" when that is empty).
std::string GetPackageFolder(const std::string& recordExtraDownloadUrl,
                             const std::string& downloadDir, const std::string& workDir);

struct PackagePaths {
  std::string package;   // the package file
  std::string resume;    // package + ".db": version "###" verified digest
  std::string taskInfo;  // package + ".xml": the range plan
};
PackagePaths MakePackagePaths(const std::string& folder, const std::string& fileName);

// Resume check: when the resume record opens, its first line is split at the first "###" into
// version and digest; the package and its task-info file are kept when the version equals
// softwareVersion and the lower-cased digest is not empty and equals md5 or md5Extra, else both
// are deleted.
// The record itself is then deleted. Without a record nothing is deleted.
// Returns true when a record was found and the package kept.
bool CheckResumeRecord(const PackagePaths& paths, const std::string& softwareVersion,
                       const std::string& md5, const std::string& md5Extra);

// Deletes the package GetDownloadDir + GetPackageFileName(useVersion true) and its ".xml" plan.
// Missing files are no error.
void clearAppData(const ILayoutTextSource& layout, const std::string& softwareVersion);
