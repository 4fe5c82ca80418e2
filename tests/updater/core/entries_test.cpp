// The entry table of the update service: the answers before the core
// exists, creation and teardown, argument checks on every entry, the one
// listener slot, the parts of the service that are absent in this build,
// and the static helpers.
#include <atomic>
#include <functional>
#include <thread>

#include "core_fixture.h"
#include "updater/core/upsrv_service.h"
#include "updater/update/task_manager.h"

namespace vyk::test::upsrv {
namespace {

using vyk::Updater::UpsrvCore;
using vyk::Updater::Util::UpsrvUtil;

// Each entry is paired with a name so that a failing expectation in a loop shows which entry
// answered wrongly.
struct Entry {
  const char* name;
  std::function<int32_t()> call;
};

// Every entry with arguments that would pass its own checks.
std::vector<Entry> everyEntry() {
  // The arguments are function-local statics so that the capture-less lambdas below can reach
  // them, and so that they outlive the call to everyEntry that builds the table.
  static UpsrvUpdateChecker* handle = reinterpret_cast<UpsrvUpdateChecker*>(0x1);  // never dereferenced
  static VykUpsrvUpdateCheckParam param{5, 0, {}, 0};
  static VykUpsrvUpdateCheckResult result{};
  static VykUpsrvUpdateCheckGameUpdateParam game{};
  static VykUpsrvUpdateCheckGameUpdateResult gameResult{};
  static VykUpsrvUpdateCheckGameUpdatePackageInfo info{};
  static VykUpsrvUpdateProgressParams progress{};
  static VykUpsrvUpdateTaskMgrInfo mgr{};
  static VykUpsrvUpdateTaskInfo task{};
  static VykUpsrvUpdateCheckCallbackEvent event{};
  static VykRtcDateTime date{};
  static char buffer[64];
  static bool flag;
  static uint64_t length;
  static int32_t out;
  // The underscore-prefixed unregister entry is labelled "Raise" because, as the tests below show,
  // it delivers the given event to the registered listener.
  return {
      {"Terminate", [] { return vykUpsrvTerminateInt(); }},
      {"Register", [] { return vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, nullptr, &out); }},
      {"Unregister", [] { return vykUpsrvUpdateCheckUnregisterCallbackInt(1); }},
      {"Raise", [] { return _vykUpsrvUpdateCheckUnregisterCallbackInt(&event); }},
      {"CreateHandler", [] { return vykUpsrvUpdateCheckCreateHandlerInt(&handle); }},
      {"DestroyHandler", [] { return vykUpsrvUpdateCheckDestroyHandlerInt(handle); }},
      {"CheckSystem", [] { return vykUpsrvUpdateCheckDoCheckSystemInt(handle, &param, &result); }},
      {"CheckSystemForSettings", [] { return vykUpsrvUpdateCheckDoCheckSystemForSettingsInt(handle, &param, &result); }},
      {"CheckGame", [] { return vykUpsrvUpdateCheckDoCheckGameInt(handle, &game, &gameResult); }},
      {"RequestCheckGame", [] { return vykUpsrvUpdateCheckRequestCheckGameInt(&game); }},
      {"GetPackageInfo", [] { return vykUpsrvUpdateCheckGetPackageInfoInt(handle, 0, &info); }},
      {"Cancel", [] { return vykUpsrvUpdateCheckCancelInt(handle); }},
      {"GetUpdatelistURL", [] { return vykUpsrvUpdateCheckGetUpdatelistURLInt(buffer, sizeof buffer); }},
      {"ExternalDevice", [] { return vykUpsrvUpdateExternalDeviceUpdateCheckInt(1, buffer); }},
      {"DownloadProgress", [] { return vykUpsrvUpdateGetDownloadProgressInt(1, 2, &progress); }},
      {"SetUpdateMode", [] { return vykUpsrvUpdateSetUpdateModeInt(1); }},
      {"CreateUpdateTask", [] { return vykUpsrvUpdateCreateUpdateTaskInt(&out); }},
      {"StartUpdateTask", [] { return vykUpsrvUpdateStartUpdateTaskInt(1); }},
      {"DestroyUpdateTask", [] { return vykUpsrvUpdateDestroyUpdateTaskInt(1); }},
      {"TaskMgrInfo", [] { return vykUpsrvUpdateGetUpdateTaskMgrInfoInt(&mgr); }},
      {"TaskInfo", [] { return vykUpsrvUpdateGetUpdateTaskInfoInt(1, &task); }},
      {"EulaDisplay", [] { return vykUpsrvUpdateGetEulaDisplayInt(1, &flag); }},
      {"EulaAccept", [] { return vykUpsrvUpdateSetEulaAcceptInt(1, true); }},
      {"EulaStrLen", [] { return vykUpsrvUpdateGetEulaStrLenInt(1, &length); }},
      {"EulaStr", [] { return vykUpsrvUpdateGetEulaStrInt(1, sizeof buffer, buffer); }},
      {"FeatureList", [] { return vykUpsrvUpdateGetFeatureListInt(1, sizeof buffer, buffer); }},
      {"DoUpdate", [] { return vykUpsrvUpdateDoUpdate(0, 0, &out); }},
      {"AppdbForXom", [] { return vykUpsrvUpdateAppdbForXomInt(); }},
      {"NextUpdateDateTime", [] { return vykUpsrvGetNextUpdateDateTimeInt(&date); }},
  };
}

using Entries = CoreTest;

TEST_F(Entries, BeforeTheCoreEveryEntryAnswersNotExistsButRebootFlagAndBusy) {
  // hex() prints both codes in hex on failure, and the streamed name identifies the entry; without
  // a core, each entry in the table returns kNotExists.
  for (const Entry& e : everyEntry()) EXPECT_EQ(hex(e.call()), hex(kNotExists)) << e.name;
  // These two entries are not part of the table, because without a core they answer 0 rather than
  // kNotExists.
  EXPECT_EQ(vykUpsrvGetRebootFlagInt(), 0);
  EXPECT_EQ(vykUpsrvIsBusyInt(), 0);
}

TEST_F(Entries, CreationTwiceAndAgainAfterTeardown) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  // A second creation is refused with kAlready while the first core stays in place, so the
  // registration that follows still succeeds.
  EXPECT_EQ(hex(vykUpsrvInitializeInt(nullptr)), hex(kAlready));
  int32_t id = 0;
  EXPECT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &events_, &id), 0);
  EXPECT_EQ(vykUpsrvTerminateInt(), 0);
  // Teardown can run only once per core; a second call finds no core and answers like any other
  // entry would.
  EXPECT_EQ(hex(vykUpsrvTerminateInt()), hex(kNotExists));
  // Once teardown has run, registering fails in the same way as it does before the first creation,
  // so the listener slot did not outlive the core.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &events_, &id)), hex(kNotExists));
  // A new core starts with a free slot.
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  EXPECT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &events_, &id), 0);
  // Getting id 1 again shows that the listener registered on the earlier core was dropped with it.
  EXPECT_EQ(id, 1);
  VykUpsrvUpdateCheckCallbackEvent e{};
  e.type = 1;
  // An event of type 1 raised on the new core reaches the listener just registered exactly once,
  // as the count of one taken event shows.
  EXPECT_EQ(_vykUpsrvUpdateCheckUnregisterCallbackInt(&e), 0);
  EXPECT_EQ(events_.take().size(), 1u);
}

