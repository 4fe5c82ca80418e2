// What the token-endpoint and authentication-server clients share: the
// request object, the host-name settings, work buffers that are wiped
// before they are freed, sending a request and reading a JSON reply in
// pieces.  Internal to the two clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"

#define AUTH_TOKEN_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmAuthToken", name, ##__VA_ARGS__)
#define AUTH_CORE_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmAuthCore", name, ##__VA_ARGS__)

// One request object of either client.  The mutex guards the count, the
// abort, cancel and destroy flags and the two HTTP ids; the busy flag and
// the time-outs belong to the operation's own thread.
struct VykOzmAuthRequestObject {
  int32_t refCount;
  int32_t destroyRequested;
  int32_t aborted;
  int32_t canceled;
  int32_t busy;
  // Resolve retries, resolve, connect, send and receive time-outs; 0 keeps
  // the template's (the token client sets none).
  uint32_t timeouts[5];
  int32_t httpCtxId;
  int32_t httpTemplateId;
  int32_t httpConnId;
  int32_t httpReqId;
  vyk::ozm::Mutex* mutex;
  VykOzmAllocator allocator;
};
struct VykOzmAuthTokenRequest : VykOzmAuthRequestObject {};
struct VykOzmAuthCoreRequest : VykOzmAuthRequestObject {};

namespace vyk::ozm::auth {

using RequestObject = VykOzmAuthRequestObject;

// Builds an object (its mutex named `mutexName`): 0, or 0x80550003 for a
// missing config, out or allocator function, 0x80550005 without memory,
// or the mutex's error.
int32_t createObject(const VykOzmAllocator* allocator, int32_t httpCtxId, int32_t httpTemplateId,
                     const char* mutexName, size_t objectSize, RequestObject** out);
void takeRef(RequestObject* r);
// Frees the object when destroy was asked and this was the last reference.
void releaseRef(RequestObject* r);
int32_t abortObject(RequestObject* r, bool cancel);
int32_t destroyObject(RequestObject* r);
// 0x80559b02 when aborted or canceled, else 0.
int32_t checkAbort(RequestObject* r);
int32_t abortOr(RequestObject* r, int32_t result);
bool isAborted(RequestObject* r);
int32_t setHttpIds(RequestObject* r, int32_t connId, int32_t reqId);
void clearHttpIds(RequestObject* r);

// A zero-filled block from the object's allocator, wiped before it goes
// back; null when there is no memory.
class WorkBuffer {
 public:
  WorkBuffer(RequestObject* owner, size_t size);
  ~WorkBuffer();
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  char* get() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  RequestObject* m_owner;
  char* m_data;
  size_t m_size;
};

// Wipes a buffer that held a secret, a token or a body.
void wipe(void* data, size_t size);

// Appends `key=value` (with "&" before it unless the text is empty or ends
// in "?") where
// the value is URI-escaped through `escape` when asked; false when the
// text would not fit in size - 1 characters.  An escape error is left in
// *escapeError.
bool appendMember(char* text, size_t size, const char* key, const char* value, bool escaped, WorkBuffer& escape,
                  int32_t* escapeError);
// The secret record's text (up to its first zero byte) into 17 bytes.
void secretText(const VykOzmClientSecret* secret, char out[17]);

// The value of an SSO cookie text "name=value;" (length characters) into
// the record; 0x80559b01 without "=" or ";", the record then untouched.
int32_t ssoCookieValue(const char* text, size_t length, VykOzmSsoToken* ssoToken);

// Host names.  The user-information host of the current environment (not
// the designated one): its full length or a code.
int32_t userInfoFqdn(char* buffer, size_t size);
// The value of a host setting, or null with one log line (the first time
// for each setting) naming it.
const char* hostSetting(const char* name);
// Fixed "Host" value of the designated environment; null when unset
// (logged once).
const char* designatedHostHeader();

// "https://", the host of a role (formatted into 128 bytes; a name that
// does not fit is a formatting failure) and the path, into a cleared URL
// buffer; 0x80550005 when it does not fit in size - 1 characters.
int32_t buildUrl(char* url, size_t size, int32_t (*fqdn)(char*, size_t), const char* path);

// One request on the wire: the HTTP request and connection the send made
// are left in the object for the reader and dropped by finishHttp.
struct SendArgs {
  int32_t method;  // VYK_HTTP_METHOD_GET or POST
  const char* url;
  const char* body;  // null: none
  size_t bodyLength;
  // Extra headers in the order they go out; a pair with a null side is
  // passed over.
  const char* headerNames[2];
  const char* headerValues[2];
  int headerCount;
  bool ticketCheck;  // root list issuer 1 only
};
struct Reply {
  int32_t reqId;
  int32_t connId;
  int32_t status;
  uint64_t contentLength;
  int32_t unknownLength;
};
int32_t sendRequest(RequestObject* r, const SendArgs& args, Reply* reply);
// Clears the ids in the object, then deletes the request and connection.
void finishHttp(RequestObject* r, Reply* reply);

// The body of a reply, read piece by piece within bounds: a server that
// streams without end or trickles must not hold a worker for ever.  The
// whole body has to arrive within the object's receive time-out (the HTTP
// client's default of 120 s when the object sets none), and in at most
// `maxBytes` bytes.
class ReplyBody {
 public:
  static constexpr uint64_t kUnbounded = UINT64_MAX;
  ReplyBody(RequestObject* r, const Reply& reply, uint64_t maxBytes);
  // The next piece of at most `size` bytes (fewer only where the body
  // ended): its length; 0 once the body ended (its known length read, or
  // the HTTP client gave 0 bytes or an error); 0x80559b02 when the object
  // was aborted; 0x80559b01 for a body past its size or its time.
  int32_t read(void* piece, size_t size);
  // A known length read to its end, or an unknown one ended by the client.
  bool complete() const { return m_reply.unknownLength != 0 || m_read == m_reply.contentLength; }
  // The HTTP client's read error that ended the body, else 0.
  int32_t readError() const { return m_readError; }

