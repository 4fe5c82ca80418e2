// Result codes of the push client: kept with the common library's.
#pragma once

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

constexpr int32_t kPushErrorBadVersion = code(0x8055a000);     // protocol version neither 1.0 nor 1.1
constexpr int32_t kPushErrorAlreadyInitialized = code(0x8055a001);
// Not initialised: kPushErrorNotStarted (0x8055a002), with the common codes.
constexpr int32_t kPushErrorInvalidArgument = code(0x8055a003);
constexpr int32_t kPushErrorOutOfMemory = code(0x8055a004);
constexpr int32_t kPushErrorBadValue = code(0x8055a005);       // wrong type; reply without host name
constexpr int32_t kPushErrorBadPacket = code(0x8055a006);      // not an object, or no numeric "method"
constexpr int32_t kPushErrorNoMember = code(0x8055a007);       // a member absent or of the wrong type
constexpr int32_t kPushErrorServerRefusedV10 = code(0x8055a00e);
constexpr int32_t kPushErrorAborted = code(0x8055a010);
constexpr int32_t kPushErrorConnectionEnded = code(0x8055a011);
constexpr int32_t kPushErrorTimedOut = code(0x8055a012);
constexpr int32_t kPushErrorStopped = code(0x8055a015);
constexpr int32_t kPushErrorBadTranId = code(0x8055a01b);
constexpr int32_t kPushErrorNoReturnCode = code(0x8055a01c);
constexpr int32_t kPushErrorNoErrorSource = code(0x8055a01d);
constexpr int32_t kPushErrorNoQuery = code(0x8055a01e);
constexpr int32_t kPushErrorNoLoginTime = code(0x8055a022);
constexpr int32_t kPushErrorNoBaseUrl = code(0x8055a025);
constexpr int32_t kPushErrorDataTypeTooLong = code(0x8055a026);
constexpr int32_t kPushErrorNoRetryInterval = code(0x8055a028);
constexpr int32_t kPushErrorBadMessageType = code(0x8055a029);
// The refused base URL: not https, or without a host.
constexpr int32_t kPushErrorUnsafeBaseUrl = kPushErrorBadValue;
// A value (an "Authorization" header, a URL) that does not fit its buffer,
// or a host setting missing.
constexpr int32_t kPushErrorTooLong = kObjectErrorBufferTooSmall;

// Session, requests and connection context.
constexpr int32_t kPushErrorNoOutcome = code(0x8055a000);  // no result yet; an end without a code
constexpr int32_t kPushErrorBadState = code(0x8055a00c);   // a command refused in this state
// Controller and entry points.
constexpr int32_t kPushErrorAlreadyStarted = code(0x8055a008);
constexpr int32_t kPushErrorRefusedByState = code(0x8055a00b);  // a controller command refused in this state
constexpr int32_t kPushErrorNoNetwork = code(0x8055a02a);       // a connect attempt found no address
constexpr int32_t kPushErrorNobodySignedIn = code(0x8055a02b);  // a connect attempt found no signed-in user
constexpr int32_t kPushErrorNoUserSlot = code(0x8055a00d);
constexpr int32_t kPushErrorNoSignedInUser = code(0x8055a00f);
constexpr int32_t kPushErrorUnknownUser = code(0x8055a013);
constexpr int32_t kPushErrorUserNotActive = code(0x8055a014);
constexpr int32_t kPushErrorNotEstablished = code(0x8055a01a);
constexpr int32_t kPushErrorQueryClient = code(0x8055a01f);
constexpr int32_t kPushErrorQueryNoSource = code(0x8055a020);
constexpr int32_t kPushErrorQueryType = code(0x8055a021);
// A timed-out status request, as presence requesters see it.
constexpr int32_t kPushErrorStatusTimeout = code(0x8055a023);
// A server's return code from 0 to 0xBFFFFF is ORed into this base; any
// other gives kServerErrorUnknown.
constexpr uint32_t kPushServerCodeBase = 0x82000000;
constexpr uint32_t kPushServerCodeMax = 0x00BFFFFF;

}  // namespace vyk::ozm
