#include "install/PackageDigests.h"

#include <openssl/objects.h>

const std::vector<int>& PackageDigests::SignatureCandidates() {
  // SHA-256 only: what signers use today. Each further candidate costs a whole extra pass of
  // hashing while downloading (SHA-1 about 0.55 s per GiB here), for packages signed with it,
  // whose digest the check computes from the file instead.
  static const std::vector<int> kCandidates = {NID_sha256};
  return kCandidates;
}

PackageDigests::PackageDigests(bool withMd5) : m_withMd5(withMd5) {}

std::vector<IPackageStreamSink*> PackageDigests::Sinks() {
  std::vector<IPackageStreamSink*> sinks;
  if (m_withMd5) sinks.push_back(&m_md5);
  sinks.push_back(&m_signature);
  return sinks;
}

void PackageDigests::SignatureSink::Restart(uint64_t size) {
  m_result.reset();
  m_digester.emplace(size, SignatureCandidates());
}

void PackageDigests::SignatureSink::Feed(const uint8_t* data, size_t n) {
  if (m_digester) m_digester->Feed(data, n);
}

void PackageDigests::SignatureSink::Complete(const base::FileIdentity& identity) {
  if (m_digester) m_result = m_digester->Finish(identity);
  m_digester.reset();
}
