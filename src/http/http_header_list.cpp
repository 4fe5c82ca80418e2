// Extra request header lists: entries and their texts live in the context
// heap of the list's owner.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "http/http_engine.h"

namespace {

// Caps used both when copying header texts and when comparing names; a longer name or value is cut
// rather than rejected, so a 5000-character name is stored as its first 4095 characters.
constexpr size_t kNameMax = 4095;
constexpr size_t kValueMax = 65535;

}  // namespace

// Copies at most `max` characters and always ends the copy with a zero, e.g. a 5000-character name
// with max 4095 takes 4096 bytes of the context heap. `text` must not be null because strnlen
// reads it. The caller frees the copy on the same context.
char* _vykHttpStrdupOnCtx(int32_t ctxId, const char* text, size_t max) {
  size_t n = strnlen(text, max);
  char* copy = static_cast<char*>(_vykHttpCtxMalloc(ctxId, n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// The entry is zeroed first, so `next` starts null. The value is copied only when the name copy
// succeeded. On either failure the partly built entry goes to the list free routine, which frees
// its name, value and the entry itself, and `*entry` is left unchanged.
int32_t _vykHttpCreateExtraHeaderOnCtx(int32_t ctxId, VykHttpHeaderEntry** entry,
                                       const char* name, const char* value) {
  if (entry == nullptr || name == nullptr || value == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  auto* e = static_cast<VykHttpHeaderEntry*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpHeaderEntry)));
  if (e == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  *e = VykHttpHeaderEntry{};
  e->ctxId = ctxId;
  e->name = _vykHttpStrdupOnCtx(ctxId, name, kNameMax);
  e->value = e->name != nullptr ? _vykHttpStrdupOnCtx(ctxId, value, kValueMax) : nullptr;
  if (e->value == nullptr) {
    _vykHttpFreeHeaderListOnCtx(ctxId, e);
    return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  *entry = e;
  return 0;
}

// Copies into `ctxId` whatever context the source list lives in, keeping list order by appending
// through `tail`. An empty source gives a null list and 0. On any failure the copies made so far
// are freed and `*out` is set to null.
int32_t _vykHttpCopyHeaderListOnCtx(int32_t ctxId, VykHttpHeaderEntry** out,
                                    const VykHttpHeaderEntry* list) {
  if (out == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  VykHttpHeaderEntry* head = nullptr;
  VykHttpHeaderEntry** tail = &head;
  for (const VykHttpHeaderEntry* e = list; e != nullptr; e = e->next) {
    VykHttpHeaderEntry* copy = nullptr;
    int32_t ret = _vykHttpCreateExtraHeaderOnCtx(ctxId, &copy, e->name, e->value);
    if (ret < 0) {
      _vykHttpFreeHeaderListOnCtx(ctxId, head);
      *out = nullptr;
      return ret;
    }
    *tail = copy;
    tail = &copy->next;
  }
  *out = head;
  return 0;
}

// `next` is read before the entry is freed. Every text and entry must have come from `ctxId`'s
// heap.
void _vykHttpFreeHeaderListOnCtx(int32_t ctxId, VykHttpHeaderEntry* list) {
  while (list != nullptr) {
    VykHttpHeaderEntry* next = list->next;
    _vykHttpCtxFree(ctxId, list->name);
    _vykHttpCtxFree(ctxId, list->value);
    _vykHttpCtxFree(ctxId, list);
    list = next;
  }
}

// Names match case-insensitively and the first match in list order wins. Because adding prepends,
// that is the most recently added entry. The returned value still belongs to the list.
const char* _vykHttpSearchExtraHeader(const VykHttpHeaderEntry* list, const char* name) {
  if (name == nullptr) return nullptr;
  for (; list != nullptr; list = list->next)
    if (list->name != nullptr && strncasecmp(list->name, name, kNameMax) == 0) return list->value;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Header lists of templates, connections and requests by id, and the
// request header text.

namespace {

// The list of an id, held: a template under a reference, a connection
// under a reference (and its lease when `lease`), a request under its
// lock.
struct HeldList {
  // holdList sets exactly one of these three pointers, according to the id's kind. releaseList
  // undoes whichever is set.
  VykHttpTemplate* tmpl = nullptr;
  VykHttpObjectHeader* conn = nullptr;
  VykHttpObjectHeader* req = nullptr;
  bool leased = false;
  // Points at the header list field inside the held object, so changes through it edit that
  // object's list in place.
  VykHttpHeaderEntry** head = nullptr;
};

// On failure nothing stays held, and callers return without calling releaseList. After a failed
// lease `h.conn` is still set but its reference is already dropped, so releaseList must not run. A
// request's mutex stays locked from here until releaseList.
int32_t holdList(int32_t id, HeldList& h, bool lease) {
  int32_t ret;
  switch (_vykHttpIdKind(id)) {
    case VYK_HTTP_KIND_TEMPLATE:
      ret = _vykHttpGetTemplate(&h.tmpl, id);
      if (ret < 0) return ret;
      h.head = &h.tmpl->headers;
      return 0;
    case VYK_HTTP_KIND_CONNECTION: {
      ret = _vykHttpGetConn(&h.conn, id);
      if (ret < 0) return ret;
      auto* c = reinterpret_cast<VykHttpConnection*>(h.conn);
      if (lease) {
        uint32_t wait = c->settings.connectTimeOut;
        // `wait` starts at the connection's connect timeout and is passed by pointer for the lease
        // call to use.
        ret = _vykHttpLeaseConnection(c, nullptr, 0, &wait);
        if (ret < 0) {
          _vykHttpDecrementConnRefOnCtx(h.conn);
          return ret;
        }
        h.leased = true;
      }
      h.head = &c->settings.headers;
      return 0;
    }
    case VYK_HTTP_KIND_REQUEST: {
      ret = _vykHttpGetRequest(&h.req, id);
      if (ret < 0) return ret;
      auto* r = reinterpret_cast<VykHttpRequest*>(h.req);
      vykPthreadMutexLock(&r->mutex);
      h.head = &r->settings.headers;
      return 0;
    }
    default:
      return VYK_HTTP_ERROR_INVALID_ID;
  }
}

// Undoes holdList in reverse order: the lease is released before the connection reference is
// dropped, and the request mutex is unlocked before its reference goes.
void releaseList(HeldList& h) {
  if (h.tmpl != nullptr) _vykHttpDecrementTemplateRefOnCtx(h.tmpl);
  if (h.conn != nullptr) {
    if (h.leased) _vykHttpReleaseConnection(reinterpret_cast<VykHttpConnection*>(h.conn));
    _vykHttpDecrementConnRefOnCtx(h.conn);
  }
  if (h.req != nullptr) {
    vykPthreadMutexUnlock(&reinterpret_cast<VykHttpRequest*>(h.req)->mutex);
    _vykHttpDecrementReqRefOnCtx(h.req);
  }
}

// Measures (out null) or writes text; keeps the length either way.
struct Out {
  // A piece is copied only when it fits with room left for a final zero (len + n < size). `len`
  // always grows, so it ends as the full text length even when pieces were skipped. With size 10
  // and len 8, a 2-byte piece is skipped because 10 < 10 fails, and len becomes 10.
  char* buf;
  size_t size;
  size_t len = 0;
  void put(const char* s, size_t n) {
    if (buf != nullptr && len + n < size) std::memcpy(buf + len, s, n);
    len += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
};

// Method values from 0 through VYK_HTTP_METHOD_CONNECT index the table. Any other value uses the
// custom method text, or an empty string when there is none.
const char* methodText(const VykHttpRequest* r) {
  static const char* const kNames[] = {"GET", "POST", "HEAD",    "OPTIONS",
                                       "PUT", "DELETE", "TRACE", "CONNECT"};
  if (r->method >= 0 && r->method <= VYK_HTTP_METHOD_CONNECT) return kNames[r->method];
  return r->customMethod != nullptr ? r->customMethod : "";
}

// A null, empty or single-space path counts as empty and is sent as "/".
bool emptyPath(const char* p) { return p == nullptr || *p == '\0' || std::strcmp(p, " ") == 0; }

}  // namespace

// Removes only the first case-insensitive match. Its `next` is cleared before freeing, so the free
// routine releases that single entry and not the rest of the list. Returns NOT_FOUND when nothing
// matches.
int32_t _vykHttpDeleteHttpHeaderOnCtx(int32_t ctxId, VykHttpHeaderEntry** head, const char* name) {
  if (head == nullptr || name == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  for (VykHttpHeaderEntry** p = head; *p != nullptr; p = &(*p)->next) {
    if (strncasecmp((*p)->name, name, kNameMax) == 0) {
      VykHttpHeaderEntry* e = *p;
      *p = e->next;
      e->next = nullptr;
      _vykHttpFreeHeaderListOnCtx(ctxId, e);
      return 0;
    }
  }
  return VYK_HTTP_ERROR_NOT_FOUND;
}

// Mode 0 replaces: every entry with this name is deleted before adding. Mode 1 keeps duplicates.
// The new entry is prepended either way, so the newest header comes first in the list and in the
// built request text.
int32_t _vykHttpAddHeaderToList(VykHttpHeaderEntry** head, int32_t ctxId, const char* name,
                                const char* value, uint32_t mode) {
  if (mode == 0)
    while (_vykHttpDeleteHttpHeaderOnCtx(ctxId, head, name) == 0) {
    }
  VykHttpHeaderEntry* e = nullptr;
  int32_t ret = _vykHttpCreateExtraHeaderOnCtx(ctxId, &e, name, value);
  if (ret < 0) return ret;
  e->next = *head;
  *head = e;
  return 0;
}

// For a connection id, only mode 0 takes a lease. The order is hold the list, take the global
// lock, edit, unlock, release. The heap context comes from the id itself.
int32_t _vykHttpAddExtraHeaderById(int32_t id, const char* name, const char* value,
                                   uint32_t mode) {
  if (name == nullptr || value == nullptr || mode > 1) return VYK_HTTP_ERROR_INVALID_VALUE;
  // A line end in a name or value would start another header or request.
  if (_vykHttpHasCRLF(name) || _vykHttpHasCRLF(value)) return VYK_HTTP_ERROR_INVALID_VALUE;
  HeldList h;
  int32_t ret = holdList(id, h, mode == 0);
  if (ret < 0) return ret;
  _vykHttpLock();
  ret = _vykHttpAddHeaderToList(h.head, _vykHttpIdCtx(id), name, value, mode);
  _vykHttpUnlock();
  releaseList(h);
  return ret;
}

// Only mode 1 is accepted. The name is the text before the first colon after leading blanks, cut
// to 4095 characters; blanks before the colon stay in the name. Leading blanks of the value are
// skipped but trailing ones are kept. For example "  X-A:  b c " gives name "X-A" and value "b c
// ".
int32_t _vykHttpAddExtraHeaderRawById(int32_t id, const char* line, uint32_t mode) {
  if (line == nullptr || mode != 1) return VYK_HTTP_ERROR_INVALID_VALUE;
  if (_vykHttpHasCRLF(line)) return VYK_HTTP_ERROR_INVALID_VALUE;
  while (*line == ' ' || *line == '\t') ++line;
  const char* colon = std::strchr(line, ':');
  if (colon == nullptr || colon == line) return VYK_HTTP_ERROR_INVALID_VALUE;
  size_t nameLen = static_cast<size_t>(colon - line);
  if (nameLen > kNameMax) nameLen = kNameMax;
  char name[kNameMax + 1];
  std::memcpy(name, line, nameLen);
  name[nameLen] = '\0';
  const char* value = colon + 1;
  while (*value == ' ' || *value == '\t') ++value;
  return _vykHttpAddExtraHeaderById(id, name, value, 1);
}

// A null name returns NOT_FOUND, not INVALID_VALUE. The first delete decides the result, and when
// it succeeds the loop removes every remaining entry of that name. A connection is always leased
// here.
int32_t _vykHttpDeleteHttpHeaderById(int32_t id, const char* name) {
  if (name == nullptr) return VYK_HTTP_ERROR_NOT_FOUND;
  HeldList h;
  int32_t ret = holdList(id, h, true);
  if (ret < 0) return ret;
  int32_t ctxId = _vykHttpIdCtx(id);
  _vykHttpLock();
  ret = _vykHttpDeleteHttpHeaderOnCtx(ctxId, h.head, name);
  if (ret == 0)
    while (_vykHttpDeleteHttpHeaderOnCtx(ctxId, h.head, name) == 0) {
    }
  _vykHttpUnlock();
  releaseList(h);
  return ret;
}

// The host is cut to 255 characters. The text is built in two passes: a call with no buffer
// measures `need`, then need + 1 zeroed bytes are allocated on the context and filled. On a build
// failure the buffer is freed and `*out` is left unchanged.
int32_t _vykHttpCreateHostHeaderOnCtx(int32_t ctxId, char** out, int32_t secure,
                                      const char* host, uint16_t port) {
  if (out == nullptr || host == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  char hostCut[256];
  size_t n = strnlen(host, 255);
  std::memcpy(hostCut, host, n);
  hostCut[n] = '\0';
  VykHttpUriParts parts{};
  parts.opaque = 1;
  parts.scheme = secure == 1 ? "https" : "http";
  parts.hostname = hostCut;
  parts.port = port;
  const uint32_t option = VYK_HTTP_URI_BUILD_WITH_HOSTNAME | VYK_HTTP_URI_BUILD_WITH_PORT;
  size_t need = 0;
  int32_t ret = vykHttpUriBuild(nullptr, &need, 0, &parts, option);
  if (ret < 0) return ret;
  char* text = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need + 1));
  if (text == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(text, 0, need + 1);
  ret = vykHttpUriBuild(text, nullptr, need + 1, &parts, option);
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, text);
    return ret;
  }
  *out = text;
  return 0;
}

int32_t _vykHttpBuildReqHeader(VykHttpRequest* req, char* buf, size_t size, int32_t measure) {
  Out o{measure != 0 ? nullptr : buf, size};
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  bool connect = req->method == VYK_HTTP_METHOD_CONNECT;
  bool viaProxy = c->settings.proxyMode == 1 && c->settings.proxyHost != nullptr;
  char num[32];
  // Request line.
  o.put(methodText(req));
  o.put(" ");
  if (connect) {
    o.put(c->host);
    std::snprintf(num, sizeof num, ":%u", static_cast<unsigned>(c->port));
    o.put(num);
  } else {
    if (viaProxy && c->secure == 0) {
      o.put("http://");
      o.put(c->host);
      if (c->port != 80) {
        std::snprintf(num, sizeof num, ":%u", static_cast<unsigned>(c->port));
        o.put(num);
      }
    }
    o.put(emptyPath(req->path) ? "/" : req->path);
    if (req->query != nullptr) o.put(req->query);
    if (req->fragment != nullptr) o.put(req->fragment);
  }
  o.put(req->settings.httpVer == VYK_HTTP_VERSION_1_0 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  // Extra headers in list order.
  for (const VykHttpHeaderEntry* e = req->settings.headers; e != nullptr; e = e->next) {
    bool proxyAuth = strcasecmp(e->name, "Proxy-Authorization") == 0;
    // A CONNECT request carries only the Host and Proxy-Authorization extras. For a secure request
    // that is not CONNECT, Proxy-Authorization is withheld.
    if (connect && !proxyAuth && strcasecmp(e->name, "Host") != 0) continue;
    if (!connect && c->secure == 1 && proxyAuth) continue;
    o.put(e->name);
    o.put(": ");
    if (e->value != nullptr) o.put(e->value);
    o.put("\r\n");
  }
  bool proxyForm = viaProxy && (c->secure == 0 || connect);
  o.put(proxyForm ? "Proxy-Connection: " : "Connection: ");
  o.put(c->settings.keepAlive != 0 ? "Keep-Alive\r\n" : "close\r\n");
  if (_vykHttpMethodHasBody(req->method) && req->settings.chunkedTransfer == 0) {
    std::snprintf(num, sizeof num, "Content-Length: %" PRIu64 "\r\n", req->contentLength);
    o.put(num);
  }
  if (req->settings.chunkedTransfer != 0) o.put("Transfer-Encoding: chunked\r\n");
  if (req->settings.acceptEncodingGzip != 0) o.put("Accept-Encoding: gzip\r\n");
  o.put("\r\n");
  if (o.buf != nullptr && o.len < o.size) o.buf[o.len] = '\0';
  // Measuring returns the exact allocation size, so writing into a buffer of that size copies
  // every piece.
  return static_cast<int32_t>(o.len + 1);
}

// Both passes run under one hold of the request mutex, so the header list cannot change between
// measuring and writing. The result counts the final zero. On allocation failure `*out` is left
// unchanged.
int32_t _vykTryBuildHeader(char** out, VykHttpRequest* req) {
  int32_t ctxId = _vykHttpReqCtx(req);
  vykPthreadMutexLock(&req->mutex);
  int32_t need = _vykHttpBuildReqHeader(req, nullptr, 0, 1);
  char* text = static_cast<char*>(_vykHttpCtxMalloc(ctxId, static_cast<size_t>(need)));
  if (text == nullptr) {
    vykPthreadMutexUnlock(&req->mutex);
    return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  std::memset(text, 0, static_cast<size_t>(need));
  int32_t len = _vykHttpBuildReqHeader(req, text, static_cast<size_t>(need), 0);
  vykPthreadMutexUnlock(&req->mutex);
  *out = text;
  return len;
}

// The chunk header is dropped too, so the next send starts from a freshly built request text.
void _vykHttpFreeReqHeader(VykHttpRequest* req) {
  int32_t ctxId = _vykHttpReqCtx(req);
  _vykHttpCtxFree(ctxId, req->reqHeader);
  req->reqHeader = nullptr;
  req->reqHeaderLength = 0;
  req->reqHeaderSent = 0;
  _vykHttpFreeChunkHeader(req);
}

// The size is written in hex followed by a line end, e.g. 300 gives "12c\r\n", so n is 5. The
// returned and stored lengths exclude the zero, although the stored copy includes it. Any earlier
// chunk header is freed first.
int32_t _vykHttpBuildChunkHeader(VykHttpRequest* req, uint32_t size) {
  int32_t ctxId = _vykHttpReqCtx(req);
  char text[16];
  int n = std::snprintf(text, sizeof text, "%lx\r\n", static_cast<unsigned long>(size));
  _vykHttpFreeChunkHeader(req);
  req->chunkHeader = static_cast<char*>(_vykHttpCtxMalloc(ctxId, static_cast<size_t>(n) + 1));
  if (req->chunkHeader == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memcpy(req->chunkHeader, text, static_cast<size_t>(n) + 1);
  req->chunkHeaderLength = static_cast<uint32_t>(n);
  req->chunkHeaderSent = 0;
  return n;
}

void _vykHttpFreeChunkHeader(VykHttpRequest* req) {
  _vykHttpCtxFree(_vykHttpReqCtx(req), req->chunkHeader);
  req->chunkHeader = nullptr;
  req->chunkHeaderLength = 0;
  req->chunkHeaderSent = 0;
}

// Call first with null `pairs` to count, then pass 2 * count slots. The returned pointers refer
// into the request's own list and are not copied. With a null `buf`, Content-Length gets a null
// value and `*bufSize` is set to 21. Otherwise 1234 needs 5 bytes. Too small a buffer returns
// INSUFFICIENT and leaves `*count` unwritten.
int32_t _vykHttpGetAllHeaderById(int32_t reqId, char** pairs, size_t* count, char* buf,
                                 size_t* bufSize) {
  VykHttpObjectHeader* o = nullptr;
  int32_t ret = _vykHttpGetRequest(&o, reqId);
  if (ret < 0) return ret;
  auto* req = reinterpret_cast<VykHttpRequest*>(o);
  size_t n = 0;
  auto put = [&](const char* name, const char* value) {
    if (pairs != nullptr) {
      pairs[2 * n] = const_cast<char*>(name);
      pairs[2 * n + 1] = const_cast<char*>(value);
    }
    ++n;
  };
  _vykHttpLock();
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  for (const VykHttpHeaderEntry* e = req->settings.headers; e != nullptr; e = e->next)
    put(e->name, e->value);
  bool viaProxy = c->settings.proxyMode == 1 && c->settings.proxyHost != nullptr;
  bool proxyForm = viaProxy && (c->secure == 0 || req->method == VYK_HTTP_METHOD_CONNECT);
  put(proxyForm ? "Proxy-Connection" : "Connection",
      c->settings.keepAlive != 0 ? "Keep-Alive" : "close");
  if (req->method == VYK_HTTP_METHOD_POST || req->method == VYK_HTTP_METHOD_PUT ||
      req->method == VYK_HTTP_METHOD_DELETE) {
    constexpr size_t kDigitsRoom = 21;  // 20 digits of 64 bits and the zero
    if (buf == nullptr) {
      if (bufSize != nullptr) *bufSize = kDigitsRoom;
      put("Content-Length", nullptr);
    } else {
      char digits[kDigitsRoom];
      int len = std::snprintf(digits, sizeof digits, "%" PRIu64, req->contentLength);
      if (bufSize == nullptr || *bufSize < static_cast<size_t>(len) + 1) {
        ret = VYK_HTTP_ERROR_INSUFFICIENT;
      } else {
        std::memcpy(buf, digits, static_cast<size_t>(len) + 1);
        put("Content-Length", buf);
      }
    }
  }
  if (req->settings.acceptEncodingGzip != 0) put("Accept-Encoding: ", "gzip");
  _vykHttpUnlock();
  _vykHttpDecrementReqRefOnCtx(o);
  if (ret < 0) return ret;
  if (count != nullptr) *count = n;
  return 0;
}
