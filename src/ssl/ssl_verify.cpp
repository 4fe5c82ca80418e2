// Server certificate verification: the chain hook and the issuer lookup.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <vector>

#include "platform/vyk_kernel.h"
#include "platform/vyk_rtc.h"
#include "ssl/ssl_internal.h"
#include "ssl/ssl_result.h"

namespace vyk::ssl {
namespace {

// Caps the reordered chain at ten certificates, leaf included, and also caps how many received
// certificates are scanned for each next issuer.
constexpr size_t kMaxChain = 10;
// At most eleven distinct finding codes are kept; addCode drops any new code that arrives after
// that.
constexpr size_t kMaxCodes = 11;

// One run of the chain validation.
struct Validation {
  // The connection's verify block: its options are read, and its anchor, examined count and later
  // error flags are written.
  VerifyBlock* block;
  // The context whose root list findCertificateInStore walks.
  Context* context;
  std::vector<int32_t> codes;  // distinct, at most kMaxCodes
};

// A linear scan keeps each code once, so a finding repeated at several depths of the chain takes
// one slot.
void addCode(Validation* v, int32_t code) {
  for (int32_t c : v->codes)
    if (c == code) return;
  if (v->codes.size() < kMaxCodes) v->codes.push_back(code);
}

// Records every finding and lets the validation go on; checks that were
// not selected are not findings.
int recordFinding(int ok, X509_STORE_CTX* store) {
  // OpenSSL passes ok=1 for checks that held. Returning 1 for the failures too keeps it walking
  // the chain, so every finding is gathered and the verdict is made afterwards from the codes.
  if (ok) return 1;
  auto* v = static_cast<Validation*>(X509_STORE_CTX_get_app_data(store));
  const uint32_t options = v->block->options;
  switch (X509_STORE_CTX_get_error(store)) {
    // Recorded without an option test: a host name is only put on the verify parameters when
    // VYK_SSL_VERIFY_HOSTNAME is on.
    case X509_V_ERR_HOSTNAME_MISMATCH:
      addCode(v, kKitErrCertHostMismatch);
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      if (options & VYK_SSL_VERIFY_NOT_AFTER) addCode(v, kKitErrCertExpired);
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      if (options & VYK_SSL_VERIFY_NOT_BEFORE) addCode(v, kKitErrCertNotYetValid);
      break;
    // Each way of failing to reach a trusted root counts only when the root list is selected.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      if (options & VYK_SSL_VERIFY_ROOT_LIST) addCode(v, kKitErrCertNoTrustedIssuer);
      break;
    case X509_V_ERR_OUT_OF_MEM:
      // verifyChain turns this code into an error return rather than a flag.
      addCode(v, kKitErrNoMemory);
      break;
    // An unusable certificate: not made for a TLS server, or a key or
    // signature below the security level.
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      addCode(v, kKitErrCertChain);
      break;
    default:
      // Any other verify error becomes a chain problem, the same as the unusable-certificate cases
      // above.
      addCode(v, kKitErrCertChain);
      break;
  }
  return 1;
}

// Puts the received certificates in issuing order, leaf first.
std::vector<X509*> reorderChain(X509* leaf, STACK_OF(X509) * received) {
  std::vector<X509*> chain{leaf};
  while (chain.size() < kMaxChain) {
    X509* top = chain.back();
    if (X509_NAME_cmp(X509_get_subject_name(top), X509_get_issuer_name(top)) == 0) break;
    X509* next = nullptr;
    for (int i = 0; i < sk_X509_num(received) && i < static_cast<int>(kMaxChain); ++i) {
      X509* x = sk_X509_value(received, i);
      bool used = false;
      // X509_cmp skips certificates already placed, so a received copy of the leaf or a loop of
      // issuers is never appended twice.
      for (X509* y : chain) used = used || X509_cmp(x, y) == 0;
      if (!used && X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(top)) == 0) {
        next = x;
        break;
      }
    }
    if (next == nullptr) break;
    chain.push_back(next);
  }
  return chain;
}

bool weakSignature(X509* x) {
  int digest = NID_undef;
  int key = NID_undef;
  // A signature algorithm that OpenSSL cannot split into a digest and a key counts as weak.
  if (!OBJ_find_sigid_algs(X509_get_signature_nid(x), &digest, &key)) return true;
  return key == NID_rsaEncryption && (digest == NID_md2 || digest == NID_md4 || digest == NID_md5);
}

// RTC ticks past the 1970 tick are divided down to seconds. When the RTC read fails or lies before
// that tick, the kernel realtime clock is used instead, and the result is 0 when that also fails.
time_t rtcNow() {
  VykRtcTick tick = 0;
  if (vykRtcGetCurrentTick(&tick) != 0 || tick < kVykRtcTick1970) {
    // The kernel's realtime clock, through the same door.
    struct timespec ts {};
    return vykKernelClockGettime(VYK_KERNEL_CLOCK_REALTIME, &ts) == 0 ? ts.tv_sec : 0;
  }
  return static_cast<time_t>((tick - kVykRtcTick1970) / kVykRtcTicksPerSecond);
}

int32_t derRecord(int32_t contextId, X509* x, VykSslCertData* out) {
  // The first i2d_X509 call only measures. The second writes into the heap block through q, which
  // it advances, so out->ptr keeps the start of the block.
  const int n = i2d_X509(x, nullptr);
  if (n <= 0) return kKitErrCertChain;
  out->ptr = static_cast<uint8_t*>(heapAlloc(contextId, static_cast<size_t>(n)));
  if (out->ptr == nullptr) return kKitErrNoMemory;
  uint8_t* q = out->ptr;
  i2d_X509(x, &q);
  out->size = static_cast<uint32_t>(n);
  return 0;
}

// Builds one DER record per examined chain entry, clamped to the chain's size, and appends the
// held anchor last. Example: an examined count of 2 plus an anchor gives three records: leaf,
// intermediate, anchor.
int32_t callCallback(VerifyBlock* b, const std::vector<X509*>& chain) {
  const size_t examined = b->examined < chain.size() ? b->examined : chain.size();
  const size_t count = examined + (b->anchor != nullptr ? 1 : 0);
  std::vector<VykSslCertData> records(count);
  std::vector<VykSslCertData*> pointers(count);
  int32_t rc = 0;
  for (size_t i = 0; i < examined && rc == 0; ++i) rc = derRecord(b->contextId, chain[i], &records[i]);
  if (rc == 0 && b->anchor != nullptr) records[examined] = {b->anchor, b->anchorLength};
  if (rc == 0) {
    for (size_t i = 0; i < count; ++i) pointers[i] = &records[i];
    rc = b->callback(b->contextId, b->errorFlags, pointers.data(), static_cast<uint32_t>(count),
                     b->callbackArg);
    // Any non-negative answer from the callback accepts the chain; a negative answer is passed on
    // as the result.
    if (rc >= 0) rc = 0;
  }
  // Only the DER copies are freed here; the anchor bytes stay with the block and verifyChain frees
  // them.
  for (size_t i = 0; i < examined; ++i) heapFree(b->contextId, records[i].ptr);
  return rc;
}

// The issuer lookup: the first root of the lookup order named as the
// certificate's issuer.
int findCertificateInStore(X509** issuer, X509_STORE_CTX* store, X509* x) {
  *issuer = nullptr;
  // Installed as the store's issuer lookup, so the trust store holds no certificates and every
  // issuer comes from the context's root list. Returns 1 with a decoded issuer, and 0 when none
  // matches or the root list is not selected.
  auto* v = static_cast<Validation*>(X509_STORE_CTX_get_app_data(store));
  VerifyBlock* b = v->block;
  if (!(b->options & VYK_SSL_VERIFY_ROOT_LIST)) return 0;
  // An anchor left by an earlier lookup in this validation is dropped, so only the latest match is
  // kept. With no anchor held, the call counts one more chain certificate as examined.
  if (b->anchor != nullptr) {
    heapFree(b->contextId, b->anchor);
    b->anchor = nullptr;
    b->anchorLength = 0;
  } else {
    ++b->examined;
  }
  const X509_NAME* wanted = X509_get_issuer_name(x);
  // A fresh state makes every lookup walk the list from its start.
  LookupState state{};
  for (;;) {
    VykSslCertData* record = nullptr;
    const int32_t rc = sequentialLoadCaCert(v->context, b->options, &state, &record);
    // A damaged list entry ends the walk: the chain then has no trusted issuer.
    if (rc == kKitErrNoMemory) addCode(v, rc);
    // A failing or exhausted walk answers 0, which means no issuer.
    if (rc != 0 || record == nullptr) return 0;
    const uint8_t* q = record->ptr;
    // d2i_X509 advances q, not record->ptr. An undecodable entry gives null, and the name test
    // skips it.
    X509* candidate = d2i_X509(nullptr, &q, record->size);
    if (candidate != nullptr && X509_NAME_cmp(X509_get_subject_name(candidate), wanted) == 0) {
      // The record's bytes become the anchor handed to the callback. Only the record holder is
      // freed, and the decoded candidate goes to OpenSSL.
      b->anchor = record->ptr;
      b->anchorLength = record->size;
      heapFree(b->contextId, record);
      *issuer = candidate;
      return 1;
    }
    X509_free(candidate);
    // Clears whatever a failed decode left on the thread's error queue.
    ERR_clear_error();
    freeCertRecord(b->contextId, record);
  }
}

// The weakest keys and signatures a server's chain may use: the security
// level of its connection, and never below level 2 (RSA 2048 bits, no SHA-1).
constexpr int kMinSecurityLevel = 2;

// Returns 0 at once when chain checking is off. Otherwise it validates the leaf with the reordered
// received certificates as intermediates and turns the gathered codes into error flags. It then
// lets the callback decide when one is set, and otherwise maps the flags to one result code.
int32_t verifyChain(VerifyBlock* b, X509* leaf, STACK_OF(X509) * received, int securityLevel) {
  if (!(b->options & VYK_SSL_VERIFY_CHAIN)) return 0;
  int32_t rc;
  Context* context = findContext(b->contextId, &rc);
  if (context == nullptr) return rc;
  const std::vector<X509*> chain = reorderChain(leaf, received);

  Validation v{b, context, {}};
  // Reset before validation so findCertificateInStore counts from zero.
  b->examined = 0;
  X509_STORE* trust = X509_STORE_new();
  X509_STORE_CTX* store = X509_STORE_CTX_new();
  STACK_OF(X509)* rest = sk_X509_new_null();
  bool ready = trust != nullptr && store != nullptr && rest != nullptr;
  // rest holds the chain without its leaf. The stack does not own the certificates, so
  // sk_X509_free later frees only the stack.
  for (size_t i = 1; ready && i < chain.size(); ++i) ready = sk_X509_push(rest, chain[i]) > 0;
  if (ready) {
    // The trust store stays empty; every issuer lookup goes through findCertificateInStore.
    X509_STORE_set_get_issuer(trust, findCertificateInStore);
    ready = X509_STORE_CTX_init(store, trust, leaf, rest) == 1;
  }
  if (ready) {
    X509_STORE_CTX_set_app_data(store, &v);
    X509_STORE_CTX_set_verify_cb(store, recordFinding);
    // A certificate made for another use (a client's, say) does not serve
    // a TLS server; nor does one whose key or signature is too weak.
    ready = X509_STORE_CTX_set_purpose(store, X509_PURPOSE_SSL_SERVER) == 1;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    // Never below level 2: a connection at level 1 is checked at level 2, and one at level 3 is
    // checked at level 3.
    X509_VERIFY_PARAM_set_auth_level(param, securityLevel > kMinSecurityLevel ? securityLevel : kMinSecurityLevel);
    // Validity dates are judged against the RTC's time.
    X509_VERIFY_PARAM_set_time(param, rtcNow());
    if (ready && (b->options & VYK_SSL_VERIFY_HOSTNAME))
      ready = X509_VERIFY_PARAM_set1_host(param, b->serverName, 0) == 1;
  }
  // The verdict of X509_verify_cert is not used, because recordFinding accepted every failure and
  // the codes hold the findings.
  if (ready) X509_verify_cert(store);
  else addCode(&v, kKitErrNoMemory);
  X509_STORE_CTX_free(store);
  X509_STORE_free(trust);
  sk_X509_free(rest);
  ERR_clear_error();

  rc = 0;
  b->errorFlags = 0;
  for (int32_t code : v.codes) {
    // Memory exhaustion ends the mapping and becomes the return code; the callback is then not
    // called.
    if (code == kKitErrNoMemory) {
      rc = kKitErrNoMemory;
      break;
    }
    // Each code sets its own flag, and any code not named here counts as a chain problem.
    if (code == kKitErrCertNoTrustedIssuer) b->errorFlags |= VYK_SSL_ERR_UNKNOWN_CA;
    else if (code == kKitErrCertHostMismatch) b->errorFlags |= VYK_SSL_ERR_HOSTNAME;
    else if (code == kKitErrCertExpired) b->errorFlags |= VYK_SSL_ERR_EXPIRED;
    else if (code == kKitErrCertNotYetValid) b->errorFlags |= VYK_SSL_ERR_NOT_YET_VALID;
    else b->errorFlags |= VYK_SSL_ERR_CHAIN;
  }
  if (rc == 0 && !v.codes.empty()) b->lastError = kSslErrCertInvalid;
  if (rc == 0) {
    // Only the certificates that findCertificateInStore counted as examined are tested for a weak
    // signature.
    for (size_t i = 0; i < b->examined && i < chain.size(); ++i) {
      if (weakSignature(chain[i])) {
        b->errorFlags |= VYK_SSL_ERR_CHAIN;
        b->lastError = kSslErrCertInvalid;
      }
    }
  }
  bool called = false;
  // When a callback is set, its answer replaces the flag-based verdict below, even when flags are
  // set.
  if (rc == 0 && b->callback != nullptr) {
    rc = callCallback(b, chain);
    called = true;
  }
  // Freed only after the callback, whose last record pointed at these bytes.
  heapFree(b->contextId, b->anchor);
  b->anchor = nullptr;
  b->anchorLength = 0;

  if (rc < 0 || called) return rc;
  const uint32_t f = b->errorFlags;
  // One code is chosen, in this order. Example: flags 0x28 (expired and no trusted issuer) give
  // kSslErrCertUnknownCa.
  if (f & VYK_SSL_ERR_HOSTNAME) return kSslErrCertHostMismatch;
  if (f & VYK_SSL_ERR_UNKNOWN_CA) return kSslErrCertUnknownCa;
  if (f & VYK_SSL_ERR_EXPIRED) return kSslErrCertExpired;
  if (f & VYK_SSL_ERR_NOT_YET_VALID) return kSslErrCertNotYetValid;
  if (f & VYK_SSL_ERR_CHAIN) return kSslErrCertInvalid;
  return 0;
}

}  // namespace

// The certificate-verify hook: the connection comes from the SSL's ex data, and verification fails
// when there is none. The code is kept in verifyResult for the caller. A negative code fails the
// handshake as an application verification error, and 0 accepts the chain.
int externalCertChainVerify(X509_STORE_CTX* store, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* p = ssl != nullptr ? static_cast<Connection*>(SSL_get_ex_data(ssl, connectionIndex())) : nullptr;
  if (p == nullptr) return 0;
  const int32_t rc = verifyChain(&p->block, X509_STORE_CTX_get0_cert(store),
                                 X509_STORE_CTX_get0_untrusted(store), SSL_get_security_level(ssl));
  p->block.verifyResult = rc;
  if (rc < 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace vyk::ssl
