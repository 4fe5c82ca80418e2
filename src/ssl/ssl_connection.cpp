// TLS connections of a context: ids, references, connect, data and close.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "ssl/ssl_internal.h"
#include "ssl/ssl_result.h"

namespace vyk::ssl {
namespace {

// Highest serial a context hands out; with kFirstSerial at 0x40000000, the low 16 bits of a
// connection id run from 1 to 0xffff and then wrap.
constexpr uint32_t kLastSerial = 0x4000ffff;

// Recovers the context id from bits 16 to 27 of a connection id, where vykSslCreateSslConnection
// put it; for id 0x40030005 it gives 3.
int32_t contextIdOf(int32_t connectionId) { return (connectionId >> 16) & 0xfff; }

// Gives the time-out and fatal-alert kit codes their library names; every other code passes
// through unchanged.
int32_t mapKit(int32_t rc) {
  if (rc == kKitErrTimeout) return kSslErrTimeout;
  if (rc == kKitErrFatalAlert) return kSslErrFatalAlert;
  return rc;
}

// Takes a reference on a live connection; `remove` also unlinks it.  The
// list, references and removal belong to the context mutex alone: a
// connection's mutex is held through a whole handshake, and it is taken
// before the context mutex (prepare), never after it.
Connection* acquire(int32_t connectionId, bool remove, Context** context, int32_t* rc) {
  // The context is found from the id's bits alone, so an id whose context slot is free fails here
  // with findContext's code before any list walk.
  Context* c = findContext(contextIdOf(connectionId), rc);
  if (c == nullptr) return nullptr;
  vykPthreadMutexLock(&c->mutex);
  Connection* p = c->head;
  while (p != nullptr && p->id != connectionId) p = p->next;
  if (p == nullptr) {
    vykPthreadMutexUnlock(&c->mutex);
    *rc = kSslErrNoSuchId;
    return nullptr;
  }
  // This reference keeps the record alive after the context mutex is dropped; every successful
  // acquire in this file is paired with a release.
  ++p->refs;
  // Unlinking makes later lookups of this id answer kSslErrNoSuchId, while the memory stays until
  // the last reference is dropped in release.
  if (remove) {
    p->removed = true;
    if (p->prev != nullptr) p->prev->next = p->next;
    else c->head = p->next;
    if (p->next != nullptr) p->next->prev = p->prev;
    p->next = p->prev = nullptr;
  }
  vykPthreadMutexUnlock(&c->mutex);
  *rc = 0;
  *context = c;
  return p;
}

// Frees the per-connection TLS object and its heap charge; on a connection that is not prepared it
// does nothing, so a second call has no effect.
void closeKit(Context* c, Connection* p) {
  if (!p->prepared) return;
  SSL_free(p->kit);
  p->kit = nullptr;
  // The charge is a plain block in the context heap, so the heap statistics count each prepared
  // connection.
  heapFree(c->id, p->kitCharge);
  p->kitCharge = nullptr;
  p->prepared = false;
}

// Frees everything a connection owns, including the identity pair kept since its first prepare,
// and lowers the context's live count; both callers in this file hold the context mutex.
void freeConnection(Context* c, Connection* p) {
  closeKit(c, p);
  X509_free(p->identityCert);
  EVP_PKEY_free(p->identityKey);
  heapFree(c->id, p->block.anchor);
  heapFree(c->id, p->buffer);
  vykPthreadMutexDestroy(&p->mutex);
  heapFree(c->id, p);
  --c->live;
}

// The record is freed only once it has been unlinked and no caller still holds it, so a delete
// during a send leaves the freeing to the send's own release.
void release(Context* c, Connection* p) {
  vykPthreadMutexLock(&c->mutex);
  if (--p->refs <= 0 && p->removed) freeConnection(c, p);
  vykPthreadMutexUnlock(&c->mutex);
}

// Builds the identity store (certificate and converted key) from the
// context's identity record.
int32_t buildIdentity(Context* c, Connection* p) {
  uint32_t certLength = 0;
  uint32_t keyLength = 0;
  // Both getters are first asked for sizes with a null buffer; each buffer then gets one spare
  // byte.
  int32_t rc = getClientCert(c, nullptr, &certLength);
  if (rc == 0) rc = getClientKey(c, nullptr, &keyLength);
  if (rc != 0) return rc;
  auto* cert = static_cast<uint8_t*>(heapAlloc(c->id, certLength + 1));
  auto* key = static_cast<char*>(heapAlloc(c->id, keyLength + 1));
  // A failed allocation is only recorded, so the cleanup below still runs; heapFree ignores a null
  // block.
  if (cert == nullptr || key == nullptr) rc = kKitErrNoMemory;
  if (rc == 0) rc = getClientCert(c, cert, &certLength);
  if (rc == 0) rc = getClientKey(c, key, &keyLength);
  if (rc == 0) {
    const uint8_t* q = cert;
    // The certificate is parsed as DER and the key as PEM text; X509_check_private_key refuses a
    // key that does not belong to the certificate.
    X509* x = d2i_X509(nullptr, &q, certLength);
    BIO* mem = BIO_new_mem_buf(key, static_cast<int>(keyLength));
    EVP_PKEY* k = mem != nullptr ? PEM_read_bio_PrivateKey(mem, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(mem);
    if (x == nullptr || k == nullptr || X509_check_private_key(x, k) != 1) {
      X509_free(x);
      EVP_PKEY_free(k);
      // Emptying OpenSSL's error queue keeps kitError, which peeks at the last queued error, from
      // reading this parse failure as the cause of a later failure.
      ERR_clear_error();
      rc = kKitErrBadKey;
    } else {
      p->identityCert = x;
      p->identityKey = k;
    }
  }
  // The key text is wiped before its block goes back to the context heap.
  if (key != nullptr) OPENSSL_cleanse(key, keyLength);
  heapFree(c->id, cert);
  heapFree(c->id, key);
  return rc;
}

// Runs under the connection mutex, called from vykSslConnect: makes the SSL from the context's
// shared SSL_CTX, attaches a BIO over the connection's socket, sets SNI, and loads the client
// identity when the context has one; any identity failure undoes the SSL so a later connect
// prepares afresh.
int32_t prepare(Context* c, Connection* p) {
  vykPthreadMutexLock(&c->mutex);
  // The context mutex is taken here while the connection mutex is already held, the order
  // acquire's comment requires; the SSL_CTX is created once per context, on its first prepare.
  if (c->kit == nullptr) c->kit = createKit();
  SSL* ssl = c->kit != nullptr ? SSL_new(c->kit) : nullptr;
  vykPthreadMutexUnlock(&c->mutex);
  if (ssl == nullptr) return kKitErrNoMemory;
  p->kitCharge = heapAlloc(c->id, kKitConnectionCharge);
  BIO* bio = p->kitCharge != nullptr ? createPortBio(p) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    heapFree(c->id, p->kitCharge);
    p->kitCharge = nullptr;
    return kKitErrNoMemory;
  }
  // One BIO serves both directions; SSL_set_bio hands it to the SSL, so SSL_free in closeKit frees
  // it too.
  SSL_set_bio(ssl, bio, bio);
  // Stores the connection on the SSL under connectionIndex, so callbacks that are given only the
  // SSL can reach it.
  SSL_set_ex_data(ssl, connectionIndex(), p);
  // An empty server name sends no SNI extension.
  if (p->block.serverName[0] != '\0') SSL_set_tlsext_host_name(ssl, p->block.serverName);
  p->kit = ssl;
  p->prepared = true;

  uint32_t certLength = 0;
  int32_t rc = getClientCert(c, nullptr, &certLength);
  // A context with no client identity connects without a client certificate; this is not an error.
  if (rc == kSslErrNotFound) return 0;
  // The parsed identity is built once and kept on the connection, so a connect after a close
  // reuses it.
  if (rc == 0 && p->identityCert == nullptr) rc = buildIdentity(c, p);
  if (rc == 0 && (SSL_use_certificate(ssl, p->identityCert) != 1 ||
                  SSL_use_PrivateKey(ssl, p->identityKey) != 1)) {
    ERR_clear_error();
    rc = kKitErrBadKey;
  }
  // Any failure after the SSL was made undoes prepare and leaves prepared false.
  if (rc != 0) closeKit(c, p);
  return rc;
}

// Runs `change` on a connection's fields under its mutex.
template <typename F>
int32_t withConnection(int32_t connectionId, F change) {
  Context* c;
  int32_t rc;
  Connection* p = acquire(connectionId, false, &c, &rc);
  if (p == nullptr) return rc;
  // When the lock fails its code is returned and change is not run.
  rc = vykPthreadMutexLock(&p->mutex);
  if (rc == 0) {
    change(p);
    vykPthreadMutexUnlock(&p->mutex);
  }
  release(c, p);
  return rc;
}

int32_t setOptions(int32_t connectionId, uint32_t bits, uint32_t mask, bool enable) {
  // Bits outside the allowed mask reject the whole call before anything changes; with mask 0x0f,
  // bits 0x11 fail even though 0x01 is allowed.
  if ((bits & ~mask) != 0) return kSslErrInvalid;
  return withConnection(connectionId, [&](Connection* p) {
    if (enable) p->block.options |= bits;
    else p->block.options &= ~bits;
  });
}

// The connection's TLS object once it is prepared, taken for one send or
// receive; *rc says why there is none.  A close from another thread
// meanwhile leaves the object to doneWithKit.
SSL* takeKit(Connection* p, int32_t* rc) {
  *rc = vykPthreadMutexLock(&p->mutex);
  if (*rc != 0) return nullptr;
  // While a close waits for running users, no new user gets the SSL that is about to be freed.
  SSL* kit = p->prepared && !p->closeWanted ? p->kit : nullptr;
  // kitUsers counts calls between takeKit and doneWithKit; vykSslClose defers freeing while it is
  // above zero.
  if (kit != nullptr) ++p->kitUsers;
  vykPthreadMutexUnlock(&p->mutex);
  if (kit == nullptr) *rc = kSslErrInvalid;
  return kit;
}

void doneWithKit(Context* c, Connection* p) {
  vykPthreadMutexLock(&p->mutex);
  // The last user out performs a close requested meanwhile and resets closeWanted, so a later
  // vykSslConnect can prepare the connection again.
  if (--p->kitUsers == 0 && p->closeWanted) {
    closeKit(c, p);
    p->closeWanted = false;
  }
  vykPthreadMutexUnlock(&p->mutex);
}

// A receive whose socket waits take at most limitUs together; 0: each
// wait has the socket's own time-out.
int32_t receive(int32_t connectionId, void* buffer, uint32_t size, uint32_t limitUs) {
  if (buffer == nullptr) return kSslErrInvalid;
  Context* c;
  int32_t rc;
  Connection* p = acquire(connectionId, false, &c, &rc);
  if (p == nullptr) return rc;
  SSL* kit = takeKit(p, &rc);
  // A zero size returns 0 without reading.
  if (rc == 0 && size > 0) {
    // readError is cleared so kitError sees only codes from this read.
    p->readError = 0;
    p->readLimitUs = limitUs;
    // The start time goes into readStart; portRead subtracts the time spent from readLimitUs
    // before each socket wait.
    if (limitUs != 0) VYK_deltaMS(nullptr, &p->readStart);
    ERR_clear_error();
    // The request is capped at 0x7fffffff because SSL_read takes an int.
    const int n = SSL_read(kit, buffer, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size));
    // Resetting the bound keeps the next read on this connection, such as a handshake's, from
    // inheriting it.
    p->readLimitUs = 0;
    if (n > 0) {
      rc = n;
    } else {
      rc = kitError(p, n, true);
      // A clean close by the peer is reported as 0 bytes read, as a socket receive reports end of
      // stream.
      rc = rc == kKitErrClosed ? 0 : mapKit(rc);
    }
    ERR_clear_error();
  }
  // doneWithKit runs only when takeKit handed out the SSL, because only then was kitUsers raised.
  if (kit != nullptr) doneWithKit(c, p);
  release(c, p);
  return rc;
}

}  // namespace

