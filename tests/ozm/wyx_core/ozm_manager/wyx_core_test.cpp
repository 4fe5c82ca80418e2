// The "WyxCore" module start over scripted push entries: the step lines,
// a failure at each step undoing exactly the recorded steps in reverse,
// an undo step that fails being logged while the undo goes on, and the
// disk holder taken and given back around the local-user step.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "ozm/wyx_core/ozm_push/push_core.h"
#include "support/disk_holder_double.h"

using namespace vyk::ozm;

namespace {

std::map<std::string, int32_t> g_answers;
std::vector<std::string> g_calls;
bool g_syncInsideService = false;

int32_t pushCall(const char* name) {
  // Each undo records whether the manager was still up when it ran.
  g_calls.push_back(std::string(name) + (_vykOzmManagerJaqIsUp() ? " up" : " down"));
  auto it = g_answers.find(name);
  return it != g_answers.end() ? it->second : 0;
}

class WyxCore : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answers.clear();
    g_calls.clear();
    g_syncInsideService = false;
    vyk::test::disk_holder::install();
  }
  void TearDown() override {
    g_answers.clear();
    vykWyxCoreTerm();
    EXPECT_FALSE(_vykOzmManagerJaqIsUp());
    EXPECT_EQ(vykOzmGlobalHeapGetRecord()->heap.space, nullptr);  // the architecture layer is down
  }
  static std::string run(int32_t* ret) {
    testing::internal::CaptureStdout();
    *ret = vykWyxCoreInit();
    return testing::internal::GetCapturedStdout();
  }
};

const char kPrefix[] = "[VykWyxCore] _vykWyxCoreInit() ";
const char* const kSteps[] = {"vykOzmArchInit", "vykOzmManagerJaqInit", "vykOzmPushCoreInit",
                              "vykOzmPushServiceInit", "vykOzmManagerJaqInitSyncUsers", "vykOzmPushCoreStart"};

std::string startLines(int failing, int32_t code) {
  std::string s;
  for (int i = 0; i < failing; ++i) s += std::string(kPrefix) + kSteps[i] + "() finished\n";
  if (failing < 6) {
    char line[128];
    std::snprintf(line, sizeof line, "%s() failed. ret = 0x%08x \n", kSteps[failing], static_cast<uint32_t>(code));
    s += std::string(kPrefix) + line + "[VykWyxCore] vykWyxCoreInit() Failed to init WyxCore\n";
  }
  return s;
}

// Drops the lines of other components (power control, the manager's own).
std::string wyxLines(const std::string& out) {
  std::string s;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size() - 1;
    std::string line = out.substr(at, end - at + 1);
    if (line.rfind("[VykWyxCore]", 0) == 0) s += line;
    at = end + 1;
  }
  return s;
}

}  // namespace

int32_t vykOzmPushCoreInit() { return pushCall("PushCoreInit"); }
int32_t vykOzmPushCoreTerm() { return pushCall("PushCoreTerm"); }
int32_t vykOzmPushCoreStart() { return pushCall("PushCoreStart"); }
int32_t vykOzmPushCoreStop() { return pushCall("PushCoreStop"); }
int32_t vykOzmPushServiceInit() {
  // A service start that has the users synchronised itself leaves the
  // module's own step nothing to do but fail.
  if (g_syncInsideService) vykOzmManagerJaqInitSyncUsers();
  return pushCall("PushServiceInit");
}
int32_t vykOzmPushServiceTerm() { return pushCall("PushServiceTerm"); }