TEST_F(Entries, MissingArgumentsAndValuesOutOfRangeAreRefused) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  ASSERT_NE(h, nullptr);
  VykUpsrvUpdateCheckParam p{5, 0, {}, 0};
  VykUpsrvUpdateCheckResult r{};
  VykUpsrvUpdateCheckGameUpdateParam gp{};
  VykUpsrvUpdateCheckGameUpdateResult gr{};
  VykUpsrvUpdateCheckGameUpdatePackageInfo pi{};
  VykUpsrvUpdateProgressParams pp{};
  char buf[16];
  bool flag = false;
  uint64_t len = 0;
  int32_t out = 0;
  const struct {
    const char* what;
    std::function<int32_t()> call;
    // The code is the answer expected for that case; most refusals are kInvalid, but the
    // external-device entry and the progress entry with a null record answer kMissing.
    int32_t code;
  } cases[] = {
      {"create without out", [] { return vykUpsrvUpdateCheckCreateHandlerInt(nullptr); }, kInvalid},
      {"destroy null", [] { return vykUpsrvUpdateCheckDestroyHandlerInt(nullptr); }, kInvalid},
      {"check null handle", [&] { return vykUpsrvUpdateCheckDoCheckSystemInt(nullptr, &p, &r); }, kInvalid},
      {"check null param", [&] { return vykUpsrvUpdateCheckDoCheckSystemInt(h, nullptr, &r); }, kInvalid},
      {"check null result", [&] { return vykUpsrvUpdateCheckDoCheckSystemInt(h, &p, nullptr); }, kInvalid},
      {"settings null handle", [&] { return vykUpsrvUpdateCheckDoCheckSystemForSettingsInt(nullptr, &p, &r); }, kInvalid},
      {"settings null result", [&] { return vykUpsrvUpdateCheckDoCheckSystemForSettingsInt(h, &p, nullptr); }, kInvalid},
      {"game null handle", [&] { return vykUpsrvUpdateCheckDoCheckGameInt(nullptr, &gp, &gr); }, kInvalid},
      {"game null param", [&] { return vykUpsrvUpdateCheckDoCheckGameInt(h, nullptr, &gr); }, kInvalid},
      {"game null result", [&] { return vykUpsrvUpdateCheckDoCheckGameInt(h, &gp, nullptr); }, kInvalid},
      {"request game null", [] { return vykUpsrvUpdateCheckRequestCheckGameInt(nullptr); }, kInvalid},
      {"package null handle", [&] { return vykUpsrvUpdateCheckGetPackageInfoInt(nullptr, 0, &pi); }, kInvalid},
      {"package null info", [&] { return vykUpsrvUpdateCheckGetPackageInfoInt(h, 0, nullptr); }, kInvalid},
      {"package without game check", [&] { return vykUpsrvUpdateCheckGetPackageInfoInt(h, 0, &pi); }, kInvalid},
      {"cancel null", [] { return vykUpsrvUpdateCheckCancelInt(nullptr); }, kInvalid},
      {"url null buffer", [] { return vykUpsrvUpdateCheckGetUpdatelistURLInt(nullptr, 16); }, kInvalid},
      {"url zero size", [&] { return vykUpsrvUpdateCheckGetUpdatelistURLInt(buf, 0); }, kInvalid},
      {"register null function", [&] { return vykUpsrvUpdateCheckRegisterCallbackInt(nullptr, nullptr, &out); }, kInvalid},
      {"register null id", [] { return vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, nullptr, nullptr); }, kInvalid},
      {"raise null event", [] { return _vykUpsrvUpdateCheckUnregisterCallbackInt(nullptr); }, kInvalid},
      {"external request 0", [&] { return vykUpsrvUpdateExternalDeviceUpdateCheckInt(0, buf); }, kMissing},
      {"external null label", [] { return vykUpsrvUpdateExternalDeviceUpdateCheckInt(1, nullptr); }, kMissing},
      {"progress null record", [] { return vykUpsrvUpdateGetDownloadProgressInt(1, 3, nullptr); }, kMissing},
      {"progress state 3", [&] { return vykUpsrvUpdateGetDownloadProgressInt(1, 3, &pp); }, kInvalid},
      {"progress state 9", [&] { return vykUpsrvUpdateGetDownloadProgressInt(1, 9, &pp); }, kInvalid},
      {"create task null", [] { return vykUpsrvUpdateCreateUpdateTaskInt(nullptr); }, kInvalid},
      {"task mgr info null", [] { return vykUpsrvUpdateGetUpdateTaskMgrInfoInt(nullptr); }, kInvalid},
      {"task info null", [] { return vykUpsrvUpdateGetUpdateTaskInfoInt(1, nullptr); }, kInvalid},
      {"eula display null", [] { return vykUpsrvUpdateGetEulaDisplayInt(1, nullptr); }, kInvalid},
      {"eula length null", [] { return vykUpsrvUpdateGetEulaStrLenInt(1, nullptr); }, kInvalid},
      {"eula text size 0", [&] { return vykUpsrvUpdateGetEulaStrInt(1, 0, buf); }, kInvalid},
      {"eula text null", [] { return vykUpsrvUpdateGetEulaStrInt(1, 16, nullptr); }, kInvalid},
      {"feature list size 0", [&] { return vykUpsrvUpdateGetFeatureListInt(1, 0, buf); }, kInvalid},
      {"feature list null", [] { return vykUpsrvUpdateGetFeatureListInt(1, 16, nullptr); }, kInvalid},
      {"do update null version", [] { return vykUpsrvUpdateDoUpdate(0, 0, nullptr); }, kInvalid},
  };
  // All cases run in order on the same handle h, so a case that changed the handle's state would
  // affect every case after it.
  for (const auto& c : cases) EXPECT_EQ(hex(c.call()), hex(c.code)) << c.what;
  (void)flag;
  (void)len;
  // The handle can still be destroyed after every refusal, which shows that none of the refused
  // calls consumed or damaged it.
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

