// Shared set-up of the resolver tests: the DNS namespace of the test
// support, the library with a pool for the resolver contexts.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_errors.h"
#include "net/vyk_net_resolver.h"
#include "support/data_root.h"
#include "support/dns_namespace.h"
#include "support/netns.h"

namespace vyk::test {

inline VykNetInAddr ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

inline std::string ipText(VykNetInAddr a) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = a;
  inet_ntop(AF_INET, &in, buf, sizeof(buf));
  return buf;
}

// One query as the scripted server logged it.
// The library, a pool for the contexts and the server pair override.
class ResolverLibrary {
 public:
  ResolverLibrary() {
    EXPECT_EQ(vykNetInit(), 0);
    pool_ = vykNetPoolCreate("resolver-test", 32768, 0);
    EXPECT_GE(pool_, VYK_NET_POOL_ID_BASE);
    vykNetClearDnsCache(0);
  }
  ~ResolverLibrary() {
    vykNetSetDnsInfo(nullptr, 0);
    vykNetClearDnsCache(0);
    vykNetPoolDestroy(pool_);
  }
  int32_t pool() const { return pool_; }

  static void servers(const char* first, const char* second = nullptr) {
    VykNetInAddr pair[2] = {ip(first), second ? ip(second) : 0};
    ASSERT_EQ(vykNetSetDnsInfo(pair, 0), 0);
  }

 private:
  int32_t pool_ = -1;
};

// A resolver context for one test.
class Resolver {
 public:
  explicit Resolver(int32_t pool, const char* name = "test-resolver")
      : id_(vykNetResolverCreate(name, pool, 0)) {}
  ~Resolver() {
    if (id_ >= 0) vykNetResolverDestroy(id_);
  }
  int32_t id() const { return id_; }

  // A blocking name look-up; *addr receives the address.
  int32_t ntoa(const char* name, VykNetInAddr* addr, int32_t timeoutUs = 0, int32_t retries = 0,
               int32_t flags = 0) const {
    return vykNetResolverStartNtoa(id_, name, addr, timeoutUs, retries, flags);
  }

 private:
  int32_t id_;
};

}  // namespace vyk::test
