/*
 * Checks the Authenticode verifier against signed and unsigned PE images and scripts, and against
 * damage made in memory from good ones. GetFixtures() supplies the files and a second tool's exit
 * codes, and SetUp requires it to be ok. The tests give VerifyFile or VerifyBytes a TrustOptions
 * and compare the verdict with literal expectations. PE cases find the certificate table by fixed
 * PE32+ offsets; script cases split a signed script into body and signature block. The test of
 * flipped bytes uses AuthenticatedParts to decide whether an accepted change lies outside what the
 * signature covers.
 */
#include "authenticode/AuthenticodeVerifier.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/authenticode/SignatureFixtures.h"
#include "authenticode/SignedScript.h"

namespace {

using namespace authenticode;
using authenticode_test::GetFixtures;

// Trusts the fixture anchors beside the system bundle. check_time keeps its default, so a test
// about another moment sets it on its own copy.
TrustOptions Anchored() {
  TrustOptions options;
  options.system_ca_file = "/etc/ssl/certs/ca-certificates.crt";
  options.anchor_file = GetFixtures().Anchors();
  return options;
}

class SignatureFixtureTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so a failed fixture build
  // reports its own error instead of a series of wrong verdicts.
  void SetUp() override { ASSERT_TRUE(GetFixtures().ok) << GetFixtures().error; }
};

struct Row {
  const char* file;
  uint32_t result;
  // In the table below this is kNoError once a signature was read and judged, even when it was
  // rejected. With TRUST_E_NOSIGNATURE it holds the cause: none present, one that does not decode,
  // or an unknown kind of file.
  uint32_t last_error;
  bool stricter_than_peer;  // the peer accepts what we reject on purpose
};

// The agreement table: every fixture with our expected verdict; where we are not stricter on
// purpose, osslsigncode (same anchors) must reach the same accept/reject decision.
const Row kRows[] = {
    {"pe-good.exe", kTrustOk, kNoError, false},
    {"pe32-good.exe", kTrustOk, kNoError, false},
    {"pe-sha1.exe", kTrustOk, kNoError, false},
    {"pe-chained.exe", kTrustOk, kNoError, false},
    {"pe-anyusage.exe", kTrustOk, kNoError, false},
    {"pe-stamped.exe", kTrustOk, kNoError, false},
    {"pe-unsigned.exe", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, false},
    {"pe32-unsigned.exe", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, false},
    {"pe-tampered.exe", TRUST_E_BAD_DIGEST, kNoError, false},
    {"pe-rogue.exe", CERT_E_UNTRUSTEDROOT, kNoError, false},
    {"pe-selfsigned.exe", CERT_E_UNTRUSTEDROOT, kNoError, false},
    {"pe-expired.exe", CERT_E_EXPIRED, kNoError, false},
    {"pe-noeku.exe", CERT_E_WRONG_USAGE, kNoError, false},
    {"pe-truncated.exe", TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG, false},
    {"pe-garbage.exe", TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG, false},
    {"pe-appended.exe", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, false},
    {"pe-tablejunk.exe", TRUST_E_BAD_DIGEST, kNoError, true},
    {"sh-good.ps1", kTrustOk, kNoError, false},
    {"sh-utf8-good.ps1", kTrustOk, kNoError, false},
    {"sh-utf16-good.ps1", kTrustOk, kNoError, false},
    {"sh-chained.ps1", kTrustOk, kNoError, false},
    {"sh-anyusage.ps1", kTrustOk, kNoError, false},
    {"sh-stamped.ps1", kTrustOk, kNoError, false},
    {"sh-unsigned.ps1", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, false},
    {"sh-utf8-unsigned.ps1", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, false},
    {"sh-utf16-unsigned.ps1", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, false},
    {"sh-empty.ps1", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, false},
    {"sh-tampered.ps1", TRUST_E_BAD_DIGEST, kNoError, false},
    {"sh-rogue.ps1", CERT_E_UNTRUSTEDROOT, kNoError, false},
    {"sh-selfsigned.ps1", CERT_E_UNTRUSTEDROOT, kNoError, false},
    {"sh-expired.ps1", CERT_E_EXPIRED, kNoError, false},
    {"sh-noeku.ps1", CERT_E_WRONG_USAGE, kNoError, false},
    {"sh-truncated.ps1", TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG, false},
    {"sh-garbage.ps1", TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG, false},
    {"sh-appended.ps1", TRUST_E_BAD_DIGEST, kNoError, true},
    {"sh-foreign.ps1", TRUST_E_BAD_DIGEST, kNoError, true},
    {"sh-lfblock.ps1", TRUST_E_BAD_DIGEST, kNoError, true},
    {"sh-badutf8.ps1", TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, true},
    {"sh-badutf8-unsigned.ps1", TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, false},
    {"unknown.bin", TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, false},
};