// Takes the list head one node at a time and frees each connection under the context mutex.
void destroyConnections(Context* c) {
  vykPthreadMutexLock(&c->mutex);
  while (c->head != nullptr) {
    Connection* p = c->head;
    c->head = p->next;
    if (c->head != nullptr) c->head->prev = nullptr;
    p->removed = true;
    p->refs = 1;
    freeConnection(c, p);
  }
  vykPthreadMutexUnlock(&c->mutex);
}

}  // namespace vyk::ssl

using namespace vyk::ssl;

// Allocates a zeroed connection in the context heap, sets default options, the server name and
// socket, and pushes it at the list head under a fresh id; returns the id or a code. The server
// name is stored as the caller's pointer, not copied.
int32_t vykSslCreateSslConnection(int32_t contextId, int32_t socket, const char* serverName) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (serverName == nullptr) return kSslErrInvalid;
  auto* p = static_cast<Connection*>(heapAlloc(contextId, sizeof(Connection)));
  if (p == nullptr) return kKitErrNoMemory;
  // Zeroing leaves refs at 0, prepared and closeWanted false, and the SSL and identity null, which
  // acquire, prepare and freeConnection rely on.
  std::memset(p, 0, sizeof(Connection));
  rc = vykPthreadMutexInit(&p->mutex, nullptr, "VykLibSsl");
  if (rc != 0) {
    heapFree(contextId, p);
    return rc;
  }
  p->block.contextId = contextId;
  p->block.options = VYK_SSL_OPTION_DEFAULT;
  p->block.serverName = serverName;
  p->socket = socket;
  p->buffer = heapAlloc(contextId, kConnectionBufferSize);
  if (p->buffer == nullptr) {
    vykPthreadMutexDestroy(&p->mutex);
    heapFree(contextId, p);
    return kKitErrNoMemory;
  }
  vykPthreadMutexLock(&c->mutex);
  uint32_t serial = c->lastSerial + 1;
  // Wrap example: lastSerial 0x4000ffff gives 0x40010000, which exceeds kLastSerial, so the serial
  // becomes 0x40000001.
  if (serial > kLastSerial) serial = kFirstSerial + 1;
  c->lastSerial = serial;
  // The mask keeps the top nibble and the low 16 bits of the serial, and the context id fills bits
  // 16 to 27; context 3 with serial 0x40000005 gives id 0x40030005.
  p->id = static_cast<int32_t>((serial & 0xf000ffffu) | (static_cast<uint32_t>(contextId) << 16));
  p->next = c->head;
  if (c->head != nullptr) c->head->prev = p;
  c->head = p;
  // live counts allocated connections; freeConnection lowers it.
  ++c->live;
  const int32_t id = p->id;
  vykPthreadMutexUnlock(&c->mutex);
  return id;
}

