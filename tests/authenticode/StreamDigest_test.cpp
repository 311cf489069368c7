#include "authenticode/StreamDigest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "authenticode/AuthenticodeVerifier.h"
#include "tests/authenticode/SignatureFixtures.h"

namespace {

using namespace authenticode;
using authenticode_test::GetFixtures;
using authenticode_test::ReadBytes;

const std::vector<int> kCandidates = {NID_sha256, NID_sha1};

std::optional<base::FileIdentity> IdentityOfPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<base::FileIdentity> id = base::IdentityOf(fd);
  if (fd >= 0) ::close(fd);
  return id;
}

// The file fed to a digester in blocks of the given sizes, repeated until the end.
std::optional<StreamedDigests> Stream(const std::string& path, const std::vector<size_t>& blocks,
                                      const std::vector<int>& nids = kCandidates) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  StreamDigester digester(bytes.size(), nids);
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    const size_t n = std::min(blocks[i % blocks.size()], bytes.size() - at);
    digester.Feed(bytes.data() + at, n);
    at += n;
  }
  const auto identity = IdentityOfPath(path);
  if (!identity) return std::nullopt;
  return digester.Finish(*identity);
}

TrustOptions Anchored() {
  TrustOptions options;
  options.system_ca_file = "/etc/ssl/certs/ca-certificates.crt";
  options.anchor_file = GetFixtures().Anchors();
  return options;
}

// Block sizes that split headers, UTF-8 characters, UTF-16 units and the Begin line anywhere.
const std::vector<std::vector<size_t>> kSplits = {
    {1}, {2, 3, 5}, {61, 62, 63, 64}, {4096}, {1u << 20}};

void ExpectSameVerdict(const std::string& path, const TrustOptions& options,
                       const std::vector<std::vector<size_t>>& splits) {
  const TrustVerdict full = VerifyFile(path, options);
  for (const auto& split : splits) {
    SCOPED_TRACE(path + " in blocks of " + std::to_string(split[0]));
    const std::optional<StreamedDigests> streamed = Stream(path, split);
    ASSERT_TRUE(streamed.has_value());
    const TrustVerdict v = VerifyFile(path, options, &*streamed);
    EXPECT_EQ(v.result, full.result) << v.detail << " / " << full.detail;
    EXPECT_EQ(v.last_error, full.last_error);
    EXPECT_EQ(v.detail, full.detail);
  }
}

class StreamDigestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GetFixtures().ok) << GetFixtures().error; }
};

// Every signature fixture, with its trust anchors: the streamed check gives today's verdict.
TEST_F(StreamDigestTest, StreamedVerdictEqualsFullReadOnEveryFixture) {
  const auto& fx = GetFixtures();
  ASSERT_GT(fx.peer.size(), 30u);
  for (const auto& [name, peer] : fx.peer) ExpectSameVerdict(fx.Path(name), Anchored(), kSplits);
}

// The fuzz seeds (damaged headers, tables, blocks and texts), without anchors (nothing passes,
// every other decision is made): same verdicts and details as the full read.
TEST_F(StreamDigestTest, StreamedVerdictEqualsFullReadOnTheFuzzSeeds) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(VQ_AUTHENTICODE_SEEDS))
    files.push_back(entry.path().string());
  ASSERT_GT(files.size(), 100u);
  TrustOptions none;
  none.check_time = 1700000000;
  for (const std::string& file : files) ExpectSameVerdict(file, none, {{1}, {7, 64}, {4096}});
}

// The streamed digest is what the check compares (a wrong one fails the file), however the
// file was split into blocks; it is ignored for another state of the file, and an algorithm
// not streamed is computed from the file.
TEST_F(StreamDigestTest, StreamedDigestDecidesOnlyForTheSameFile) {
  const auto& fx = GetFixtures();
  for (const char* name : {"pe-good.exe", "pe32-good.exe", "sh-good.ps1", "sh-utf8-good.ps1",
                           "sh-utf16-good.ps1", "pe-sha1.exe"}) {
    const std::string path = fx.Path(name);
    for (const auto& split : kSplits) {
      SCOPED_TRACE(std::string(name) + " in blocks of " + std::to_string(split[0]));
      std::optional<StreamedDigests> streamed = Stream(path, split);
      ASSERT_TRUE(streamed.has_value());
      ASSERT_EQ(streamed->digests.size(), 2u);
      EXPECT_EQ(VerifyFile(path, Anchored(), &*streamed).result, kTrustOk);

      StreamedDigests wrong = *streamed;
      for (auto& [nid, digest] : wrong.digests) digest[0] ^= 1;
      EXPECT_EQ(VerifyFile(path, Anchored(), &wrong).result, TRUST_E_BAD_DIGEST);
      wrong.identity.mtimeNsec ^= 1;  // another state of the file: the file is hashed again
      EXPECT_EQ(VerifyFile(path, Anchored(), &wrong).result, kTrustOk);
    }

    const std::optional<StreamedDigests> other = Stream(path, {4096}, {NID_sha512});
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(VerifyFile(path, Anchored(), &*other).result, kTrustOk);
  }
}

// A stream that did not see every byte leaves nothing.
TEST_F(StreamDigestTest, ShortStreamGivesNoResult) {
  const std::vector<uint8_t> bytes = ReadBytes(GetFixtures().Path("pe-good.exe"));
  StreamDigester digester(bytes.size(), kCandidates);
  digester.Feed(bytes.data(), bytes.size() - 1);
  EXPECT_FALSE(digester.Finish(base::FileIdentity{}).has_value());
}

}  // namespace