 private:
  // Starts the clock at the first call; true once the body's time is up.
  bool timeUp();

  RequestObject* m_r;
  const Reply& m_reply;
  uint64_t m_maxBytes;
  uint64_t m_read = 0;
  uint64_t m_startUs = 0;
  bool m_started = false;
  bool m_ended = false;
  int32_t m_readError = 0;
};

// Reads the body in pieces of at most 512 bytes into the started JSON
// parser, within the bounds of ReplyBody (64 KiB; no token or account
// reply comes near): a parser error ends it; a known length not read to
// its end gives 0x80559b01.  With an unknown length a read error is the
// result (*readError set) once 0 bytes or an error ended the reading.
int32_t readJson(RequestObject* r, const Reply& reply, JsonParseInfo* parser, int32_t* readError);

// Text helpers for the readers: a copy cut to `chars` characters into a
// zero-filled field of chars + 1 bytes.
void copyCut(char* field, size_t chars, const char* text);
// The text of a caller's record field (read within its `size` bytes) into
// a zero-filled `out` of chars + 1 bytes; false, with `out` empty, when the
// text is longer than `chars` or not terminated within the field: such a
// value is refused, never sent cut.
bool copyWhole(char* out, size_t chars, const char* field, size_t size);
// Decimal value texts as JSON or headers give them.
int64_t signedValue(const char* text);
// Clamped to 32 bits, so that a huge code cannot pass for a small one.
int32_t signedValue32(const char* text);
uint64_t unsignedValue(const char* text);
// A text of decimal digits only whose value fits 64 bits into *out;
// false for anything else (a sign, an exponent, a point, a space, none).
bool plainUnsigned(const char* text, uint64_t* out);

// The server-error reader of the authentication server: "error_code",
// "error" and "error_description" at the root.
struct ErrorRecord {
  int32_t* errorFlag;
  int32_t* serverErrorFlag;
  int32_t* errorCode;
  char* description;  // 257 bytes
};
void readAuthError(const ErrorRecord& record, const char* name, const JsonValueElm* value);

// The account records of one user-information document, cleared before a
// parse, and the reader of the reply.
struct UserInfoRecord {
  uint32_t found;
  VykOzmAuthCoreServerError error;
  VykOzmFixedAccountInfo fixed;
  VykOzmVariableAccountInfo variable;
  VykOzmParentalControlInfo parental;
};
int32_t vykOzmAuthCoreUserInfoParse(RequestObject* request, const Reply& reply, UserInfoRecord* record);

// The frame of every authentication-server request: the busy check, the
// work buffers (URL, body when `withBody`, escape; 2048 bytes each), the
// build of the request, its send, the reader, the server-error record to
// the caller's output, the other outputs (deliver) on success, the HTTP
// request and connection dropped and the abort decided.
struct CoreBuffers {
  char* url;
  char* body;  // null without a body
  WorkBuffer* escape;
};
struct CoreCall {
  bool withBody;
  std::function<int32_t(CoreBuffers&, SendArgs&)> build;
  std::function<int32_t(const Reply&)> read;
  const VykOzmAuthCoreServerError* response;
  VykOzmAuthCoreServerError* out;
  std::function<void()> deliver;
};
constexpr size_t kCoreBufferSize = 2048;
int32_t runCore(RequestObject* r, const CoreCall& call);

// The server-error reader alone over a whole reply: a status outside 200
// to 207 or an error the body names gives the converted error, else 0 (or
// the read error).
int32_t readAuthErrorBody(RequestObject* r, const Reply& reply, VykOzmAuthCoreServerError* error);
// The whole response header block and one header's value in it (the HTTP
// client's search: its error when the header is not there).
int32_t findHeader(const Reply& reply, const char* name, const char** value, uint32_t* length);

}  // namespace vyk::ozm::auth