// Runs the whole handshake under the connection mutex, so option, callback and version changes
// wait until it ends; prepares the SSL on the first connect or after a close.
int32_t vykSslConnect(int32_t connectionId) {
  Context* c;
  int32_t rc;
  Connection* p = acquire(connectionId, false, &c, &rc);
  if (p == nullptr) return rc;
  rc = vykPthreadMutexLock(&p->mutex);
  if (rc != 0) {
    release(c, p);
    return rc;
  }
  // A close that is still waiting for a send or receive to finish makes a new connect fail.
  if (p->closeWanted) rc = kSslErrInvalid;
  else if (!p->prepared) rc = prepare(c, p);
  // The old protocols are not offered: only the kit's default connects.
  if (rc == 0 && p->version != 0) rc = kSslErrInvalid;
  if (rc == 0) {
    p->block.verifyResult = 0;
    p->readError = p->writeError = 0;
    ERR_clear_error();
    // The handshake's socket reads have no overall bound, because readLimitUs is nonzero only
    // inside receive.
    const int r = SSL_connect(p->kit);
    if (r == 1) rc = 0;
    else if (p->block.verifyResult < 0) rc = p->block.verifyResult;
    else rc = mapKit(kitError(p, r, true));
    ERR_clear_error();
  }
  vykPthreadMutexUnlock(&p->mutex);
  release(c, p);
  return rc;
}

