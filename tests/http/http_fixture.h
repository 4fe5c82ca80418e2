// Shared pieces of the HTTP frame tests: the table of public entries with
// one valid call and one call with a bad argument that the entry checks
// before the stack, a request kind for tests, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/http_internal.h"
#include "http/vyk_http.h"

namespace vyk::test::http {

// Tells which kind of id a harness hands to an entry's call: the context id, an object id, or
// nothing that the call uses.
enum class Target { Context, Object, None };

// One public function under test. Both call and badArgs take the id chosen by target and return
// the function's result code.
struct Entry {
  const char* name;
  Target target;
  std::function<int32_t(int32_t)> call;
  // A call with an argument refused before the stack check, or empty.
  std::function<int32_t(int32_t)> badArgs;
  // True by default. Only the two entries for the receive block size and the response header
  // maximum set it false.
  bool stackCheck = true;
};

// These callbacks do nothing and return 0. Setting a callback needs only a function of the right
// signature.
inline int32_t cbRedirect(int32_t, int32_t, int32_t*, const char*, void*) { return 0; }
inline int32_t cbCookieSend(int32_t, const char*, const char*, void*) { return 0; }
inline int32_t cbCookieRecv(int32_t, const char*, const char*, size_t, void*) { return 0; }

// The public entries of the frame, templates and settings.
inline std::vector<Entry> publicEntries() {
  // These outputs are static, so the pointers the lambdas pass stay valid after this function
  // returns. Every entry and every call to publicEntries shares them.
  static int32_t out32;
  static uint8_t out8;
  static VykHttpMemoryPoolStats stats;
  static VykHttpEpollHandle eh;
  // Where an entry has a bad call, it differs from the good one in one argument: a null output or
  // host pointer, a retry count of -1, or another option value.
  return {
      {"vykHttpInit", Target::None, [](int32_t) { return vykHttpInit(0, 0, 64 * 1024); }, {}},
      {"vykHttpTerm", Target::Context, [](int32_t c) { return vykHttpTerm(c); }, {}},
      {"vykHttpGetMemoryPoolStats", Target::Context,
       [](int32_t c) { return vykHttpGetMemoryPoolStats(c, &stats); },
       [](int32_t c) { return vykHttpGetMemoryPoolStats(c, nullptr); }},
      {"vykHttpCreateTemplate", Target::Context,
       [](int32_t c) { return vykHttpCreateTemplate(c, "T", 2, 0); }, {}},
      {"vykHttpDeleteTemplate", Target::Object, [](int32_t id) { return vykHttpDeleteTemplate(id); },
       {}},
      {"vykHttpSetAutoRedirect", Target::Object,
       [](int32_t id) { return vykHttpSetAutoRedirect(id, 0); }, {}},
      {"vykHttpGetAutoRedirect", Target::Object,
       [](int32_t id) { return vykHttpGetAutoRedirect(id, &out32); }, {}},
      {"vykHttpSetRedirectCallback", Target::Object,
       [](int32_t id) { return vykHttpSetRedirectCallback(id, cbRedirect, nullptr); }, {}},
      {"vykHttpSetResolveTimeOut", Target::Object,
       [](int32_t id) { return vykHttpSetResolveTimeOut(id, 7); }, {}},
      {"vykHttpSetResolveRetry", Target::Object,
       [](int32_t id) { return vykHttpSetResolveRetry(id, 3); },
       [](int32_t id) { return vykHttpSetResolveRetry(id, -1); }},
      {"vykHttpSetConnectTimeOut", Target::Object,
       [](int32_t id) { return vykHttpSetConnectTimeOut(id, 7); }, {}},
      {"vykHttpSetSendTimeOut", Target::Object,
       [](int32_t id) { return vykHttpSetSendTimeOut(id, 7); }, {}},
      {"vykHttpSetRecvTimeOut", Target::Object,
       [](int32_t id) { return vykHttpSetRecvTimeOut(id, 7); }, {}},
      {"vykHttpSetNonblock", Target::Object, [](int32_t id) { return vykHttpSetNonblock(id, 1); },
       {}},
      {"vykHttpGetNonblock", Target::Object,
       [](int32_t id) { return vykHttpGetNonblock(id, &out32); }, {}},
      {"vykHttpSetRecvBlockSize", Target::Object,
       [](int32_t id) { return vykHttpSetRecvBlockSize(id, 4000); }, {}, false},
      {"vykHttpSetResponseHeaderMaxSize", Target::Object,
       [](int32_t id) { return vykHttpSetResponseHeaderMaxSize(id, 4000); }, {}, false},
      {"vykHttpSetEpollId", Target::Object,
       [](int32_t id) { return vykHttpSetEpollId(id, 9, nullptr); }, {}},
      {"vykHttpGetEpollId", Target::Object,
       [](int32_t id) { return vykHttpGetEpollId(id, &out32); }, {}},
      {"vykHttpGetEpoll", Target::Object,
       [](int32_t id) { return vykHttpGetEpoll(id, &eh, nullptr); }, {}},
      {"vykHttpSetCookieEnabled", Target::Object,
       [](int32_t id) { return vykHttpSetCookieEnabled(id, 0); }, {}},
      {"vykHttpGetCookieEnabled", Target::Object,
       [](int32_t id) { return vykHttpGetCookieEnabled(id, &out32); }, {}},
      {"vykHttpSetCookieRecvCallback", Target::Object,
       [](int32_t id) { return vykHttpSetCookieRecvCallback(id, cbCookieRecv, nullptr); }, {}},
      {"vykHttpSetCookieSendCallback", Target::Object,
       [](int32_t id) { return vykHttpSetCookieSendCallback(id, cbCookieSend, nullptr); }, {}},
      {"vykHttpSetIfMode", Target::Object, [](int32_t id) { return vykHttpSetIfMode(id, 3); }, {}},
      {"vykHttpGetIfMode", Target::Object, [](int32_t id) { return vykHttpGetIfMode(id, &out8); },
       {}},
      {"vykHttpSetIcmOption", Target::Object,
       [](int32_t id) { return vykHttpSetIcmOption(id, 1); }, {}},
      {"vykHttpGetIcmOption", Target::Object,
       [](int32_t id) { return vykHttpGetIcmOption(id, &out32); }, {}},
      {"vykHttpSetPriorityOption", Target::Object,
       [](int32_t id) { return vykHttpSetPriorityOption(id, 2); }, {}},
      {"vykHttpSetPolicyOption", Target::Object,
       [](int32_t id) { return vykHttpSetPolicyOption(id, 2); }, {}},
      {"vykHttpSetAcceptEncodingGZIPEnabled", Target::Object,
       [](int32_t id) { return vykHttpSetAcceptEncodingGZIPEnabled(id, 1); }, {}},
      {"vykHttpGetAcceptEncodingGZIPEnabled", Target::Object,
       [](int32_t id) { return vykHttpGetAcceptEncodingGZIPEnabled(id, &out32); }, {}},
      {"vykHttpSetDefaultAcceptEncodingGZIPEnabled", Target::None,
       [](int32_t) { return vykHttpSetDefaultAcceptEncodingGZIPEnabled(0); }, {}},
      {"vykHttpSetProxy", Target::Object,
       [](int32_t id) { return vykHttpSetProxy(id, 1, 1, "proxy", 8080); },
       [](int32_t id) { return vykHttpSetProxy(id, 1, 1, nullptr, 8080); }},
      {"vykHttpSetChunkedTransferEnabled", Target::Object,
       [](int32_t id) { return vykHttpSetChunkedTransferEnabled(id, 1); }, {}},
      {"vykHttpSetSocketCreationCallback", Target::Object,
       [](int32_t id) { return vykHttpSetSocketCreationCallback(id, nullptr, nullptr); }, {}},
      {"vykHttpSetHttp09Enabled", Target::Object,
       [](int32_t id) { return vykHttpSetHttp09Enabled(id, 1); }, {}},
      {"vykHttpsEnableOption", Target::Object,
       [](int32_t id) { return vykHttpsEnableOption(id, 0x2); },
       [](int32_t id) { return vykHttpsEnableOption(id, 0x40); }},
      {"vykHttpsDisableOption", Target::Object,
       [](int32_t id) { return vykHttpsDisableOption(id, 0x8); },
       [](int32_t id) { return vykHttpsDisableOption(id, 0x400); }},
      {"vykHttpsEnableOptionPrivate", Target::Object,
       [](int32_t id) { return vykHttpsEnableOptionPrivate(id, 0x400); },
       [](int32_t id) { return vykHttpsEnableOptionPrivate(id, 0x1000); }},
      {"vykHttpsDisableOptionPrivate", Target::Object,
       [](int32_t id) { return vykHttpsDisableOptionPrivate(id, 0x800); },
       [](int32_t id) { return vykHttpsDisableOptionPrivate(id, 0x2000); }},
  };
}

// A request kind of the tests: a header, a lock, an embedded settings
// record and the request-only option, from the context heap.
struct TestRequest {
  // The hooks cast the header pointer back to TestRequest. This works because header is the first
  // member.
  VykHttpObjectHeader header;
  // The mutex is held by pointer because the block is zero-filled from the context heap rather
  // than constructed. create makes the mutex with new, and freeMembers deletes it.
  std::mutex* lock;
  VykHttpTemplate settings;
  int32_t icmOption;
};

struct TestKinds {
  // Counts every call to reset across all tests, since the counter is a single inline static.
  // Tests compare it before and after.
  static inline int priorityResets = 0;

