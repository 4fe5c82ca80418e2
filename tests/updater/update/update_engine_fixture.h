// The transfer engine running on a fresh data root (as its registration
// tests start it), the simulated co-processor's boot requests returning to
// the test, a disk holder for the updater's disk hold, and helpers
// that register downloads through the engine's function interface and
// describe them as the updater does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common_lib/vuru/core/manager/registration_fixture.h"
#include "common_lib/vuru/core/vuru_fixture.h"
#include "platform/coproc_sim.h"
#include "platform/data_root.h"
#include "support/disk_holder_double.h"
#include "updater/update/download_task.h"
#include "updater/updater_result.h"

namespace vyk::test::update {

using namespace vyk::Updater::Update;

constexpr const char* kBootLine = "kind=1 cause=0x8 size=0";
constexpr const char* kBootLog = "[xom shutdown] boot MainSoC. (cause 0x8, data 0x00000000 0 byte)\n";
constexpr const char* kPatchContentId = "UP0001-ABCD12345_00-PATCH00000000001";

class UpdateEngineTest : public vyk::test::registration::RegistrationTest {
 protected:
  void SetUp() override {
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    vyk::coproc::reset();
    vyk::coproc::ensureDeviceNodes();
    disk_holder::install();
    root_.mkdirs("/update");
    RegistrationTest::SetUp();
  }

  // Records written before the engine starts, which it then restores.
  void beforeInit() override {
    if (!stored_.empty()) storeTasks(stored_);
  }

  // Each boot request recorded so far, one line each.
  std::vector<std::string> bootRequests() const {
    std::ifstream f(vyk::platform::hostPath("/coproc/boot_requests"));
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l.substr(0, l.find(" data=")));
    return out;
  }

  // A system-update download registered with the engine.
  int32_t registerZub(uint32_t source, const std::string& url, uint32_t sdkVersion, uint64_t size = 100,
                      const char* title = "01.50") {
    VykVuruDownloadZubItem item{url.c_str(), "/update/QZ7UPDATE.ZUB", size, 0, sdkVersion};
    VykVuruDownloadZubParam p{5, source, size, "", title, &item, 1, 0};
    int32_t id = -1;
    EXPECT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), 0) << url;
    return id;
  }

  // A patch download registered with the engine, fetching `version`.
  int32_t registerPatch(const char* version, const char* contentId = kPatchContentId) {
    VykVuruDownloadPatchItem item{"http://cdn.invalid/p0.pkg", {}};
    VykVuruDownloadPatchParam p{};
    p.iconPath = "/icon.png";
    p.contentName = "A game";
    p.items = &item;
    p.itemCount = 1;
    std::memcpy(p.patchVersion, version, 6);
    p.packageType = 2;
    p.contentId = contentId;
    int32_t id = -1;
    EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&p, &id), 0) << version;
    return id;
  }

  std::map<int32_t, StoredRecord> stored_;
};

inline DownloadTask systemDescription(uint32_t sdkVersion, uint64_t size = 100,
                                      const char* url = "https://cdn.invalid/QZ7UPDATE.ZUB") {
  DownloadTask d(VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE, 0, "01.60", "");
  d.AddItem(DownloadItem(url, "/update/QZ7UPDATE.ZUB", size, sdkVersion, 0));
  return d;
}

inline DownloadTask patchDescription(const char* version, uint64_t size = 100,
                                     const char* contentId = kPatchContentId) {
  DownloadTask d(VYK_VURU_TASK_SUB_TYPE_GAME_PATCH, 0, "A game", "http://cdn.invalid/icon.png");
  d.SetContentId(contentId);
  d.SetCurrentPatchVersion("01.00");
  d.SetDownloadPatchVersion(version);
  d.AddItem(DownloadItem("http://cdn.invalid/p0.pkg", "", size, 0x01500000, 0));
  return d;
}

}  // namespace vyk::test::update