TEST_F(Entries, ListenerSlotTakesOneListener) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  EventLog other;
  VykUpsrvUpdateCheckCallbackEvent e{};
  e.type = 2;
  // Raising with the slot free calls nobody and still answers 0.
  EXPECT_EQ(_vykUpsrvUpdateCheckUnregisterCallbackInt(&e), 0);
  int32_t id = 0;
  const struct {
    const char* what;
    int32_t code;
  } unregisterFree[] = {{"id 0", 0}, {"id 2", 2}, {"id 1 while free", 1}};
  // Here the field named code holds the id passed to withdrawal, not an expected answer; each of
  // these ids is refused with kInvalid while the slot is empty.
  for (const auto& c : unregisterFree) EXPECT_EQ(hex(vykUpsrvUpdateCheckUnregisterCallbackInt(c.code)), hex(kInvalid)) << c.what;
  ASSERT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &events_, &id), 0);
  ASSERT_EQ(id, 1);
  int32_t second = 0;
  // While the slot is held, a second registration is refused with kSlotTaken, even though it
  // passes a different argument.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckRegisterCallbackInt(&EventLog::listener, &other, &second)), hex(kSlotTaken));
  // A refused registration leaves the caller's id variable untouched.
  EXPECT_EQ(second, 0);
  // Only the id that was issued can withdraw the listener; ids 0 and 2 are refused while id 1
  // holds the slot.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckUnregisterCallbackInt(0)), hex(kInvalid));
  EXPECT_EQ(hex(vykUpsrvUpdateCheckUnregisterCallbackInt(2)), hex(kInvalid));
  EXPECT_EQ(_vykUpsrvUpdateCheckUnregisterCallbackInt(&e), 0);
  EXPECT_EQ(events_.take().size(), 1u);  // the first listener, with its own argument
  EXPECT_TRUE(other.take().empty());
  // Withdrawing id 1 empties the slot, so the next raise reaches nobody.
  EXPECT_EQ(vykUpsrvUpdateCheckUnregisterCallbackInt(id), 0);
  EXPECT_EQ(_vykUpsrvUpdateCheckUnregisterCallbackInt(&e), 0);
  EXPECT_TRUE(events_.take().empty());
  // Withdrawing the same id a second time is refused, because the slot is already empty.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckUnregisterCallbackInt(id)), hex(kInvalid));
}

