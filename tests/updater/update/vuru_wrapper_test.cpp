// The transfer-engine bridge: a registration is exactly one boot request
// with wake cause 8, the calls that do nothing, and the decisions whether a
// new description replaces the download the real engine holds.
#include <gtest/gtest.h>

#include <functional>

#include "update_engine_fixture.h"
#include "updater/update/vuru_wrapper.h"

namespace vyk::test::update {
namespace {

using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;

// The engine's own result codes, which the tests below expect to come back from the bridge
// unchanged rather than being mapped to the updater's error codes.
constexpr int32_t kNoEngine = static_cast<int32_t>(0x80990002u);
constexpr int32_t kEngineBadArgument = static_cast<int32_t>(0x80990004u);
constexpr int32_t kEngineNoSuchTask = static_cast<int32_t>(0x80990019u);

using BridgeTest = UpdateEngineTest;

// Registering a system description and registering a patch description each write exactly one boot
// line and log it. Each also leaves the output id at -1 and adds no task to the engine, so the
// same checks run over both RegisterTask overloads.
TEST_F(BridgeTest, RegisteringIsOneBootRequestAndTheIdStays) {
  DownloadTask system = systemDescription(0x01600000);
  DownloadTask patch = patchDescription("01.10");
  VykVuruDownloadZubParam zub;
  VykVuruDownloadPatchParam pp;
  // Get fills the engine-facing parameter struct from the description; both must succeed before
  // the lambdas below can hand the structs over by address.
  ASSERT_EQ(system.Get(&zub), 0);
  ASSERT_EQ(patch.Get(&pp), 0);
  // A table of named calls lets one loop body check both overloads. The lambdas capture zub and pp
  // by reference, so they must outlive the loop, which they do as locals of the test.
  const struct {
    const char* what;
    std::function<int32_t(int32_t*)> call;
  } cases[] = {
      {"system", [&](int32_t* id) { return VuruWrapper::RegisterTask(&zub, id); }},
      {"patch", [&](int32_t* id) { return VuruWrapper::RegisterTask(&pp, id); }},
  };
  for (const auto& c : cases) {
    // The boot request file is removed before each case so that bootRequests() sees only the line
    // this call writes, not the one left by the previous case.
    std::remove(vyk::platform::hostPath("/coproc/boot_requests").c_str());
    int32_t id = -1;
    // Taken before the call, so the final comparison shows that registering creates no transfer
    // task of its own.
    const size_t before = taskCount();
    // stdoutOf captures what the call prints, which is where kBootLog must appear. The return code
    // is checked inside the lambda so that a failure still carries the case name.
    const std::string out = stdoutOf([&] { EXPECT_EQ(c.call(&id), 0) << c.what; });
    // id starts at -1 and must still read -1 afterwards, so no engine task id is handed back to
    // the caller.
    EXPECT_EQ(id, -1) << c.what;
    EXPECT_EQ(bootRequests(), std::vector<std::string>{kBootLine}) << c.what;
    EXPECT_NE(out.find(kBootLog), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(taskCount(), before) << c.what;  // no transfer task is made here
  }
}

// Each of these bridge calls answers 0 without touching the engine: no progress is written, the
// held task survives UnregisterTask, and no boot request appears.
TEST_F(BridgeTest, TheCallsThatDoNothing) {
  // A real held task, so that UnregisterTask and NotifyEvent have something they could act on, and
  // the final check can show they did not.
  const int32_t held = registerZub(0, "https://cdn.invalid/a.pup", 0x01500000);
  VykVuruTaskProgress progress;
  // Filling the struct with 0xAB bytes lets the test tell whether GetProgress writes it: a status
  // still reading 0xABABABAB means that field was left untouched.
  std::memset(&progress, 0xAB, sizeof progress);
  EXPECT_EQ(VuruWrapper::GetProgress(held, &progress), 0);
  EXPECT_EQ(progress.status, 0xABABABABu);  // not written
  // Answers 0, yet task(held) below is still non-null, so the engine keeps the task.
  EXPECT_EQ(VuruWrapper::UnregisterTask(held), 0);
  EXPECT_EQ(VuruWrapper::NotifyEvent(VYK_VURU_NOTIFY_EVENT_INSTALL_DONE, held, 3), 0);
  EXPECT_EQ(VuruWrapper::RegisterEventCallback(nullptr, nullptr), 0);
  EXPECT_EQ(VuruWrapper::UnregisterEventCallback(nullptr, nullptr), 0);
  EXPECT_EQ(VuruWrapper::Initialize(), 0);
  EXPECT_EQ(VuruWrapper::Finalize(), 0);
  EXPECT_NE(task(held), nullptr);  // still held by the engine
  // The file was never cleared in this test, so this also relies on the fixture starting with no
  // boot requests.
  EXPECT_TRUE(bootRequests().empty());
}

// Whether a new system description replaces the held one. Nothing held, or a held version lower
// than the wanted one, gives one boot request; an equal or higher held version answers 0 with
// none. Invalid descriptions are refused before any boot line is written.
TEST_F(BridgeTest, SystemDownloadDecisions) {
  struct Case {
    const char* what;
    // Version of the download registered in the engine before CreateTask runs.
    uint32_t held;        // 0: nothing held
    DownloadTask wanted;
    int32_t rc;
    // True when exactly one boot request is expected, false when none is.
    bool boot;
  };
  // Worked example: the held version 0x01500000 is below the wanted 0x01600000, so the wanted one
  // replaces it and boots. A held 0x01700000 is above it, so nothing boots. An empty item list or
  // a zero total size gives kErrorInvalidParam, and a patch description given to the system path
  // gives kErrorInvalidArgument.
  const Case cases[] = {
      {"nothing held", 0, systemDescription(0x01600000), 0, true},
      {"same version held", 0x01600000, systemDescription(0x01600000), 0, false},
      {"newer version held", 0x01700000, systemDescription(0x01600000), 0, false},
      {"older version held", 0x01500000, systemDescription(0x01600000), 0, true},
      {"no items", 0, DownloadTask(VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE), kErrorInvalidParam, false},
      {"total size 0", 0, systemDescription(0x01600000, 0), kErrorInvalidParam, false},
      {"a patch description", 0, patchDescription("01.10"), kErrorInvalidArgument, false},
  };
  for (const Case& c : cases) {
    // Stop, clear the boot file and the /user/vuru tree, then start again. Each case then begins
    // with an empty engine; otherwise a task held by an earlier case would change this case's
    // decision.
    stop();
    std::remove(root_.host("/coproc/boot_requests").c_str());
    removeTree(root_.host("/user/vuru"));
    start(vyk::test::registration::registry());
    if (c.held != 0) registerZub(0, "https://cdn.invalid/held.pup", c.held);
    EXPECT_EQ(ZubDownloadUtil::CreateTask(c.wanted), c.rc) << c.what;
    // Only the count is compared, since the content of the boot line is covered by the
    // registration test.
    EXPECT_EQ(bootRequests().size(), c.boot ? 1u : 0u) << c.what;
  }
}

// The same decision for game patches, compared as version text within one content id. For example,
// held "01.10" against wanted "01.20" boots, and against "01.05" does not. A newer patch held
// under a different content id does not block the wanted one.
TEST_F(BridgeTest, PatchDownloadDecisions) {
  const struct {
    const char* what;
    const char* held;  // null: nothing held
    const char* wanted;
    bool boot;
    // Defaults to kPatchContentId, so only the last case registers its held patch under another
    // content id.
    const char* heldContentId = kPatchContentId;
  } cases[] = {
      {"nothing held", nullptr, "01.05", true},
      {"held newer", "01.10", "01.05", false},
      {"held the same", "01.10", "01.10", false},
      {"held older", "01.10", "01.20", true},
      {"wanted text without NUL", "01.10", "001.05", true},
      {"newer held for another content", "09.99", "01.05", true, "UP0001-ABCD12345_00-PATCH00000000002"},
  };
  for (const auto& c : cases) {
    stop();
    std::remove(root_.host("/coproc/boot_requests").c_str());
    removeTree(root_.host("/user/vuru"));
    start(vyk::test::registration::registry());
    if (c.held != nullptr) registerPatch(c.held, c.heldContentId);
    // The buffer has exactly six bytes and memcpy copies six. "01.05" keeps its NUL, but the
    // seven-byte "001.05" loses its terminator; that case still expects a boot request.
    char wanted[6];
    std::memcpy(wanted, c.wanted, 6);
    EXPECT_EQ(PatchUtil::CreateTask(patchDescription(wanted)), 0) << c.what;
    EXPECT_EQ(bootRequests().size(), c.boot ? 1u : 0u) << c.what;
  }

  // The file is cleared after the loop so the three refused calls below can be shown to write no
  // boot request.
  std::remove(root_.host("/coproc/boot_requests").c_str());
  // A zero size, an empty description and a system description are all refused with the updater's
  // codes, the same split as on the system path.
  EXPECT_EQ(PatchUtil::CreateTask(patchDescription("01.05", 0)), kErrorInvalidParam);
  EXPECT_EQ(PatchUtil::CreateTask(DownloadTask(VYK_VURU_TASK_SUB_TYPE_GAME_PATCH)), kErrorInvalidParam);
  EXPECT_EQ(PatchUtil::CreateTask(systemDescription(1)), kErrorInvalidArgument);
  EXPECT_TRUE(bootRequests().empty());
}

// Held downloads whose version cannot be read count as older.
class UnreadableHeldTest : public UpdateEngineTest {
 protected:
  // The records go into stored_ before the base SetUp starts the engine, so tasks 0x41 and 0x42
  // exist from the first call, built so that the engine cannot report their version.
  void SetUp() override {
    StoredRecord zub = storedTask(1, 5);
    zub[500] = vyk::test::i32(1);
    StoredRecord patch = storedTask(1, 8);
    patch[116] = vyk::test::text(kPatchContentId);
    stored_ = {{0x41, zub}, {0x42, patch}};
    UpdateEngineTest::SetUp();
  }
};

// When a held task's version cannot be read, it counts as older, so both a system and a patch
// CreateTask boot. IsNewer answers 1, and getSdkVersion fails but still zeroes its output.
TEST_F(UnreadableHeldTest, UnreadableVersionsCountAsOlder) {
  ASSERT_NE(task(0x41), nullptr);
  ASSERT_NE(task(0x42), nullptr);
  int64_t value = 0;
  // Confirms the precondition: the engine itself refuses the version query for 0x41.
  ASSERT_NE(vykVuruGetTaskInfoValueIntIndex(0x41, 0, VYK_VURU_TASK_INFO_ITEM_SDK_VERSION, &value), 0);
  EXPECT_EQ(ZubDownloadUtil::CreateTask(systemDescription(0x01600000)), 0);
  EXPECT_EQ(bootRequests().size(), 1u);
  EXPECT_EQ(PatchUtil::CreateTask(patchDescription("01.05")), 0);
  // Two, not one, because the boot file is not cleared between the two CreateTask calls.
  EXPECT_EQ(bootRequests().size(), 2u);
  VykVuruDownloadZubParam zub;
  ASSERT_EQ(systemDescription(0x01600000).Get(&zub), 0);
  EXPECT_EQ(ZubDownloadUtil::IsNewer(zub, 0x41), 1);
  // Starts at 7, so reading 0 afterwards shows getSdkVersion writes zero even when it returns an
  // error.
  uint32_t sdk = 7;
  EXPECT_NE(ZubDownloadUtil::getSdkVersion(0x41, &sdk), 0);
  EXPECT_EQ(sdk, 0u);
}

// What the lookups answer with and without a held task. Null arguments give kErrorInvalidParam,
// other engine codes pass straight through, and after the engine stops every call answers
// kNoEngine.
TEST_F(BridgeTest, QueriesAndTheirErrors) {
  VykVuruDownloadZubParam zub;
  DownloadTask system = systemDescription(0x01600000);
  ASSERT_EQ(system.Get(&zub), 0);
  int32_t id = 5;
  // id starts at 5, so -1 afterwards shows FindTask writes -1 and answers 0 when nothing is held,
  // rather than failing.
  EXPECT_EQ(ZubDownloadUtil::FindTask(&zub, &id), 0);
  EXPECT_EQ(id, -1);  // nothing held
  const int32_t held = registerZub(0, "https://cdn.invalid/a.pup", 0x01500000);
  EXPECT_EQ(ZubDownloadUtil::FindTask(&zub, &id), 0);
  EXPECT_EQ(id, held);
  EXPECT_EQ(ZubDownloadUtil::FindTask(nullptr, &id), kErrorInvalidParam);
  EXPECT_EQ(ZubDownloadUtil::FindTask(&zub, nullptr), kErrorInvalidParam);
  uint32_t sdk = 0;
  EXPECT_EQ(ZubDownloadUtil::getSdkVersion(held, &sdk), 0);
  EXPECT_EQ(sdk, 0x01500000u);
  EXPECT_EQ(ZubDownloadUtil::getSdkVersion(held, nullptr), kErrorInvalidParam);
  // The held 0x01500000 is below the wanted 0x01600000, so IsNewer answers 1.
  EXPECT_EQ(ZubDownloadUtil::IsNewer(zub, held), 1);

  VykVuruDownloadPatchParam pp;
  DownloadTask patch = patchDescription("01.10");
  ASSERT_EQ(patch.Get(&pp), 0);
  // Unlike ZubDownloadUtil::FindTask, the patch lookup answers the engine's no-such-task code when
  // nothing is held, while still setting id to -1.
  EXPECT_EQ(PatchUtil::findTask(&pp, &id), kEngineNoSuchTask);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(PatchUtil::findTask(nullptr, &id), kErrorInvalidParam);

  // Engine codes pass through unchanged.
  EXPECT_EQ(VuruWrapper::QueryTask(0, 129, VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE, VYK_VURU_TASK_SORT_ORDER_NORMAL,
                                   VYK_VURU_TASK_FILTER_ALL, nullptr, nullptr),
            kEngineBadArgument);
  // An unknown id with a null output gets the engine's bad-argument code back unchanged.
  EXPECT_EQ(VuruWrapper::GetTaskInfo(0x7777, nullptr), kEngineBadArgument);
  // After the engine stops, both a lookup and a create answer kNoEngine, and the create writes no
  // boot request.
  stop();
  EXPECT_EQ(ZubDownloadUtil::FindTask(&zub, &id), kNoEngine);
  EXPECT_EQ(ZubDownloadUtil::CreateTask(system), kNoEngine);
  EXPECT_TRUE(bootRequests().empty());
}

// Version text to number: the digits are read in order with the dot skipped, so "01.05" becomes
// 105 and "1.5" becomes 15. The text must end in a NUL within size bytes; "01.05" with size 5 has
// none and is refused. A size of 0 answers 0 with value 0.
TEST(ConvertAppVersionTest, VersionTexts) {
  const struct {
    const char* text;
    uint32_t size;
    int32_t rc;
    uint32_t value;
  } cases[] = {
      {"01.05", 6, 0, 105},
      {"01.05", 5, kErrorInvalidParam, 0},  // no NUL within 5 bytes
      {"1.5", 4, 0, 15},
      {"", 1, 0, 0},
      {"12.34", 0, 0, 0},                   // nothing to look at
      {"1234567", 8, 0, 1234567},           // the rule over every character before the NUL
  };
  for (const auto& c : cases) {
    // Preset to 0xFFFF so that refused cases can show the output is left alone, while accepted
    // ones, including the zero-size one, must overwrite it.
    uint32_t out = 0xFFFF;
    EXPECT_EQ(PatchUtil::convertAppVersion(c.text, c.size, &out), c.rc) << c.text << " " << c.size;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.value) << c.text << " " << c.size;
    } else {
      EXPECT_EQ(out, 0xFFFFu) << c.text;
    }
  }
  uint32_t out = 0;
  // A null text or a null output pointer is refused whatever the size.
  EXPECT_EQ(PatchUtil::convertAppVersion(nullptr, 6, &out), kErrorInvalidParam);
  EXPECT_EQ(PatchUtil::convertAppVersion("01.05", 6, nullptr), kErrorInvalidParam);
}

}  // namespace
}  // namespace vyk::test::update
