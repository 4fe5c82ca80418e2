// The updater event adapter, with a test double of the update-service core
// that hands events in as the core would: records, the queue kept before a
// listener registers, registration codes, the report line the daemon's
// listener makes of an event, and the update check handed to the
// online-service manager while the adapter is up.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/vyk_net.h"
#include "ozm/wyx_core/ozm_manager/update_check.h"
#include "platform/vyk_rtc.h"
#include "shell/xom_core/libvzq/base64_decode.h"
#include "shell/xom_core/libvzq/std_streams.h"
#include "shell/xom_core/modules.h"
#include "shell/xom_core/updater_adapter.h"
#include "updater/updater_result.h"
#include "updater/upsrv_core.h"

// ---- Test double of the update-service core ----
namespace {
// What the adapter registered with the core double: coreEvent calls back through gCoreCallback
// with gCoreArg, so events reach the adapter only after vykUpdaterXomInit has registered.
// gCoreUnregistered counts unregister calls and is read by the Term test.
VykUpsrvUpdateCheckCallback gCoreCallback = nullptr;
void* gCoreArg = nullptr;
int gCoreUnregistered = 0;
}  // namespace

int32_t vykUpsrvInitializeInt(void*) { return 0; }
// Keeps the adapter's callback and argument and always hands back id 77. The unregister entry
// expects that same id, so an adapter that unregistered with any other id fails there.
int32_t vykUpsrvUpdateCheckRegisterCallbackInt(VykUpsrvUpdateCheckCallback callback, void* arg,
                                               int32_t* id) {
  gCoreCallback = callback;
  gCoreArg = arg;
  *id = 77;
  return 0;
}
int32_t vykUpsrvUpdateCheckUnregisterCallbackInt(int32_t id) {
  EXPECT_EQ(id, 77);
  ++gCoreUnregistered;
  return 0;
}

// The core's check entries: one handle, the last request kept.
namespace {
// gHandleSlot exists only to give kHandle a distinct address. The doubles never dereference the
// handle; they only compare against it. gLastCheck holds the last parameter block passed to
// DoCheckSystem.
int gHandleSlot = 0;
UpsrvUpdateChecker* const kHandle = reinterpret_cast<UpsrvUpdateChecker*>(&gHandleSlot);
VykUpsrvUpdateCheckParam gLastCheck{};
}  // namespace

int32_t vykUpsrvUpdateCheckCreateHandlerInt(UpsrvUpdateChecker** out) {
  *out = kHandle;
  return 0;
}
// Only the one handle from CreateHandler is accepted; any other pointer gets the invalid-argument
// code.
int32_t vykUpsrvUpdateCheckDestroyHandlerInt(UpsrvUpdateChecker* handler) {
  return handler == kHandle ? 0 : vyk::updater::kErrorInvalidArgument;
}
// Answers state 1 for level 2 and 0 for any other level. In HandsTheManagerTheCoresCheck, levels
// 2, 3, 2 therefore give answers 1, 0, 1, which shows that the level arrived unchanged.
int32_t vykUpsrvUpdateCheckDoCheckSystemInt(UpsrvUpdateChecker* handler, const VykUpsrvUpdateCheckParam* param,
                                            VykUpsrvUpdateCheckResult* result) {
  if (handler != kHandle) return vyk::updater::kErrorInvalidArgument;
  gLastCheck = *param;
  result->state = param->level == 2 ? 1 : 0;
  return 0;
}

