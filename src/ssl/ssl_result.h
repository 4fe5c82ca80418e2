// Result codes of the TLS library, its TLS kit layer and its Base64 helpers.
#pragma once

#include <cstdint>

namespace vyk::ssl {

// Base64 helpers: a null buffer pointer.
constexpr int32_t kBase64ErrorInvalidPointer = static_cast<int32_t>(0x80830002);

// The TLS library.
constexpr int32_t kSslErrNotInitialized = static_cast<int32_t>(0x8095f001);
constexpr int32_t kSslErrHeapStats = static_cast<int32_t>(0x8095f003);
constexpr int32_t kSslErrNotFound = static_cast<int32_t>(0x8095f004);
constexpr int32_t kSslErrNotPem = static_cast<int32_t>(0x8095f005);
constexpr int32_t kSslErrNoSuchId = static_cast<int32_t>(0x8095f006);
constexpr int32_t kSslErrInvalid = static_cast<int32_t>(0x8095f007);
constexpr int32_t kSslErrNoSpace = static_cast<int32_t>(0x8095f008);
constexpr int32_t kSslErrInconsistent = static_cast<int32_t>(0x8095f009);
constexpr int32_t kSslErrCertInvalid = static_cast<int32_t>(0x8095f00a);
constexpr int32_t kSslErrCertHostMismatch = static_cast<int32_t>(0x8095f00b);
constexpr int32_t kSslErrCertUnknownCa = static_cast<int32_t>(0x8095f00c);
constexpr int32_t kSslErrCertExpired = static_cast<int32_t>(0x8095f00d);
constexpr int32_t kSslErrCertNotYetValid = static_cast<int32_t>(0x8095f00e);
constexpr int32_t kSslErrTimeout = static_cast<int32_t>(0x8095f00f);
constexpr int32_t kSslErrFatalAlert = static_cast<int32_t>(0x8095f010);

// The TLS kit layer (and its port layer).
constexpr int32_t kKitErrMutexCreate = static_cast<int32_t>(0x809516aa);
constexpr int32_t kKitErrMutexWait = static_cast<int32_t>(0x809516ab);
constexpr int32_t kKitErrMutexRelease = static_cast<int32_t>(0x809516ac);
constexpr int32_t kKitErrMutexFree = static_cast<int32_t>(0x809516ad);
constexpr int32_t kKitErrClosed = static_cast<int32_t>(0x8095170d);
constexpr int32_t kKitErrTimeout = static_cast<int32_t>(0x80951725);
constexpr int32_t kKitErrNull = static_cast<int32_t>(0x80951771);
constexpr int32_t kKitErrBadSocket = static_cast<int32_t>(0x8095177a);
constexpr int32_t kKitErrNoMemory = static_cast<int32_t>(0x809517d5);
// A handshake or record the peer got wrong (not TLS, bad message, bad MAC).
constexpr int32_t kKitErrProtocol = static_cast<int32_t>(0x80951d00);
// The client key could not be converted or does not match its certificate.
constexpr int32_t kKitErrBadKey = static_cast<int32_t>(0x80951d01);
// Chain validation findings.
constexpr int32_t kKitErrCertNoTrustedIssuer = static_cast<int32_t>(0x80951d5d);
constexpr int32_t kKitErrCertChain = static_cast<int32_t>(0x80951d5e);
constexpr int32_t kKitErrCertExpired = static_cast<int32_t>(0x80951db6);
constexpr int32_t kKitErrCertHostMismatch = static_cast<int32_t>(0x80951db7);
constexpr int32_t kKitErrCertNotYetValid = static_cast<int32_t>(0x80951dc9);
constexpr int32_t kKitErrFatalAlert = static_cast<int32_t>(0x80951d7a);

}  // namespace vyk::ssl
