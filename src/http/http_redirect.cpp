// Following redirect responses: the decision at the response header, the
// move of the request to its target (same connection, or a redirect
// connection of its own for another server), and the cache of 301s
// consulted before each send.
#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "http/http_redirect.h"

namespace {

// Caps both the copied text values and a joined path, at 16383 characters.
constexpr size_t kTargetMax = 16383;
constexpr size_t kHostCompareMax = 255;

// Only these codes are followed; 304, 305 and 308 are left for the caller.
bool followedStatus(int32_t s) { return s == 300 || s == 301 || s == 302 || s == 303 || s == 307; }

// A target with control characters would carry them into the request line.
bool unsafeTarget(const char* text) {
  // Stops at the terminator. Bytes of 0x80 and above pass, while "/a\r\nX" is rejected.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

// Deletes entries until the delete call stops returning 0, so duplicate headers of the name are
// all removed. The library lock is held around the request's header list.
void dropHeader(VykHttpRequest* req, const char* name) {
  int32_t ctxId = _vykHttpReqCtx(req);
  _vykHttpLock();
  while (_vykHttpDeleteHttpHeaderOnCtx(ctxId, &req->settings.headers, name) == 0) {
  }
  _vykHttpUnlock();
}

// Credentials stay with the server they were given for, those of the
// URL too: another server's challenge must not get them.
void dropCredentials(VykHttpRequest* req) {
  // Both header kinds are removed, since either may carry credentials built for the old server.
  dropHeader(req, "Authorization");
  dropHeader(req, "Proxy-Authorization");
  int32_t ctxId = _vykHttpReqCtx(req);
  // Each secret is overwritten before it is freed and its slot is cleared, so nothing later can
  // read or free it again.
  for (char** p : {&req->settings.userName, &req->settings.password}) {
    if (*p != nullptr) std::memset(*p, 0, std::strlen(*p));
    _vykHttpCtxFree(ctxId, *p);
    *p = nullptr;
  }
}

// A null or empty value leaves the slot null. The copy is made before the old text is freed, so
// running out of memory keeps the old text.
int32_t replaceText(int32_t ctxId, char** slot, const char* value) {
  char* copy = nullptr;
  if (value != nullptr && *value != '\0') {
    copy = _vykHttpStrdupOnCtx(ctxId, value, kTargetMax);
    if (copy == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  _vykHttpCtxFree(ctxId, *slot);
  *slot = copy;
  return 0;
}

// RFC 3986 5.2.3: the base path up to its last "/", then the reference.
int32_t joinedPath(int32_t ctxId, const char* base, const char* ref, char** out) {
  // A missing or empty base path counts as "/".
  const char* b = base != nullptr && *base != '\0' ? base : "/";
  // keep is how many base characters come before the reference. An empty reference keeps the whole
  // base and an absolute one keeps none. With base "/a/b/c" and ref "d", keep is 5 and the joined
  // path is "/a/b/d".
  size_t keep = 0;
  if (*ref == '\0') {
    keep = std::strlen(b);
  } else if (*ref != '/') {
    const char* slash = std::strrchr(b, '/');
    keep = slash != nullptr ? static_cast<size_t>(slash - b) + 1 : 0;
  }
  size_t refLen = std::strlen(ref);
  if (keep + refLen > kTargetMax) return VYK_HTTP_ERROR_BAD_RESPONSE;
  // The two extra bytes hold the terminator and a leading slash that may have to be inserted.
  char* joined = static_cast<char*>(_vykHttpCtxMalloc(ctxId, keep + refLen + 2));
  char* swept = static_cast<char*>(_vykHttpCtxMalloc(ctxId, keep + refLen + 2));
  if (joined == nullptr || swept == nullptr) {
    _vykHttpCtxFree(ctxId, joined);
    _vykHttpCtxFree(ctxId, swept);
    return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  std::memcpy(joined, *ref == '/' ? "" : b, keep);
  std::memcpy(joined + keep, ref, refLen + 1);
  // A base without a leading slash gets one: base "a/b" with ref "c" gives "a/c", which becomes
  // "/a/c".
  if (joined[0] != '/') {
    std::memmove(joined + 1, joined, keep + refLen + 1);
    joined[0] = '/';
  }
  // The swept buffer has the same size as joined; joined is freed on both outcomes, and swept only
  // on failure.
  int32_t ret = vykHttpUriSweepPath(swept, joined, std::strlen(joined) + 1);
  _vykHttpCtxFree(ctxId, joined);
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, swept);
    return ret;
  }
  *out = swept;
  return 0;
}

// No callback means go on (0). The callback may rewrite req->method through the pointer, and a
// negative result is the caller's signal to stop.
int32_t callRedirectCallback(VykHttpRequest* req, int32_t status, const char* target) {
  VykHttpRedirectCallback cb = req->settings.redirectCallback;
  if (cb == nullptr) return 0;
  return cb(req->header.id, status, &req->method, target, req->settings.redirectUserArg);
}

}  // namespace

// Returns 1 when the request is to move to redirectTarget, 0 when the response stands, or a
// negative error. With redirectMax 6 the response is kept once six redirects have been taken.
int32_t _vykHttpNeedRetryTransWithRedirectConn(VykHttpRequest* req) {
  if (req->state < REQ_HEADER_DONE || req->settings.autoRedirect != 1) return 0;
  if (!followedStatus(req->statusCode) || req->redirectCount >= req->settings.redirectMax) return 0;
  // A 303 turns every method but HEAD into GET before the callback sees it.
  if (req->statusCode == 303 && req->method != VYK_HTTP_METHOD_HEAD)
    req->method = VYK_HTTP_METHOD_GET;
  if (req->location.ptr == nullptr) return VYK_HTTP_ERROR_BAD_RESPONSE;
  int32_t ctxId = _vykHttpReqCtx(req);
  // The Location value is not zero-terminated, so it is copied with one added.
  char* text = static_cast<char*>(_vykHttpCtxMalloc(ctxId, req->location.len + 1));
  if (text == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memcpy(text, req->location.ptr, req->location.len);
  text[req->location.len] = '\0';
  if (unsafeTarget(text) || text[0] == '\0') {
    _vykHttpCtxFree(ctxId, text);
    return VYK_HTTP_ERROR_BAD_RESPONSE;
  }
  // The callback gets a local copy, so req->method keeps the old method until the body has been
  // drained.
  int32_t method = req->method;
  VykHttpRedirectCallback cb = req->settings.redirectCallback;
  // A veto from the callback keeps the redirect response as the answer; it is not an error.
  if (cb != nullptr && cb(req->header.id, req->statusCode, &method, text,
                          req->settings.redirectUserArg) < 0) {
    _vykHttpCtxFree(ctxId, text);
    return 0;
  }
  if (method != req->method) {
    // The body in hand answers the old method: drain it by that method.
    int32_t ret = _vykHttpSkipResponseBody(req);
    if (ret < 0) {
      _vykHttpCtxFree(ctxId, text);
      return ret;
    }
    req->method = method;
  }
  // The request owns the text from here on; _vykHttpPrepareRedirect frees it once the move is
  // done.
  _vykHttpCtxFree(ctxId, req->redirectTarget);
  req->redirectTarget = text;
  return 1;
}

// The count is raised and the target freed only after both steps succeed; on failure the target
// stays on the request.
int32_t _vykHttpPrepareRedirect(VykHttpRequest* req) {
  int32_t ret = _vykHttpPrepareResend(
      req, req->state == REQ_FINISHED ? 0 : 1, 1,
      req->settings.basicAuthEnabled == 1 || req->settings.digestAuthEnabled == 1);
  if (ret < 0) return ret;
  ret = prepareRedirect(req, req->redirectTarget);
  if (ret < 0) return ret;
  ++req->redirectCount;
  _vykHttpCtxFree(_vykHttpReqCtx(req), req->redirectTarget);
  req->redirectTarget = nullptr;
  return 1;
}

// The target is parsed twice: first for the size of the pool, then into parts that point into that
// pool. The old URL of a 301 is taken before anything changes, so the cache maps the URL that was
// asked for.
int32_t prepareRedirect(VykHttpRequest* req, const char* target) {
  if (target == nullptr || unsafeTarget(target)) return VYK_HTTP_ERROR_BAD_RESPONSE;
  int32_t ctxId = _vykHttpReqCtx(req);
  const bool permanent = req->statusCode == 301;
  char* oldUrl = nullptr;
  if (permanent) {
    oldUrl = _vykGetUrlFromRequest(req);
    if (oldUrl == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  size_t need = 0;
  int32_t ret = vykHttpUriParse(nullptr, target, nullptr, &need, 0);
  char* pool = nullptr;
  VykHttpUriParts t{};
  if (ret == 0) {
    pool = static_cast<char*>(_vykHttpCtxMalloc(ctxId, need));
    ret = pool == nullptr ? VYK_HTTP_ERROR_OUT_OF_MEMORY : vykHttpUriParse(&t, target, pool, nullptr, need);
  }
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  // A target with no scheme keeps the connection's security, and the parser's opaque flag without
  // a scheme marks it as relative.
  const bool named = ret == 0 && t.scheme != nullptr && t.scheme[0] != '\0';
  const bool relative = ret == 0 && t.opaque == 1 && !named;
  const bool targetSecure = named ? strcasecmp(t.scheme, "https") == 0 : c->secure == 1;
  // What began over TLS goes on over TLS only: a redirect elsewhere would
  // hand the request and its answer to anyone on the path.
  if (ret == 0 && c->secure == 1 && !targetSecure) ret = VYK_HTTP_ERROR_BAD_RESPONSE;
  // With the TLS case handled above, any scheme other than http or https is refused.
  if (ret == 0 && named && strcasecmp(t.scheme, "http") != 0 && !targetSecure)
    ret = VYK_HTTP_ERROR_UNKNOWN_SCHEME;
  if (ret == 0 && t.port == 0) t.port = c->port;
  // A relative target keeps the connection, the Host header and the credentials, and changes only
  // the path, query and fragment.
  if (ret == 0 && relative) {
    // Without an authority the parser puts the path's first segment in the
    // host part: the reference is both.
    std::string ref = std::string(t.hostname != nullptr ? t.hostname : "") +
                      (t.path != nullptr ? t.path : "");
    char* path = nullptr;
    ret = joinedPath(ctxId, req->path, ref.c_str(), &path);
    if (ret == 0) {
      _vykHttpCtxFree(ctxId, req->path);
      req->path = path;
    }
  } else if (ret == 0) {
    // Same server means the same host (compared case-blind over at most 255 characters), the same
    // security and the same port.
    const bool sameServer = strncasecmp(t.hostname, c->host, kHostCompareMax) == 0 &&
                            targetSecure == (c->secure == 1) && t.port == c->port;
    ret = replaceText(ctxId, &req->path, t.path != nullptr && t.path[0] != '\0' ? t.path : "/");
    if (ret == 0 && !sameServer) {
      dropCredentials(req);
      char* host = nullptr;
      ret = _vykHttpCreateHostHeaderOnCtx(ctxId, &host, targetSecure ? 1 : 0, t.hostname, t.port);
      if (ret == 0) {
        _vykHttpLock();
        while (_vykHttpDeleteHttpHeaderOnCtx(ctxId, &req->settings.headers, "Host") == 0) {
        }
        ret = _vykHttpAddHeaderToList(&req->settings.headers, ctxId, "Host", host, 1);
        _vykHttpUnlock();
        _vykHttpCtxFree(ctxId, host);
      }
      if (ret == 0) {
        VykHttpUriParts server{};
        server.scheme = targetSecure ? "https" : "http";
        server.hostname = t.hostname;
        server.port = t.port;
        server.path = "/";
        size_t urlNeed = 0;
        ret = vykHttpUriBuild(nullptr, &urlNeed, 0, &server, VYK_HTTP_URI_BUILD_WITH_ALL);
        // One byte more than the sizing pass reported, for the terminator.
        char* url = ret == 0 ? static_cast<char*>(_vykHttpCtxMalloc(ctxId, urlNeed + 1)) : nullptr;
        if (ret == 0 && url == nullptr) ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
        if (ret == 0) ret = vykHttpUriBuild(url, nullptr, urlNeed + 1, &server, VYK_HTTP_URI_BUILD_WITH_ALL);
        if (ret == 0)
          ret = _vykHttpCreateConnectionWithURL(&req->settings, 0, url, req->settings.keepAlive, 1, req);
        _vykHttpCtxFree(ctxId, url);
      }
    }
  }
  // Replaced even when the target has none, so a target without a query clears the old query.
  if (ret == 0) ret = replaceText(ctxId, &req->query, t.query);
  if (ret == 0) ret = replaceText(ctxId, &req->fragment, t.fragment);
  // The parts in t point into the pool, so they must not be used after this line.
  _vykHttpCtxFree(ctxId, pool);
  // The cache entry is added only after the move succeeded, keyed by the old URL and the request's
  // method.
  if (ret == 0 && permanent) {
    char* newUrl = _vykGetUrlFromRequest(req);
    if (newUrl == nullptr)
      ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
    else
      ret = _vykHttpAddRedirectUrlInfo(ctxId, oldUrl, req->method, nullptr, newUrl);
    _vykHttpCtxFree(ctxId, newUrl);
  }
  _vykHttpCtxFree(ctxId, oldUrl);
  // Positive results from the calls above all become 0.
  return ret < 0 ? ret : 0;
}

// Follows a chain of cached 301s from the request's URL and holds at most two entries at a time:
// p, the last one taken, and e, the next. A store that is not set up (VYK_HTTP_ERROR_BEFORE_INIT)
// means no redirect and no error.
int32_t _vykHttpReferRedirectCache(VykHttpRequest* req) {
  int32_t ctxId = _vykHttpReqCtx(req);
  VykHttpRedirectEntry* e = nullptr;
  int32_t ret = _vykHttpGetRedirectUrlInfo(req, &e);
  if (ret < 0 || e == nullptr) return ret == VYK_HTTP_ERROR_BEFORE_INIT ? 0 : ret;
  VykHttpRedirectEntry* p = nullptr;
  while (e != nullptr) {
    // With redirectCount 5 and redirectMax 6 one more hop is taken, and the next lookup stops the
    // chain.
    if (req->redirectCount + 1 > req->settings.redirectMax) {
      _vykHttpUnlockRedirectUrlInfo(ctxId, e);
      break;
    }
    // A veto unlocks both held entries and leaves the request unchanged.
    if (callRedirectCallback(req, 301, e->targetUrl) < 0) {
      _vykHttpUnlockRedirectUrlInfo(ctxId, e);
      if (p != nullptr) _vykHttpUnlockRedirectUrlInfo(ctxId, p);
      return 0;
    }
    ++req->redirectCount;
    if (p != nullptr) _vykHttpUnlockRedirectUrlInfo(ctxId, p);
    p = e;
    // The next hop is the entry for the URL just reached, and a failed lookup ends the chain.
    ret = _vykHttpSearchRedirectUrlInfo(ctxId, p->targetUrl, req->method, nullptr, &e);
    if (ret < 0) e = nullptr;
  }
  // No hop was taken, so the request goes unchanged.
  if (p == nullptr) return 0;
  // The status is not 301 here, so the move adds nothing to the cache.
  VykHttpConnection* before = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t saved = req->statusCode;
  req->statusCode = 0;
  ret = prepareRedirect(req, p->targetUrl);
  // Restored so the caller still sees the response status.
  req->statusCode = saved;
  _vykHttpUnlockRedirectUrlInfo(ctxId, p);
  // Moved to another server: the first connection is free for others.
  VykHttpConnection* after = _vykHttpGetCurrentConnectionFromRequest(req);
  // The old connection is released only when this request holds its lease.
  if (after != before && _vykHttpIsConnectionLeased(before, req) == 1)
    _vykHttpReleaseConnection(before);
  return ret;
}
