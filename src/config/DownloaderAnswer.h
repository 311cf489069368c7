// The configuration service's answer read into the configuration record's fields: the
// <Downloader> element found in a response body, and its fields parsed. Pure: no network,
// settings or logging, so any body can be checked on its own.
#pragma once

#include <optional>
#include <string>

struct ConfigureData;

// The answer inside a response body: from the first "<Downloader>" up to and including the
// first "</Downloader>" after it; nullopt when either is missing.
std::optional<std::string> ExtractDownloaderAnswer(const std::string& body);

// Element names of the two answer fields whose names are build settings.
struct DownloaderAnswerKeys {
  std::string processName;  // the product's process name (GetProcessNameKey)
  std::string licenseFile;  // the licence-file URL (GetLicenseFileKey)
};

// Fills the fields an answer carries into `into` (element texts, matched by exact name, later
// duplicates win, non-numeric integers leave the field as it was). Does not touch the load
// state, source or URL list. False when the text is not well-formed XML or has no root element,
// or when the answer names the product, its version or its process with a path separator or
// "..", since those texts become file and registry names (then `into` is unchanged; *refusal,
// when given, names the field).
bool ParseDownloaderAnswer(const std::string& xml, const DownloaderAnswerKeys& keys,
                           ConfigureData& into, std::string* refusal = nullptr);
