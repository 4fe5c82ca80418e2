// System checks through the entry points against nginx serving the update
// list over TLS: one event per fetch, the list cache behind modes 1 to 3,
// the force levels, and what is refused before any request.
#include "core_fixture.h"

namespace vyk::test::upsrv {
namespace {

class SystemCheck : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    startNginx();
    startCore();
  }
  // Exactly one type-2 event: its code and verdict.
  void expectOneEvent(int32_t code, uint32_t available) {
    const auto events = events_.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 2u);
    EXPECT_EQ(hex(events[0].code), hex(code));
    EXPECT_EQ(events[0].available, available);
    const VykUpsrvUpdateCheckCallbackEvent zero{};
    EXPECT_EQ(std::memcmp(&events[0].gameParam, &zero.gameParam, sizeof zero.gameParam), 0);
    EXPECT_EQ(events[0].nextCheckTick, 0u);
  }
};

TEST_F(SystemCheck, FetchRaisesOneEventAndLaterModesUseTheStoredList) {
  int32_t state = 0;
  ASSERT_EQ(hex(check(0, &state)), hex(0));
  EXPECT_EQ(state, 1);
  expectOneEvent(0, 1);
  EXPECT_EQ(requests(1u).size(), 1u);
  for (int32_t mode : {1, 2}) {
    state = 0;
    EXPECT_EQ(hex(check(mode, &state)), hex(0)) << mode;
    EXPECT_EQ(state, 1) << mode;
  }
  EXPECT_TRUE(events_.take().empty());
  EXPECT_TRUE(requests().empty());
  // Mode 0 always asks the server again.
  ASSERT_EQ(check(0, &state), 0);
  expectOneEvent(0, 1);
  EXPECT_EQ(requests(1u).size(), 1u);
}

