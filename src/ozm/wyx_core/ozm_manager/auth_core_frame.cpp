// The shape every authentication-server request shares, from the busy
// check to the abort decision, and the readers several requests use.
#include <cstring>
#include <optional>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

namespace vyk::ozm::auth {

namespace {

// Two levels: the root object leads to one member level, where only the three error members are
// recognized.
constexpr JsonDefRow kRoot[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
constexpr JsonDefRow kErrorMembers[] = {{kJsonRowMember, "error_code", 0},
                                        {kJsonRowMember, "error", 0},
                                        {kJsonRowMember, "error_description", 0},
                                        {0, nullptr, 0}};
constexpr const JsonDefRow* kLevels[] = {kRoot, kErrorMembers};
constexpr JsonDef kErrorDef = {kLevels, 2};

int parsecbAuthError(JsonParseInfo*, int event, uint32_t level, uint32_t, const char* name, const JsonValueElm* value,
                     int, void* userData) {
  auto* e = static_cast<VykOzmAuthCoreServerError*>(userData);
  if (e == nullptr) return kManagerErrorInvalidArgument;
  // Only value events directly inside the root object are read; a null userData fails the parse.
  if (event != kJsonEventValue || level != 1 || name == nullptr || value == nullptr) return 0;
  readAuthError({&e->errorFlag, &e->serverErrorFlag, &e->errorCode, e->errorDescription}, name, value);
  return 0;
}

}  // namespace

int32_t runCore(RequestObject* r, const CoreCall& call) {
  takeRef(r);
  int32_t ret = 0;
  // A second call on an object that is busy is refused with invalid argument, and no request is
  // started.
  if (r->busy != 0) {
    ret = kManagerErrorInvalidArgument;
  } else {
    r->busy = 1;
    Reply reply{};
    {
      // The work buffers live in this inner scope, so they are released before finishHttp runs.
      WorkBuffer url(r, kCoreBufferSize);
      std::optional<WorkBuffer> body;
      if (call.withBody) body.emplace(r, kCoreBufferSize);
      WorkBuffer escape(r, kCoreBufferSize);
      // A missing buffer skips both build and send, but finishHttp and abortOr still run.
      if (url.get() == nullptr || escape.get() == nullptr || (body && body->get() == nullptr))
        ret = kAuthErrorNoWorkBuffer;
      SendArgs args{};
      CoreBuffers buffers{url.get(), body ? body->get() : nullptr, &escape};
      if (ret >= 0) ret = call.build(buffers, args);
      if (ret >= 0) {
        // The URL pointer is set after build, so build cannot replace it.
        args.url = url.get();
        ret = sendRequest(r, args, &reply);
        if (ret >= 0) {
          ret = call.read(reply);
          // The server error is copied out even when the read failed, but not when the send
          // failed.
          if (call.out != nullptr) *call.out = *call.response;
          if (ret >= 0 && call.deliver) call.deliver();
        }
      }
    }
    finishHttp(r, &reply);
  }
  ret = abortOr(r, ret);
  releaseRef(r);
  return ret;
}

int32_t readAuthErrorBody(RequestObject* r, const Reply& reply, VykOzmAuthCoreServerError* error) {
  error->httpStatus = reply.status;
  const bool failed = reply.status < 200 || reply.status > 207;
  if (failed) error->errorFlag = 1;
  JsonParseInfo parser;
  int32_t ret = vykOzmJsonParseInit(&parser, &kErrorDef, parsecbAuthError, error);
  int32_t readError = 0;
  if (ret >= 0) ret = readJson(r, reply, &parser, &readError);
  // A failed status decides the result whatever its body held.
  if (ret == kRequestErrorAborted || (ret < 0 && !failed)) return ret;
  if (error->errorFlag != 0)
    return vykOzmAuthTokenGetNativeError(error->httpStatus, error->serverErrorFlag, error->errorCode);
  return readError;
}

int32_t findHeader(const Reply& reply, const char* name, const char** value, uint32_t* length) {
  char* block = nullptr;
  size_t size = 0;
  int32_t ret = vykHttpGetAllResponseHeaders(reply.reqId, &block, &size);
  if (ret < 0) return ret;
  *value = nullptr;
  *length = 0;
  // value points into the header block fetched above, and a positive parser result becomes 0.
  ret = vykHttpParseResponseHeader(block, static_cast<uint32_t>(size), name, value, length);
  return ret < 0 ? ret : 0;
}

}  // namespace vyk::ozm::auth
