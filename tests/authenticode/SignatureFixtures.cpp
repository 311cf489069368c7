/*
 * Runs outside programs and prepares the signed test files that the authenticode tests share. The
 * first GetFixtures call runs Build, which gets the fixture folder from SharedFixtureDir, with
 * RunFixtureScript as the step that fills it, and then reads peer.txt into a map of verdicts. A
 * failure ends as text in Fixtures::error with ok left false, so a test must check ok before it
 * uses the files.
 */
#include "tests/authenticode/SignatureFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/support/SharedBuildCache.h"
#include "tests/support/TempFolders.h"

extern char** environ;

namespace authenticode_test {
namespace fs = std::filesystem;

int RunProgram(const std::vector<std::string>& argv, const std::string& output_file,
               const std::string& error_file) {
  // The pointers borrow the strings of argv, which must not be empty because args[0] names the
  // program.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output_file.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  // File actions run in the order added, so descriptor 1 is already the output file when 2 is
  // duplicated from it.
  if (!error_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  else if (!output_file.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program killed by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Little-endian: the bytes 78 56 34 12 (hex) read as 0x12345678. at() throws when fewer than four
// bytes remain.
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

namespace {

// One temporary folder per test binary, removed with the process's temporary folders at exit.
const std::string& ScratchRoot() {
  static const std::string root = vqtest::MakeTempFolder("vq-authenticode_test-");
  return root;
}

// Runs the fixture script into dir; "" on success, else why not.
std::string RunFixtureScript(const std::string& dir) {
  const std::string log = ScratchRoot() + "/make-fixtures.log";
  // No error file is passed, so the log holds both output streams and can explain a failure.
  const int rc = RunProgram({"sh", VQ_SIGNATURE_FIXTURE_SCRIPT, dir, VQ_MAKE_TEST_PE}, log);
  if (rc != 0) return "fixture script failed (" + std::to_string(rc) + "): " + ReadText(log);
  if (!fs::is_regular_file(dir + "/peer.txt")) return "no peer verdicts";
  return "";
}

// The fixtures are made once per day and script version and shared by every test process of
// the build.
std::string SharedFixtureDir(std::string* error) {
  std::error_code size_ec;
  const auto writer_size = fs::file_size(VQ_MAKE_TEST_PE, size_ec);
  const size_t key =
      std::hash<std::string>{}(ReadText(VQ_SIGNATURE_FIXTURE_SCRIPT) + std::to_string(writer_size));
  return vqtest::SharedBuiltSet(VQ_SIGNATURE_FIXTURE_CACHE, std::to_string(key), RunFixtureScript,
                                error);
}

Fixtures* Build() {
  auto* f = new Fixtures;
  if (ScratchRoot().empty()) {
    f->error = "cannot make a temporary folder";
    return f;
  }
  f->dir = SharedFixtureDir(&f->error);
  if (f->dir.empty()) return f;
  // Reading stops at the first pair that does not parse, and a repeated name keeps its last code.
  std::ifstream peer(f->Path("peer.txt"));
  std::string name;
  int code = 0;
  while (peer >> name >> code) f->peer[name] = code;
  f->ok = !f->peer.empty();
  if (!f->ok) f->error = "no peer verdicts";
  return f;
}

}  // namespace

const Fixtures& GetFixtures() {
  // Never freed, so the returned reference stays valid until the process ends.
  static const Fixtures* fixtures = Build();
  return *fixtures;
}

std::string NewScratchDir(const std::string& name) {
  // Atomic, so two threads asking for the same name still get different folders, such as
  // scratch-a-0 and scratch-a-1.
  static std::atomic<int> counter{0};
  const std::string dir = ScratchRoot() + "/scratch-" + name + "-" + std::to_string(counter++);
  fs::create_directories(dir);
  return dir;
}

}  // namespace authenticode_test
