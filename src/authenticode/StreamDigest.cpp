#include "authenticode/StreamDigest.h"

#include <algorithm>
#include <cstring>

namespace authenticode {
namespace {

// The first bytes of a file, with the whole file's size: header reads past the bytes held fail
// only where they would fail on the file itself (the caller holds every byte a header read
// can reach).
class HeadSource final : public ByteSource {
 public:
  HeadSource(const std::vector<uint8_t>& head, uint64_t size) : head_(head), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, size_t n, uint8_t* out) override {
    if (!Contains(offset, n) || offset + n > head_.size()) return false;
    if (n != 0) std::memcpy(out, head_.data() + offset, n);
    return true;
  }

 private:
  const std::vector<uint8_t>& head_;
  uint64_t size_;
};

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

StreamDigester::StreamDigester(uint64_t size, std::vector<int> nids)
    : size_(size), nids_(std::move(nids)) {
  if (size_ == 0) DecideForm();
}

void StreamDigester::Feed(const uint8_t* data, size_t n) {
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - fed_));
  if (n == 0) return;
  const uint64_t offset = fed_;
  fed_ += n;
  switch (stage_) {
    case Stage::kHead:
      head_.insert(head_.end(), data, data + n);
      DecideForm();
      return;
    case Stage::kPe: pe_->Feed(offset, data, n, *digests_); return;
    case Stage::kScript: FeedScript(data, n); return;
    case Stage::kIdle: return;
  }
}

// Waits for the bytes a header read can reach, then takes the PE path (the image hash) or the
// script path (scan and text hash); a PE image without a signature hashes nothing.
void StreamDigester::DecideForm() {
  const uint64_t have = head_.size();
  if (have < std::min<uint64_t>(size_, 0x40)) return;
  if (have >= 0x40 && head_[0] == 'M' && head_[1] == 'Z') {
    const uint64_t reach = uint64_t{U32(head_, 0x3C)} + kPeHeaderReach;
    if (have < std::min(size_, reach)) {
      if (have >= kMaxHead) {
        stage_ = Stage::kIdle;  // the check looks at the file itself
        head_ = {};
      }
      return;
    }
    HeadSource source(head_, size_);
    const PeSignature headers = ReadPeHeaders(source);
    if (headers.status != PeStatus::kNotPe) {
      form_ = StreamedDigests::Form::kPe;
      pe_layout_ = headers.layout;
      stage_ = Stage::kIdle;
      if (headers.status == PeStatus::kSigned && PeImageHasher(headers.layout, size_).Valid()) {
        pe_.emplace(headers.layout, size_);
        digests_ = std::make_unique<DigestSet>(nids_);
        pe_->Feed(0, head_.data(), head_.size(), *digests_);
        stage_ = Stage::kPe;
      }
      head_ = {};
      return;
    }
  }
  const std::vector<uint8_t> head = std::move(head_);
  head_ = {};
  form_ = StreamedDigests::Form::kScript;
  stage_ = Stage::kScript;
  digests_ = std::make_unique<DigestSet>(nids_);
  scan_.emplace(size_);
  FeedScript(head.data(), head.size());
}

// The scan runs ahead of the hash, which holds back the units a Begin line still forming may
// take from the text: the hash never covers a byte past the text's end.
void StreamDigester::FeedScript(const uint8_t* data, size_t n) {
  if (text_done_ || scan_->NotText()) return;
  const uint64_t block_start = fed_ - n;
  scan_->Feed(data, n);
  if (!text_) text_.emplace(scan_->Encoding());
  uint64_t limit = 0;
  if (scan_->Found()) {
    if (!scan_->IntroducedByCrLf()) {
      text_done_ = true;  // a broken layout: the check rejects it without a digest
      return;
    }
    limit = (scan_->BeginUnit() - 2) * scan_->UnitSize();
  } else if (scan_->NotText()) {
    return;
  } else {
    const uint64_t hold = ScriptScanner::kHoldUnits * scan_->UnitSize() + 1;
    limit = scan_->Fed() > hold ? scan_->Fed() - hold : 0;
  }
  if (limit < hashed_) {
    digests_.reset();  // cannot happen with the hold above; the check hashes the file then
    text_done_ = true;
    return;
  }
  // Held-back bytes first (they lie in [hashed_, block_start)), then the new block.
  const size_t from_pending =
      static_cast<size_t>(std::min<uint64_t>(pending_.size(), limit - hashed_));
  if (from_pending > 0) {
    text_->Feed(pending_.data(), from_pending, *digests_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(from_pending));
    hashed_ += from_pending;
  }
  if (pending_.empty() && hashed_ >= block_start && limit > hashed_) {
    const size_t skip = static_cast<size_t>(hashed_ - block_start);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(limit - hashed_, n - skip));
    text_->Feed(data + skip, take, *digests_);
    hashed_ += take;
  }
  const uint64_t keep_from = std::max(hashed_, block_start);
  if (keep_from < fed_) pending_.insert(pending_.end(), data + (keep_from - block_start), data + n);
  if (scan_->Found()) {
    text_done_ = hashed_ == limit;
    pending_.clear();
  }
}

std::optional<StreamedDigests> StreamDigester::Finish(const base::FileIdentity& identity) {
  if (fed_ != size_) return std::nullopt;
  StreamedDigests out;
  out.identity = identity;
  out.form = form_;
  if (form_ == StreamedDigests::Form::kPe) {
    out.pe_layout = pe_layout_;
    if (pe_ && digests_) out.digests = digests_->Final();
  } else if (form_ == StreamedDigests::Form::kScript) {
    out.script_scan = scan_;
    // Digests only of a text whose end was found and hashed to the last byte.
    if (digests_ && scan_->Found() && text_done_ && text_ && text_->Complete())
      out.digests = digests_->Final();
  }
  stage_ = Stage::kIdle;
  return out;
}

}  // namespace authenticode