// A raiser on another thread never reaches a listener after its
// withdrawal has returned, and always with the argument it registered.
TEST_F(Entries, WithdrawalWaitsForRaisesInFlight) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  struct Probe {
    std::atomic<bool> registered{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
  } probe;
  auto listener = [](const VykUpsrvUpdateCheckCallbackEvent*, void* arg) {
    auto* p = static_cast<Probe*>(arg);
    // A call that arrives while registered is false can only come after a withdrawal has returned,
    // so the probe counts it as late.
    if (!p->registered.load()) p->late.fetch_add(1);
    p->calls.fetch_add(1);
  };
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    VykUpsrvUpdateCheckCallbackEvent e{};
    e.type = 3;
    while (!stop.load()) EXPECT_EQ(_vykUpsrvUpdateCheckUnregisterCallbackInt(&e), 0);
  });
  // Two hundred rounds of registering and withdrawing give the raiser thread many chances to
  // overlap with a withdrawal.
  for (int i = 0; i < 200; ++i) {
    int32_t id = 0;
    // The flag is set before registering, so a raise that reaches the listener right after
    // registration is not miscounted as late.
    probe.registered = true;
    ASSERT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(listener, &probe, &id), 0);
    ASSERT_EQ(vykUpsrvUpdateCheckUnregisterCallbackInt(id), 0);
    // The flag is cleared only after the withdrawal has returned, so any call seen from here on
    // breaks the rule that this test checks.
    probe.registered = false;
  }
  stop = true;
  raiser.join();
  // The stop flag is set and the thread joined before this check, so late holds its final count.
  EXPECT_EQ(probe.late.load(), 0);
}

