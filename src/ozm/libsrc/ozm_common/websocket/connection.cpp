// The connection behind a handle: open and destruction, references, abort,
// the extra request headers and the plain functions of the client.
#include <cstring>

#include "ozm/libsrc/ozm_common/websocket/websocket_internal.h"

using namespace vyk::ozm;
using namespace VykOzmWebSocket;

namespace {

// Per-string bound used when a whole list is set.
constexpr uint32_t kSetHeaderMax = 2048;

void freeBlock(VykOzmWebSocketConnection* c, void* block) {
  if (block != nullptr) c->allocator.free(block, c->allocator.arg);
}

// Allocated through the given allocator; a mutex whose Init fails is deleted and null is returned,
// with rc holding the failure.
Mutex* makeMutex(const VykOzmAllocator& allocator, const char* name, int32_t* rc) {
  Mutex* m = new (allocator) Mutex;
  if (m == nullptr) {
    *rc = kWsErrorNoMemory;
    return nullptr;
  }
  *rc = m->Init(name, 0);
  if (*rc < 0) {
    delete m;
    return nullptr;
  }
  return m;
}

// Truncates to room - 1 bytes and always terminates; a null text leaves the field as the caller
// zeroed it.
void copyText(char* out, size_t room, const char* text) {
  if (text != nullptr) std::strncpy(out, text, room - 1);
  out[room - 1] = '\0';
}

// Everything a connection owns, in reverse order of making.
void destroyParts(VykOzmWebSocketConnection* c) {
  for (int32_t i = 0; i < c->reqHeaderCount; ++i) {
    freeBlock(c, c->reqHeaderNames[i]);
    freeBlock(c, c->reqHeaderValues[i]);
  }
  c->reqHeaderCount = 0;
  freeBlock(c, c->recvBuf);
  c->recvBuf = nullptr;
  // The stream is terminated before it is deleted, and the epolls are destroyed before the network
  // is terminated.
  if (c->stream != nullptr) c->stream->Term();
  delete c->stream;
  delete c->http;
  if (c->net != nullptr) {
    if (c->recvEpollId > 0) c->net->EpollDestroy(c->recvEpollId);
    if (c->sendEpollId > 0) c->net->EpollDestroy(c->sendEpollId);
    c->net->Term();
  }
  delete c->net;
  delete c->impl;
  delete c->stateContext;
  delete c->epollMutex;
  delete c->sendMutex;
  delete c->mutex;
}

// Stored header texts may not end a line or split a name.
bool headerTextSafe(const char* text, size_t length, bool name) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n' || (name && text[i] == ':')) return false;
  return true;
}

char* copyBlock(VykOzmWebSocketConnection* c, const char* text, size_t length) {
  auto* block = static_cast<char*>(c->allocator.malloc(length + 1, c->allocator.arg));
  if (block != nullptr) {
    std::memcpy(block, text, length);
    block[length] = '\0';
  }
  return block;
}

