// Signature fixtures for the tests: make-signature-fixtures.sh (a throwaway PKI, signed and
// damaged PE images and scripts, and osslsigncode's verdict on each), run once per day and script
// version into the build folder and shared by the test processes; plus small utilities.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace authenticode_test {

struct Fixtures {
  bool ok = false;
  std::string error;
  std::string dir;                  // the fixture folder
  std::map<std::string, int> peer;  // file name -> osslsigncode verify exit code
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string Anchors() const { return Path("anchors.pem"); }
};

// Made (or found) on first use. The files are shared: read them, never change them.
const Fixtures& GetFixtures();

// Runs argv (no shell); returns the exit code, or -1 when it could not start. Standard output
// goes to output_file when given, else is inherited; standard error goes to error_file when
// given, else along with standard output.
int RunProgram(const std::vector<std::string>& argv, const std::string& output_file = "",
               const std::string& error_file = "");

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::string& path);

uint32_t GetU32(const std::vector<uint8_t>& b, size_t at);
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// A fresh empty folder in the test binary's temporary folder.
std::string NewScratchDir(const std::string& name);

}  // namespace authenticode_test