TEST_F(SignatureFixtureTest, VerdictsMatchTheTableAndThePeer) {
  const auto& fx = GetFixtures();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    const TrustVerdict v = VerifyFile(fx.Path(row.file), Anchored());
    EXPECT_EQ(v.result, row.result) << std::hex << v.result << " " << v.detail;
    EXPECT_EQ(v.last_error, row.last_error) << std::hex << v.last_error << " " << v.detail;
    const auto peer = fx.peer.find(row.file);
    // Fatal because the next use of peer would dereference end(). Rows marked stricter need a peer
    // entry too, though their decisions are not compared.
    ASSERT_NE(peer, fx.peer.end()) << "no peer verdict";
    if (!row.stricter_than_peer) {
      // The peer gives just an exit code, 0 for accepted, so the comparison is about accept or
      // reject and not about the error code.
      EXPECT_EQ(v.Accepted(), peer->second == 0) << "peer exit " << peer->second;
    }
  }
  // Every fixture the script made is in the table.
  for (const auto& [name, code] : fx.peer) {
    // The loop above goes from the table to the peer; this one goes back, so a new fixture without
    // a row fails here instead of staying unchecked.
    bool listed = false;
    for (const Row& row : kRows) listed = listed || name == row.file;
    EXPECT_TRUE(listed) << name << " (peer exit " << code << ") has no row";
  }
}

TEST_F(SignatureFixtureTest, TrustComesOnlyFromTheConfiguredAnchors) {
  // pe-good.exe is accepted in the table above, so leaving out anchor_file is what turns its
  // verdict into an untrusted root.
  TrustOptions system_only;
  system_only.system_ca_file = "/etc/ssl/certs/ca-certificates.crt";
  EXPECT_EQ(VerifyFile(GetFixtures().Path("pe-good.exe"), system_only).result,
            CERT_E_UNTRUSTEDROOT);
  TrustOptions missing = Anchored();
  // An anchor file that does not exist must act like having no anchors: the verdict is about trust
  // and is not reported as a file error.
  missing.anchor_file = GetFixtures().Path("no-such-anchors.pem");
  EXPECT_EQ(VerifyFile(GetFixtures().Path("sh-good.ps1"), missing).result, CERT_E_UNTRUSTEDROOT);
  // The anchor may equally come through the "system" bundle setting.
  TrustOptions as_system;
  as_system.system_ca_file = GetFixtures().Anchors();
  EXPECT_EQ(VerifyFile(GetFixtures().Path("sh-good.ps1"), as_system).result, kTrustOk);
}

TEST_F(SignatureFixtureTest, CheckTimeDecidesValidityUnlessTimestamped) {
  TrustOptions later = Anchored();
  // The same options serve twice: they expire pe-good.exe here and leave the stamped script at the
  // end of the test valid.
  later.check_time = std::time(nullptr) + 400 * 86400;  // after the leaf's year
  EXPECT_EQ(VerifyFile(GetFixtures().Path("pe-good.exe"), later).result, CERT_E_EXPIRED);
  TrustOptions earlier = Anchored();
  earlier.check_time = std::time(nullptr) - 2 * 86400;  // inside the expired leaf's validity
  EXPECT_EQ(VerifyFile(GetFixtures().Path("pe-expired.exe"), earlier).result, kTrustOk);
  // The timestamp's time wins over the check time.
  EXPECT_EQ(VerifyFile(GetFixtures().Path("sh-stamped.ps1"), later).result, kTrustOk);
}

