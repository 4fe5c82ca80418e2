// Result codes of the XML library: the engine's own codes and the codes of
// its two public front ends (vyk::Xml and vyk::kQVe), with the maps between
// them.  Engine and vyk::Xml share the facility 0x8085 but not the meaning
// of the numbers; they meet only in kQVeResultToResultType.
#pragma once

#include <cstdint>

using kQVeResult = int32_t;

namespace vyk::xmlcode {
constexpr int32_t c(uint32_t v) { return static_cast<int32_t>(v); }
}  // namespace vyk::xmlcode

// Engine codes.
namespace kQVeCode {
using vyk::xmlcode::c;
constexpr kQVeResult kOk = 0;
constexpr kQVeResult kMemMgrExists = c(0x850000);
constexpr kQVeResult kPoolGrown = c(0x850001);  // an out-of-memory callback added pool memory
constexpr kQVeResult kNoMemory = c(0x80850000);
constexpr kQVeResult kBadArgument = c(0x80850002);
constexpr kQVeResult kCopyNotSupported = c(0x80850004);
constexpr kQVeResult kUnexpectedEnd = c(0x8085000A);
constexpr kQVeResult kBadCharRef = c(0x8085000B);
constexpr kQVeResult kEndTagMismatch = c(0x8085000D);
constexpr kQVeResult kIllegalToken = c(0x80850011);
constexpr kQVeResult kMissingGt = c(0x80850013);
constexpr kQVeResult kMissingEq = c(0x80850014);
constexpr kQVeResult kUnterminatedRef = c(0x80850015);
constexpr kQVeResult kUnterminatedComment = c(0x80850016);
constexpr kQVeResult kUnterminatedCdata = c(0x80850017);
constexpr kQVeResult kMissingQuote = c(0x80850019);
constexpr kQVeResult kBadUtf8Length = c(0x80850020);
constexpr kQVeResult kNoProcessor = c(0x80850024);
constexpr kQVeResult kUnterminatedPi = c(0x80850025);
constexpr kQVeResult kSecondRoot = c(0x80850026);
constexpr kQVeResult kNoRoot = c(0x80850027);
constexpr kQVeResult kUnterminatedDoctype = c(0x80850029);
constexpr kQVeResult kDuplicateAttr = c(0x8085002A);
constexpr kQVeResult kMoreData = c(0x80850100);
constexpr kQVeResult kHandlerStop = c(0x80850101);
constexpr kQVeResult kNodeNotFound = c(0x80850205);
constexpr kQVeResult kCompactReadOnly = c(0x80850209);
constexpr kQVeResult kTooManyAttrs = c(0x8085020B);
constexpr kQVeResult kElementNamesFull = c(0x8085020C);
constexpr kQVeResult kAttrNamesFull = c(0x8085020D);
constexpr kQVeResult kEntityOnEditable = c(0x8085020E);
constexpr kQVeResult kWrongNodeKind = c(0x8085020F);
constexpr kQVeResult kLimitReached = c(0x80850210);
constexpr kQVeResult kInvalidCharRef = c(0x80850500);
constexpr kQVeResult kBadDecimalRef = c(0x80850502);
constexpr kQVeResult kBadHexRef = c(0x80850503);
}  // namespace kQVeCode

namespace vyk::Xml {
using ResultType = int32_t;
namespace Code {
using vyk::xmlcode::c;
constexpr ResultType kOk = 0;
constexpr ResultType kNoMemory = c(0x80850001);
constexpr ResultType kNotInitialized = c(0x80850002);
constexpr ResultType kBadArgument = c(0x80850003);
constexpr ResultType kCopyNotSupported = c(0x80850004);
constexpr ResultType kAlreadyInitialized = c(0x850003);
constexpr ResultType kMoreData = c(0x850001);
constexpr ResultType kStoppedByHandler = c(0x850002);
constexpr ResultType kUnknownEngineCode = c(0x80850000);
}  // namespace Code

// Table A: engine code to vyk::Xml code.
ResultType kQVeResultToResultType(int32_t engineCode);
}  // namespace vyk::Xml

namespace vyk::kQVe {
using Result_t = int32_t;
namespace Code {
using vyk::xmlcode::c;
constexpr Result_t kOk = 0;
constexpr Result_t kNoMemory = c(0x80851000);
constexpr Result_t kNotInitialized = c(0x80851001);
constexpr Result_t kBadArgument = c(0x80851002);
constexpr Result_t kUnknownNegative = c(0x80851003);
constexpr Result_t kUnknownPositive = c(0x851000);
constexpr Result_t kMoreData = c(0x851001);
constexpr Result_t kMemMgrExists = c(0x851002);
constexpr Result_t kStoppedByHandler = c(0x80851101);
}  // namespace Code

// Table B: engine code to vyk::kQVe code.
Result_t kQVeResultToResult_t(kQVeResult engineCode);
}  // namespace vyk::kQVe