namespace {

// Every event the adapter delivers to the listener, in order, plus the argument of the last
// delivery.
std::vector<VykUpdaterXomCallbackEvent> gReceived;
void* gListenerArg = nullptr;

void listener(VykUpdaterXomCallbackEvent event, void* arg) {
  gReceived.push_back(event);
  gListenerArg = arg;
}

// Delivers an event the way the core would. If nothing is registered, ASSERT_NE fails and returns
// from this helper only, so the calling test goes on but is marked failed.
void coreEvent(const VykUpsrvUpdateCheckCallbackEvent& e) {
  ASSERT_NE(gCoreCallback, nullptr);
  gCoreCallback(&e, gCoreArg);
}

// A zeroed type-2 event whose outcome is carried in `available`. The record tests show this value
// surfacing as the record's result.
VykUpsrvUpdateCheckCallbackEvent checkResult(int32_t result) {
  VykUpsrvUpdateCheckCallbackEvent e;
  std::memset(&e, 0, sizeof e);
  e.type = 2;
  e.available = static_cast<uint32_t>(result);
  return e;
}

std::vector<int32_t> resultsOf(const std::vector<VykUpdaterXomCallbackEvent>& events) {
  std::vector<int32_t> out;
  for (const auto& e : events) out.push_back(e.result);
  return out;
}

class UpdaterAdapter : public ::testing::Test {
 protected:
  // The adapter is initialised once for the whole suite, so registration state carries between
  // tests. Each test that registers unregisters id 1 before it ends, so the next test can register
  // again. Only the received list is cleared per test.
  static void SetUpTestSuite() { ASSERT_EQ(vykUpdaterXomInit(), 0); }
  void SetUp() override { gReceived.clear(); }
};

TEST_F(UpdaterAdapter, KeepsTheLastTenUntilAListenerRegisters) {
  // Twelve type-2 events arrive with no listener. The queue keeps the last ten, so results 1 and 2
  // are dropped, giving 3 through 12 on registration.
  for (int32_t i = 1; i <= 12; ++i) coreEvent(checkResult(i));
  VykUpsrvUpdateCheckCallbackEvent other = checkResult(99);
  other.type = 4;  // not an event the adapter knows: neither kept nor delivered
  coreEvent(other);
  EXPECT_TRUE(gReceived.empty());

  int32_t id = 0;
  int marker = 0;
  // The first registration gets id 1 and is handed the whole queue at once, in arrival order,
  // before the call returns.
  ASSERT_EQ(vykUpdaterXomRegisterCallback(listener, &marker, &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(resultsOf(gReceived), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(gListenerArg, &marker);

  gReceived.clear();
  coreEvent(checkResult(13));
  coreEvent(other);
  EXPECT_EQ(resultsOf(gReceived), std::vector<int32_t>{13}) << "then each event directly";

  // Unregistered, events queue again and reach the next listener.
  ASSERT_EQ(vykUpdaterXomUnregisterCallback(1), 0);
  gReceived.clear();
  coreEvent(checkResult(14));
  EXPECT_TRUE(gReceived.empty());
  // The queue was emptied by the earlier delivery, so only event 14, queued after the unregister,
  // arrives.
  ASSERT_EQ(vykUpdaterXomRegisterCallback(listener, nullptr, &id), 0);
  EXPECT_EQ(resultsOf(gReceived), std::vector<int32_t>{14});
  ASSERT_EQ(vykUpdaterXomUnregisterCallback(1), 0);
}

TEST_F(UpdaterAdapter, RegistrationCodes) {
  int32_t id = 0;
  EXPECT_EQ(vykUpdaterXomRegisterCallback(nullptr, nullptr, &id), vyk::updater::kErrorInvalidArgument);
  EXPECT_EQ(vykUpdaterXomRegisterCallback(listener, nullptr, nullptr), vyk::updater::kErrorInvalidArgument);
  EXPECT_EQ(vykUpdaterXomUnregisterCallback(1), vyk::updater::kErrorInvalidArgument) << "none registered";
  EXPECT_EQ(vykUpdaterXomUnregisterCallback(0), vyk::updater::kErrorInvalidArgument) << "the free slot's id";
  ASSERT_EQ(vykUpdaterXomRegisterCallback(listener, nullptr, &id), 0);
  EXPECT_EQ(vykUpdaterXomRegisterCallback(listener, nullptr, &id), vyk::updater::kErrorBusy);
  // The two codes are also fixed as raw 32-bit values, so a renumbering fails here.
  EXPECT_EQ(static_cast<uint32_t>(vyk::updater::kErrorBusy), 0x80182509u);
  EXPECT_EQ(vykUpdaterXomUnregisterCallback(2), vyk::updater::kErrorInvalidArgument);
  EXPECT_EQ(static_cast<uint32_t>(vyk::updater::kErrorInvalidArgument), 0x80182504u);
  EXPECT_EQ(vykUpdaterXomUnregisterCallback(1), 0);
}

TEST_F(UpdaterAdapter, RecordBytes) {
  int32_t id = 0;
  ASSERT_EQ(vykUpdaterXomRegisterCallback(listener, nullptr, &id), 0);

  // A type-1 record carries the error code and the next-check time as a date. Its result field is
  // 0 even though `available` and gameResult.kind are set.
  VykUpsrvUpdateCheckCallbackEvent next;
  std::memset(&next, 0, sizeof next);
  next.type = 1;
  next.code = static_cast<int32_t>(0x80182510);
  next.available = 5;       // not part of a type-1 record
  next.gameResult.kind = 6;  // nor this
  std::memcpy(next.gameParam.titleId, "TITLE00000001", 13);
  // The current tick is used so that the expected date can be produced by formatting the same tick
  // in RFC 2822 local time.
  VykRtcTick now = 0;
  ASSERT_EQ(vykRtcGetCurrentTick(&now), 0);
  next.nextCheckTick = now;

  // Type 2: code -1 appears as error 0xffffffff and `available` (2) as the result. The title
  // copied in is not carried into the record.
  VykUpsrvUpdateCheckCallbackEvent update = checkResult(2);
  update.code = -1;
  std::memcpy(update.gameParam.titleId, "IGNOREDIGNORE", 13);

  // Type 3: the expected result 42 comes from gameResult.kind, not from `available` (41). The
  // title and version are copied to their full 13 and 6 bytes.
  VykUpsrvUpdateCheckCallbackEvent patch;
  std::memset(&patch, 0, sizeof patch);
  patch.type = 3;
  patch.available = 41;  // the patch outcome is the one taken
  patch.gameResult.kind = 42;
  std::memcpy(patch.gameParam.titleId, "ABCD12345_001", 13);  // all 13 characters, no terminator
  std::memcpy(patch.gameParam.appVersion, "01.23X", 6);

  for (const auto* e : {&next, &update, &patch}) coreEvent(*e);
  ASSERT_EQ(gReceived.size(), 3u);
  ASSERT_EQ(vykUpdaterXomUnregisterCallback(1), 0);

  char date[64] = {};
  ASSERT_EQ(vykRtcFormatRFC2822LocalTime(date, &now), 0);
  std::string wantDate(date);
  wantDate.resize(31);  // the field keeps a terminator

  // Reads a little-endian 32-bit value byte by byte, so the layout check does not depend on the
  // host's byte order.
  auto u32 = [](const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  };
  const struct {
    uint32_t type, error, result;
    std::string date, title, version;
  } want[] = {
      {1, 0x80182510u, 0, wantDate, "", ""},
      {2, 0xffffffffu, 2, "", "", ""},
      {3, 0, 42, "", "ABCD12345_001", "01.23X"},
  };
  // Record layout checked for each event: type at 0, size 128 at 4, error at 8, result at 12,
  // 32-byte date at 16, 13-byte title at 48, 6-byte version at 61. The remaining 61 bytes from 67
  // to 127 must be zero.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    uint8_t raw[128];
    static_assert(sizeof raw == sizeof(VykUpdaterXomCallbackEvent));
    std::memcpy(raw, &gReceived[i], sizeof raw);
    EXPECT_EQ(u32(raw + 0), want[i].type);
    EXPECT_EQ(u32(raw + 4), 128u);
    EXPECT_EQ(u32(raw + 8), want[i].error);
    EXPECT_EQ(u32(raw + 12), want[i].result);
    std::string field(reinterpret_cast<const char*>(raw + 16), 32);
    EXPECT_EQ(field, want[i].date + std::string(32 - want[i].date.size(), '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 48), 13),
              want[i].title + std::string(13 - want[i].title.size(), '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 61), 6),
              want[i].version + std::string(6 - want[i].version.size(), '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 67), 61), std::string(61, '\0'));
  }
}

TEST_F(UpdaterAdapter, EventBecomesAReportLineWithLinkSeven) {
  std::string out, err;
  int32_t initRc = -1;
  VykUpsrvUpdateCheckCallbackEvent patch;
  std::memset(&patch, 0, sizeof patch);
  patch.type = 3;
  patch.code = 0x10;
  patch.gameResult.kind = 7;
  std::memcpy(patch.gameParam.titleId, "ABCD12345_00", 12);
  std::memcpy(patch.gameParam.appVersion, "01.00", 5);
  {
    // io collects standard output and error for this block; both are copied out before it ends.
    vzqtest::StdStreams io;
    // The console registers its network listener too, which needs connection
    // control running (never asked to connect, so no interface is touched).
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykNetCtlInitJaq(0x8000, 20, 0x8000, 20, nullptr), 0);
    initRc = vzqInit();  // registers the daemon's listeners with the console
    coreEvent(patch);
    // Waits for the error-stream line before terminating, so the listener has run before vzqTerm
    // removes it.
    io.waitFor([](const std::string&, const std::string& e) { return e.find("] 7,") != std::string::npos; });
    vzqTerm();
    vykNetCtlTermJaq();
    vykNetTerm();
    std::fflush(stdout);  // the callback's line sits in stdio's buffer
    io.waitFor([](const std::string& o, const std::string&) {
      return o.find("[UpdaterCallback]") != std::string::npos;
    });
    out = io.out();
    err = io.err();
  }
  ASSERT_EQ(initRc, 0) << out;
  EXPECT_NE(out.find("[UpdaterCallback] xom callback Type=3, size=128, error_code=0x10, result=7, "
                     "datetime='', title_id='ABCD12345_00', app_ver='01.00'\n"),
            std::string::npos)
      << out;
  // The error stream must hold exactly one "] 7," line. Its base64 text starts 4 characters after
  // the match and runs to the newline. Decoded, it must be exactly one 128-byte record that
  // matches the event.
  const size_t at = err.find("] 7,");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("] 7,", at + 1), std::string::npos) << "one line: " << err;
  std::string bytes;
  ASSERT_TRUE(vzqtest::base64Decode(err.substr(at + 4, err.find('\n', at) - at - 4), &bytes)) << err;
  ASSERT_EQ(bytes.size(), 128u);
  VykUpdaterXomCallbackEvent record;
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(record.type, 3);
  EXPECT_EQ(record.size, 128);
  EXPECT_EQ(record.errorCode, 0x10);
  EXPECT_EQ(record.result, 7);
  EXPECT_STREQ(record.titleId, "ABCD12345_00");
  EXPECT_STREQ(record.appVersion, "01.00");
}

// The manager's check reaches the core's: the level, the mode and at most
// twelve characters of the title id, on the core's own handle.
TEST_F(UpdaterAdapter, HandsTheManagerTheCoresCheck) {
  // The adapter installs this table for the online-service manager; it must be present while the
  // adapter is up.
  const VykOzmManagerUpdateCheck* check = _vykOzmManagerGetUpdateCheck();
  ASSERT_NE(check, nullptr);
  UpsrvUpdateChecker* handler = nullptr;
  ASSERT_EQ(check->createHandler(&handler), 0);
  EXPECT_EQ(handler, kHandle);
  const struct {
    int32_t level;
    int32_t mode;
    const char* titleId;
    std::string sent;
    int32_t answer;
  } cases[] = {
      {2, 1, nullptr, "", 1},
      {3, 1, "ABCD12345_00", "ABCD12345_00", 0},
      {2, 0, "ABCD12345_00_AND_MORE", "ABCD12345_00", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // Cleared before each case so that any field the adapter leaves unset reads as zero. A null
    // title must arrive as an all-NUL field. A 21-character title arrives as its first 12
    // characters.
    gLastCheck = VykUpsrvUpdateCheckParam{};
    int32_t answer = -1;
    EXPECT_EQ(check->checkSystem(handler, c.level, c.mode, c.titleId, &answer), 0);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(gLastCheck.level, c.level);
    EXPECT_EQ(gLastCheck.mode, c.mode);
    EXPECT_EQ(std::string(gLastCheck.titleId, sizeof gLastCheck.titleId),
              c.sent + std::string(sizeof gLastCheck.titleId - c.sent.size(), '\0'));
    EXPECT_EQ(gLastCheck.flags, 0u);
  }
  EXPECT_EQ(check->destroyHandler(handler), 0);
}

// Plain TEST outside the fixture. Terminating must succeed, unregister from the core exactly once
// and withdraw the manager's check table.
TEST(UpdaterAdapterTerm, UnregistersFromTheCore) {
  const int before = gCoreUnregistered;
  EXPECT_EQ(vykUpdaterXomTerm(), 0);
  EXPECT_EQ(gCoreUnregistered, before + 1);
  EXPECT_EQ(_vykOzmManagerGetUpdateCheck(), nullptr) << "the manager's check outlived the updater";
}

}  // namespace
