// The engine's life cycle through the function interface: the start's
// steps in order with a failing step keeping the earlier ones, the restore
// before the notification history, the end, and a start again.  The
// shutdown request stays set after an end, so no task runs here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/task/ese_job_queue.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_xml.h"
#include "net/vyk_net.h"
#include "vuru_fixture.h"

namespace {

using namespace vyk::test;

constexpr int32_t kAlready = static_cast<int32_t>(0x80990001u);
constexpr int32_t kNotInit = static_cast<int32_t>(0x80990002u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kStored = 0x21;

const VykVuruInitParam kParam{0, 0};

// What each start step leaves behind, in the order of the steps.
struct Steps {
  bool heap, lockMap, xml, http, jobs, apps, discCopy, manager, history;
};
Steps observe() {
  bool running = false;
  return Steps{ese::EseHeap::getSize() == ese::kEseHeapSize,
               ese::EseParamBase::m_rw_lock_map != nullptr,
               ese::EseXml::getInitializer() != nullptr,
               ese::EseHttp::m_libhttpCtxId >= 0,
               ese::EseJobManager::getInstance() != nullptr,
               ese::EseAppUT::IsApplicationRunning(kVuruTitleId, &running) == 0,
               ese::EseBdCopy::GetInstance() != nullptr,
               ese::EseTaskManager::is_initialized(),
               ese::EseHistoryManager::is_initialized()};
}
std::string show(const Steps& s) {
  std::string out;
  for (bool b : {s.heap, s.lockMap, s.xml, s.http, s.jobs, s.apps, s.discCopy, s.manager, s.history})
    out += b ? '1' : '0';
  return out;
}

// Records in the current generation of the download history (the largest
// of its files: each append copies the current one and adds to the copy).
size_t historyRecords() {
  const std::string folder = std::string(std::getenv("VYK_ROOT")) + "/user/vuru/history/download";
  uintmax_t largest = 0;
  std::error_code ec;
  for (const char* name : {"/d0.pdb", "/d1.pdb"}) {
    const uintmax_t size = std::filesystem::file_size(folder + name, ec);
    if (!ec && size > largest) largest = size;
  }
  return largest <= 8 ? 0 : static_cast<size_t>((largest - 8) / 32);
}

void expectEveryForwardingAnswers(int32_t code) {
  for (const ForwardingCall& f : forwardingCalls(kStored)) EXPECT_EQ(f.call(), code) << f.name;
}

TEST(VuruLifeCycle, WithoutAnEngineEveryEntryAnswersNotInitialised) {
  EXPECT_EQ(vykVuruInit(nullptr), kInvalid);
  std::string out = stdoutOf([] { EXPECT_EQ(vykVuruTerm(), kNotInit); });
  EXPECT_EQ(out, "[VykVuru] Qov Term\n");
  out = stdoutOf([] { EXPECT_EQ(vykVuruAbortAllTask(), kNotInit); });
  EXPECT_EQ(out, "[VykVuru] Qov Abort\n");
  expectEveryForwardingAnswers(kNotInit);
  VykVuruFsUtilHandle* handle = nullptr;
  const VykVuruFsUtilTruncateParam request{"/user/vuru/x.bin", 1, nullptr, nullptr};
  EXPECT_EQ(vykVuruFsUtilTruncate(&request, &handle), kNotInit);
  EXPECT_EQ(vykVuruFsUtilTruncate(nullptr, nullptr), kNotInit);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(show(observe()), "000000000");
}

TEST(VuruLifeCycle, AFailingHttpSetUpAnswersItsCodeAndKeepsTheEarlierSteps) {
  netUp();
  // Every network pool taken: the HTTP layer's first step fails.
  std::vector<int32_t> pools;
  for (int i = 0; i < 512; ++i) {
    const int32_t id = vykNetPoolCreate("hoard", 4096, 0);
    if (id < 0) break;
    pools.push_back(id);
  }
  ASSERT_FALSE(pools.empty());
  int32_t rc = 0;
  stdoutOf([&] { rc = vykVuruInit(&kParam); });
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, kAlready);
  EXPECT_EQ(show(observe()), "111000000");
  for (int32_t id : pools) vykNetPoolDestroy(id);
  // Nothing was undone: the host ends the steps that were made.
  ese::EseXml::term();
  ese::EseParamBase::term();
  ese::EseHeap::term();
  EXPECT_EQ(show(observe()), "000000000");
}

TEST(VuruLifeCycle, StartRestoresBeforeTheHistoryListensEndsAndStartsAgain) {
  netUp();
  // The history outlives an engine: what an earlier start in this process
  // wrote is not this start's.
  removeTree(std::string(std::getenv("VYK_ROOT")) + "/user/vuru/history");
  // Stored while running: the restore makes it wait again.
  storeTasks({{kStored, storedTask(1, 6, 2)}});

  std::string out = stdoutOf([] { EXPECT_EQ(vykVuruInit(&kParam), 0); });
  EXPECT_EQ(out.find("vykVuruInit"), std::string::npos) << out;
  EXPECT_EQ(show(observe()), "111111111");
  // The stored task is back, waiting.
  VykVuruTaskProgress progress{};
  ASSERT_EQ(vykVuruGetTaskProgress(kStored, &progress), 0);
  EXPECT_EQ(progress.status & 3u, 1u);
  // Its "added" came before the history listened; a later one is heard.
  EXPECT_EQ(historyRecords(), 0u);
  ese::EseTaskManager::getInstance()->notifyListener(VYK_VURU_TASK_EVENT_ADDED, kStored, 0x161u);
  EXPECT_EQ(historyRecords(), 1u);

  EXPECT_EQ(vykVuruInit(&kParam), kAlready);
  EXPECT_EQ(vykVuruInit(nullptr), kInvalid);
  EXPECT_EQ(show(observe()), "111111111");

  out = stdoutOf([] { EXPECT_EQ(vykVuruAbortAllTask(), 0); });
  EXPECT_EQ(out, "[VykVuru] Qov Abort\n[VykVuru]Qov Aborted\n");

  out = stdoutOf([] { EXPECT_EQ(vykVuruTerm(), 0); });
  EXPECT_EQ(out, "[VykVuru] Qov Term\n[VykVuru] Qov Terminated\n");
  EXPECT_EQ(show(observe()), "000000000");
  expectEveryForwardingAnswers(kNotInit);
  out = stdoutOf([] { EXPECT_EQ(vykVuruTerm(), kNotInit); });
  EXPECT_EQ(out, "[VykVuru] Qov Term\n");

  // Built again, with the stored task restored again.
  stdoutOf([] { EXPECT_EQ(vykVuruInit(&kParam), 0); });
  EXPECT_EQ(show(observe()), "111111111");
  EXPECT_EQ(vykVuruGetTaskProgress(kStored, &progress), 0);
  stdoutOf([] { EXPECT_EQ(vykVuruTerm(), 0); });
  EXPECT_EQ(show(observe()), "000000000");
}

}  // namespace
