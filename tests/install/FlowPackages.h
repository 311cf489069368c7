// The installer packages of the install-flow tests, made by scripts/make-test-package: a signed
// one (2 MiB of payload), its unsigned and tampered copies, a slow one (waits 60 s before it
// finishes), a big one (three download ranges) and a tiny one (below the engine's 1 MiB floor).
// They are made once per day and script version and shared by every test process of the build.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "tests/install/FlowProduct.h"
#include "platform/Process.h"
#include "tests/support/Files.h"
#include "tests/support/SharedBuildCache.h"

namespace install_test {

inline std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return base::HexEncode(digest, length);
}

struct Package {
  std::string path;
  std::string md5;
  int64_t size = 0;
};

inline Package PackageAt(const std::string& path) {
  Package p;
  p.path = path;
  const std::string data = vqtest::ReadFile(path);
  p.md5 = Md5Hex(data);
  p.size = static_cast<int64_t>(data.size());
  return p;
}

// Runs a program and waits for it; its exit code (-1 when it did not start or end in time).
inline int RunProgram(const std::vector<std::string>& argv, int timeoutMs = 300000) {
  const int pid = platform::SpawnProcess(argv);
  if (pid <= 0) return -1;
  int code = -1;
  if (platform::WaitProcess(pid, timeoutMs, &code) != platform::WaitResult::kExited) {
    platform::TerminateProcess(pid);
    platform::WaitProcess(pid, 10000);
    return -1;
  }
  return code;
}

struct FlowPackages {
  Package signedPkg, unsignedPkg, tamperedPkg;  // 2 MiB of payload
  Package slowPkg;                              // waits 60 s before it finishes
  Package bigPkg;                               // three download ranges
  Package tinyPkg;                              // below the engine's 1 MiB floor
  std::string anchors;                          // PEM anchors that trust the signer
  std::string error;                            // why the packages are missing

  // The tiny package is written into scratchDir.
  explicit FlowPackages(const std::string& scratchDir) {
    const std::string packagesDir = SharedPackageDir();
    if (packagesDir.empty()) return;
    const std::string main = packagesDir + "/main";
    anchors = main + "/anchors.pem";
    signedPkg = PackageAt(main + "/FlowProduct_setup.sh");
    unsignedPkg = PackageAt(main + "/FlowProduct_setup-unsigned.sh");
    tamperedPkg = PackageAt(main + "/FlowProduct_setup-tampered.sh");
    slowPkg = PackageAt(packagesDir + "/slow/FlowProduct_setup.sh");
    bigPkg = PackageAt(packagesDir + "/big/FlowProduct_setup.sh");
    vqtest::WriteFile(scratchDir + "/tiny.sh",
                      "#!/bin/sh\n" + std::string(1000, '#') + "\nexit 0\n");
    tinyPkg = PackageAt(scratchDir + "/tiny.sh");
    if (bigPkg.size <= 2 * 4194304) error += "the big package does not span three ranges\n";
  }

  // The folder of the day's set (made now when missing); "" with error set when it cannot be had.
  std::string SharedPackageDir() {
    const std::string key =
        Md5Hex(vqtest::ReadFile(VQ_MAKE_TEST_PACKAGE) + VQ_INSTALLER_SOURCE_SWITCH).substr(0, 12);
    std::string failure;
    const std::string dir = vqtest::SharedBuiltSet(
        VQ_FLOW_PACKAGE_CACHE, key,
        [this](const std::string& set) {
          const std::vector<std::string> signer = {"--cert", set + "/main/pki/signer.pem", "--key",
                                                   set + "/main/pki/signer.key"};
          std::vector<std::string> slow = {"--out-dir", set + "/slow", "--size-mib",
                                           "1",         "--delay",     "60"};
          slow.insert(slow.end(), signer.begin(), signer.end());
          std::vector<std::string> big = {"--out-dir", set + "/big", "--size-mib", "7"};
          big.insert(big.end(), signer.begin(), signer.end());
          const bool made =
              Make({"--out-dir", set + "/main", "--size-mib", "2"}) && Make(slow) && Make(big);
          return made ? std::string() : std::string("making the packages failed");
        },
        &failure);
    if (dir.empty()) error += failure + "\n";
    return dir;
  }

  bool Make(std::vector<std::string> options) {
    std::vector<std::string> argv = {"/bin/sh",         VQ_MAKE_TEST_PACKAGE,
                                     "--name",          "FlowProduct_setup",
                                     "--product",       kProduct,
                                     "--version",       kVersion,
                                     "--exe",           kExe,
                                     "--source-switch", VQ_INSTALLER_SOURCE_SWITCH};
    argv.insert(argv.end(), options.begin(), options.end());
    const int code = RunProgram(argv);
    if (code != 0)
      error += "make-test-package " + options[1] + " ended with " + std::to_string(code) + "\n";
    return code == 0;
  }
};

}  // namespace install_test
