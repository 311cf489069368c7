// Where hashed bytes go: one digest context (the check of a signature whose algorithm is
// known), or several at once (bytes hashed before the signature naming the algorithm is read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace authenticode {

class DigestSink {
 public:
  // False when the digest fails; the sink is then unusable.
  virtual bool Update(const uint8_t* data, size_t n) = 0;

 protected:
  ~DigestSink() = default;
};

// One initialised OpenSSL context, owned by the caller.
class EvpDigestSink final : public DigestSink {
 public:
  explicit EvpDigestSink(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  bool Update(const uint8_t* data, size_t n) override;

 private:
  EVP_MD_CTX* ctx_;
};

// The same bytes into one context per algorithm (OpenSSL NIDs; unknown ones are left out).
class DigestSet final : public DigestSink {
 public:
  explicit DigestSet(const std::vector<int>& nids);
  bool Update(const uint8_t* data, size_t n) override;
  bool Ok() const { return ok_; }
  // The digests by NID; empty when any update failed. Ends the set.
  std::map<int, std::vector<uint8_t>> Final();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::vector<std::pair<int, std::unique_ptr<EVP_MD_CTX, Free>>> contexts_;
  bool ok_ = true;
};

// The digest algorithms a signature may name (MD5, SHA-1, SHA-256, SHA-384, SHA-512); null
// for any other NID.
const EVP_MD* SupportedDigest(int nid);

}  // namespace authenticode
