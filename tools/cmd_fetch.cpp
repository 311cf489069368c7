// vqtool fetch URL FILE [--stream-digests]: downloads through the engine's driver (resuming from
// FILE.xml when run again) and prints "result=<code> cdn=<summary>". Exit 0 only for a complete
// download. --stream-digests computes the install flow's digests while downloading (the MD5 and
// the signature digests) and adds " md5=<digest>" (empty when the pass was not complete).
//
// Environment (besides the program's settings such as VQ_CA_BUNDLE):
//   VQ_DL_STALL_MS          stall limit (default 60000)
//   VQ_DL_RANGE_TIMEOUT_S   time limit of one range request (default 20)
//   VQ_DL_PROCESSORS        processor count the worker count is derived from (default: this
//   machine) VQ_DL_ASSUME_NETWORK    1: skip the network presence check (hosts with loopback only)
#include <cstdlib>
#include <iostream>
#include <string>

#include "Subcommand.h"
#include "download/DownLoadImpl.h"
#include "download/EngineLimits.h"
#include "install/PackageDigests.h"
#include "platform/EnvironmentSettings.h"

namespace {

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

int RunFetch(const std::vector<std::string>& args) {
  const bool stream = args.size() == 3 && args[2] == "--stream-digests";
  if (args.size() != 2 && !stream) {
    std::cerr << "usage: vqtool fetch URL FILE [--stream-digests]\n";
    return vqtool::kExitUsage;
  }
  vqtool::QuietEngine();
  EngineLimits limits = GetEngineLimits();
  limits.stallMs = static_cast<uint32_t>(EnvNumber(platform::env::kDlStallMs, limits.stallMs));
  limits.rangeTimeoutSec = EnvNumber(platform::env::kDlRangeTimeoutS, limits.rangeTimeoutSec);
  SetEngineLimits(limits);
  CDownLoadImpl::Hooks hooks;
  hooks.processorCount = static_cast<int>(EnvNumber(platform::env::kDlProcessors, 0));
  if (EnvNumber(platform::env::kDlAssumeNetwork, 0) == 1)
    hooks.isNetworkAlive = [] { return true; };
  PackageDigests digests(true);
  if (stream) hooks.digestSinks = digests.Sinks();
  CDownLoadImpl driver(hooks);
  std::string cdn;
  int result = driver.SuperDownloadFile(args[0], args[1], cdn);
  std::cout << "result=" << result << " cdn=" << cdn;
  if (stream) std::cout << " md5=" << (digests.Md5() != nullptr ? digests.Md5()->hex : "");
  std::cout << std::endl;
  return result == 1 ? vqtool::kExitOk : vqtool::kExitFailed;
}

const vqtool::Registration kFetch{"fetch", "URL FILE [--stream-digests]",
                                  "download URL into FILE with the installer's engine (resumes)",
                                  &RunFetch};

}  // namespace