// Writes up to 0x7fffffff bytes in one SSL_write and returns the count written or a code; a zero
// length returns 0 without writing. The connection mutex is held only inside takeKit and
// doneWithKit, not during the write.
int32_t vykSslSend(int32_t connectionId, const void* data, uint32_t length) {
  if (data == nullptr) return kSslErrInvalid;
  Context* c;
  int32_t rc;
  Connection* p = acquire(connectionId, false, &c, &rc);
  if (p == nullptr) return rc;
  SSL* kit = takeKit(p, &rc);
  if (rc == 0 && length > 0) {
    p->writeError = 0;
    ERR_clear_error();
    const int n = SSL_write(kit, data, static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length));
    rc = n > 0 ? n : mapKit(kitError(p, n, false));
    ERR_clear_error();
  }
  if (kit != nullptr) doneWithKit(c, p);
  release(c, p);
  return rc;
}

int32_t vykSslRecv(int32_t connectionId, void* buffer, uint32_t size) {
  return receive(connectionId, buffer, size, 0);
}

int32_t vykSslRecvWithin(int32_t connectionId, void* buffer, uint32_t size, uint32_t limitUs) {
  // Zero would read as no bound at all.
  return receive(connectionId, buffer, size, limitUs != 0 ? limitUs : 1);
}

