// Built-in texts kept out of the binary's readable strings. Each text is stored as a byte
// sequence XOR-ed with one build-wide key byte and ending with a zero byte; the sequences are
// generated at build time from build settings (see src/startup/CMakeLists.txt), and are turned
// back into text only when asked for.
#pragma once

#include <string>

// Turns a scrambled sequence into text: every byte before the first zero byte, XOR the key.
std::string UnscrambleString(const unsigned char* bytes);

// Host name of the configuration service for the default sites and the test environment
// (also the alert host in the test environment).
std::string GetQueryHost();
// Host name of the configuration service for the regional sites.
std::string GetQueryHostCn();
// Name segment of the maker's registry key: "SOFTWARE\\" + segment + "\\Downloader2.5.0".
std::string GetMakerKeyName();
// Layout name of the install-path edit box.
std::string GetInstallPathControlName();
// Layout name of the running page's slide host.
std::string GetSlideControlName();
// Configuration key of the product's process name (embedded file and service answer).
std::string GetProcessNameKey();
// Configuration key of the licence-file URL.
std::string GetLicenseFileKey();

namespace scrambled {

// Two texts used in place: callers keep them scrambled until the moment of use and call
// UnscrambleString(scrambled::kInstallActionName) there.
// Funnel action of the step that precedes the installer run.
extern const unsigned char* const kInstallActionName;
// Last switch of the installer package's command line, with its leading blank and ending
// where the value follows directly (e.g. " /SRCNAME=").
extern const unsigned char* const kInstallerSourceSwitch;

// The key byte of this build (for tests and tools that produce sequences).
unsigned char Key();
// Produces a sequence for text with this build's key (the inverse of UnscrambleString), without
// the terminating zero byte. "" when a byte of text equals the key (it would read as the end).
std::string Scramble(const std::string& text);

}  // namespace scrambled
