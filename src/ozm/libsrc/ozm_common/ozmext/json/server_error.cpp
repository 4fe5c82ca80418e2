// The server's JSON error body: {"error":{"code":N}} gives 0x82000000 | N.
#include <cstdlib>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace {

using namespace vyk::ozm;

// Level 0 matches only the member "error" and descends into it, and level 1 matches only "code"
// within it, so for {"error":{"code":N}} the callback sees the value at level 1, row 0.
constexpr JsonDefRow kErrorLevel0[] = {{kJsonRowMember, "error", 1}, {0, nullptr, 0}};
constexpr JsonDefRow kErrorLevel1[] = {{kJsonRowMember, "code", 0}, {0, nullptr, 0}};
constexpr const JsonDefRow* kErrorLevels[] = {kErrorLevel0, kErrorLevel1};
constexpr JsonDef errorJsonDef = {kErrorLevels, 2};

constexpr int32_t kServerCodeLimit = 0x1000000;
constexpr int32_t kServerCodeBodyMax = 0xBFFFFF;
constexpr uint32_t kServerCodeBase = 0x82000000;
constexpr uint32_t kServerStatusBase = 0x82F00000;
constexpr int32_t kServerUnknown = code(0x82FFFFFF);

int onErrorEvent(JsonParseInfo*, int event, uint32_t level, uint32_t rowIndex, const char*,
                 const JsonValueElm* value, int, void* userData) {
  // Names, brackets and values outside error.code are passed over with 0, so the scan goes on.
  if (event != kJsonEventValue || level != 1 || rowIndex != 0) return 0;
  // A non-number code such as "code":"12" stops the whole scan, and the caller then falls back to
  // the HTTP status.
  if (value == nullptr || value->kind != kJsonValueNumber) return kServerErrorBadCode;
  // Leading digits only, in a wide type so that a long text cannot wrap.
  long long n = std::strtoll(value->text, nullptr, 10);
  // For example, -1 or 0x1000000 is refused here, while 0xC00000 to 0xFFFFFF get through and are
  // sorted out by the caller.
  if (n < 0 || n >= kServerCodeLimit) return kServerErrorBadCode;
  auto* result = static_cast<VykOzmServerErrorResult*>(userData);
  result->code = static_cast<int32_t>(n);
  result->found = 1;
  return 0;
}

}  // namespace

int32_t vykOzmServerErrorJsonParseInit(JsonParseInfo* info, VykOzmServerErrorResult* result) {
  if (result == nullptr) return kUtilErrorNullArgument;
  result->found = 0;
  result->code = -1;
  return vykOzmJsonParseInit(info, &errorJsonDef, onErrorEvent, result);
}

int32_t vykOzmServerErrorJsonParse(JsonParseInfo* info, const char* data, int length) {
  return vykOzmJsonParse(info, data, length);
}

int32_t vykOzmServerErrorJsonGetErrorCode(int32_t httpStatus, const char* body, size_t length) {
  if (body != nullptr && length != 0) {
    JsonParseInfo info;
    VykOzmServerErrorResult result;
    // The parse call takes an int; a longer body is read in pieces.
    int32_t ret = vykOzmServerErrorJsonParseInit(&info, &result);
    // The loop stops at the first nonzero result, so a scan stopped by the callback is not fed the
    // rest of the body.
    for (size_t done = 0; ret == 0 && done < length;) {
      size_t piece = length - done > 0x40000000 ? 0x40000000 : length - done;
      ret = vykOzmServerErrorJsonParse(&info, body + done, static_cast<int>(piece));
      done += piece;
    }
    // The init call set code to -1 and found to 0, so both checks hold only after the callback
    // stored a number.
    if (ret == 0 && result.found == 1 && result.code != -1) {
      // Code 1234 (0x4D2) gives 0x820004D2. A code of 0xC00000 or above lands on kServerUnknown,
      // which keeps body codes below the 0x82F00000 range used for statuses.
      if (result.code >= 0 && result.code <= kServerCodeBodyMax)
        return static_cast<int32_t>(kServerCodeBase | static_cast<uint32_t>(result.code));
      return kServerUnknown;
    }
  }
  // When the body gives no usable code, status 404 (0x194) gives 0x82F00194, and a status outside
  // 100..599 gives kServerUnknown.
  if (httpStatus >= 100 && httpStatus <= 599)
    return static_cast<int32_t>(kServerStatusBase | static_cast<uint32_t>(httpStatus));
  return kServerUnknown;
}
