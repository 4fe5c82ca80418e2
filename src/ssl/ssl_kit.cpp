// The TLS kit over OpenSSL: one SSL_CTX per context, one SSL per connection,
// and a BIO that moves the records through the port layer.
#include <openssl/err.h>

#include "ssl/ssl_internal.h"
#include "ssl/ssl_port.h"
#include "ssl/ssl_result.h"

namespace vyk::ssl {
namespace {

Connection* bioConnection(BIO* bio) { return static_cast<Connection*>(BIO_get_data(bio)); }

int bioWrite(BIO* bio, const char* data, int length) {
  Connection* c = bioConnection(bio);
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  uint32_t sent = 0;
  const int32_t rc = VYK_TCP_writeSocket(c->socket, reinterpret_cast<const uint8_t*>(data),
                                         static_cast<uint32_t>(length), &sent);
  if (rc != 0) {
    c->writeError = rc;
    return -1;
  }
  return static_cast<int>(sent);
}

// One socket receive.  In a bounded receive it waits only what is left of
// the bound: one record can take many receives when its bytes come apart.
int32_t portRead(Connection* c, uint8_t* buffer, uint32_t size, uint32_t* received) {
  if (c->readLimitUs == 0) return VYK_TCP_readSocketAvailable(c->socket, buffer, size, received);
  const uint64_t spentUs = static_cast<uint64_t>(VYK_deltaMS(&c->readStart, nullptr)) * 1000;
  const uint32_t leftUs =
      spentUs < c->readLimitUs ? c->readLimitUs - static_cast<uint32_t>(spentUs) : 0;
  return VYK_TCP_readSocketAvailableWithin(c->socket, buffer, size, leftUs, received);
}

int bioRead(BIO* bio, char* buffer, int size) {
  Connection* c = bioConnection(bio);
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  uint32_t received = 0;
  const int32_t rc =
      portRead(c, reinterpret_cast<uint8_t*>(buffer), static_cast<uint32_t>(size), &received);
  if (rc == kKitErrClosed) {
    c->readError = rc;
    return 0;
  }
  if (rc != 0) {
    c->readError = rc;
    // A time-out leaves the connection usable for a later read.
    if (rc == kKitErrTimeout) BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(received);
}

long bioCtrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

BIO_METHOD* portMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vyk port");
    if (m != nullptr) {
      BIO_meth_set_write(m, bioWrite);
      BIO_meth_set_read(m, bioRead);
      BIO_meth_set_ctrl(m, bioCtrl);
    }
    return m;
  }();
  return method;
}

}  // namespace

int connectionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

SSL_CTX* createKit() {
  SSL_CTX* kit = SSL_CTX_new(TLS_client_method());
  if (kit == nullptr) return nullptr;
  // The chain hook decides; a refusal ends the handshake.
  SSL_CTX_set_verify(kit, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(kit, externalCertChainVerify, nullptr);
  return kit;
}

BIO* createPortBio(Connection* connection) {
  BIO_METHOD* m = portMethod();
  if (m == nullptr) return nullptr;
  BIO* bio = BIO_new(m);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, connection);
  BIO_set_init(bio, 1);
  return bio;
}

int32_t kitError(Connection* connection, int ret, bool reading) {
  const int e = SSL_get_error(connection->kit, ret);
  if (e == SSL_ERROR_ZERO_RETURN) return kKitErrClosed;
  const int32_t port = reading ? connection->readError : connection->writeError;
  const int32_t other = reading ? connection->writeError : connection->readError;
  const unsigned long err = ERR_peek_last_error();
  if (ERR_GET_LIB(err) == ERR_LIB_SSL && ERR_GET_REASON(err) >= SSL_AD_REASON_OFFSET &&
      ERR_GET_REASON(err) < SSL_AD_REASON_OFFSET + 256)
    return kKitErrFatalAlert;
  if (port != 0) return port;
  if (other != 0) return other;
  if (ERR_GET_REASON(err) == ERR_R_MALLOC_FAILURE) return kKitErrNoMemory;
  return kKitErrProtocol;
}

}  // namespace vyk::ssl
