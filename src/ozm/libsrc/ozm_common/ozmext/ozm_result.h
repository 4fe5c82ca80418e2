// Result codes of facility 0x8055: the online-service common library, the
// manager, the sign-in clients and the push client.  One header so that a
// code is spelled once, whichever component raises it.
#pragma once

#include <cstdint>

namespace vyk::ozm {

constexpr int32_t code(uint32_t bits) { return static_cast<int32_t>(bits); }

// Manager, general.
constexpr int32_t kManagerErrorAlreadyInitialized = code(0x80550001);
constexpr int32_t kManagerErrorNotInitialized = code(0x80550002);
constexpr int32_t kManagerErrorInvalidArgument = code(0x80550003);
constexpr int32_t kManagerErrorUnknownPlatform = code(0x80550004);
constexpr int32_t kManagerErrorOutOfMemory = code(0x80550005);
constexpr int32_t kManagerErrorSystemUpdateNeeded = code(0x8055000D);
constexpr int32_t kManagerErrorSystemUpdateFound = code(0x8055000E);

// Identity, title-id and UTF-8 utilities.
constexpr int32_t kUtilErrorNullArgument = code(0x80550601);
constexpr int32_t kUtilErrorBufferTooSmall = code(0x80550602);
constexpr int32_t kUtilErrorInvalidId = code(0x80550605);
constexpr int32_t kUtilErrorInvalidCharacter = code(0x80550608);
constexpr int32_t kUtilErrorIdMismatch = code(0x80550609);
constexpr int32_t kUtilErrorInvalidTitleId = code(0x8055060a);

// Plain functions of the common library.
constexpr int32_t kErrorNotInitialized = code(0x80558001);
constexpr int32_t kErrorAlreadyInitialized = code(0x80558002);
constexpr int32_t kErrorNullRecord = code(0x80558005);
constexpr int32_t kErrorAlreadyQueued = code(0x80558006);
constexpr int32_t kErrorBufferTooSmall = code(0x80558008);
constexpr int32_t kErrorInvalidValue = code(0x80558009);
constexpr int32_t kErrorHeapRefused = code(0x8055800a);
constexpr int32_t kErrorTimeout = code(0x8055800b);
constexpr int32_t kErrorNotANumber = code(0x8055800e);

// Request table and server operations.
constexpr int32_t kRequestErrorNoResult = code(0x80559b00);
constexpr int32_t kRequestErrorNoToken = code(0x80559b01);
constexpr int32_t kRequestErrorAborted = code(0x80559b02);
constexpr int32_t kRequestErrorNoFreeId = code(0x80559b04);
constexpr int32_t kRequestErrorResultAlreadySet = code(0x80559b06);
constexpr int32_t kManagerErrorNoAccountText = code(0x80559b0a);

// Blocking requests.
constexpr int32_t kBlockingErrorNotHeld = code(0x80559d03);
constexpr int32_t kBlockingErrorNoFreeBit = code(0x80559d05);

// WebSocket client.
constexpr int32_t kWsErrorNotReady = code(0x80559f00);
constexpr int32_t kWsErrorInvalidArgument = code(0x80559f03);
constexpr int32_t kWsErrorNoMemory = code(0x80559f04);  // also a buffer too small
constexpr int32_t kWsErrorBadState = code(0x80559f05);
constexpr int32_t kWsErrorAborted = code(0x80559f06);
constexpr int32_t kWsErrorBadStatus = code(0x80559f07);
constexpr int32_t kWsErrorBadHandshake = code(0x80559f08);
constexpr int32_t kWsErrorBadFrame = code(0x80559f09);
constexpr int32_t kWsErrorPeerClosed = code(0x80559f0a);
constexpr int32_t kWsErrorSendTimeout = code(0x80559f0b);
constexpr int32_t kWsErrorHeaderListFull = code(0x80559f0c);
constexpr int32_t kWsErrorHeaderNotFound = code(0x80559f0d);

// Object layer of the common library.
constexpr int32_t kObjectErrorGeneric = code(0x80559e00);
constexpr int32_t kObjectErrorAlreadyInitialized = code(0x80559e03);
constexpr int32_t kObjectErrorNotInitialized = code(0x80559e04);
constexpr int32_t kObjectErrorDuplicateId = code(0x80559e05);
constexpr int32_t kObjectErrorAlreadyRunning = code(0x80559e06);
constexpr int32_t kObjectErrorNotRunning = code(0x80559e07);
constexpr int32_t kObjectErrorNoSuchItem = code(0x80559e08);
constexpr int32_t kObjectErrorOutOfMemory = code(0x80559e09);
constexpr int32_t kObjectErrorNoSpace = code(0x80559e0a);
constexpr int32_t kObjectErrorNoData = code(0x80559e0b);
constexpr int32_t kObjectErrorBadState = code(0x80559e0c);
constexpr int32_t kObjectErrorScopeAttached = code(0x80559e0f);
constexpr int32_t kObjectErrorInvalidArgument = code(0x80559e11);
constexpr int32_t kObjectErrorPoolFull = code(0x80559e12);
constexpr int32_t kObjectErrorNoSuchConnection = code(0x80559e13);
constexpr int32_t kObjectErrorAborted = code(0x80559e14);
constexpr int32_t kObjectErrorEmpty = code(0x80559e16);

// JSON, Base64, messaging addresses, local users and server errors.
constexpr int32_t kJsonErrorTooDeep = code(0x80550603);
constexpr int32_t kUtilErrorInvalidJid = code(0x80550604);
constexpr int32_t kBase64ErrorLength = code(0x80558003);
constexpr int32_t kBase64ErrorCharacter = code(0x80558004);
constexpr int32_t kServerErrorBadCode = code(0x80559c02);
constexpr int32_t kObjectErrorBufferTooSmall = code(0x80559e0d);
constexpr int32_t kObjectErrorIndexOutOfRange = code(0x80559e0e);
constexpr int32_t kUserErrorNotRegistered = code(0x80559e2a);
constexpr int32_t kUserErrorNoAccountId = code(0x80559e2b);

// Service ticket parser; a malformed ticket answers the tokenizer's code.
constexpr int32_t kTicketErrorMalformed = kJsonErrorTooDeep;
constexpr int32_t kTicketErrorUnsupportedVersion = code(0x8055a501);
constexpr int32_t kTicketErrorInvalidParamId = code(0x8055a502);
constexpr int32_t kTicketErrorEntitlementNotFound = code(0x8055a503);

// Sign-in clients of the authentication, token, ticket and user-information
// servers.
constexpr int32_t kAuthErrorHostName = kRequestErrorNoResult;  // a host name not formed
constexpr int32_t kAuthErrorBadReply = kRequestErrorNoToken;   // a reply short or lacking members
constexpr int32_t kAuthErrorEmptyLocation = code(0x80559b09);
constexpr int32_t kAuthErrorNotDesignated = code(0x80559b0c);
constexpr int32_t kAuthErrorUserInfoGone = code(0x80559b0d);         // status 410
constexpr int32_t kAuthErrorUserInfoUnavailable = code(0x80559b0e);  // status 503
constexpr int32_t kAuthErrorNoWorkBuffer = code(0x80559d02);
// The ticket server's "NG" with a reason below 256 (in the low byte), or
// with none or another.
constexpr uint32_t kAuthTicketRefusedBase = 0x80550400;
constexpr int32_t kAuthTicketRefusedOther = code(0x80550480);
// Failed replies: the server's error code, the HTTP status, or neither.
constexpr uint32_t kAuthServerCodeBase = 0x82e00000;
constexpr uint32_t kAuthServerStatusBase = 0x82e10000;
constexpr uint32_t kWebApiCodeBase = 0x82000000;
constexpr uint32_t kWebApiStatusBase = 0x82f00000;
constexpr int32_t kServerErrorUnknown = code(0x82ffffff);
// The HTTP client's answer to a 401 or 407 whose challenge it does not
// take up; the reply is there to be read.
constexpr int32_t kHttpChallengeNotTaken = code(0x80431069);
// Codes the failure rule of the manager's commands names one by one.
constexpr int32_t authServerErrorCode(uint32_t serverCode) { return code(kAuthServerCodeBase | (serverCode & 0xffffu)); }
constexpr int32_t kAuthServerErrorAccountRefused = authServerErrorCode(0x14);
constexpr int32_t kAuthHttpStatusGone = code(kAuthServerStatusBase | 410u);

// Push client.
constexpr int32_t kPushErrorNotStarted = code(0x8055a002);

}  // namespace vyk::ozm
