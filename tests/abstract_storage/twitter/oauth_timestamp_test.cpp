// The OAuth timestamp: network seconds since 1970 once the network-time
// offset is known, the device clock with a warning before.  The offset is
// cached for the process once read, so those steps run in a fresh one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "abstract_storage/twitter/twitter_storage.h"
#include "platform/vyk_registry.h"
#include "support/child_run.h"
#include "support/registry_fixture.h"

namespace {

using testing::HasSubstr;

// The stamp may come from the coarse wall clock time() reads or from the fine
// one, and the coarse one can be a second behind the fine one.  The coarse
// clock read before and the fine one read after bracket either.
int64_t earliest() { return std::time(nullptr); }
int64_t latest() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

int64_t stamp(std::string* log) {
  testing::internal::CaptureStdout();
  const std::string text = AbstractStorage::OAuth10A::GetTimestamp();
  *log = testing::internal::GetCapturedStdout();
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  EXPECT_TRUE(!text.empty() && *end == '\0') << text;
  return v;
}

TEST(OAuthTimestamp, DeviceClockUntilTheNetworkOffsetIsKnown) {
  if (!vyk::test::inFreshProcess()) return;
  std::string log;
  vyk::test::removeRegistryFile();
  testing::internal::CaptureStdout();
  vykRegMgrModuleStart();
  testing::internal::GetCapturedStdout();
  int64_t before = earliest();
  int64_t t = stamp(&log);
  int64_t after = latest();
  EXPECT_THAT(log, HasSubstr("[TWITTER]vykRtcGetCurrentNetworkTick WARING use user time (0x80020006)\n"));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);

  // An offset of one hour: network time, no warning.
  testing::internal::CaptureStdout();
  vyk::test::loadRegistry("0xeb46e324 binary 100e000000000000\n");
  testing::internal::GetCapturedStdout();
  before = earliest();
  t = stamp(&log);
  after = latest();
  EXPECT_EQ(log.find("WARING"), std::string::npos) << log;
  EXPECT_GE(t, before + 3600);
  EXPECT_LE(t, after + 3600);
}

// The layer makes the Twitter service for its type.
TEST(TwitterServiceLoad, TypeThreeIsTheTwitterService) {
  std::unique_ptr<AbstractStorage::Service> service(AbstractStorage::Service::Load(AbstractStorage::SERVICE_TYPE_TWITTER));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetServiceType(), AbstractStorage::SERVICE_TYPE_TWITTER);
  EXPECT_NE(dynamic_cast<AbstractStorage::TwitterService*>(service.get()), nullptr);
}

}  // namespace
