// The parameter store: numbered settings of a template, connection or
// request, each with its own checks.  A template is changed under the
// library lock, a connection under its lease, a request under its lock.
#include <cstring>

#include "http/http_internal.h"

namespace {

// What a store call resolved its id to, and how to let it go again.
struct Target {
  // Stays -1 until acquire has resolved the id; release reads it to choose between the library
  // lock and the kind's own lease or lock.
  int32_t listNo = -1;
  VykHttpObjectHeader* object = nullptr;
  VykHttpTemplate* record = nullptr;
  // Stays null for a template; store then rejects VYK_HTTP_PARAM_ICM_OPTION with
  // VYK_HTTP_ERROR_INVALID_VALUE.
  int32_t* icmOption = nullptr;  // requests only
};

// On success the target holds a reference, plus the library lock for a template or the kind hook's
// lease or lock for a connection or request. Every pair of calls must end in release. On failure
// it holds nothing: a failed hook has its reference dropped here, so callers return without
// calling release.
int32_t acquire(int32_t id, Target& t) {
  int32_t listNo = _vykHttpWhichId(id);
  if (listNo < 0) return listNo;
  t.listNo = listNo;
  if (listNo == VYK_HTTP_LIST_TEMPLATE) {
    int32_t ret = _vykHttpGetTemplate(&t.record, id);
    if (ret < 0) return ret;
    t.object = &t.record->header;
    // The reference is taken before the lock, and release undoes them in the reverse order.
    _vykHttpLock();
    return 0;
  }
  int32_t ret = listNo == VYK_HTTP_LIST_CONNECTION ? _vykHttpGetConn(&t.object, id)
                                                   : _vykHttpGetRequest(&t.object, id);
  if (ret < 0) return ret;
  const VykHttpKindHooks* hooks = _vykHttpKindHooks(listNo);
  // A kind with no acquire hook counts as not initialised, and the reference taken above is
  // dropped below.
  ret = hooks->acquireSettings != nullptr
            ? hooks->acquireSettings(t.object, &t.record, &t.icmOption)
            : VYK_HTTP_ERROR_BEFORE_INIT;
  if (ret < 0) {
    if (listNo == VYK_HTTP_LIST_CONNECTION)
      _vykHttpDecrementConnRefOnCtx(t.object);
    else
      _vykHttpDecrementReqRefOnCtx(t.object);
  }
  // The hook's non-negative result is passed up; callers only test it for < 0.
  return ret;
}

// Precondition: acquire returned a non-negative value for this same target, so the lock or lease
// taken there is held.
void release(Target& t) {
  if (t.listNo == VYK_HTTP_LIST_TEMPLATE) {
    _vykHttpUnlock();
    _vykHttpDecrementTemplateRefOnCtx(t.record);
    return;
  }
  _vykHttpKindHooks(t.listNo)->releaseSettings(t.object);
  if (t.listNo == VYK_HTTP_LIST_CONNECTION)
    _vykHttpDecrementConnRefOnCtx(t.object);
  else
    _vykHttpDecrementReqRefOnCtx(t.object);
}

// Lengths must match these values exactly; a longer buffer is rejected just like a shorter one.
constexpr uint32_t kWord = sizeof(int32_t);
constexpr uint32_t kPtr = VYK_HTTP_PARAM_PTR_LEN;

// memcpy lets the caller's value be unaligned; callers check for four bytes before reading.
int32_t word(const void* value) {
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// A value present with the given length.
bool present(const void* value, uint32_t length, uint32_t want) {
  // Both conditions are needed: a null value with the right length fails too.
  return value != nullptr && length == want;
}

// Parameters that carry the value itself: a zero value is a missing one.
bool carried(const void* value, uint32_t length) { return value != nullptr && length == kWord; }
// The pointer itself is the number, cut to its low 32 bits: (const void*)30000000 with length 4
// stores 30000000.
uint32_t carriedWord(const void* value) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
}

// Callback parameters pass the function in the value pointer and its user argument as the extra
// pointer itself, not as an address.
template <class Fn>
Fn fn(const void* value) {
  return reinterpret_cast<Fn>(const_cast<void*>(value));
}

// Writes into whichever record acquire handed out: the template itself, or the copy embedded in a
// connection or request. A change made through a connection therefore reaches neither its template
// nor other objects.
int32_t store(Target& t, int32_t param, const void* value, uint32_t length, const void* extra,
              uint32_t extraLength) {
  VykHttpTemplate* r = t.record;
  // A failed check returns before any field is written, so the record is left as it was.
  constexpr int32_t kBad = VYK_HTTP_ERROR_INVALID_VALUE;
  switch (param) {
    case VYK_HTTP_PARAM_AUTO_REDIRECT:
      if (!present(value, length, kWord)) return kBad;
      r->autoRedirect = word(value);
      return 0;
    case VYK_HTTP_PARAM_REDIRECT_CALLBACK:
      // Only the lengths are checked, so a null callback clears the one set before.
      if (length != kPtr || extraLength != kPtr) return kBad;
      r->redirectCallback = fn<VykHttpRedirectCallback>(value);
      r->redirectUserArg = const_cast<void*>(extra);
      return 0;
    case VYK_HTTP_PARAM_RESOLVE_RETRY:
      if (!carried(value, length)) return kBad;
      r->resolveRetry = static_cast<int32_t>(carriedWord(value));
      return 0;
    case VYK_HTTP_PARAM_RESOLVE_TIMEOUT:
      if (!carried(value, length)) return kBad;
      r->resolveTimeOut = carriedWord(value);
      return 0;
    case VYK_HTTP_PARAM_CONNECT_TIMEOUT:
      if (!carried(value, length)) return kBad;
      r->connectTimeOut = carriedWord(value);
      return 0;
    case VYK_HTTP_PARAM_SEND_TIMEOUT:
      if (!carried(value, length)) return kBad;
      r->sendTimeOut = carriedWord(value);
      return 0;
    case VYK_HTTP_PARAM_RECV_TIMEOUT:
      if (!carried(value, length)) return kBad;
      r->recvTimeOut = carriedWord(value);
      return 0;
    case VYK_HTTP_PARAM_NONBLOCK:
      if (!present(value, length, kWord)) return kBad;
      r->nonblock = word(value);
      return 0;
    case VYK_HTTP_PARAM_EPOLL_ID:
      if (!present(value, length, kWord)) return kBad;
      r->epollId = word(value);
      return 0;
    case VYK_HTTP_PARAM_EPOLL:
      // Unlike the callbacks, both the handle and the user argument are read from the addresses
      // given.
      if (!present(value, length, kPtr)) return kBad;
      std::memcpy(&r->epoll, value, sizeof r->epoll);
      // The user argument is optional: without a pointer-length extra, the earlier one stays.
      if (extra != nullptr && extraLength == kPtr)
        std::memcpy(&r->epollUserArg, extra, sizeof r->epollUserArg);
      return 0;
    case VYK_HTTP_PARAM_COOKIE_ENABLED:
      if (!present(value, length, kWord)) return kBad;
      r->cookieEnabled = word(value);
      return 0;
    case VYK_HTTP_PARAM_COOKIE_SEND_CALLBACK:
      if (length != kPtr || extraLength != kPtr) return kBad;
      r->cookieSendCallback = fn<VykHttpCookieSendCallback>(value);
      r->cookieSendUserArg = const_cast<void*>(extra);
      return 0;
    case VYK_HTTP_PARAM_COOKIE_RECV_CALLBACK:
      if (length != kPtr || extraLength != kPtr) return kBad;
      r->cookieRecvCallback = fn<VykHttpCookieRecvCallback>(value);
      r->cookieRecvUserArg = const_cast<void*>(extra);
      return 0;
    case VYK_HTTP_PARAM_HTTPS_FLAGS:
      if (!present(value, length, kWord)) return kBad;
      r->httpsFlags = static_cast<uint32_t>(word(value));
      return 0;
    case VYK_HTTP_PARAM_IF_MODE:
      // The interface mode is a single byte, so the length must be exactly 1.
      if (!present(value, length, 1)) return kBad;
      r->ifMode = *static_cast<const uint8_t*>(value);
      return 0;
    case VYK_HTTP_PARAM_ICM_OPTION:
      // Only a target whose hook handed out an option word can take this parameter.
      if (!present(value, length, kWord) || t.icmOption == nullptr) return kBad;
      *t.icmOption = word(value);
      return 0;
    case VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP:
      if (!present(value, length, kWord)) return kBad;
      r->acceptEncodingGzip = word(value);
      return 0;
    case VYK_HTTP_PARAM_PROXY_MODE:
      // The extra value (the proxy version) must be given but is not kept.
      if (!present(value, length, kWord) || !present(extra, extraLength, kWord)) return kBad;
      r->proxyMode = word(value);
      // Setting a mode by hand also clears the automatic proxy configuration flag.
      r->autoProxyConf = 0;
      return 0;
    case VYK_HTTP_PARAM_PROXY_HOST: {
      // The value is the host text and length its length; the extra value is the two-byte port.
      if (value == nullptr || !present(extra, extraLength, sizeof(uint16_t))) return kBad;
      int32_t ret = _vykHttpSetProxyHost(r, static_cast<const char*>(value), length);
      if (ret < 0) return ret;
      // The port is written only after the host has been accepted, so a failed host keeps the old
      // port too.
      std::memcpy(&r->proxyPort, extra, sizeof r->proxyPort);
      return 0;
    }
    case VYK_HTTP_PARAM_PRIORITY_OPTION:
    case VYK_HTTP_PARAM_POLICY_OPTION:
      if (!present(value, length, kWord)) return kBad;
      (param == VYK_HTTP_PARAM_PRIORITY_OPTION ? r->priorityOption : r->policyOption) =
          word(value);
      // On a request the new value is applied to its socket at once, through the kind hook.
      // Templates and connections only store it.
      if (t.listNo == VYK_HTTP_LIST_REQUEST) _vykHttpResetSockPriorityToReq(t.object);
      return 0;
    case VYK_HTTP_PARAM_CHUNKED_TRANSFER:
      // Exactly one word: a longer value would run over the next fields.
      if (!present(value, length, kWord)) return kBad;
      r->chunkedTransfer = word(value);
      return 0;
    case VYK_HTTP_PARAM_RECV_BLOCK_SIZE:
      if (!present(value, length, kWord)) return kBad;
      r->recvBlockSize = static_cast<uint32_t>(word(value));
      return 0;
    case VYK_HTTP_PARAM_RESPONSE_HEADER_MAX:
      if (!present(value, length, kWord)) return kBad;
      r->responseHeaderMaxSize = static_cast<uint32_t>(word(value));
      return 0;
    case VYK_HTTP_PARAM_SOCKET_CREATION:
      // No record exists before the platform version that brings it.
      if (length != kPtr || extraLength != kPtr || r->socketCreation == nullptr) return kBad;
      r->socketCreation->callback = fn<VykHttpSocketCreationCallback>(value);
      r->socketCreation->userArg = const_cast<void*>(extra);
      return 0;
    case VYK_HTTP_PARAM_HTTP09:
      if (!present(value, length, kWord)) return kBad;
      // Any value but 1 disables it: 2 stores 0.
      r->http09Enabled = word(value) == 1 ? 1 : 0;
      return 0;
    // Parameter numbers outside the enum also end here.
    default:
      return kBad;
  }
}

// Only the interface mode and six 32-bit flags can be read back. Timeouts, callbacks, the proxy
// and the rest give VYK_HTTP_ERROR_INVALID_VALUE.
int32_t load(const Target& t, int32_t param, void* value, uint32_t length) {
  const VykHttpTemplate* r = t.record;
  // Handled before the word parameters because its buffer is one byte, not four.
  if (param == VYK_HTTP_PARAM_IF_MODE) {
    if (!present(value, length, 1)) return VYK_HTTP_ERROR_INVALID_VALUE;
    *static_cast<uint8_t*>(value) = r->ifMode;
    return 0;
  }
  int32_t v;
  switch (param) {
    case VYK_HTTP_PARAM_AUTO_REDIRECT: v = r->autoRedirect; break;
    case VYK_HTTP_PARAM_NONBLOCK: v = r->nonblock; break;
    case VYK_HTTP_PARAM_EPOLL_ID: v = r->epollId; break;
    case VYK_HTTP_PARAM_COOKIE_ENABLED: v = r->cookieEnabled; break;
    case VYK_HTTP_PARAM_HTTPS_FLAGS: v = static_cast<int32_t>(r->httpsFlags); break;
    case VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP: v = r->acceptEncodingGzip; break;
    default: return VYK_HTTP_ERROR_INVALID_VALUE;
  }
  // The parameter is checked first, so an unknown one fails whatever buffer is given.
  if (!present(value, length, kWord)) return VYK_HTTP_ERROR_INVALID_VALUE;
  std::memcpy(value, &v, sizeof v);
  return 0;
}

}  // namespace