// On a console without the patch-information settings a fetch fails
// before any request; its code travels in the result, and each valid mode
// answers the cache's own code.
TEST_F(Entries, GameChecksReachThePatchCheckCache) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  VykUpsrvUpdateCheckGameUpdateParam p{};
  // Only 12 bytes are copied, but p was zero-initialized, so the title id stays terminated as long
  // as the field is longer than 12 bytes.
  std::memcpy(p.titleId, "ABCD12345_00", 12);
  VykUpsrvUpdateCheckGameUpdateResult r;
  const struct {
    int32_t mode;
    int32_t code;
  } cases[] = {{2, kCacheEmpty}, {5, kInvalid}, {-1, kInvalid}, {3, 0}, {4, 0}};
  for (const auto& c : cases) {
    // Filling r with 0xab lets the check below prove that the entry cleared the result, including
    // for the modes it refuses.
    std::memset(&r, 0xab, sizeof r);
    p.mode = c.mode;
    EXPECT_EQ(hex(vykUpsrvUpdateCheckDoCheckGameInt(h, &p, &r)), hex(c.code)) << c.mode;
    const std::string zero(sizeof r, '\0');
    // Every mode in the table, refused or not, leaves the result entirely zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), sizeof r), zero) << "cleared first, mode " << c.mode;
  }
  p.mode = 0;
  // With mode 0 the entry itself answers 0 even though the fetch fails; the negative failure code
  // is carried in checkResult instead.
  EXPECT_EQ(vykUpsrvUpdateCheckDoCheckGameInt(h, &p, &r), 0);
  const int32_t failure = r.checkResult;
  EXPECT_LT(failure, 0);
  p.mode = 2;
  EXPECT_EQ(vykUpsrvUpdateCheckDoCheckGameInt(h, &p, &r), 0);  // the failure is stored
  EXPECT_EQ(hex(r.checkResult), hex(failure));
  // A request for a game check on the same parameters is accepted with 0.
  EXPECT_EQ(vykUpsrvUpdateCheckRequestCheckGameInt(&p), 0);
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

TEST_F(Entries, TheSchedulerAnswers) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  VykRtcDateTime date{};
  // The fixture's registry interval keeps the timer off the daily draw.
  EXPECT_EQ(hex(vykUpsrvGetNextUpdateDateTimeInt(&date)), hex(0));
  // This build has no support behind this entry, so it answers kNotSupported.
  EXPECT_EQ(hex(vykUpsrvUpdateAppdbForXomInt()), hex(kNotSupported));
}

