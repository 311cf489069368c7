// The signature digests of a file computed while it is being written: fed the file's bytes in
// order (in blocks of any size), it finds the file's form from its first bytes and hashes what
// the signature check would hash, with every candidate algorithm at once, since the
// algorithm is named only by the signature at the file's end. The check then uses the result
// in place of reading the file again (VerifyFile), when the file is still the one that was fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "authenticode/Digest.h"
#include "authenticode/PeImage.h"
#include "authenticode/SignedScript.h"
#include "base/FileIdentity.h"

namespace authenticode {

// What a finished stream leaves for the check.
struct StreamedDigests {
  enum class Form { kOther, kPe, kScript };
  Form form = Form::kOther;
  PeLayout pe_layout;                        // kPe: the ranges the digests cover
  std::optional<ScriptScanner> script_scan;  // kScript: the finished scan
  // Digests by OpenSSL NID over the form's hashed bytes (PE image hash, or the script text
  // before its signature block as UTF-16LE). Empty when the form has nothing to hash.
  std::map<int, std::vector<uint8_t>> digests;
  // The file as it was when the last byte was fed; the check uses nothing of this when the
  // file it opens differs.
  base::FileIdentity identity;
};

class StreamDigester {
 public:
  // Largest header looked at before giving up the image hash (e_lfanew past this: the check
  // hashes the file itself).
  static constexpr uint64_t kMaxHead = 1u << 20;

  StreamDigester(uint64_t size, std::vector<int> nids);
  // The next bytes of the file, in order.
  void Feed(const uint8_t* data, size_t n);
  uint64_t Fed() const { return fed_; }
  // The result once exactly size bytes were fed; nullopt otherwise. Ends the stream.
  std::optional<StreamedDigests> Finish(const base::FileIdentity& identity);

 private:
  enum class Stage { kHead, kPe, kScript, kIdle };
  void DecideForm();
  void FeedScript(const uint8_t* data, size_t n);

  uint64_t size_;
  std::vector<int> nids_;
  uint64_t fed_ = 0;
  Stage stage_ = Stage::kHead;
  StreamedDigests::Form form_ = StreamedDigests::Form::kOther;
  std::vector<uint8_t> head_;
  std::unique_ptr<DigestSet> digests_;
  std::optional<PeImageHasher> pe_;
  PeLayout pe_layout_;
  std::optional<ScriptScanner> scan_;
  std::optional<ScriptTextHasher> text_;
  uint64_t hashed_ = 0;           // script: bytes given to the text hasher
  std::vector<uint8_t> pending_;  // script: bytes [hashed_, fed_) held back from the hash
  bool text_done_ = false;        // script: the text up to the Begin line is hashed
};

}  // namespace authenticode
