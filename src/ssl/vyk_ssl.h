// The TLS library: TLS client connections over TCP sockets the caller has
// already connected, checked against added roots and the root-certificate
// list.  Up to 128 contexts, each with a private heap of its creator's size;
// connections live in a context under integer ids.  Every entry answers a
// code of ssl_result.h; kit codes 0x8095xxxx pass through unchanged.
//
// The TLS kit underneath is OpenSSL: each context is one SSL_CTX, each
// connection one SSL reading and writing its socket through the network
// library.  OpenSSL allocates from the process heap, so every prepared
// connection charges a further 16 KiB to its context heap in place of the
// kit's own buffer, keeping the heap's capacity limits what they were.
// OpenSSL's default security level stays in force: weak keys and MD5
// signatures still fail a handshake that a verify callback accepted.
#pragma once

#include <cstdint>

#include "platform/vyk_rtc.h"

struct VykSslCertData {
  uint8_t* ptr;
  uint32_t size;
};

// Flags: 0x02 chain problem, 0x04 host name, 0x08 expired, 0x10 not yet
// valid, 0x20 no trusted issuer.  Records are DER, in issuing order, the
// trust anchor last; they belong to the library and live for the call.
typedef int32_t (*VykSslVerifyCallback)(int32_t contextId, uint32_t verifyErr,
                                        VykSslCertData* const* certs, uint32_t certNum,
                                        void* arg);

struct VykSslCaList {
  VykSslCertData** caCerts;
  uint32_t caNum;
};

struct VykSslCaCerts {
  VykSslCertData* caCerts;
  uint32_t caNum;
  void* pool;
};

struct VykSslMemoryPoolStats {
  uint32_t poolSize;
  uint32_t maxInuseSize;
  uint32_t currentInuseSize;
};

// A name of a certificate (subject or issuer), allocated in the context heap.
struct VykSslCertName;

// Option bits.
constexpr uint32_t VYK_SSL_VERIFY_CHAIN = 0x01;
constexpr uint32_t VYK_SSL_VERIFY_RESERVED = 0x02;
constexpr uint32_t VYK_SSL_VERIFY_HOSTNAME = 0x04;
constexpr uint32_t VYK_SSL_VERIFY_NOT_AFTER = 0x08;
constexpr uint32_t VYK_SSL_VERIFY_NOT_BEFORE = 0x10;
constexpr uint32_t VYK_SSL_VERIFY_ROOT_LIST = 0x20;
constexpr uint32_t VYK_SSL_ROOT_LIST_ISSUER1_ONLY = 0x100;
constexpr uint32_t VYK_SSL_OPTION_MASK = 0x3f;
constexpr uint32_t VYK_SSL_OPTION_MASK_INTERNAL = 0xd3f;
// New connections check the validity dates as well (0x425 would not).
constexpr uint32_t VYK_SSL_OPTION_DEFAULT = 0x43d;

// Verification error flags.
constexpr uint32_t VYK_SSL_ERR_CHAIN = 0x02;
constexpr uint32_t VYK_SSL_ERR_HOSTNAME = 0x04;
constexpr uint32_t VYK_SSL_ERR_EXPIRED = 0x08;
constexpr uint32_t VYK_SSL_ERR_NOT_YET_VALID = 0x10;
constexpr uint32_t VYK_SSL_ERR_UNKNOWN_CA = 0x20;

int32_t vykSslGlobalInit();
void vykSslGlobalTerm();

int32_t vykSslInit(uint32_t heapSize);
int32_t vykSslTerm(int32_t contextId);