// Holds a reference across work, so a close in another thread cannot free the connection before
// work returns.
int32_t withConnection(void* handle, int32_t (*work)(VykOzmWebSocketConnection*, void*), void* arg) {
  VykOzmWebSocketConnection* c;
  int32_t rc = _vykOzmWebSocketGetConnection(handle, &c);
  if (rc < 0) return rc;
  rc = work(c, arg);
  _vykOzmWebSocketDecrementConnectionRef(c);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Internal operations.

int32_t _vykOzmWebSocketCreateConnection(const VykOzmWebSocketOpenParam* param, void** handle) {
  // With valid pointers, the handle is cleared first so any later failure leaves it null.
  if (param != nullptr && handle != nullptr) *handle = nullptr;
  if (param == nullptr || handle == nullptr || param->allocator.malloc == nullptr ||
      param->allocator.free == nullptr || param->host == nullptr || param->path == nullptr)
    return kWsErrorInvalidArgument;
  auto* c = static_cast<VykOzmWebSocketConnection*>(
      param->allocator.malloc(sizeof(VykOzmWebSocketConnection), param->allocator.arg));
  if (c == nullptr) return kWsErrorNoMemory;
  // Zeroed so that destroyParts, after a failure midway, finds null for each part not made.
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->param = *param;
  // Strings are copied into fixed fields, so the caller's texts need not outlive the call.
  copyText(c->hostName, sizeof c->hostName, param->host);
  copyText(c->path, sizeof c->path, param->path);
  copyText(c->origin, sizeof c->origin, param->origin);
  copyText(c->protocol, sizeof c->protocol, param->protocol);
  c->allocator = param->allocator;
  const VykOzmAllocator& a = c->allocator;
  int32_t rc = 0;
  // Each part is made only while rc is 0; the first failure skips the rest, and everything made is
  // torn down below.
  c->mutex = makeMutex(a, "VykOzmWebSocketConnection", &rc);
  if (rc == 0) c->sendMutex = makeMutex(a, "VykOzmWsSend", &rc);
  if (rc == 0) c->epollMutex = makeMutex(a, "VykOzmWsEpoll", &rc);
  if (rc == 0) {
    c->stateContext = new (a) StateContext(&c->allocator);
    rc = c->stateContext == nullptr ? kWsErrorNoMemory : c->stateContext->Init(c);
  }
  if (rc == 0) {
    c->impl = CreateNetImpl(a);
    c->net = c->impl != nullptr ? new (a) Net(c->impl) : nullptr;
    rc = c->net == nullptr ? kWsErrorNoMemory : c->net->Init(param->netPoolId, param->sslCtxId);
  }
  if (rc == 0) {
    c->http = new (a) UtilHttp;
    if (c->http == nullptr) rc = kWsErrorNoMemory;
  }
  if (rc == 0) {
    c->stream = new (a) UtilStream(&c->allocator, param->recvBufferSize);
    rc = c->stream == nullptr ? kWsErrorNoMemory : c->stream->Init();
  }
  if (rc == 0) {
    c->recvBuf = static_cast<uint8_t*>(a.malloc(kVykOzmWebSocketRecvBufSize, a.arg));
    if (c->recvBuf == nullptr) rc = kWsErrorNoMemory;
    c->recvBufSize = kVykOzmWebSocketRecvBufSize;
  }
  if (rc < 0) {
    destroyParts(c);
    a.free(c, a.arg);
    return rc;
  }
  *handle = c;
  return 0;
}

int32_t _vykOzmWebSocketGetConnection(void* handle, VykOzmWebSocketConnection** connection) {
  if (handle == nullptr || connection == nullptr) return kWsErrorInvalidArgument;
  auto* c = static_cast<VykOzmWebSocketConnection*>(handle);
  ScopedLock lock(*c->mutex);
  // No reference is counted at creation, so the count is that of calls in progress.
  ++c->refCount;
  *connection = c;
  return 0;
}

// Destruction needs both a zero count and a close; it runs outside the lock because destroyParts
// deletes that very mutex.
int32_t _vykOzmWebSocketDecrementConnectionRef(VykOzmWebSocketConnection* c) {
  if (c == nullptr) return kWsErrorInvalidArgument;
  bool destroy;
  {
    ScopedLock lock(*c->mutex);
    if (c->refCount > 0) --c->refCount;
    destroy = c->refCount == 0 && c->closed;
  }
  if (destroy) {
    // The allocator is copied out first because it lives inside the block being freed.
    const VykOzmAllocator a = c->allocator;
    destroyParts(c);
    a.free(c, a.arg);
  }
  return 0;
}

// Under the mutex, marks the connection and asks the network layer and each created epoll to
// abort; cancel also sets canceled.
static int32_t abortConnection(void* handle, int32_t cancel) {
  VykOzmWebSocketConnection* c;
  const int32_t rc = _vykOzmWebSocketGetConnection(handle, &c);
  if (rc < 0) return rc;
  {
    ScopedLock lock(*c->mutex);
    c->aborted = 1;
    if (cancel) c->canceled = 1;
    c->net->Abort();
    if (c->recvEpollId > 0) c->net->EpollAbort(c->recvEpollId);
    if (c->sendEpollId > 0) c->net->EpollAbort(c->sendEpollId);
  }
  _vykOzmWebSocketDecrementConnectionRef(c);
  return 0;
}

int32_t _vykOzmWebSocketDestroyConnection(VykOzmWebSocketConnection* connection) {
  VykOzmWebSocketConnection* c;
  const int32_t rc = _vykOzmWebSocketGetConnection(connection, &c);
  if (rc < 0) return rc;
  // abortConnection takes its own reference, so the connection stays alive through it.
  abortConnection(c, 0);
  {
    ScopedLock lock(*c->mutex);
    c->closed = 1;
  }
  // If no other call holds a reference, this frees the connection; otherwise the last holder's
  // release does.
  _vykOzmWebSocketDecrementConnectionRef(c);
  return 0;
}

static void freeReqHeaders(VykOzmWebSocketConnection* c) {
  for (int32_t i = 0; i < c->reqHeaderCount; ++i) {
    freeBlock(c, c->reqHeaderNames[i]);
    freeBlock(c, c->reqHeaderValues[i]);
    // Slots are nulled so a later free or shift never sees a stale pointer.
    c->reqHeaderNames[i] = c->reqHeaderValues[i] = nullptr;
  }
  c->reqHeaderCount = 0;
}

static int32_t addReqHeader(VykOzmWebSocketConnection* c, const char* name, uint32_t nameMax,
                            const char* value, uint32_t valueMax) {
  // Lengths are measured up to the given maximums; an empty name or value is refused, and both
  // copies are made or neither.
  if (c->reqHeaderCount >= kVykOzmWebSocketHeaderMax) return kWsErrorHeaderListFull;
  const size_t n = strnlen(name, nameMax);
  const size_t v = strnlen(value, valueMax);
  if (n == 0 || v == 0) return kWsErrorInvalidArgument;
  if (!headerTextSafe(name, n, true) || !headerTextSafe(value, v, false)) return kWsErrorInvalidArgument;
  char* nameCopy = copyBlock(c, name, n);
  char* valueCopy = nameCopy != nullptr ? copyBlock(c, value, v) : nullptr;
  if (valueCopy == nullptr) {
    freeBlock(c, nameCopy);
    return kWsErrorNoMemory;
  }
  c->reqHeaderNames[c->reqHeaderCount] = nameCopy;
  c->reqHeaderValues[c->reqHeaderCount] = valueCopy;
  ++c->reqHeaderCount;
  return 0;
}

// ---------------------------------------------------------------------------
// The plain functions.

int32_t vykOzmWebSocketOpenConnection(const VykOzmWebSocketOpenParam* param, void** handle) {
  return _vykOzmWebSocketCreateConnection(param, handle);
}

// The actual free may come later, when the last call holding a reference returns.
int32_t vykOzmWebSocketCloseConnection(void* handle) {
  if (handle == nullptr) return kWsErrorInvalidArgument;
  return _vykOzmWebSocketDestroyConnection(static_cast<VykOzmWebSocketConnection*>(handle));
}

int32_t vykOzmWebSocketSetHttpRequestHeader(void* handle, int32_t count, char** names, char** values) {
  // The list is checked against its maximum before the handle is looked up; a count of zero or
  // less just clears the list.
  if (count > 0 && (names == nullptr || values == nullptr)) return kWsErrorInvalidArgument;
  if (count > kVykOzmWebSocketHeaderMax) return kWsErrorHeaderListFull;
  struct Args {
    int32_t count;
    char** names;
    char** values;
  } args{count, names, values};
  return withConnection(handle, [](VykOzmWebSocketConnection* c, void* p) {
    auto* a = static_cast<Args*>(p);
    // The old list is dropped first, and any bad pair clears the whole list, so neither the old
    // nor a partial new list remains.
    freeReqHeaders(c);
    for (int32_t i = 0; i < a->count; ++i) {
      // A null name or value counts as an invalid pair.
      int32_t rc = a->names[i] == nullptr || a->values[i] == nullptr
                       ? kWsErrorInvalidArgument
                       : addReqHeader(c, a->names[i], kSetHeaderMax, a->values[i], kSetHeaderMax);
      if (rc < 0) {
        freeReqHeaders(c);
        return rc;
      }
    }
    return 0;
  }, &args);
}

int32_t vykOzmWebSocketClearHttpRequestHeader(void* handle) {
  return withConnection(handle, [](VykOzmWebSocketConnection* c, void*) {
    freeReqHeaders(c);
    return 0;
  }, nullptr);
}

int32_t vykOzmWebSocketAddHttpRequestHeader(void* handle, const char* name, uint32_t nameLength,
                                            const char* value, uint32_t valueLength) {
  // nameLength and valueLength are upper bounds for the measured lengths, not exact lengths.
  if (name == nullptr || value == nullptr || nameLength == 0 || valueLength == 0)
    return kWsErrorInvalidArgument;
  struct Args {
    const char* name;
    uint32_t nameLength;
    const char* value;
    uint32_t valueLength;
  } args{name, nameLength, value, valueLength};
  return withConnection(handle, [](VykOzmWebSocketConnection* c, void* p) {
    auto* a = static_cast<Args*>(p);
    return addReqHeader(c, a->name, a->nameLength, a->value, a->valueLength);
  }, &args);
}

int32_t vykOzmWebSocketRemoveHttpRequestHeader(void* handle, const char* name, uint32_t length) {
  if (name == nullptr || length == 0) return kWsErrorInvalidArgument;
  struct Args {
    const char* name;
    uint32_t length;
  } args{name, length};
  return withConnection(handle, [](VykOzmWebSocketConnection* c, void* p) {
    auto* a = static_cast<Args*>(p);
    for (int32_t i = 0; i < c->reqHeaderCount; ++i) {
      // At most `length` bytes are compared, so a stored name beginning with those bytes matches;
      // only the first match is removed, and later entries shift down in order.
      if (std::strncmp(c->reqHeaderNames[i], a->name, a->length) != 0) continue;
      freeBlock(c, c->reqHeaderNames[i]);
      freeBlock(c, c->reqHeaderValues[i]);
      for (int32_t k = i; k + 1 < c->reqHeaderCount; ++k) {
        c->reqHeaderNames[k] = c->reqHeaderNames[k + 1];
        c->reqHeaderValues[k] = c->reqHeaderValues[k + 1];
      }
      --c->reqHeaderCount;
      c->reqHeaderNames[c->reqHeaderCount] = c->reqHeaderValues[c->reqHeaderCount] = nullptr;
      return 0;
    }
    return kWsErrorHeaderNotFound;
  }, &args);
}

int32_t vykOzmWebSocketSetTimeout(void* handle, uint32_t resolverRetry, uint32_t, uint32_t,
                                  uint32_t sendTimeout) {
  // The two middle timeouts are not used.
  uint32_t args[2] = {resolverRetry, sendTimeout};
  return withConnection(handle, [](VykOzmWebSocketConnection* c, void* p) {
    auto* a = static_cast<uint32_t*>(p);
    c->resolverRetry = a[0];
    c->sendTimeout = a[1];
    return 0;
  }, args);
}

// Abort without cancel: the flag stays until the connection is freed, and Connect then refuses
// with kWsErrorAborted.
int32_t vykOzmWebSocketAbort(void* handle) { return abortConnection(handle, 0); }

int32_t vykOzmWebSocketGetHttpResponseHeader(void* handle, const char* name, const char** value,
                                             uint32_t* length) {
  VykOzmWebSocketConnection* c;
  int32_t rc = _vykOzmWebSocketGetConnection(handle, &c);
  if (rc < 0) return rc;
  // Invalid arguments are found only after the reference is taken, so it is always released below.
  if (name == nullptr || value == nullptr || length == nullptr) rc = kWsErrorInvalidArgument;
  else if (c->stateContext == nullptr) rc = kWsErrorNotReady;
  else rc = c->stateContext->GetHttpResponseHeader(handle, name, value, length);
  _vykOzmWebSocketDecrementConnectionRef(c);
  return rc;
}

int32_t vykOzmWebSocketConnect(void* handle) {
  return withConnection(handle, [](VykOzmWebSocketConnection* c, void*) {
    if (c->stateContext == nullptr) return kWsErrorNotReady;
    {
      // An aborted connection stays aborted: the caller makes a new one.
      ScopedLock lock(*c->mutex);
      if (c->aborted) return kWsErrorAborted;
    }
    // The connect time is started before the state context connects.
    StartConnectTime(c);
    return c->stateContext->Connect();
  }, nullptr);
}

// Builds a command on the connection's allocator for one call: it sets the payload, runs the state
// method and deletes the command, so the payload needs to live only for the call.
template <class Command, class Payload>
static int32_t sendCommand(void* handle, Payload payload, uint32_t length,
                           int32_t (StateContext::*run)(Command*)) {
  VykOzmWebSocketConnection* c;
  int32_t rc = _vykOzmWebSocketGetConnection(handle, &c);
  if (rc < 0) return rc;
  // No command is made without a state context; deleting a null command does nothing.
  Command* command = c->stateContext == nullptr ? nullptr : new (c->allocator) Command(c);
  if (c->stateContext == nullptr) rc = kWsErrorNotReady;
  else if (command == nullptr) rc = kWsErrorNoMemory;
  else rc = command->SetParam(payload, length);
  // The state method runs only if SetParam succeeded.
  if (rc >= 0) rc = (c->stateContext->*run)(command);
  delete command;
  _vykOzmWebSocketDecrementConnectionRef(c);
  return rc;
}

int32_t vykOzmWebSocketSendDataMessage(void* handle, const uint8_t* data, uint32_t length) {
  if (data == nullptr && length > 0) return kWsErrorInvalidArgument;
  return sendCommand<AcceptorCommandDataMsg>(handle, data, length, &StateContext::SendDataMessage);
}

// maximum bounds the text length that SetParam counts.
int32_t vykOzmWebSocketSendTextMessage(void* handle, const char* text, uint32_t maximum) {
  if (text == nullptr) return kWsErrorInvalidArgument;
  return sendCommand<AcceptorCommandTextMsg>(handle, text, maximum, &StateContext::SendTextMessage);
}

// The close command carries an empty payload.
int32_t vykOzmWebSocketShutdown(void* handle) {
  return sendCommand<AcceptorCommandClose>(handle, static_cast<const uint8_t*>(nullptr), 0,
                                           &StateContext::Shutdown);
}

int32_t vykOzmWebSocketRecvMessage(void* handle, uint32_t capacity, uint8_t* buffer,
                                   VykOzmWebSocketMessageType* type, uint32_t* length) {
  if (buffer == nullptr || type == nullptr || length == nullptr) return kWsErrorInvalidArgument;
  VykOzmWebSocketConnection* c;
  int32_t rc = _vykOzmWebSocketGetConnection(handle, &c);
  if (rc < 0) return rc;
  *length = 0;
  // The caller's buffer and result pointers are published on the connection for the receive and
  // cleared afterwards; userBufSize is left as set.
  c->messageReady = 0;
  c->userBuf = buffer;
  c->userBufSize = capacity;
  c->userType = type;
  c->userLen = length;
  rc = c->stateContext == nullptr ? kWsErrorNotReady
                                  : c->stateContext->RecvMessage(capacity, buffer, type, length);
  c->userBuf = nullptr;
  c->userType = nullptr;
  c->userLen = nullptr;
  _vykOzmWebSocketDecrementConnectionRef(c);
  return rc;
}

int32_t vykOzmWebSocketParseCloseMessage(const uint8_t* payload, uint32_t length, int32_t* code,
                                         const uint8_t** reason, uint32_t* reasonLength) {
  if (payload == nullptr || length == 0 || code == nullptr || reason == nullptr || reasonLength == nullptr)
    return kWsErrorInvalidArgument;
  *code = 0;
  *reason = nullptr;
  *reasonLength = 0;
  // The code is big-endian from the first two bytes, so 03 E8 gives 1000; a one-byte payload
  // leaves code 0 and no reason.
  if (length >= 2) *code = payload[0] << 8 | payload[1];
  // reason points into payload, so it is valid only while payload is.
  if (length > 2) {
    *reason = payload + 2;
    *reasonLength = length - 2;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Abort and cancel by handle.

int32_t _VykOzmWebSocketConnectionAbort(void* handle) { return abortConnection(handle, 0); }
// Cancel sets both aborted and canceled, so the checks below treat it as an abort.
int32_t _VykOzmWebSocketConnectionCancel(void* handle) { return abortConnection(handle, 1); }

// Reads the flag under the mutex without taking a reference.
int32_t _VykOzmWebSocketConnectionIsAborted(void* handle, int32_t* aborted) {
  if (handle == nullptr || aborted == nullptr) return kWsErrorInvalidArgument;
  auto* c = static_cast<VykOzmWebSocketConnection*>(handle);
  ScopedLock lock(*c->mutex);
  *aborted = c->aborted;
  return 0;
}

int32_t _VykOzmWebSocketConnectionIsCanceled(void* handle, int32_t* canceled) {
  if (handle == nullptr || canceled == nullptr) return kWsErrorInvalidArgument;
  auto* c = static_cast<VykOzmWebSocketConnection*>(handle);
  ScopedLock lock(*c->mutex);
  *canceled = c->canceled;
  return 0;
}

int32_t _VykOzmWebSocketConnectionCheckAbortAndCanceled(void* handle) {
  if (handle == nullptr) return kWsErrorInvalidArgument;
  auto* c = static_cast<VykOzmWebSocketConnection*>(handle);
  ScopedLock lock(*c->mutex);
  // Either flag gives kRequestErrorAborted.
  return c->canceled || c->aborted ? kRequestErrorAborted : 0;
}

// Replaces `code` with the abort result when the connection was aborted or canceled; a null handle
// gives kWsErrorInvalidArgument from the check, so `code` is returned.
int32_t _VykOzmWebSocketConnectionReturnAbortOrCancel(int32_t code, void* handle) {
  return _VykOzmWebSocketConnectionCheckAbortAndCanceled(handle) == kRequestErrorAborted
             ? kRequestErrorAborted
             : code;
}