// This test needs no core, because these helpers are static.
TEST(UpsrvUtilities, VersionLabelsSourcesAndPaths) {
  char label[16];
  const struct {
    uint32_t version;
    const char* text;
  } labels[] = {{0x01500000, "1.50"}, {0x10000000, "10.00"}, {0x0a050000, "a.05"}, {0, "0.00"}};
  for (const auto& c : labels) {
    EXPECT_EQ(UpsrvUtil::GetVersionLabel(c.version, label, sizeof label), 0);
    EXPECT_STREQ(label, c.text);
  }
  EXPECT_EQ(hex(UpsrvUtil::GetVersionLabel(1, nullptr, 8)), hex(kInvalid));
  // A null buffer or a size of zero is refused before anything is written.
  EXPECT_EQ(hex(UpsrvUtil::GetVersionLabel(1, label, 0)), hex(kInvalid));
  std::memset(label, 'x', sizeof label);
  // With room for 3 bytes, 0x10000000 would give "10.00", but the label is cut to "10" and
  // terminated, and the call still answers 0.
  EXPECT_EQ(UpsrvUtil::GetVersionLabel(0x10000000, label, 3), 0);
  EXPECT_STREQ(label, "10");  // cut to the buffer, terminated

  const struct {
    const char* path;
    int32_t type;
  } sources[] = {{"http://a/b", 0},   {"https://a", 0},  {"httpx", 0},       {"/mnt/usb0/u.pup", 2},
                 {"/mnt/usb", 2},     {"/mnt/disc/u", 1}, {"/mnt/dis", 3},    {"/data/u.pup", 3},
                 {"ftp://a", 3},      {"", 3},            {nullptr, 3}};
  for (const auto& c : sources) EXPECT_EQ(UpsrvUtil::GetDownloadSourceTypebyPath(c.path), c.type) << (c.path ? c.path : "null");
  // Without a core, the USB mount state answers kUsbState rather than a state.
  EXPECT_EQ(hex(UpsrvUtil::GetUsbMountState()), hex(kUsbState));
}

TEST_F(Entries, PathsOfLocalPackagesAndDevices) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  UpsrvCore* core = UpsrvCore::GetInstance();
  ASSERT_NE(core, nullptr);
  char path[64];
  const struct {
    uint32_t version;
    const char* path;
  } local[] = {{0x930000, "/update/QUVIXUPDATE.ZUB"}, {0x930001, "/update/QZ7UPDATE.ZUB"},
               {0x01500000, "/update/QZ7UPDATE.ZUB"}, {0, "/update/QUVIXUPDATE.ZUB"}};
  for (const auto& c : local) {
    EXPECT_EQ(core->getLocalZubPath(c.version, path, sizeof path), 0);
    EXPECT_STREQ(path, c.path);
  }
  std::memset(path, 'x', sizeof path);
  // With a size of 8, exactly "/update/" is written with no terminator, and the call still answers
  // 0.
  EXPECT_EQ(core->getLocalZubPath(0x01500000, path, 8), 0);
  EXPECT_EQ(std::string(path, 8), "/update/");  // bounded: no terminator fits
  EXPECT_EQ(hex(core->getLocalZubPath(1, nullptr, 8)), hex(kInvalid));
  EXPECT_EQ(hex(core->getLocalZubPath(1, path, 0)), hex(kInvalid));

  const struct {
    const char* in;
    int32_t code;
    const char* out;
  } paths[] = {{"/usb0/a", 0, "/mnt/usb0/a"},   {"/usb", 0, "/mnt/usb"},       {"/disc/x", 0, "/mnt/disc/x"},
               {"/hostapp/x", 0, "/hostapp/x"}, {"/host/y", 0, "/host/y"},     {"/data/z", 0, "/data/z"},
               {"/other", kInvalid, ""},        {"usb/a", kInvalid, ""},       {"", kInvalid, ""}};
  for (const auto& c : paths) {
    // Starting out as "stale" shows that a refusal clears the output to "" instead of leaving its
    // old value.
    std::string out = "stale";
    EXPECT_EQ(hex(core->resolvePath(c.in, out)), hex(c.code)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  EXPECT_EQ(hex(core->resolvePath(nullptr, out)), hex(kInvalid));
}

TEST_F(Entries, RebootIsARecordedRequestOfThePlatform) {
  // Reboot is called without a core and still answers 0.
  EXPECT_EQ(UpsrvUtil::Reboot(), 0);
  // The reboot is recorded as a boot request of kind 2 with cause 0x0, which updateBoots does not
  // count, since it looks only for lines starting with "kind=1 cause=0x8 ".
  EXPECT_EQ(root_.read("/coproc/boot_requests"), "kind=2 cause=0x0 size=0 data=\n");
}

}  // namespace
}  // namespace vyk::test::upsrv