TEST_F(WyxCore, StartAndStopRunEveryStepInOrder) {
  int32_t ret = 0;
  const std::string out = run(&ret);
  ASSERT_EQ(ret, 0) << out;
  EXPECT_EQ(wyxLines(out), startLines(6, 0));
  EXPECT_TRUE(_vykOzmManagerJaqIsUp());
  // The local users were read under the disk holder, which went back.
  EXPECT_EQ(vyk::test::disk_holder::record(),
            (std::vector<std::string>{"acquire OzmManager 1", "release OzmManager 0"}));
  g_calls.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykWyxCoreTerm(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"PushCoreStop up", "PushServiceTerm up", "PushCoreTerm up"}));
  EXPECT_FALSE(_vykOzmManagerJaqIsUp());
  // Nothing is recorded any more: a second stop undoes nothing.
  g_calls.clear();
  EXPECT_EQ(vykWyxCoreTerm(), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(WyxCore, FailureAtEachStepUndoesTheRecordedStepsInReverse) {
  struct Case {
    int failing;  // index of the failing step
    int32_t code;
    std::vector<std::string> calls;  // push entries called, start and undo, in order
  };
  const int32_t kPush = kPushErrorNotStarted;
  for (const Case& c : std::vector<Case>{
           {1, kManagerErrorAlreadyInitialized, {}},
           {2, kPush, {"PushCoreInit up"}},
           {3, static_cast<int32_t>(0x8055a001), {"PushCoreInit up", "PushServiceInit up", "PushCoreTerm up"}},
           {4,
            kManagerErrorAlreadyInitialized,
            {"PushCoreInit up", "PushServiceInit up", "PushServiceTerm up", "PushCoreTerm up"}},
           {5,
            static_cast<int32_t>(0x8055a008),
            {"PushCoreInit up", "PushServiceInit up", "PushCoreStart up", "PushServiceTerm up", "PushCoreTerm up"}},
       }) {
    SCOPED_TRACE(c.failing);
    g_answers.clear();
    g_calls.clear();
    if (c.failing == 1) {
      ASSERT_EQ(_vykOzmManagerCreateMemoryFromKernel(0, 0x1000, "Squatter"), 0);
    }
    if (c.failing == 2) g_answers["PushCoreInit"] = c.code;
    if (c.failing == 3) g_answers["PushServiceInit"] = c.code;
    if (c.failing == 4) g_syncInsideService = true;
    if (c.failing == 5) g_answers["PushCoreStart"] = c.code;
    int32_t ret = 0;
    const std::string out = run(&ret);
    g_syncInsideService = false;
    EXPECT_EQ(ret, c.code);
    EXPECT_EQ(wyxLines(out), startLines(c.failing, c.code));
    // The push steps started, then exactly the recorded ones undone, before
    // the manager goes.
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_FALSE(_vykOzmManagerJaqIsUp());
    EXPECT_EQ(vykOzmGlobalHeapGetRecord()->heap.space, nullptr);
    if (c.failing == 1) {
      EXPECT_NE(out.find("[OzmMgrJaq\t] vykOzmManagerJaqInit() memory initialization failed. ret = 0x80550001\n"),
                std::string::npos);
      ASSERT_EQ(_vykOzmManagerDestroyMemory(0), 0);
    }
    // The disk holder goes back also when the users step fails.
    EXPECT_EQ(vyk::test::disk_holder::count("OzmManager"), 0);
    // Nothing stays recorded.
    g_calls.clear();
    EXPECT_EQ(vykWyxCoreTerm(), 0);
    EXPECT_TRUE(g_calls.empty());
  }
}

TEST_F(WyxCore, FailingUndoStepIsLoggedAndTheUndoGoesOn) {
  int32_t ret = 0;
  run(&ret);
  ASSERT_EQ(ret, 0);
  g_answers["PushCoreStop"] = kPushErrorNotStarted;
  g_answers["PushServiceTerm"] = static_cast<int32_t>(0x8055a00f);
  g_calls.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykWyxCoreTerm(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[VykWyxCore] _vykWyxCoreTerm() vykOzmPushCoreStop() failed. ret = 0x8055a002 \n"
            "[VykWyxCore] _vykWyxCoreTerm() vykOzmPushServiceTerm() failed. ret = 0x8055a00f \n");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"PushCoreStop up", "PushServiceTerm up", "PushCoreTerm up"}));
  EXPECT_FALSE(_vykOzmManagerJaqIsUp());
  g_calls.clear();
  EXPECT_EQ(vykWyxCoreTerm(), 0);
  EXPECT_TRUE(g_calls.empty());  // cleared whatever failed
}