// release runs whether store succeeds or not, so a rejected value never leaves the lock or lease
// held.
int32_t _vykHttpSetParam(int32_t id, int32_t param, const void* value, uint32_t length,
                         const void* extra, uint32_t extraLength) {
  Target t;
  int32_t ret = acquire(id, t);
  if (ret < 0) return ret;
  ret = store(t, param, value, length, extra, extraLength);
  release(t);
  return ret;
}

// The extra arguments are accepted for symmetry with the setter and are ignored.
int32_t _vykHttpGetParam(int32_t id, int32_t param, void* value, uint32_t length, void* /*extra*/,
                         uint32_t /*extraLength*/) {
  Target t;
  int32_t ret = acquire(id, t);
  if (ret < 0) return ret;
  ret = load(t, param, value, length);
  release(t);
  return ret;
}

// Only the gzip default is global. Templates that already exist keep the value they copied when
// they were made.
int32_t _vykHttpSetGlobalParam(int32_t param, const void* value, uint32_t length) {
  if (param != VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP || !present(value, length, kWord))
    return VYK_HTTP_ERROR_INVALID_VALUE;
  _vykHttpSetGzipDefault(word(value));
  return 0;
}

int32_t _vykHttpGetGlobalParam(int32_t param, void* value, uint32_t length) {
  if (param != VYK_HTTP_PARAM_ACCEPT_ENCODING_GZIP || !present(value, length, kWord))
    return VYK_HTTP_ERROR_INVALID_VALUE;
  int32_t v = _vykHttpGzipDefault();
  std::memcpy(value, &v, sizeof v);
  return 0;
}

// Does nothing for a null request or when the request kind has no hook. store calls it while
// holding the request's lock.
void _vykHttpResetSockPriorityToReq(VykHttpObjectHeader* req) {
  const VykHttpKindHooks* hooks = _vykHttpKindHooks(VYK_HTTP_LIST_REQUEST);
  if (req != nullptr && hooks->resetSockPriority != nullptr) hooks->resetSockPriority(req);
}