// `serverName` is not copied: it must outlive the connection.
int32_t vykSslCreateSslConnection(int32_t contextId, int32_t socket, const char* serverName);
int32_t vykSslConnect(int32_t connectionId);
int32_t vykSslSend(int32_t connectionId, const void* data, uint32_t length);
int32_t vykSslRecv(int32_t connectionId, void* buffer, uint32_t size);
// As vykSslRecv, but over within limitUs however the peer cuts its records
// and segments: every socket wait of the receive gets only what is left of
// it.  Past it 0x8095f00f; the part of a record read so far is kept for
// the next receive.
int32_t vykSslRecvWithin(int32_t connectionId, void* buffer, uint32_t size, uint32_t limitUs);
// Decrypted bytes already held, which the next vykSslRecv answers without
// waiting for the socket.
int32_t vykSslPending(int32_t connectionId);
int32_t vykSslClose(int32_t connectionId);
int32_t vykSslDeleteSslConnection(int32_t connectionId);

int32_t vykSslSetVerifyCallback(int32_t connectionId, VykSslVerifyCallback callback, void* arg);
int32_t vykSslEnableOption(int32_t connectionId, uint32_t options);
int32_t vykSslDisableOption(int32_t connectionId, uint32_t options);
int32_t vykSslEnableOptionInternal(int32_t connectionId, uint32_t options);
int32_t vykSslDisableOptionInternal(int32_t connectionId, uint32_t options);
int32_t vykSslDisableOptionInternalInsecure(int32_t connectionId, uint32_t options);
// Only 0 (the kit's default) connects: the old protocols 2, 3 and 4 are
// not offered, and the next connect answers kSslErrInvalid for them.
int32_t vykSslSetSslVersion(int32_t connectionId, int32_t version);
int32_t vykSslGetSslError(int32_t connectionId, int32_t* lastError, uint32_t* errorFlags);

// Roots and client identity.
int32_t vykSslLoadCert(int32_t contextId, uint32_t count, VykSslCertData* const* roots,
                       const VykSslCertData* clientCert, const VykSslCertData* privateKey);
int32_t vykSslUnloadCert(int32_t contextId);
int32_t vykSslGetCaList(int32_t contextId, VykSslCaList* list);
int32_t vykSslFreeCaList(int32_t contextId, VykSslCaList* list);
int32_t vykSslGetCaCerts(int32_t contextId, VykSslCaCerts* certs);
int32_t vykSslFreeCaCerts(int32_t contextId, VykSslCaCerts* certs);

// The root-certificate list file, read by issuer (0 all, 1 to 14) and
// variant set (-1 the issuer's default).  Entries come back as a chain of
// nodes in the caller's buffer: each entry's PEM text with a zero byte,
// padded to the node alignment, then its node.
struct VykSslCaNode {
  char* text;
  VykSslCaNode* next;
  uint32_t length;
};
int32_t vykSslLoadRootCACert(int32_t issuer, int32_t variants, VykSslCaNode** first,
                             void* buffer, uint32_t size, uint32_t* bytes);

// Certificate accessors (DER records).
int32_t vykSslGetSerialNumber(int32_t contextId, const VykSslCertData* cert, uint8_t* buffer,
                              uint32_t* length);
VykSslCertName* vykSslGetSubjectName(int32_t contextId, const VykSslCertData* cert);
VykSslCertName* vykSslGetIssuerName(int32_t contextId, const VykSslCertData* cert);
int32_t vykSslGetNameEntryCount(int32_t contextId, const VykSslCertName* name);
int32_t vykSslGetNameEntryInfo(int32_t contextId, const VykSslCertName* name, int32_t index,
                               char* field, uint32_t fieldSize, uint8_t* value,
                               uint32_t valueSize, uint32_t* valueLength);
int32_t vykSslFreeSslCertName(int32_t contextId, VykSslCertName* name);
int32_t vykSslGetNotBefore(int32_t contextId, const VykSslCertData* cert, VykRtcTick* tick);
int32_t vykSslGetNotAfter(int32_t contextId, const VykSslCertData* cert, VykRtcTick* tick);

int32_t vykSslGetMemoryPoolStats(int32_t contextId, VykSslMemoryPoolStats* stats);
int32_t vykSslGetNanoSSLModuleId(int32_t contextId, int32_t* instance);
void vykSslShowMemoryStat(...);
