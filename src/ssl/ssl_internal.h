// Records shared by the TLS library's sources.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

#include "platform/memory_space.h"
#include "platform/vyk_pthread.h"
#include "ssl/ssl_port.h"
#include "ssl/vyk_ssl.h"

namespace vyk::ssl {

constexpr int32_t kContextCount = 128;
constexpr size_t kReserveSize = 16384;
constexpr size_t kConnectionBufferSize = 16384;
// Charged to the context heap per prepared connection for OpenSSL's state.
constexpr size_t kKitConnectionCharge = 16384;
constexpr uint32_t kFirstSerial = 0x40000000;

// What the verification hooks of one connection read and write.
struct VerifyBlock {
  int32_t contextId;
  uint32_t options;
  const char* serverName;
  VykSslVerifyCallback callback;
  void* callbackArg;
  int32_t lastError;
  uint32_t errorFlags;
  uint8_t* anchor;  // held trust anchor (DER, context heap)
  uint32_t anchorLength;
  uint32_t examined;
  int32_t verifyResult;  // the chain hook's result in the running handshake
};

struct Connection {
  VykPthreadMutex mutex;
  int32_t id;
  int32_t refs;
  bool removed;
  Connection* next;
  Connection* prev;
  int32_t socket;
  bool prepared;
  int32_t kitUsers;  // sends and receives running on the kit
  bool closeWanted;  // closed while in use: the last user frees the kit
  SSL* kit;
  void* kitCharge;
  X509* identityCert;  // the identity store, kept until deletion
  EVP_PKEY* identityKey;
  VerifyBlock block;
  int32_t version;
  int32_t readError;  // last port-layer code of a read / of a write
  int32_t writeError;
  // While a bounded receive runs: when it began and how long its socket
  // waits may take together (microseconds); 0 otherwise.
  VykKitClock readStart;
  uint32_t readLimitUs;
  void* buffer;
};

struct AddedRoot {
  uint8_t* der;
  uint32_t length;
  AddedRoot* next;
};

struct Identity {
  uint8_t* cert;  // DER
  uint32_t certLength;
  char* key;  // PEM text as given
  uint32_t keyLength;
};

struct Context {
  int32_t id;
  VykLibcMspace heap;
  void* block;
  uint32_t blockSize;
  bool inUse;
  VykPthreadMutex mutex;
  Connection* head;
  uint32_t lastSerial;
  uint32_t live;
  SSL_CTX* kit;  // made at the first connection, null before
  AddedRoot* roots;
  Identity* identity;
  VykPthreadMutex rootsMutex;
  VykPthreadMutex identityMutex;
  void* reserve;
};

// Holds a mutex for a scope.
class Lock {
 public:
  explicit Lock(VykPthreadMutex* m) : m_(m) { vykPthreadMutexLock(m_); }
  ~Lock() { vykPthreadMutexUnlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  VykPthreadMutex* m_;
};

// The context of an id, or null with the id's code in *rc.
Context* findContext(int32_t contextId, int32_t* rc);
// Allocation in a context's heap; null when the context is not in use.
void* heapAlloc(int32_t contextId, size_t size);
void heapFree(int32_t contextId, void* block);

// Frees every connection of a context being destroyed.
void destroyConnections(Context* context);

// Creates the context's kit (SSL_CTX) with the verification hook installed.
SSL_CTX* createKit();
// OpenSSL ex-data index of the connection on an SSL.
int connectionIndex();
// A BIO reading and writing the connection's socket through the port layer.
BIO* createPortBio(Connection* connection);
// The kit code of a failed SSL call (ret as the call answered).
int32_t kitError(Connection* connection, int ret, bool reading);
// The hook OpenSSL calls in place of its own chain verification.
int externalCertChainVerify(X509_STORE_CTX* store, void* arg);

// Root list lookup order: added roots, then the list file.
struct LookupState {
  int32_t phase;  // 0 added roots, 1 list file
  uint32_t index;
  int32_t issuer;
  uint32_t bit;
  bool movedOn;
};
// Next root as a DER record in the context heap; 0 with *record null at
// the end of the walk, or a code.
int32_t sequentialLoadCaCert(Context* context, uint32_t options, LookupState* state,
                             VykSslCertData** record);
void freeCertRecord(int32_t contextId, VykSslCertData* record);
// Client identity getters: size query without a buffer, copy when it fits.
int32_t getClientCert(Context* context, uint8_t* buffer, uint32_t* length);
int32_t getClientKey(Context* context, char* buffer, uint32_t* length);
// Drops the added roots and the identity.
void dropCerts(Context* context);

// The reader of the root-certificate list.
int32_t _vykSslLoadCertFromFlash(int32_t issuer, int32_t variants, VykSslCaNode** first,
                                 void* buffer, uint32_t size, uint32_t* bytes);

}  // namespace vyk::ssl