TEST_F(SignatureFixtureTest, UnreadableFilesAreUnknownErrors) {
  EXPECT_EQ(VerifyFile(GetFixtures().Path("absent.exe"), Anchored()).last_error,
            ERROR_FILE_NOT_FOUND);
  // The fixture directory exists but is no file to read, so its code differs from that of an
  // absent name.
  EXPECT_EQ(VerifyFile(GetFixtures().dir, Anchored()).last_error, ERROR_ACCESS_DENIED);
  // Here a regular file stands where a directory is needed, so the path itself is wrong, not just
  // its last component.
  EXPECT_EQ(VerifyFile(GetFixtures().Path("pe-good.exe/x"), Anchored()).last_error,
            ERROR_PATH_NOT_FOUND);
}

// Damage made here from the good PE image; each row names the change and the expected verdict.
TEST_F(SignatureFixtureTest, DamagedPeCertificateTables) {
  const std::vector<uint8_t> good = authenticode_test::ReadBytes(GetFixtures().Path("pe-good.exe"));
  // The dword at 0x3C is the offset of the PE header. From there, 4 bytes of signature, 20 of COFF
  // header, 112 of PE32+ optional header and four 8-byte directories give 168, the certificate
  // entry. A PE32 image has its directories 16 bytes earlier, so this sum holds for PE32+ alone.
  const size_t dir = authenticode_test::GetU32(good, 0x3C) + 168;
  // Unlike the other data directories, this one holds a file offset and not an RVA, so it indexes
  // the byte vector directly.
  const uint32_t table = authenticode_test::GetU32(good, dir);
  const uint32_t table_size = authenticode_test::GetU32(good, dir + 4);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    uint32_t result;
    uint32_t last_error;
  };
  // A table entry starts with a 4-byte length, a 2-byte revision at +4 and a 2-byte type at +6;
  // the DER follows at +8. Changes that break this frame expect CRYPT_E_ASN1_BADTAG, while those
  // that leave a readable signature expect TRUST_E_BAD_DIGEST. The size 0xFFFFFFF8 is still a
  // multiple of 8, but added to the table offset in 32 bits it wraps to table - 8.
  const Case cases[] = {
      {"wrong revision",
       [&](auto& b) {
         b[table + 4] = 0x00;
         b[table + 5] = 0x01;
       },
       TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG},
      {"X.509 entry type", [&](auto& b) { b[table + 6] = 0x01; }, TRUST_E_NOSIGNATURE,
       CRYPT_E_ASN1_BADTAG},
      {"entry longer than the table",
       [&](auto& b) { authenticode_test::PutU32(b, table, table_size + 8); }, TRUST_E_NOSIGNATURE,
       CRYPT_E_ASN1_BADTAG},
      {"entry shorter than the table",
       [&](auto& b) { authenticode_test::PutU32(b, table, table_size - 16); }, TRUST_E_BAD_DIGEST,
       kNoError},
      {"table starts inside the headers",
       [&](auto& b) {
         // The size is chosen so that the table still ends exactly at the end of the file; its
         // start is the one thing out of place.
         authenticode_test::PutU32(b, dir, 0x40);
         authenticode_test::PutU32(b, dir + 4, static_cast<uint32_t>(b.size() - 0x40));
       },
       TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG},
      {"no certificate directory",
       [&](auto& b) {
         // Offset 108 of the PE32+ optional header counts the data directories. With 4, just
         // indexes 0 to 3 exist, so the certificate entry at index 4 is absent although its bytes
         // remain.
         authenticode_test::PutU32(b, authenticode_test::GetU32(b, 0x3C) + 24 + 108, 4);
       },
       TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE},
      {"directory size overflows",
       [&](auto& b) { authenticode_test::PutU32(b, dir + 4, 0xFFFFFFF8u); }, TRUST_E_NOSIGNATURE,
       CRYPT_E_ASN1_BADTAG},
      {"second entry after the first",
       [&](auto& b) {
         // Copied first because insert may not take its range from the vector it grows. The
         // directory size doubles to match, so both entries lie inside the table.
         const std::vector<uint8_t> copy(b.begin() + table, b.end());
         b.insert(b.end(), copy.begin(), copy.end());
         authenticode_test::PutU32(b, dir + 4, table_size * 2);
       },
       TRUST_E_BAD_DIGEST, kNoError},
      {"checksum changed (not hashed)",
       [&](auto& b) { b[authenticode_test::GetU32(b, 0x3C) + 24 + 64] ^= 0x5A; }, kTrustOk,
       kNoError},
      {"unknown algorithm in the digest list",
       [&](auto& b) {
         // The first SHA-256 identifier of the signature is its digestAlgorithms entry.
         const uint8_t sha256[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01};
         // The search starts at the table so that equal bytes in the image's sections cannot
         // match.
         auto at = std::search(b.begin() + table, b.end(), std::begin(sha256), std::end(sha256));
         // A fatal assertion leaves just this lambda; the case would then go on with unchanged
         // bytes and fail on its verdict too.
         ASSERT_NE(at, b.end());
         // Replaces the last byte of the identifier. Its length stays the same, so the surrounding
         // DER still parses and the algorithm alone is unknown.
         at[10] = 0x7F;
       },
       TRUST_E_BAD_DIGEST, kNoError},
      {"header byte changed", [&](auto& b) { b[0x50] ^= 1; }, TRUST_E_BAD_DIGEST, kNoError},
      {"no MZ", [&](auto& b) { b[0] = 'X'; }, TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so the changes do not add up.
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    const TrustVerdict v = VerifyBytes(bytes, Anchored());
    EXPECT_EQ(v.result, c.result) << std::hex << v.result << " " << v.detail;
    EXPECT_EQ(v.last_error, c.last_error) << std::hex << v.last_error << " " << v.detail;
  }
}