TEST_F(SystemCheck, FailedFetchRaisesItsCodeAndStoresNothing) {
  std::remove((www_ + kListPath).c_str());  // 404
  int32_t state = 9;
  const int32_t ret = check(0, &state);
  EXPECT_LT(ret, 0);
  EXPECT_EQ(state, 0);
  expectOneEvent(ret, 0);
  // A second mode-0 call: one more event, never two.
  EXPECT_EQ(check(0), ret);
  expectOneEvent(ret, 0);
  EXPECT_EQ(check(2, &state), 0);
  EXPECT_EQ(state, -2);
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(SystemCheck, ModesOnAnEmptyAndAFilledCache) {
  const struct {
    const char* what;
    bool fillFirst;
    int32_t mode;
    uint32_t flags;
    int32_t ret;
    int32_t state;
  } cases[] = {
      {"cache only, empty", false, 2, 0, 0, -2},
      {"clear, empty", false, 3, 0, kCacheEmpty, -1},
      {"clear, filled", true, 3, 0, 0, -1},
      {"mode 4", true, 4, 0, kInvalid, 0},
      {"mode -1", true, -1, 0, kInvalid, 0},
      {"no region gate with mode 1", true, 1, 2, kInvalid, 0},
      {"no region gate with mode 2", true, 2, 2, kInvalid, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check(3);  // empty whatever came before
    if (c.fillFirst) {
      ASSERT_EQ(check(0), 0);
    }
    events_.take();
    requests();
    int32_t state = 77;
    EXPECT_EQ(hex(check(c.mode, &state, c.flags)), hex(c.ret));
    EXPECT_EQ(state, c.state);
    EXPECT_TRUE(events_.take().empty());
    EXPECT_TRUE(requests().empty());
  }
  // After a clear, mode 2 finds nothing.
  ASSERT_EQ(check(0), 0);
  ASSERT_EQ(check(3), 0);
  int32_t state = 0;
  EXPECT_EQ(check(2, &state), 0);
  EXPECT_EQ(state, -2);
}

TEST_F(SystemCheck, ForceLevelsAreAnsweredFromTheStoredList) {
  ASSERT_EQ(check(0), 0);
  events_.take();
  requests();
  const struct {
    int32_t level;
    const char* titleId;
    int32_t state;
  } cases[] = {{5, "", 1}, {1, "", 0}, {2, "", 1}, {4, "QZAS00001", 1}};
  for (const auto& c : cases) {
    int32_t state = 77;
    EXPECT_EQ(hex(check(1, &state, 0, c.level, c.titleId)), hex(0)) << c.level;
    EXPECT_EQ(state, c.state) << c.level;
  }
  EXPECT_TRUE(events_.take().empty());
  EXPECT_TRUE(requests().empty());
}

// A caller's title id that fills its field is read as the field's first
// 15 characters, never beyond the record.
TEST_F(SystemCheck, TitleIdWithoutTerminatorIsReadWithinItsField) {
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  VykUpsrvUpdateCheckParam param{};
  param.level = 4;
  param.mode = 0;
  std::memset(param.titleId, 'Q', sizeof param.titleId);
  VykUpsrvUpdateCheckResult result{9};
  EXPECT_EQ(vykUpsrvUpdateCheckDoCheckSystemInt(h, &param, &result), 0);
  int32_t terminated = 7;
  EXPECT_EQ(check(1, &terminated, 0, 4, std::string(15, 'Q').c_str()), 0);
  EXPECT_EQ(result.state, terminated);
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

TEST_F(SystemCheck, CachedListThatFailsEvaluationIsFetchedOnceMore) {
  ASSERT_EQ(check(0), 0);
  events_.take();
  // Without its region the console cannot judge the stored list.
  loadRegistry("0xe1a41c27 string:513 https://localhost:" + std::to_string(nginx_->port()) + kListPath + "\n");
  int32_t state = 0;
  const int32_t ret = check(1, &state);
  EXPECT_LT(ret, 0);
  expectOneEvent(ret, 0);
}

TEST_F(SystemCheck, RegionGateIsPassedOnlyWithFlagTwo) {
  // Region code 385 checks only with the permit; its list URL is the registry's.
  loadRegistry("0x2f447ea1 int 385\n0xe1a41c27 string:513 https://localhost:" + std::to_string(nginx_->port()) +
               kListPath + "\n");
  requests();
  int32_t state = 9;
  EXPECT_EQ(check(0, &state), 0);
  EXPECT_EQ(state, 0);
  expectOneEvent(0, 0);
  EXPECT_TRUE(requests().empty());
  // The list has no section for this console: the fetch is made and fails.
  const int32_t ret = check(0, &state, 2);
  EXPECT_LT(ret, 0);
  expectOneEvent(ret, 0);
  EXPECT_EQ(requests(1u).size(), 1u);
}

TEST_F(SystemCheck, SettingsCheckReadsTheSystemVersionFirst) {
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  VykUpsrvUpdateCheckParam param{5, 0, {}, 0};
  VykUpsrvUpdateCheckResult result{7};
  // No system software version in the registry: its error, nothing asked.
  EXPECT_LT(vykUpsrvUpdateCheckDoCheckSystemForSettingsInt(h, &param, &result), 0);
  EXPECT_EQ(result.state, 0);
  EXPECT_TRUE(events_.take().empty());
  EXPECT_TRUE(requests().empty());
  reloadRegistry("0xec5ae324 int 0x01500000\n");
  result.state = 7;
  EXPECT_EQ(vykUpsrvUpdateCheckDoCheckSystemForSettingsInt(h, &param, &result), 0);
  EXPECT_EQ(result.state, 1);
  expectOneEvent(0, 1);
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

TEST_F(SystemCheck, UpdateListUrlOfThisConsole) {
  char url[256];
  ASSERT_EQ(vykUpsrvUpdateCheckGetUpdatelistURLInt(url, sizeof url), 0);
  EXPECT_EQ(std::string(url), "https://localhost:" + std::to_string(nginx_->port()) + kListPath);
  EXPECT_LT(vykUpsrvUpdateCheckGetUpdatelistURLInt(url, 10), 0);
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace vyk::test::upsrv
