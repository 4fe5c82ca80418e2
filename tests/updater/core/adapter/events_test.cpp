// The daemon's updater adapter over the real update-service core: a system
// check reaches the daemon's listener as one 128-byte record carrying the
// fetch's code and the list's verdict.
#include <mutex>

#include "shell/xom_core/updater_adapter.h"
#include "updater/core/core_fixture.h"

namespace vyk::test::upsrv {
namespace {

std::mutex gLock;
std::vector<VykUpdaterXomCallbackEvent> gRecords;

void listener(VykUpdaterXomCallbackEvent record, void*) {
  std::lock_guard<std::mutex> hold(gLock);
  gRecords.push_back(record);
}

std::vector<VykUpdaterXomCallbackEvent> records() {
  std::lock_guard<std::mutex> hold(gLock);
  std::vector<VykUpdaterXomCallbackEvent> out;
  out.swap(gRecords);
  return out;
}

using AdapterEvents = CoreTest;

TEST_F(AdapterEvents, SystemChecksReachTheDaemonListenerAsRecords) {
  startNginx();
  ASSERT_EQ(vykUpdaterXomInit(), 0);  // creates the core and takes its slot
  int32_t id = 0;
  ASSERT_EQ(vykUpdaterXomRegisterCallback(listener, nullptr, &id), 0);
  int32_t slot = 0;
  EXPECT_EQ(hex(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &events_, &slot)), hex(kSlotTaken));

  ASSERT_EQ(check(0), 0);
  std::remove((www_ + kListPath).c_str());
  const int32_t failed = check(0);
  ASSERT_LT(failed, 0);

  const struct {
    int32_t code, result;
  } want[] = {{0, 1}, {failed, 0}};
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    uint8_t raw[128];
    std::memcpy(raw, &got[i], sizeof raw);
    const VykUpdaterXomCallbackEvent& r = got[i];
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.size, 128);
    EXPECT_EQ(hex(r.errorCode), hex(want[i].code));
    EXPECT_EQ(r.result, want[i].result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 16), 112), std::string(112, '\0'));
  }
  EXPECT_EQ(vykUpdaterXomUnregisterCallback(id), 0);
  EXPECT_EQ(vykUpdaterXomTerm(), 0);
  // The core stays; its slot is free again.
  EXPECT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &events_, &slot), 0);
}

}  // namespace
}  // namespace vyk::test::upsrv