  // Locks the object's mutex and hands out its settings record. The lock stays held until release
  // is called. Only ids whose kind is request get the icm pointer; connections get nullptr.
  static int32_t acquire(VykHttpObjectHeader* o, VykHttpTemplate** record, int32_t** icm) {
    auto* r = reinterpret_cast<TestRequest*>(o);
    r->lock->lock();
    *record = &r->settings;
    *icm = _vykHttpIdKind(o->id) == VYK_HTTP_KIND_REQUEST ? &r->icmOption : nullptr;
    return 0;
  }
  static void release(VykHttpObjectHeader* o) { reinterpret_cast<TestRequest*>(o)->lock->unlock(); }
  // Frees what the template copy allocated inside settings, then deletes the mutex. The
  // TestRequest block itself is not freed here.
  static void freeMembers(VykHttpObjectHeader* o) {
    auto* r = reinterpret_cast<TestRequest*>(o);
    _vykHttpFreeTmplMember(&r->settings);
    delete r->lock;
  }
  static void reset(VykHttpObjectHeader*) { ++priorityResets; }

  // Hooks for connections and requests alike.
  static void install() {
    VykHttpKindHooks hooks{acquire, release, freeMembers, reset};
    _vykHttpSetKindHooks(VYK_HTTP_LIST_CONNECTION, &hooks);
    _vykHttpSetKindHooks(VYK_HTTP_LIST_REQUEST, &hooks);
  }
  static void remove() {
    // Passing nullptr for both lists undoes install.
    _vykHttpSetKindHooks(VYK_HTTP_LIST_CONNECTION, nullptr);
    _vykHttpSetKindHooks(VYK_HTTP_LIST_REQUEST, nullptr);
  }

