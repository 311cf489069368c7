/*
 * Feeds bytes to OpenSSL digests, through one context the caller owns or through one per algorithm
 * at once. A DigestSet is constructed, updated and then finished a single time, and a failure on
 * the way leaves Final with an empty map.
 */
#include "authenticode/Digest.h"

#include <openssl/objects.h>

namespace authenticode {

bool EvpDigestSink::Update(const uint8_t* data, size_t n) {
  return n == 0 || EVP_DigestUpdate(ctx_, data, n) == 1;
}

const EVP_MD* SupportedDigest(int nid) {
  switch (nid) {
    case NID_md5:
    case NID_sha1:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512: return EVP_get_digestbynid(nid);
    default: return nullptr;
  }
}

DigestSet::DigestSet(const std::vector<int>& nids) {
  for (int nid : nids) {
    const EVP_MD* md = SupportedDigest(nid);
    // Skipped without touching ok_: the result then has no entry for this NID.
    if (md == nullptr) continue;
    std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
      ok_ = false;
      continue;
    }
    contexts_.emplace_back(nid, std::move(ctx));
  }
}

bool DigestSet::Update(const uint8_t* data, size_t n) {
  if (!ok_ || n == 0) return ok_;
  for (auto& [nid, ctx] : contexts_) {
    if (EVP_DigestUpdate(ctx.get(), data, n) != 1) ok_ = false;
  }
  return ok_;
}

std::map<int, std::vector<uint8_t>> DigestSet::Final() {
  std::map<int, std::vector<uint8_t>> out;
  if (!ok_) return out;
  for (auto& [nid, ctx] : contexts_) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    out[nid].assign(digest, digest + length);
  }
  // The contexts are finished, so later updates return false and a second Final is empty.
  ok_ = false;
  return out;
}

}  // namespace authenticode
