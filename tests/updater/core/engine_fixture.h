// The update service over a running transfer engine: the engine holds the
// system-update downloads that the task manager restores when the core is
// created, and that decide whether a new package replaces a held one.
#pragma once

#include <vector>

#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "core_fixture.h"
#include "net/vyk_net.h"
#include "platform/vyk_user_service.h"

namespace vyk::test::upsrv {

// A local user with an online account and the service environment, as the
// engine expects of a console.
inline std::string engineRegistry() {
  return "0x2a447ca1 int 0x1234\n0x239d256c string:17 Owner\n0x1aa7692d binary 0807060504030201\n"
         "0x3d9d276c string:17 host\n";
}

class EngineCore : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(vykNetInit(), 0);
    ASSERT_EQ(vykUserServiceInitialize(), 0);
    userService_ = true;
    ese::EseFileUT::setFreeSpaceSource(&freeSpace);
    VykVuruInitParam init{0, 0};
    ASSERT_EQ(vykVuruInit(&init), 0);
    engine_ = true;
  }
  void TearDown() override {
    vykUpsrvTerminateInt();
    if (engine_) EXPECT_EQ(vykVuruTerm(), 0);
    ese::EseFileUT::setFreeSpaceSource(nullptr);
    if (userService_) vykUserServiceTerminate();
    CoreTest::TearDown();
  }
  std::string registryExtra() const override { return engineRegistry() + autoDownload_; }
  // Reloads the registry with this automatic-download line ("" for none).
  void setAutoDownload(const std::string& line) {
    autoDownload_ = line;
    loadRegistry(consoleRegistry(registryExtra()));
  }

  // A system-update package held by the engine, as a download of the
  // console's earlier life: its transfer task id.
  int32_t holdPackage(uint32_t sdkVersion, uint32_t source = 0, const char* url = "https://cdn.example/old.zub",
                      const char* title = "1.55") {
    VykVuruDownloadZubItem item{url, "/update/QZ7UPDATE.ZUB", 1000, 0, sdkVersion};
    VykVuruDownloadZubParam p{5, source, 1000, "", title, &item, 1, 0};
    int32_t id = -1;
    EXPECT_EQ(hex(vykVuruDownloadRegisterTaskZub(&p, &id)), hex(0));
    return id;
  }
  // Puts a held download at a run state (3: its image is being fetched
  // for writing, restored as phase 3).
  static void setRunState(int32_t id, int32_t runState) {
    ese::EseTask* t = nullptr;
    ese::EseTaskManager* m = ese::EseTaskManager::getInstance();
    ASSERT_TRUE(m != nullptr && m->findTask(id, t));
    t->setRunStatus(runState, nullptr, false, false);
  }

  static int32_t freeSpace(const char*, uint64_t* out) {
    *out = 4000000000ull;
    return 0;
  }

  bool userService_ = false;
  bool engine_ = false;
  std::string autoDownload_;
};

}  // namespace vyk::test::upsrv
