// Cookie store of a library context: parsing of "Set-Cookie" values, the
// per-domain store with its limits, selection and the "Cookie" header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/http_engine.h"

// Codes of the stores beside those of http_result.h.
constexpr int32_t VYK_HTTP_ERROR_ALREADY_INITIALISED = static_cast<int32_t>(0x80431020u);
constexpr int32_t VYK_HTTP_ERROR_DOMAIN_MISMATCH = static_cast<int32_t>(0x804321feu);

struct CookieElement {
  char* name;
  char* value;
  char* domain;
  char* path;
  char* text6;
  char* text7;
  uint16_t* ports;
  uint32_t portCount;
  CookieElement* next;
  uint64_t expiry;  // RTC tick, 0 for a session cookie
  uint32_t size;    // accounted size
  int32_t secure;
  int32_t deleted;
};

// Minimum domain: the shortest ending of a domain cookies may be set on.
// False when there is none.
bool getMinimumDomain(const char* domain, size_t length, const char** out, size_t* outLength);
// 0 when the cookie domain matches the host.
int32_t cmpDomainSuffix(const char* domain, const char* host);

// Parses one value; on a cookie *list gets it (count 1) and the result is
// its accounted size.  Only VYK_HTTP_ERROR_BEFORE_INIT, _OUT_OF_MEMORY and
// _INVALID_VALUE come back; every other failure gives 0 and no list.
int32_t _vykHttpCookieParse(int32_t ctxId, const char* text, size_t length, const char* host,
                            const char* path, CookieElement** list, uint32_t* count,
                            uint32_t* size);
// The same, but every failure code comes back (vykHttpAddCookie).
int32_t parseCookie(int32_t ctxId, const char* text, size_t length, const char* host,
                    const char* path, CookieElement** list);
// Builds a cookie from its parts; texts 6 and 7 and ports may be null.
int32_t _vykHttpCookieBuild(int32_t ctxId, const char* name, size_t nameLen, const char* value,
                            size_t valueLen, const char* domain, const char* path,
                            const char* text6, const char* text7, const uint16_t* ports,
                            uint32_t portCount, uint64_t expiry, int32_t secure,
                            CookieElement** out);
void _vykHttpCookieFree(int32_t ctxId, CookieElement* cookie);
int32_t _vykHttpCookieInsert(int32_t ctxId, CookieElement* list, uint32_t size, uint32_t count);

// Selected cookies of one request, in blocks of ten.
struct SortBlock {
  CookieElement* entry[10];
  uint32_t used;
  SortBlock* next;
};
struct CookieList;
struct CookieSelection {
  SortBlock* blocks;
  CookieElement* anchor;
  CookieList** pinned;
  uint32_t pinnedCount;
  uint32_t count;
};
int32_t _vykHttpSearchCookie(int32_t ctxId, const char* host, const char* path,
                             const char* scheme, CookieSelection* out);
int32_t _vykHttpCreateCookieHeader(int32_t ctxId, const CookieSelection* sel, char* buf,
                                   size_t* size, size_t bufSize);
void _vykHttpCookieFreeSortBlock(int32_t ctxId, CookieSelection* sel);

// The store's cookie maximum size and attribute allowance.
void _vykHttpCookieLimits(int32_t ctxId, uint32_t* maxSize, uint32_t* allowance);
int32_t _vykHttpInitCookieOnCtx(int32_t ctxId);
int32_t _vykHttpEndCookieOnCtx(int32_t ctxId);
int32_t _vykHttpCookieFlush(int32_t ctxId);
uint32_t _vykHttpGetConfCookieMaxNumEveryDomain(int32_t ctxId);
int32_t _vykHttpCookieExport(int32_t ctxId, void* buffer, size_t bufferSize, size_t* outSize);
int32_t _vykHttpCookieImport(int32_t ctxId, const void* buffer, size_t size);

// Engine steps: the "Cookie" header of an attempt and the "Set-Cookie"
// fields of a response header.
int32_t _vykHttpAddCookieHeader(VykHttpRequest* req);
int32_t _vykHttpStoreResponseCookies(VykHttpRequest* req, const char* header, uint32_t length);
int32_t _vykHttpQueryRecvCookie(VykHttpRequest* req, const char* url, const char* value,
                                size_t length);
int32_t _vykHttpQuerySendCookie(VykHttpRequest* req, const char* url, const char* header);

// Current time as an RTC tick; tests set their own clock.
typedef uint64_t (*VykHttpCookieClock)(void);
void _vykHttpSetCookieClock(VykHttpCookieClock clock);  // null restores the RTC
uint64_t _vykHttpCookieNow(void);
