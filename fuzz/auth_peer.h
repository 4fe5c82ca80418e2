// The sign-in clients' side of the HTTPS-reply targets: the online-service
// environment "host" with host settings that make every role host
// "localhost:<peer port>", the library's TLS steps plain (the peer speaks
// in clear), an HTTP context and template as the manager makes them, and a
// malloc allocator whose live blocks are counted.  Link vyk_regwriter.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/vyk_http.h"
#include "isolated_peer.h"
#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"

namespace vyk::fuzz {

class AuthPeer {
 public:
  AuthPeer() {
    peer_ = startIsolatedPeer("0x3d9d276c string:17 host");  // the environment's name
    const std::string port = ":" + std::to_string(peer_->port());
    for (const char* prefix : {"VYK_OZM_AUTH_HOST_PREFIX", "VYK_OZM_TICKET_HOST_PREFIX", "VYK_OZM_USERINFO_HOST_PREFIX",
                               "VYK_OZM_COMMERCE_HOST_PREFIX"})
      setenv(prefix, "local", 1);
    for (const char* domain : {"VYK_OZM_HOST_DOMAIN", "VYK_OZM_USERINFO_HOST_DOMAIN", "VYK_OZM_COMMERCE_HOST_DOMAIN"})
      setenv(domain, port.c_str(), 1);
    pool_ = vykNetPoolCreate("fuzz-auth", 64 * 1024, 0);
    ctx_ = pool_ >= 0 ? vykHttpInit(pool_, 0, 512 * 1024) : -1;
    tmpl_ = ctx_ > 0 ? vykHttpCreateTemplate(ctx_, "OzmManager-agent/1.0.0", VYK_HTTP_VERSION_1_1, 0) : -1;
    if (tmpl_ <= 0 || vykHttpSetRecvTimeOut(tmpl_, 5000000) != 0 || vykHttpSetConnectTimeOut(tmpl_, 5000000) != 0 ||
        vykHttpSetCookieEnabled(tmpl_, 0) != 0)
      std::abort();
    allocator_.malloc = [](size_t size, void*) -> void* {
      ++live();
      return std::malloc(size);
    };
    allocator_.realloc = [](void*, size_t, void*) -> void* { return nullptr; };
    allocator_.free = [](void* block, void*) {
      if (block == nullptr) return;
      --live();
      std::free(block);
    };
  }

  LoopbackPeer& peer() { return *peer_; }

  // One exchange: the reply of the next connections (in the pieces `cuts`
  // chooses), then `call` with a fresh request object of its kind,
  // destroyed after.  The answer must be 0 or a negative code, and nothing
  // may be left on the caller's allocator or the HTTP context's heap.
  template <class Request, class Call>
  void exchange(uint8_t cuts, const std::string& reply, Call call) {
    peer_->answer(reply, pieces(cuts, reply.size()));
    const uint32_t heap = httpInUse();
    const int blocks = live();
    Request* request = nullptr;
    if (create(&request) != 0) std::abort();
    const int32_t ret = call(request);
    destroy(request);
    if (ret > 0 || httpInUse() != heap || live() != blocks) std::abort();
  }

  // The client identity the requests name.
  static VykOzmClientId clientId() {
    VykOzmClientId id{};
    std::strcpy(id.id, "fuzz-client");
    return id;
  }
  static VykOzmClientSecret secret() {
    VykOzmClientSecret s{};
    std::memcpy(s.data, "0123456789abcdef", 16);
    return s;
  }

  // Bytes of the HTTP context's heap in use: a request or connection left
  // behind shows here.
  uint32_t httpInUse() const {
    VykHttpMemoryPoolStats stats{};
    if (vykHttpGetMemoryPoolStats(ctx_, &stats) != 0) std::abort();
    return stats.currentInuseSize;
  }
  static std::atomic<int>& live() {
    static std::atomic<int> n{0};
    return n;
  }

 private:
  template <class Config>
  Config config() const {
    Config c{};
    c.allocator = allocator_;
    c.httpCtxId = ctx_;
    c.httpTemplateId = tmpl_;
    return c;
  }
  int32_t create(VykOzmAuthTokenRequest** out) const {
    const auto c = config<VykOzmAuthTokenConfig>();
    return vykOzmAuthTokenCreateRequest(&c, out);
  }
  int32_t create(VykOzmAuthCoreRequest** out) const {
    const auto c = config<VykOzmAuthCoreConfig>();
    return vykOzmAuthCoreCreateRequest(&c, out);
  }
  static void destroy(VykOzmAuthTokenRequest* r) { vykOzmAuthTokenDestroyRequest(r); }
  static void destroy(VykOzmAuthCoreRequest* r) { vykOzmAuthCoreDestroyRequest(r); }

  LoopbackPeer* peer_ = nullptr;
  int32_t pool_ = -1, ctx_ = -1, tmpl_ = -1;
  VykOzmAllocator allocator_{};
};

inline void terminated(const char* text, size_t size) {
  if (strnlen(text, size) == size) std::abort();
}

inline void checkServerError(const VykOzmAuthTokenServerError& e) {
  terminated(e.errorText, sizeof e.errorText);
  terminated(e.errorDescription, sizeof e.errorDescription);
}

inline void checkServerError(const VykOzmAuthCoreServerError& e) {
  terminated(e.errorText, sizeof e.errorText);
  terminated(e.errorDescription, sizeof e.errorDescription);
}

}  // namespace vyk::fuzz
