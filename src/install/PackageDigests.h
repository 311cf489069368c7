// The package's digests computed while it downloads, for the verification gate: its MD5 (for
// checkMD5) and the signature digests (for the Authenticode check). The download driver feeds
// the sinks; each check uses a result only for the file state it was computed from, and reads
// the package itself otherwise.
#pragma once

#include <optional>
#include <vector>

#include "authenticode/StreamDigest.h"
#include "download/DigestReader.h"

class PackageDigests {
 public:
  // Signature digest algorithms computed while downloading: the algorithm is named only by the
  // signature at the package's end. Another one is computed from the file at the check.
  static const std::vector<int>& SignatureCandidates();

  // withMd5: the MD5 is needed (the configuration names the package's digest).
  explicit PackageDigests(bool withMd5);
  PackageDigests(const PackageDigests&) = delete;
  PackageDigests& operator=(const PackageDigests&) = delete;

  // What the download driver feeds (CDownLoadImpl::Hooks::digestSinks).
  std::vector<IPackageStreamSink*> Sinks();
  // Results of the last complete pass; null when there is none.
  const StreamedFileDigest* Md5() const { return m_withMd5 ? m_md5.Result() : nullptr; }
  const authenticode::StreamedDigests* Signature() const { return m_signature.Result(); }

 private:
  class SignatureSink final : public IPackageStreamSink {
   public:
    void Restart(uint64_t size) override;
    void Feed(const uint8_t* data, size_t n) override;
    void Complete(const base::FileIdentity& identity) override;
    const authenticode::StreamedDigests* Result() const { return m_result ? &*m_result : nullptr; }

   private:
    std::optional<authenticode::StreamDigester> m_digester;
    std::optional<authenticode::StreamedDigests> m_result;
  };

  bool m_withMd5;
  StreamedMd5 m_md5;
  SignatureSink m_signature;
};