// Returns the bytes already decrypted and buffered in the SSL, which a receive returns without
// waiting on the socket; an unprepared connection gives kSslErrInvalid.
int32_t vykSslPending(int32_t connectionId) {
  Context* c;
  int32_t rc;
  Connection* p = acquire(connectionId, false, &c, &rc);
  if (p == nullptr) return rc;
  SSL* kit = takeKit(p, &rc);
  if (rc == 0) rc = SSL_pending(kit);
  if (kit != nullptr) doneWithKit(c, p);
  release(c, p);
  return rc;
}

// Frees the SSL but keeps the connection, its id and its identity, so vykSslConnect can prepare it
// again.
int32_t vykSslClose(int32_t connectionId) {
  Context* c;
  int32_t rc;
  Connection* p = acquire(connectionId, false, &c, &rc);
  if (p == nullptr) return rc;
  rc = vykPthreadMutexLock(&p->mutex);
  if (rc == 0) {
    if (p->prepared && p->kitUsers > 0) {
      // Another thread is on the kit: it frees it when it is done.
      p->closeWanted = true;
    } else if (p->prepared) {
      // Tell a peer that saw a finished handshake; one that is gone needs nothing.
      if (SSL_is_init_finished(p->kit) && p->readError != kKitErrClosed) SSL_shutdown(p->kit);
      ERR_clear_error();
      closeKit(c, p);
    }
    vykPthreadMutexUnlock(&p->mutex);
  }
  release(c, p);
  return rc;
}

// Unlinks the connection; this call's release frees it unless another call still holds a
// reference, in which case that call's release does.
int32_t vykSslDeleteSslConnection(int32_t connectionId) {
  Context* c;
  int32_t rc;
  Connection* p = acquire(connectionId, true, &c, &rc);
  if (p == nullptr) return rc;
  release(c, p);
  return 0;
}

// The lambda captures by reference, which holds because withConnection runs it before returning.
int32_t vykSslSetVerifyCallback(int32_t connectionId, VykSslVerifyCallback callback, void* arg) {
  return withConnection(connectionId, [&](Connection* p) {
    p->block.callback = callback;
    p->block.callbackArg = arg;
  });
}

// Public calls check bits against VYK_SSL_OPTION_MASK, the internal ones against
// VYK_SSL_OPTION_MASK_INTERNAL.
int32_t vykSslEnableOption(int32_t connectionId, uint32_t options) {
  return setOptions(connectionId, options, VYK_SSL_OPTION_MASK, true);
}

int32_t vykSslDisableOption(int32_t connectionId, uint32_t options) {
  return setOptions(connectionId, options, VYK_SSL_OPTION_MASK, false);
}

int32_t vykSslEnableOptionInternal(int32_t connectionId, uint32_t options) {
  return setOptions(connectionId, options, VYK_SSL_OPTION_MASK_INTERNAL, true);
}

int32_t vykSslDisableOptionInternal(int32_t connectionId, uint32_t options) {
  return setOptions(connectionId, options, VYK_SSL_OPTION_MASK_INTERNAL, false);
}

int32_t vykSslDisableOptionInternalInsecure(int32_t connectionId, uint32_t options) {
  return setOptions(connectionId, options, VYK_SSL_OPTION_MASK_INTERNAL, false);
}

// The version is only stored here; vykSslConnect refuses every value but 0.
int32_t vykSslSetSslVersion(int32_t connectionId, int32_t version) {
  return withConnection(connectionId, [&](Connection* p) { p->version = version; });
}

int32_t vykSslGetSslError(int32_t connectionId, int32_t* lastError, uint32_t* errorFlags) {
  int32_t rc = withConnection(connectionId, [&](Connection* p) {
    if (lastError == nullptr || errorFlags == nullptr) return;
    *lastError = p->block.lastError;
    *errorFlags = p->block.errorFlags;
  });
  // With either out pointer null nothing is written and kSslErrInvalid is returned, but only after
  // the connection id has been checked.
  if (rc == 0 && (lastError == nullptr || errorFlags == nullptr)) rc = kSslErrInvalid;
  return rc;
}
