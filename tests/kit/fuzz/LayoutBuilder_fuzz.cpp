// libFuzzer target for the layout builder: the input is up to three layout files separated by
// NUL bytes ("main.xml", "a.xml", "b.xml", which may include each other and themselves), built
// as a detached tree. Every input must build within the builder's limits on the whole work (a
// tree of more than 50 000 controls traps; the work itself is bounded by libFuzzer's -timeout
// and -rss_limit_mb).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kit/Containers.h"
#include "kit/LayoutBuilder.h"
#include "kit/SkinArchive.h"
#include "logging/Logging.h"

namespace {

std::string g_folder;  // the input's files, rewritten for every input

int CountControls(kit::Control* control) {
  int count = 1;
  if (auto* box = dynamic_cast<kit::Container*>(control))
    for (int i = 0; i < box->GetCount(); ++i) count += CountControls(box->GetItemAt(i));
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
  std::string pattern = (std::filesystem::temp_directory_path() / "vq-layout-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  g_folder = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const char* names[] = {"main.xml", "a.xml", "b.xml"};
  for (const char* name : names) {
    const size_t end = rest.find('\0');
    std::ofstream(g_folder + "/" + name, std::ios::binary | std::ios::trunc) << rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  auto archive = kit::SkinArchive::FromFolder(g_folder);
  if (!archive) return 0;
  std::unique_ptr<kit::Control> tree = kit::LayoutBuilder::BuildDetached(archive, "main.xml");
  if (tree && CountControls(tree.get()) > 50000) __builtin_trap();
  return 0;
}