std::string Base64Block(const std::vector<uint8_t>& der) {
  // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a NUL, hence the + 1. For 100 bytes that is 4 * 34 + 1 = 137; the returned length, 136, then
  // trims the NUL.
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                 der.data(), static_cast<int>(der.size()))));
  std::string block = "\r\n# SIG # Begin signature block\r\n";
  // 136 characters become lines of 64, 64 and 8; substr stops at the end of the text by itself.
  for (size_t i = 0; i < b64.size(); i += 64) block += "# " + b64.substr(i, 64) + "\r\n";
  return block + "# SIG # End signature block\r\n";
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(SignatureFixtureTest, ScriptTextAndBlockRules) {
  const std::string good = authenticode_test::ReadText(GetFixtures().Path("sh-good.ps1"));
  // The CR LF before the Begin line belongs to the block, so body + block gives the file back
  // unchanged and block.substr(2) starts right at the Begin line.
  const size_t begin = good.find("\r\n# SIG # Begin");
  ASSERT_NE(begin, std::string::npos);
  const std::string body = good.substr(0, begin);
  const std::string block = good.substr(begin);
  // The PE image's signature moved onto a script: made for another kind of file.
  const std::vector<uint8_t> pe = authenticode_test::ReadBytes(GetFixtures().Path("pe-good.exe"));
  const size_t dir = authenticode_test::GetU32(pe, 0x3C) + 168;
  const uint32_t table = authenticode_test::GetU32(pe, dir);
  // The DER without the table's padding: as long as d2i_PKCS7 reads.
  const unsigned char* der_begin = pe.data() + table + 8;
  // d2i_PKCS7 moves this pointer past the bytes it read, which gives the true end of the DER. The
  // parsed object itself is not needed and is freed at once.
  const unsigned char* der_end = der_begin;
  PKCS7_free(d2i_PKCS7(nullptr, &der_end, static_cast<long>(pe.size() - table - 8)));
  ASSERT_GT(der_end, der_begin);
  const std::vector<uint8_t> pe_der(der_begin, der_end);
  struct Case {
    const char* name;
    std::string text;
    uint32_t result;
    uint32_t last_error;
  };
  // Malformed text expects TRUST_E_SUBJECT_FORM_UNKNOWN, while valid text without a block, such as
  // the astral character, expects TRUST_E_NOSIGNATURE in both fields. The UTF-16 strings pass an
  // explicit length because a literal with a zero byte would otherwise end there.
  const Case cases[] = {
      {"as signed", body + block, kTrustOk, kNoError},
      {"overlong slash", std::string("echo \xC0\xAF\n"), TRUST_E_NOSIGNATURE,
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"surrogate", std::string("echo \xED\xA0\x80\n"), TRUST_E_NOSIGNATURE,
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"above U+10FFFF", std::string("echo \xF4\x90\x80\x80\n"), TRUST_E_NOSIGNATURE,
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"cut character at the end", std::string("echo \xE2\x82"), TRUST_E_NOSIGNATURE,
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"astral character", std::string("echo \xF0\x9F\x98\x80\n"), TRUST_E_NOSIGNATURE,
       TRUST_E_NOSIGNATURE},
      {"UTF-16 odd length", std::string("\xFF\xFE\x41", 3), TRUST_E_NOSIGNATURE,
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"UTF-16 lone surrogate", std::string("\xFF\xFE\x00\xDC", 4), TRUST_E_NOSIGNATURE,
       TRUST_E_SUBJECT_FORM_UNKNOWN},
      {"Begin at the very start", block.substr(2), TRUST_E_BAD_DIGEST, kNoError},
      {"padding inside base64",
       body + "\r\n# SIG # Begin signature block\r\n# QQ==QUFB\r\n# SIG # End signature block\r\n",
       TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG},
      {"block without base64 lines",
       body + "\r\n# SIG # Begin signature block\r\n# SIG # End signature block\r\n",
       TRUST_E_BAD_DIGEST, kNoError},
      {"End line without CR LF", good.substr(0, good.size() - 2), TRUST_E_BAD_DIGEST, kNoError},
      {"signature for a PE image", body + Base64Block(pe_der), TRUST_E_BAD_DIGEST, kNoError},
      {"Begin text later in a line is text", "echo '# SIG # Begin signature block'\nexit 0\n",
       TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustVerdict v = VerifyBytes(Bytes(c.text), Anchored());
    EXPECT_EQ(v.result, c.result) << std::hex << v.result << " " << v.detail;
    EXPECT_EQ(v.last_error, c.last_error) << std::hex << v.last_error << " " << v.detail;
  }
}

TEST(Base64Strict, AcceptsOnlyCanonicalPadding) {
  // Reused without clearing, so the checks also show that each decode replaces the old content:
  // appending would give "ABCAB" for the second.
  std::vector<uint8_t> out;
  EXPECT_TRUE(DecodeBase64Strict("QUJD", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABC");
  EXPECT_TRUE(DecodeBase64Strict("QUI=", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "AB");
  EXPECT_TRUE(DecodeBase64Strict("QQ==", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "A");
  // Among these, "QUJ" has a wrong length, "Q===" too much padding and "QQ=A" data after padding.
  // "QU J" has four characters, so it is the space that must be refused.
  for (const char* bad : {"", "QUJ", "Q===", "QQ=A", "=QUJ", "QU=D", "QUJD====", "QU J"}) {
    EXPECT_FALSE(DecodeBase64Strict(bad, &out)) << bad;
  }
}

// The parts of a PE signature that the signature value covers (or is): the indirect data with
// the image digest, the signed attributes, the signature value and the signer's certificate.
std::string AuthenticatedParts(const std::vector<uint8_t>& image) {
  // The inner read gives the PE header offset and the outer one the table offset, with the same
  // PE32+ distance of 168 as above.
  const size_t table =
      authenticode_test::GetU32(image, authenticode_test::GetU32(image, 0x3C) + 168);
  const unsigned char* p = image.data() + table + 8;
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(image.size() - table - 8));
  // The result for an unreadable signature cannot equal the parts of the good image, which the
  // caller requires to be non-empty.
  if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
    PKCS7_free(p7);
    return "";
  }
  std::string parts;
  auto add = [&parts](unsigned char* der, int n) {
    if (n > 0) parts.append(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
  };
  // OpenSSL has no own type for Authenticode's indirect data, so the content arrives as a generic
  // ASN1_TYPE; the tag is checked before the sequence member of the union is read.
  const ASN1_TYPE* other = p7->d.sign->contents->d.other;
  if (other != nullptr && other->type == V_ASN1_SEQUENCE)
    parts.append(reinterpret_cast<const char*>(other->value.sequence->data),
                 other->value.sequence->length);
  // Takes the first signer alone. The stack lookup gives null when there is none, which the next
  // check handles.
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  if (si != nullptr) {
    unsigned char* der = nullptr;
    add(der, ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der,
                           ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY)));
    parts.append(reinterpret_cast<const char*>(si->enc_digest->data), si->enc_digest->length);
  }
  // Visits the whole certificate set, not just the signer's certificate. For an absent set
  // sk_X509_num returns -1 and the loop does not run.
  for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
    unsigned char* der = nullptr;
    add(der, i2d_X509(sk_X509_value(p7->d.sign->cert, i), &der));
  }
  PKCS7_free(p7);
  return parts;
}

// Hostile input: every prefix of the signed image's headers, and single-byte changes and cuts
// across the signature: none may crash, and no change to what the signature covers may pass.
// (Algorithm identifiers outside the signed attributes are not covered by PKCS#7 signatures;
// changes there may pass, as they do for the peer.)
TEST_F(SignatureFixtureTest, CutAndFlippedImagesNeverPass) {
  const std::vector<uint8_t> good = authenticode_test::ReadBytes(GetFixtures().Path("pe-good.exe"));
  TrustOptions no_anchors;  // nothing can be trusted: keeps each run cheap
  // Runs from 0 to 0x300 inclusive, so the empty input is tried as well. The span views the good
  // image without copying and needs it to be at least 0x300 bytes long.
  for (size_t n = 0; n <= 0x300; ++n) {
    const TrustVerdict v = VerifyBytes(std::span<const uint8_t>(good.data(), n), no_anchors);
    EXPECT_FALSE(v.Accepted()) << n;
  }
  TrustOptions anchors_only;  // the test anchors without the system bundle: cheaper to load
  anchors_only.anchor_file = GetFixtures().Anchors();
  const std::string authenticated = AuthenticatedParts(good);
  // If this were empty, an accepted image whose signature does not parse would compare equal below
  // and the test would prove nothing.
  ASSERT_FALSE(authenticated.empty());
  const size_t table = authenticode_test::GetU32(good, authenticode_test::GetU32(good, 0x3C) + 168);
  // Every third byte from the table to the end of the file keeps the run time down, and still
  // reaches the entry header, the DER and the padding.
  for (size_t at = table; at < good.size(); at += 3) {
    std::vector<uint8_t> bytes = good;
    bytes[at] ^= 0x41;
    if (VerifyBytes(bytes, anchors_only).Accepted()) {
      // Acceptance alone is no failure: the change may have hit bytes that the signature does not
      // cover. It is one if any covered part differs from the good image.
      EXPECT_EQ(AuthenticatedParts(bytes), authenticated) << "accepted a change at " << at;
    }
    // The cut also removes the byte flipped above, so what remains is a plain prefix of the good
    // image; at the first step it ends just before the table.
    bytes.resize(at);
    EXPECT_FALSE(VerifyBytes(bytes, no_anchors).Accepted()) << at;
  }
}

TEST_F(SignatureFixtureTest, ConcurrentChecksAgree) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<uint32_t> results(8);
  const char* files[] = {"pe-good.exe", "sh-tampered.ps1", "sh-stamped.ps1", "pe-rogue.exe"};
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop variable changes while the thread runs; the other
    // locals outlive the threads, which are joined below. SetUp has already called GetFixtures(),
    // so no thread makes the first call.
    threads.emplace_back(
        [&, i] { results[i] = VerifyFile(GetFixtures().Path(files[i % 4]), Anchored()).result; });
  }
  for (auto& t : threads) t.join();
  // Same order as files: with eight threads each file is checked twice, by threads i and i + 4.
  const uint32_t expected[] = {kTrustOk, TRUST_E_BAD_DIGEST, kTrustOk, CERT_E_UNTRUSTEDROOT};
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], expected[i % 4]) << files[i % 4];
}

}  // namespace
