// Test and automation switches from the small INI file "vq_downloader.cfg" that may sit beside
// the executable (section "Settings"). Every question reads the file again, so a change or a
// deletion takes effect at the next question; a missing file, key or any value other than 1
// means "off". The file counts only when it and its folder belong to us or root and no other
// user can write them (platform::ReadTrustedFile); one that does not is logged once and means
// "off". Safe to call from any thread.
#pragma once

#include <string>

// TestEnv=1: the configuration service is asked over plain HTTP on the test host, alert
// reports go to the test host.
bool IsTestEnv();
// AutoRun=1: unattended runs (no single-instance refusal, self-clicking window, self-confirming
// message boxes, relaunch after a successful install, silent telemetry).
bool IsAutoRun();
// CrashTest=1: the crash-test hook runs when Install is clicked.
bool IsCrashTest();

namespace local_settings {

// Full path of the settings file: the executable's folder followed by "vq_downloader.cfg".
std::string SettingsFilePath();

// Integer value of key in section of an INI text, read the way GetPrivateProfileInt reads it:
// section and key names compare without regard to case and surrounding blanks, the first
// matching section and key win, a value in matching quotes is unquoted, then an optional sign
// and the leading decimal digits are read ("12abc" is 12, "abc" is 0). defaultValue when the
// section or key is missing.
int ReadIniInt(const std::string& iniText, const std::string& section, const std::string& key,
               int defaultValue);

// ReadIniInt over a file; defaultValue when the file cannot be read or does not count (it or
// its folder belongs to another user or can be written by others; logged once).
int ReadIniFileInt(const std::string& path, const std::string& section, const std::string& key,
                   int defaultValue);

}  // namespace local_settings
