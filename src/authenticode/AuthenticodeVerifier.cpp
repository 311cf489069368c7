/*
 * Decides whether a file carries a valid Authenticode signature and reports the outcome as a
 * TrustVerdict. Both entry points, one for a path and one for bytes in memory, end in
 * VerifySource, which tries the PE form first and the script form only when the data is not a PE.
 * A located signature goes to CheckSignature, which works in a fixed order: parse the PKCS#7,
 * compare the file digest, verify the signer's signature, settle the time to check at, then build
 * the certificate chain. The first step that fails determines the verdict. Digests computed
 * earlier while streaming can replace hashing, provided they describe the same file state and
 * layout.
 */
#include "authenticode/AuthenticodeVerifier.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "authenticode/Digest.h"
#include "authenticode/PeImage.h"
#include "authenticode/SignedScript.h"
#include "base/FileIdentity.h"

namespace authenticode {
namespace {

// Deleter whose free function is a template argument, so the smart pointers below carry no extra
// state. The BIO variant uses BIO_free_all, which releases a whole pushed chain and not just its
// head.
template <typename T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Free<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX, X509_STORE_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT, ASN1_OBJECT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Free<X509_ALGOR, X509_ALGOR_free>>;
using OctetPtr =
    std::unique_ptr<ASN1_OCTET_STRING, Free<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using TsCtxPtr = std::unique_ptr<TS_VERIFY_CTX, Free<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Free<TS_TST_INFO, TS_TST_INFO_free>>;

// Object identifiers in dotted form. The content type and timestamp ones are converted with
// OBJ_txt2obj before use; the two data types are compared as text with what ObjectText returns, so
// they must stay purely numeric.
constexpr char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kSpcPeImageData[] = "1.3.6.1.4.1.311.2.1.15";
constexpr char kSpcSipInfo[] = "1.3.6.1.4.1.311.2.1.30";
constexpr char kSpcRfc3161Timestamp[] = "1.3.6.1.4.1.311.3.3.1";

// Selects both the data type the signature must name and the routine that hashes the file.
enum class Form { kPe, kScript };

TrustVerdict Verdict(uint32_t result, uint32_t last_error, std::string detail) {
  TrustVerdict v;
  v.result = result;
  v.last_error = last_error;
  v.detail = std::move(detail);
  return v;
}
// Here last_error carries the reason, since result is the same for a plain unsigned file, a read
// error and an unknown form.
TrustVerdict NotSigned(uint32_t last_error, std::string detail) {
  return Verdict(TRUST_E_NOSIGNATURE, last_error, std::move(detail));
}
// Shares its result with NotSigned; only last_error tells a damaged or unsupported signature from
// an absent one.
TrustVerdict Unparseable(std::string detail) {
  return Verdict(TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG, std::move(detail));
}
// Used for more than a digest mismatch: trailing data, a signature for another form and a failed
// signature check also end here, told apart by detail.
TrustVerdict BadDigest(std::string detail) {
  return Verdict(TRUST_E_BAD_DIGEST, kNoError, std::move(detail));
}

// The last argument of OBJ_obj2txt forces dotted numbers even for identifiers OpenSSL has a name
// for. The call returns the full text length, so 128 or more means the buffer was too small; the
// result is then empty and matches no expected type, rather than being a truncated identifier.
std::string ObjectText(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Reads one DER header that must be a definite-length universal SEQUENCE lying inside
// [*p, end); on success *p points at its contents and *length is their size.
bool EnterSequence(const unsigned char** p, const unsigned char* end, long* length) {
  // ASN1_get_object must not be asked to read from an empty range.
  if (*p >= end) return false;
  int tag = 0, cls = 0;
  const int r = ASN1_get_object(p, length, &tag, &cls, end - *p);
  // In the return value 0x80 marks a header error, the constructed bit must be set for a SEQUENCE,
  // and the lowest bit marks indefinite length.
  if ((r & 0x80) != 0 || (r & V_ASN1_CONSTRUCTED) == 0 || (r & 1) != 0) return false;
  // ASN1_get_object has moved *p past the header, so the length is compared with what is left.
  // With 10 bytes starting 30 05, *p advances by 2, *length is 5 and 8 bytes remain, which passes.
  return tag == V_ASN1_SEQUENCE && cls == V_ASN1_UNIVERSAL && *length >= 0 && *length <= end - *p;
}

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//                                       messageDigest DigestInfo }
struct IndirectData {
  std::string data_type;
  int digest_nid = NID_undef;
  std::vector<uint8_t> digest;
  // Borrowed from the DER buffer given to ParseIndirectData, so it is valid only while the PKCS7
  // that owns that buffer lives.
  const unsigned char* content = nullptr;  // the SEQUENCE's contents (what the signature covers)
  long content_length = 0;
};

// Walks the structure with one cursor and accepts it only if the outer SEQUENCE and the DigestInfo
// each end exactly at the end of the input, so no bytes can hide after them. On failure *out may
// be partly filled and must not be used.
bool ParseIndirectData(const unsigned char* der, long length, IndirectData* out) {
  const unsigned char* p = der;
  const unsigned char* const end = der + length;
  long inner = 0;
  if (!EnterSequence(&p, end, &inner) || p + inner != end) return false;
  out->content = p;
  out->content_length = inner;

  long data_length = 0;
  if (!EnterSequence(&p, end, &data_length)) return false;
  // Kept because the cursor stops after the type, while the next field starts after the whole data
  // SEQUENCE.
  const unsigned char* const data_end = p + data_length;
  ObjectPtr type(d2i_ASN1_OBJECT(nullptr, &p, data_length));
  if (!type || p > data_end) return false;
  out->data_type = ObjectText(type.get());
  p = data_end;  // the value is not interpreted

  long digest_info = 0;
  // For SHA-256 with NULL parameters digest_info is 49: 15 bytes of algorithm and 34 of octet
  // string, which must bring p to end.
  if (!EnterSequence(&p, end, &digest_info) || p + digest_info != end) return false;
  AlgorPtr alg(d2i_X509_ALGOR(nullptr, &p, end - p));
  if (!alg || p > end) return false;
  OctetPtr digest(d2i_ASN1_OCTET_STRING(nullptr, &p, end - p));
  if (!digest || p != end) return false;
  const ASN1_OBJECT* alg_oid = nullptr;
  X509_ALGOR_get0(&alg_oid, nullptr, nullptr, alg.get());
  out->digest_nid = OBJ_obj2nid(alg_oid);
  // Copied out because the decoded octet string is freed on return.
  out->digest.assign(ASN1_STRING_get0_data(digest.get()),
                     ASN1_STRING_get0_data(digest.get()) + ASN1_STRING_length(digest.get()));
  return true;
}

// Returns null only when the store cannot be allocated. Absent or empty paths are skipped, so the
// store may hold no anchors at all; chain building then fails later with a certificate error.
StorePtr BuildStore(const TrustOptions& options) {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  for (const std::string* file : {&options.system_ca_file, &options.anchor_file}) {
    std::error_code ec;
    if (!file->empty() && std::filesystem::is_regular_file(*file, ec))
      X509_STORE_load_file(store.get(), file->c_str());
  }
  // Keeps load errors from lingering in the queue while later OpenSSL calls run.
  ERR_clear_error();
  return store;
}

// Converts through calendar arithmetic in UTC, so the machine's time zone has no influence. On
// failure *ok is false and the returned 0 is not a time.
std::time_t ToTimeT(const ASN1_TIME* t, bool* ok) {
  struct tm tm {};
  *ok = ASN1_TIME_to_tm(t, &tm) == 1;
  if (!*ok) return 0;
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0. A tm_year of 70, tm_mon of 0 and tm_mday of 2
  // become day 1 after the epoch, or 86400 seconds at midnight.
  const year_month_day ymd{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                           day{static_cast<unsigned>(tm.tm_mday)}};
  const auto secs = sys_days{ymd}.time_since_epoch() + hours{tm.tm_hour} + minutes{tm.tm_min} +
                    seconds{tm.tm_sec};
  return static_cast<std::time_t>(duration_cast<seconds>(secs).count());
}

// The time of the signer's RFC 3161 timestamp when one is present and verifies against the
// same anchors (its imprint is the hash of the signature value).
std::optional<std::time_t> TimestampTime(PKCS7_SIGNER_INFO* si, X509_STORE* store,
                                         std::string* note) {
  // These are the unsigned attributes: a timestamp covers the finished signature value, so it
  // cannot be among the signed ones. Its credibility comes from the token's own signature, checked
  // below.
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_attributes(si);
  // An empty result is never fatal to the caller, which falls back to its own check time. The
  // note, when set, ends up in the verdict's detail.
  if (attrs == nullptr) return std::nullopt;
  ObjectPtr oid(OBJ_txt2obj(kSpcRfc3161Timestamp, 1));
  // Searching from -1 starts at the first attribute; only the first match is considered.
  const int index = X509at_get_attr_by_OBJ(attrs, oid.get(), -1);
  if (index < 0) return std::nullopt;
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(attrs, index), 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) {
    *note = "unreadable timestamp";
    return std::nullopt;
  }
  const unsigned char* p = value->value.sequence->data;
  Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
  if (!token || !PKCS7_type_is_signed(token.get())) {
    *note = "unreadable timestamp";
    return std::nullopt;
  }
  TsCtxPtr ctx(TS_VERIFY_CTX_new());
  ASN1_OCTET_STRING* signature = si->enc_digest;
  // The verify context frees the store it is given, so it needs a reference of its own; without it
  // the caller's store would be released too early.
  if (!ctx || signature == nullptr || !X509_STORE_up_ref(store)) return std::nullopt;
  TS_VERIFY_CTX_set_store(ctx.get(), store);
  // Requests the token version, its signature with the chain to the store, and a recomputed
  // imprint over the data set next.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
  // The context takes ownership of this BIO. It reads the signature bytes in place, so si must
  // outlive ctx.
  TS_VERIFY_CTX_set_data(ctx.get(), BIO_new_mem_buf(signature->data, signature->length));
  if (token->d.sign->cert != nullptr)
    TS_VERIFY_CTX_set_certs(ctx.get(), X509_chain_up_ref(token->d.sign->cert));
  if (TS_RESP_verify_token(ctx.get(), token.get()) != 1) {
    *note = "timestamp does not verify";
    // A rejected timestamp is tolerated, so its errors are dropped as well.
    ERR_clear_error();
    return std::nullopt;
  }
  TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
  if (!info) return std::nullopt;
  bool ok = false;
  const std::time_t t = ToTimeT(TS_TST_INFO_get_time(info.get()), &ok);
  if (!ok) return std::nullopt;
  *note = "timestamped";
  return t;
}

// Folds OpenSSL's chain errors into the trust codes: no path to an anchor, outside the validity
// period, explicitly rejected, and a general refusal for the rest.
uint32_t ChainErrorCode(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED: return CERT_E_EXPIRED;
    case X509_V_ERR_CERT_REJECTED: return TRUST_E_EXPLICIT_DISTRUST;
    default: return TRUST_E_SUBJECT_NOT_TRUSTED;
  }
}

// streamed: digests by NID of exactly the bytes this form hashes, or null.
TrustVerdict CheckSignature(const std::vector<uint8_t>& der, Form form, ByteSource& file,
                            const PeSignature& pe, const ScriptSignature& script,
                            const TrustOptions& options,
                            const std::map<int, std::vector<uint8_t>>* streamed) {
  const unsigned char* p = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7) return Unparseable("signature is not PKCS#7 DER");
  // d2i_PKCS7 moves p just past what it consumed, so any remaining byte means the blob is longer
  // than the signature.
  if (p != der.data() + der.size()) return BadDigest("data after the signature");
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr)
    return Unparseable("signature is not signed data");
  PKCS7_SIGNED* signed_data = p7->d.sign;
  ObjectPtr indirect(OBJ_txt2obj(kSpcIndirectData, 1));
  if (signed_data->contents->type == nullptr ||
      OBJ_cmp(signed_data->contents->type, indirect.get()) != 0)
    return Unparseable("signed content is not Authenticode indirect data");
  // OpenSSL has no dedicated type for this content, so it is kept as a generic ASN1_TYPE. Its
  // sequence string includes the SEQUENCE header, which ParseIndirectData strips.
  const ASN1_TYPE* other = signed_data->contents->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr)
    return Unparseable("missing indirect data");
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  // Requiring a single signer lets every later step, including the timestamp and the chain, refer
  // to the same one.
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1)
    return Unparseable("not exactly one signer");
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);

  IndirectData idc;
  if (!ParseIndirectData(other->value.sequence->data, other->value.sequence->length, &idc))
    return Unparseable("malformed indirect data");
  // Ties the signature to the form, so one made for a PE is refused on a script and the reverse.
  const char* const expected_type = form == Form::kPe ? kSpcPeImageData : kSpcSipInfo;
  if (idc.data_type != expected_type) return BadDigest("signature made for another kind of file");

  // The file's digest, with the algorithm the signature names.
  const EVP_MD* md = SupportedDigest(idc.digest_nid);
  if (md == nullptr) return Unparseable("unsupported digest algorithm");
  // Checked before any hashing: a SHA-256 signature must carry exactly 32 bytes.
  if (idc.digest.size() != static_cast<size_t>(EVP_MD_get_size(md)))
    return BadDigest("digest length mismatch");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  const std::vector<uint8_t>* known = nullptr;
  if (streamed != nullptr) {
    const auto it = streamed->find(idc.digest_nid);
    // A streamed digest is used only if its algorithm and size both match; otherwise the file is
    // hashed here.
    if (it != streamed->end() && it->second.size() == static_cast<size_t>(EVP_MD_get_size(md)))
      known = &it->second;
  }
  if (known != nullptr) {
    digest_length = static_cast<unsigned int>(known->size());
    std::copy(known->begin(), known->end(), digest);
  } else {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
      return Unparseable("digest unavailable");
    const bool hashed = form == Form::kPe ? HashPeImage(file, pe.layout, ctx.get())
                                          : HashScriptBody(file, script, ctx.get());
    if (!hashed) return NotSigned(ERROR_READ_FAULT, "read error while hashing");
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_length) != 1)
      return Unparseable("digest failed");
  }
  if (digest_length != idc.digest.size() ||
      CRYPTO_memcmp(digest, idc.digest.data(), digest_length) != 0)
    return BadDigest("file digest does not match the signature");

  // Signed attributes (messageDigest over the indirect data's contents) and the signature value.
  // The content goes in through a buffering filter: PKCS7_verify copies a bare memory BIO into
  // a temporary one that it leaks when the signature names an unknown digest algorithm.
  BioPtr content(BIO_new(BIO_f_buffer()));
  // The memory BIO reads idc.content in place, which is why p7 must stay alive until verification
  // ends.
  BIO* memory = BIO_new_mem_buf(idc.content, static_cast<int>(idc.content_length));
  if (!content || memory == nullptr) {
    // Not yet pushed, so content would not free it; BIO_free accepts null.
    BIO_free(memory);
    return BadDigest("out of memory");
  }
  // From here content owns memory, and freeing the head releases both.
  BIO_push(content.get(), memory);
  // PKCS7_NOVERIFY skips only the certificate chain, which is built below with the chosen time and
  // anchors. The signer's certificate is looked up inside the PKCS#7 itself.
  if (PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY) != 1)
    return BadDigest("signature does not verify");
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  if (signers == nullptr || sk_X509_num(signers) != 1) {
    // Only the stack is freed, and null is accepted.
    sk_X509_free(signers);
    return BadDigest("signer certificate missing");
  }
  X509* signer = sk_X509_value(signers, 0);
  sk_X509_free(signers);  // the certificates belong to p7

  // Chain to the anchors at the timestamp's time, else at the check time.
  StorePtr store = BuildStore(options);
  if (!store) return Verdict(TRUST_E_SUBJECT_NOT_TRUSTED, kNoError, "out of memory");
  std::string note;
  std::time_t when = options.check_time ? *options.check_time : std::time(nullptr);
  // A verified timestamp takes precedence even over a check_time set by the caller, so a
  // certificate that expired after signing can still pass.
  if (const auto stamped = TimestampTime(si, store.get(), &note)) when = *stamped;
  StoreCtxPtr chain(X509_STORE_CTX_new());
  // The certificates shipped in the signature serve only as untrusted candidates for building the
  // path; trust comes from the store.
  if (!chain || X509_STORE_CTX_init(chain.get(), store.get(), signer, signed_data->cert) != 1)
    return Verdict(TRUST_E_SUBJECT_NOT_TRUSTED, kNoError, "chain context failed");
  // Usage is not judged during chain building; the code signing test after it does that.
  X509_STORE_CTX_set_purpose(chain.get(), X509_PURPOSE_ANY);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(chain.get()), when);
  if (X509_verify_cert(chain.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(chain.get());
    std::string detail = std::string("certificate chain: ") + X509_verify_cert_error_string(error);
    if (!note.empty()) detail += " (" + note + ")";
    return Verdict(ChainErrorCode(error), kNoError, detail);
  }
  // No extended key usage means any usage; a list without code signing excludes it.
  if ((X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0)
    return Verdict(CERT_E_WRONG_USAGE, kNoError, "signer certificate is not for code signing");
  return Verdict(kTrustOk, kNoError, note.empty() ? "verified" : "verified (" + note + ")");
}

// Clears OpenSSL's per-thread error queue on the way out, whatever path returns.
struct ErrorQueueGuard {
  ~ErrorQueueGuard() { ERR_clear_error(); }
};

}  // namespace

