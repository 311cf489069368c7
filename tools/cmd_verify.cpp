// vqtool verify FILE: runs the installer's package signature check on FILE with the configured
// trust anchors ($VQ_SYSTEM_CA_BUNDLE and $VQ_SIGNING_ANCHORS) and prints one line
//   signature=<1|0> result=0x<trust result> <message>
// The verifier's own finding goes to standard error. Exits 0 only when the signature is accepted.
#include <cstdio>
#include <iostream>

#include "Subcommand.h"
#include "install/VerifyEmbeddedSignature.h"

namespace {

int RunVerify(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: vqtool verify FILE\n";
    return vqtool::kExitUsage;
  }
  vqtool::QuietEngine();
  const FuntionImpl::SignatureCheck check =
      FuntionImpl::CheckEmbeddedSignature(args[0], FuntionImpl::SignatureTrustOptions());
  char code[16];
  std::snprintf(code, sizeof code, "%x", check.result);
  std::cout << "signature=" << (check.accepted ? 1 : 0) << " result=0x" << code << " "
            << check.message << std::endl;
  std::cerr << "vqtool verify: " << check.detail << "\n";
  return check.accepted ? vqtool::kExitOk : vqtool::kExitFailed;
}

const vqtool::Registration kVerify{
    "verify", "FILE", "check the package signature of FILE (exit 0 when accepted)", &RunVerify};

}  // namespace