  // A connection (list 1) or request (list 2) with a copy of a template's
  // settings; its id, or a negative code.
  static int32_t create(int32_t tmplId, int32_t listNo) {
    VykHttpTemplate* t = nullptr;
    // A successful lookup takes a reference on the template. Every path after it drops that
    // reference: on allocation failure, and right after the copy.
    int32_t ret = _vykHttpGetTemplate(&t, tmplId);
    if (ret < 0) return ret;
    int32_t ctxId = _vykHttpIdCtx(tmplId);
    auto* r = static_cast<TestRequest*>(_vykHttpCtxMalloc(ctxId, sizeof(TestRequest)));
    if (r == nullptr) {
      _vykHttpDecrementTemplateRefOnCtx(t);
      return VYK_HTTP_ERROR_OUT_OF_MEMORY;
    }
    // Zero-filling first leaves lock null and settings empty before the copy fills them.
    std::memset(r, 0, sizeof *r);
    ret = _vykHttpCopyTmpl(t, &r->settings);
    _vykHttpDecrementTemplateRefOnCtx(t);
    if (ret < 0) {
      // A failed copy frees the block before any mutex exists, so there is nothing else to
      // release.
      _vykHttpCtxFree(ctxId, r);
      return ret;
    }
    r->lock = new std::mutex;
    // Returns the insert's result as it stands: the new id, or a negative code.
    return _vykHttpInsertObjectOnCtx(ctxId, &r->header, listNo);
  }
};

// Settings record of a template, read under a reference.
inline VykHttpTemplate snapshot(int32_t tmplId) {
  // If the lookup fails, the zero-initialised record is returned.
  VykHttpTemplate copy{};
  VykHttpTemplate* t = nullptr;
  if (_vykHttpGetTemplate(&t, tmplId) == 0) {
    // The record is copied byte by byte. Any pointer fields in the copy still point into the
    // template's own data.
    std::memcpy(&copy, t, sizeof copy);
    _vykHttpDecrementTemplateRefOnCtx(t);
  }
  return copy;
}

// Which context slots are in use.
inline std::string slotsInUse() {
  std::string s;
  // Builds one character per id, from 1 through VYK_HTTP_CTX_MAX. For example, with a maximum of 4
  // and only id 1 live, the result is "1000".
  for (int32_t id = 1; id <= VYK_HTTP_CTX_MAX; ++id) s += _vykHttpCtxIdCheck(id) == 0 ? '1' : '0';
  return s;
}

// If the stats call fails, the test gets a failure and the result is the 0 from the zeroed record.
inline uint32_t heapInUse(int32_t ctxId) {
  VykHttpMemoryPoolStats st{};
  EXPECT_EQ(vykHttpGetMemoryPoolStats(ctxId, &st), 0);
  return st.currentInuseSize;
}

}  // namespace vyk::test::http
