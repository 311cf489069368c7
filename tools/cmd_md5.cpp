// vqtool md5 FILE: prints the MD5 digest of FILE (32 lower-case hex digits), as the installer
// computes it before trusting a package.
#include <fstream>
#include <iostream>

#include "Subcommand.h"
#include "download/DownLoadImpl.h"

namespace {

int RunMd5(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: vqtool md5 FILE\n";
    return vqtool::kExitUsage;
  }
  if (!std::ifstream(args[0], std::ios::binary).is_open()) {
    std::cerr << "vqtool md5: cannot open " << args[0] << "\n";
    return vqtool::kExitFailed;
  }
  std::cout << CDownLoadImpl::FileMd5Hex(args[0]) << std::endl;
  return vqtool::kExitOk;
}

const vqtool::Registration kMd5{"md5", "FILE", "print the MD5 digest of FILE", &RunMd5};

}  // namespace