TrustVerdict VerifySource(ByteSource& source, const TrustOptions& options,
                          const StreamedDigests* streamed) {
  ErrorQueueGuard guard;
  using StreamForm = StreamedDigests::Form;
  // Only kNotPe falls through to the script form. A PE with a missing or broken signature gets its
  // verdict here and is never retried as a script.
  PeSignature pe = LocatePeSignature(source);
  // Stays empty on the PE path, where CheckSignature does not read it.
  ScriptSignature script;
  switch (pe.status) {
    case PeStatus::kSigned: {
      // Streamed digests count only when they cover the very ranges this layout hashes.
      const bool same = streamed != nullptr && streamed->form == StreamForm::kPe &&
                        streamed->pe_layout.checksum_offset == pe.layout.checksum_offset &&
                        streamed->pe_layout.cert_dir_offset == pe.layout.cert_dir_offset &&
                        streamed->pe_layout.table_offset == pe.layout.table_offset &&
                        streamed->pe_layout.table_size == pe.layout.table_size;
      return CheckSignature(pe.der, Form::kPe, source, pe, script, options,
                            same ? &streamed->digests : nullptr);
    }
    case PeStatus::kNoSignature: return NotSigned(TRUST_E_NOSIGNATURE, pe.detail);
    case PeStatus::kBadSignature: return Unparseable(pe.detail);
    case PeStatus::kUnhashedData: return BadDigest(pe.detail);
    case PeStatus::kReadError: return NotSigned(ERROR_READ_FAULT, pe.detail);
    case PeStatus::kNotPe: break;
  }
  const bool scanned = streamed != nullptr && streamed->form == StreamForm::kScript &&
                       streamed->script_scan.has_value();
  // Resumes from the streamed scan when there is one, otherwise scans the source from scratch.
  script =
      scanned ? FinishScriptScan(source, *streamed->script_scan) : LocateScriptSignature(source);
  switch (script.status) {
    case ScriptStatus::kSigned:
      // Streamed digests are passed on only along with the scan they belong to.
      return CheckSignature(script.der, Form::kScript, source, pe, script, options,
                            scanned ? &streamed->digests : nullptr);
    case ScriptStatus::kNoSignature: return NotSigned(TRUST_E_NOSIGNATURE, script.detail);
    case ScriptStatus::kNotText:
      return NotSigned(TRUST_E_SUBJECT_FORM_UNKNOWN, "unknown file form");
    case ScriptStatus::kBadLayout: return BadDigest(script.detail);
    case ScriptStatus::kBadSignature: return Unparseable(script.detail);
    case ScriptStatus::kReadError: return NotSigned(ERROR_READ_FAULT, script.detail);
  }
  return NotSigned(TRUST_E_SUBJECT_FORM_UNKNOWN, "unknown file form");
}

TrustVerdict VerifyFile(const std::string& path, const TrustOptions& options,
                        const StreamedDigests* streamed) {
  FileSource file(path);
  if (!file.Ok()) {
    // Default for open errors that have no closer match below.
    uint32_t code = ERROR_READ_FAULT;
    switch (file.ErrnoValue()) {
      case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
      case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
      case EACCES:
      case EPERM:
      case EISDIR: code = ERROR_ACCESS_DENIED; break;
      default: break;
    }
    return NotSigned(code, "cannot open the file");
  }
  // Streamed digests of another state of the file are worth nothing.
  if (streamed != nullptr && base::IdentityOf(file.Fd()) != streamed->identity) streamed = nullptr;
  // If the identity differed, streamed is null by now and the file is hashed afresh.
  return VerifySource(file, options, streamed);
}

TrustVerdict VerifyBytes(std::span<const uint8_t> bytes, const TrustOptions& options) {
  MemorySource source(bytes);
  // No streamed digests are passed, so the bytes are hashed in full.
  return VerifySource(source, options);
}

}  // namespace authenticode
