// Update requests and task queries over the tasks the task manager
// restored from the engine: DoUpdate by type and its short cut, the
// external-device query, task information, progress, the EULA operations
// and the task operations of the entry table.
#include "engine_fixture.h"
#include "updater/update/update_task.h"

namespace vyk::test::upsrv {
namespace {

constexpr int32_t kNoTask = static_cast<int32_t>(0x80182506);
constexpr int32_t kWrongState = static_cast<int32_t>(0x80182505);

class Requests : public EngineCore {
 protected:
  void SetUp() override {
    EngineCore::SetUp();
    if (HasFatalFailure()) return;
    startNginx();
  }
  VykUpsrvUpdateTaskMgrInfo mgr() {
    VykUpsrvUpdateTaskMgrInfo info{-5, -5};
    EXPECT_EQ(vykUpsrvUpdateGetUpdateTaskMgrInfoInt(&info), 0);
    return info;
  }
  // The engine's task at a run state (3: restored as phase 3).
  void setRunState(int32_t id, int32_t runState) {
    ese::EseTask* t = task(id);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->setRunStatus(runState, nullptr, false, false), 0);
  }
  void restart() {
    vykUpsrvTerminateInt();
    startCore();
    events_.take();
    requests();
    clearBoots();
  }
};

TEST_F(Requests, DoUpdateByTypeOverARestoredNetworkTask) {
  const int32_t held = holdPackage(kListVersion);
  const struct {
    const char* what;
    int32_t runState;
    int32_t type;
    uint32_t minimum;
    int32_t ret;
    int32_t version;  // -7: not written
    bool kept;
    size_t fetches;
  } cases[] = {
      {"type 3 keeps the task", 0, 3, 0, kInvalid, -7, true, 0},
      {"type -1 keeps the task", 0, -1, 0, kInvalid, -7, true, 0},
      {"type 1 destroys it", 0, 1, 0, kNotSupported, -7, false, 0},
      {"type 2 destroys it", 0, 2, 0, kNotSupported, -7, false, 0},
      {"type 0 takes a qualifying task", 0, 0, kListVersion, 0, static_cast<int32_t>(kListVersion), true, 0},
      {"type 0 replaces an older task by a check", 0, 0, kListVersion + 1, 0, -7, false, 1},
      {"type 3 takes a task past phase 2", 3, 3, kListVersion, 0, static_cast<int32_t>(kListVersion), true, 0},
      {"type 3 past phase 2 but too old", 3, 3, kListVersion + 1, kInvalid, -7, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setRunState(held, c.runState);
    restart();
    ASSERT_EQ(mgr().numTasks, 1);
    const int32_t restored = mgr().currentTaskId;
    int32_t version = -7;
    EXPECT_EQ(hex(vykUpsrvUpdateDoUpdate(c.type, c.minimum, &version)), hex(c.ret));
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(mgr().currentTaskId, c.kept ? restored : -1);
    EXPECT_EQ(requests(c.fetches).size(), c.fetches);
    EXPECT_EQ(events_.take().size(), c.fetches);
    EXPECT_EQ(updateBoots(), 0u);  // the engine holds this version already
  }
}

TEST_F(Requests, AcceptedTaskMakesNormalChecksAnswerNeededWithoutAsking) {
  const int32_t held = holdPackage(kListVersion);
  setRunState(held, 3);
  restart();
  int32_t version = 0;
  ASSERT_EQ(vykUpsrvUpdateDoUpdate(0, 0x01000000, &version), 0);
  EXPECT_EQ(version, static_cast<int32_t>(kListVersion));
  int32_t state = 0;
  EXPECT_EQ(check(0, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(check(2, &state), 0);
  EXPECT_EQ(state, 1);  // not the empty cache's -2: nothing was looked up
  // A forced level is still asked of the server.
  EXPECT_EQ(check(0, &state, 0, 2), 0);
  EXPECT_EQ(requests(1u).size(), 1u);
}

TEST_F(Requests, DoUpdateWithoutATaskChecksAndDownloads) {
  restart();
  setAutoDownload("0x226e56e3 int 0\n");  // the request downloads whatever the setting
  int32_t version = -7;
  EXPECT_EQ(vykUpsrvUpdateDoUpdate(0, 0, &version), 0);
  EXPECT_EQ(version, -7);
  EXPECT_EQ(requests(1u).size(), 1u);
  EXPECT_EQ(events_.take().size(), 1u);
  EXPECT_EQ(updateBoots(), 1u);
}

TEST_F(Requests, ExternalDeviceQueryWithoutAUsbTask) {
  restart();
  char label[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(hex(vykUpsrvUpdateExternalDeviceUpdateCheckInt(1, label)), hex(kUsbState));
  int32_t id = 0;
  ASSERT_EQ(vykUpsrvUpdateCreateUpdateTaskInt(&id), 0);
  ASSERT_EQ(mgr().currentTaskId, id);
  // A task that is not from USB storage is dropped first.
  EXPECT_EQ(hex(vykUpsrvUpdateExternalDeviceUpdateCheckInt(1, label)), hex(kUsbState));
  EXPECT_EQ(mgr().currentTaskId, -1);
  EXPECT_EQ(std::string(label, 4), "xxxx");
}

TEST_F(Requests, TaskInfoOfANormalAndAFailedTask) {
  const int32_t held = holdPackage(kListVersion, {"https://cdn.example/a.zub", "https://cdn.example/b.zub"},
                                   "1.60-A-LONG-LABEL");
  restart();
  const int32_t id = mgr().currentTaskId;
  VykUpsrvUpdateTaskInfo info;
  std::memset(&info, 0x5a, sizeof info);
  ASSERT_EQ(vykUpsrvUpdateGetUpdateTaskInfoInt(id, &info), 0);
  EXPECT_EQ(info.taskId, id);
  EXPECT_EQ(info.state, 2);
  EXPECT_EQ(info.downloadType, 0);
  EXPECT_STREQ(info.versionLabel, "1.60-A-LON");
  EXPECT_EQ(info.forced, 0);
  EXPECT_EQ(info.cancelRequested, 0);
  EXPECT_STREQ(info.downloadUrl, "https://cdn.example/b.zub");  // the last item's

  // A download the engine failed comes back in phase 9.
  ese::EseTask* t = task(held);
  ASSERT_NE(t, nullptr);
  ASSERT_GE(t->setStateAndRunStatus(VYK_VURU_TASK_STATE_STOPPED, 1, static_cast<int32_t>(0x80990050)), 0);
  restart();
  const int32_t failed = mgr().currentTaskId;
  std::memset(&info, 0x5a, sizeof info);
  EXPECT_EQ(vykUpsrvUpdateGetUpdateTaskInfoInt(failed, &info), 1);  // the task's error code
  EXPECT_EQ(info.state, 9);
  EXPECT_EQ(info.taskId, 0x5a5a5a5a);  // nothing else written
  EXPECT_EQ(hex(vykUpsrvUpdateGetUpdateTaskInfoInt(999, &info)), hex(kNoTask));
}

TEST_F(Requests, ProgressEulaAndTaskOperations) {
  holdPackage(kListVersion);
  restart();
  const int32_t id = mgr().currentTaskId;
  VykUpsrvUpdateProgressParams p;
  std::memset(&p, 0x11, sizeof p);
  const VykUpsrvUpdateProgressParams old = p;
  EXPECT_EQ(hex(vykUpsrvUpdateGetDownloadProgressInt(id, 3, nullptr)), hex(kMissing));  // the record first
  EXPECT_EQ(hex(vykUpsrvUpdateGetDownloadProgressInt(id, 3, &p)), hex(kInvalid));
  EXPECT_EQ(vykUpsrvUpdateGetDownloadProgressInt(id, 4, &p), 0);
  EXPECT_EQ(std::memcmp(&p, &old, sizeof p), 0);  // image writing reports nothing
  EXPECT_EQ(vykUpsrvUpdateGetDownloadProgressInt(id, 2, &p), 0);
  EXPECT_EQ(p.progress, 0.0f);
  EXPECT_EQ(p.totalSize, 0u);
  EXPECT_EQ(hex(vykUpsrvUpdateGetDownloadProgressInt(999, 2, &p)), hex(kNoTask));

  bool display = false;
  EXPECT_EQ(hex(vykUpsrvUpdateGetEulaDisplayInt(id, &display)), hex(kNotSupported));
  EXPECT_TRUE(display);
  EXPECT_EQ(vykUpsrvUpdateSetEulaAcceptInt(id, false), 0);
  EXPECT_EQ(hex(vykUpsrvUpdateSetEulaAcceptInt(id, true)), hex(kNotSupported));
  uint64_t length = 99;
  EXPECT_EQ(hex(vykUpsrvUpdateGetEulaStrLenInt(id, &length)), hex(kNotSupported));
  EXPECT_EQ(length, 99u);
  char text[8] = "unset";
  EXPECT_EQ(hex(vykUpsrvUpdateGetEulaStrInt(id, sizeof text, text)), hex(kNotSupported));
  EXPECT_STREQ(text, "unset");
  EXPECT_EQ(hex(vykUpsrvUpdateGetEulaStrInt(999, 0, text)), hex(kInvalid));  // arguments before the task

  char features[16];
  std::memset(features, 'z', sizeof features);
  setenv("VYK_UPDATE_FEATURE_HOST", "features.example", 1);
  EXPECT_EQ(vykUpsrvUpdateGetFeatureListInt(id, sizeof features, features), 0);
  unsetenv("VYK_UPDATE_FEATURE_HOST");
  EXPECT_EQ(std::string(features, sizeof features), "https://features");  // cut to the buffer, unterminated

  // The task operations of the table.
  int32_t created = 0;
  ASSERT_EQ(vykUpsrvUpdateCreateUpdateTaskInt(&created), 0);
  EXPECT_GT(created, id);
  EXPECT_EQ(mgr().numTasks, 2);
  EXPECT_EQ(hex(vykUpsrvUpdateStartUpdateTaskInt(created)), hex(kWrongState));  // no description
  EXPECT_EQ(hex(vykUpsrvUpdateSetUpdateModeInt(id)), hex(kWrongState));         // not waiting for the update
  EXPECT_EQ(vykUpsrvUpdateDestroyUpdateTaskInt(created), 0);
  EXPECT_EQ(hex(vykUpsrvUpdateDestroyUpdateTaskInt(created)), hex(kNoTask));
  EXPECT_EQ(mgr().numTasks, 1);
  EXPECT_EQ(vykUpsrvGetRebootFlagInt(), 0);
  EXPECT_EQ(vykUpsrvIsBusyInt(), 0);  // the front task downloads: not busy
}

}  // namespace
}  // namespace vyk::test::upsrv
