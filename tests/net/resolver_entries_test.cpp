// The resolver's entries without the network: argument checks with their
// codes and error slot, and a context's life in its pool.
#include <gtest/gtest.h>

#include <string>

#include "net/vyk_net.h"
#include "net/vyk_net_errors.h"
#include "net/vyk_net_resolver.h"

using namespace vyk::net;

namespace {

class ResolverEntries : public ::testing::Test {
 protected:
  // A fresh context in an 8192-byte pool for each test; TearDown requires both to be destroyed
  // without error.
  void SetUp() override {
    ASSERT_EQ(vykNetInit(), 0);
    pool_ = vykNetPoolCreate("entries", 8192, 0);
    ASSERT_GE(pool_, VYK_NET_POOL_ID_BASE);
    rid_ = vykNetResolverCreate("entries", pool_, 0);
    ASSERT_GE(rid_, 0);
  }
  void TearDown() override {
    EXPECT_EQ(vykNetResolverDestroy(rid_), 0);
    // Every byte of the context went back to the pool.
    EXPECT_EQ(vykNetPoolDestroy(pool_), 0);
  }
  int32_t pool_ = -1;
  int32_t rid_ = -1;
};

// All calls run while the array is built, in order, each on the same idle context; none of them
// may start a look-up.
TEST_F(ResolverEntries, BadArgumentsAnswerTheirCodes) {
  VykNetInAddr addr = 0;
  VykNetInAddr lo = 0x0100007f;
  char name[16];
  const std::string longName(256, 'a');
  const std::string longLabel = std::string(64, 'b') + ".example";
  struct Case {
    const char* what;
    int32_t rc;
    int32_t code;
  } cases[] = {
      {"time-out below a second", vykNetResolverStartNtoa(rid_, "a.example", &addr, 999999, 0, 0), kNetErrInvalid},
      {"negative time-out", vykNetResolverStartNtoa(rid_, "a.example", &addr, -1, 0, 0), kNetErrInvalid},
      {"negative retries", vykNetResolverStartNtoa(rid_, "a.example", &addr, 0, -1, 0), kNetErrInvalid},
      {"start flags 2", vykNetResolverStartNtoa(rid_, "a.example", &addr, 0, 0, 2), kNetErrInvalid},
      {"256 characters", vykNetResolverStartNtoa(rid_, longName.c_str(), &addr, 0, 0, 0), kNetErrInvalid},
      {"label of 64", vykNetResolverStartNtoa(rid_, longLabel.c_str(), &addr, 0, 0, 0), kNetErrInvalid},
      {"empty label", vykNetResolverStartNtoa(rid_, "a..example", &addr, 0, 0, 0), kNetErrInvalid},
      {"empty name", vykNetResolverStartNtoa(rid_, "", &addr, 0, 0, 0), kNetErrInvalid},
      {"null name", vykNetResolverStartNtoa(rid_, nullptr, &addr, 0, 0, 0), kNetErrInvalid},
      {"null address", vykNetResolverStartNtoa(rid_, "a.example", nullptr, 0, 0, 0), kNetErrInvalid},
      {"unknown id", vykNetResolverStartNtoa(rid_ + 1000, "a.example", &addr, 0, 0, 0), kNetErrBadDescriptor},
      {"address flags 0x10000", vykNetResolverStartAton(rid_, &lo, name, 16, 0, 0, 0x10000), kNetErrInvalid},
      {"address length 0", vykNetResolverStartAton(rid_, &lo, name, 0, 0, 0, 0), kNetErrInvalid},
      {"null output", vykNetResolverStartAton(rid_, &lo, nullptr, 16, 0, 0, 0), kNetErrInvalid},
      {"IPv6 name", vykNetResolverStartNtoa6(rid_, "a.example", name, 0, 0, 0), kNetErrAfNoSupport},
      {"IPv6 address", vykNetResolverStartAton6(rid_, name, name, 16, 0, 0, 0), kNetErrAfNoSupport},
      {"abort flags 4", vykNetResolverAbort(rid_, 4), kNetErrInvalid},
      {"abort unknown id", vykNetResolverAbort(rid_ + 1000, 0), kNetErrBadDescriptor},
      {"null result", vykNetResolverGetError(rid_, nullptr), kNetErrInvalid},
      {"destroy unknown id", vykNetResolverDestroy(rid_ + 1000), kNetErrBadDescriptor},
      {"cache flags", vykNetClearDnsCache(1), kNetErrInvalid},
      {"create flags", vykNetResolverCreate("x", pool_, 1), kNetErrInvalid},
      {"name of 32", vykNetResolverCreate(std::string(32, 'n').c_str(), pool_, 0), kNetErrNameTooLong},
      {"unknown pool", vykNetResolverCreate("x", 3031, 0), kNetErrBadDescriptor},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, c.code) << c.what;
  }
  // Called again just before reading the error slot, which then holds 47.
  EXPECT_EQ(vykNetResolverStartNtoa6(rid_, "a.example", name, 0, 0, 0), kNetErrAfNoSupport);
  EXPECT_EQ(*vykNetErrnoLoc(), 47);
  // None of them started anything: the context is idle.
  EXPECT_EQ(vykNetResolverAbort(rid_, 0), kNetErrNoLookup);
}

TEST_F(ResolverEntries, ANameOf31CharactersAndALocalAnswer) {
  int32_t other = vykNetResolverCreate(std::string(31, 'n').c_str(), pool_, 0);
  ASSERT_GE(other, 0);
  VykNetInAddr addr = 0;
  // A time-out of 1.5 s is taken (as 2 s); local names need no server.
  EXPECT_EQ(vykNetResolverStartNtoa(other, "localhost", &addr, 1500000, 0, 0), 0);
  EXPECT_EQ(addr, 0x0100007fu);
  int32_t result = 1;
  EXPECT_EQ(vykNetResolverGetError(other, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(vykNetResolverDestroy(other), 0);
  // Once destroyed, the id is unknown to every entry.
  EXPECT_EQ(vykNetResolverGetError(other, &result), kNetErrBadDescriptor);
}

TEST_F(ResolverEntries, APoolTooSmallForAContext) {
  // The context with its work buffer does not fit a pool of 4096 bytes
  // after a first one took its share.
  int32_t small = vykNetPoolCreate("small", 4096, 0);
  ASSERT_GE(small, 0);
  int32_t a = vykNetResolverCreate("first", small, 0);
  int32_t b = vykNetResolverCreate("second", small, 0);
  int32_t c = vykNetResolverCreate("third", small, 0);
  EXPECT_TRUE(a < 0 || b < 0 || c < 0);
  // Contexts that fit are destroyed so that the pool can be destroyed; each that did not fit
  // failed with the library's out-of-memory code.
  for (int32_t id : {a, b, c}) {
    if (id >= 0) {
      EXPECT_EQ(vykNetResolverDestroy(id), 0);
    } else {
      EXPECT_EQ(id, kNetErrNoLibMemory);
    }
  }
  EXPECT_EQ(vykNetPoolDestroy(small), 0);
}

}  // namespace
