// The update service over a running transfer engine (as the update tasks'
// own tests start it): the engine holds the system-update downloads that
// the task manager restores when the core is created, and that decide
// whether a new package replaces a held one.
#pragma once

#include "core_fixture.h"
#include "updater/update/update_engine_fixture.h"

namespace vyk::test::upsrv {

class EngineCore : public UpsrvTest<update::UpdateEngineTest> {
 protected:
  std::string registryExtra() const override {
    std::string lines = registration::registry();
    const std::string product = "0x2f447ea1 int 0xc4a\n";  // the console's region comes first
    const size_t at = lines.find(product);
    if (at != std::string::npos) lines.erase(at, product.size());
    return lines + autoDownload_;
  }
  // Reloads the registry with this automatic-download line ("" for none).
  void setAutoDownload(const std::string& line) {
    autoDownload_ = line;
    reloadRegistry();
  }

  // A system-update package held by the engine from the console's earlier
  // life, items by URL: its transfer task id.
  int32_t holdPackage(uint32_t sdkVersion, const std::vector<std::string>& urls = {"https://cdn.example/old.zub"},
                      const char* title = "1.55", uint32_t source = 0) {
    std::vector<VykVuruDownloadZubItem> items;
    for (const std::string& u : urls) items.push_back({u.c_str(), "/update/QZ7UPDATE.ZUB", 1000, 0, sdkVersion});
    VykVuruDownloadZubParam p{5, source, 1000 * items.size(), "", title, items.data(),
                              static_cast<uint32_t>(items.size()), 0};
    int32_t id = -1;
    EXPECT_EQ(hex(vykVuruDownloadRegisterTaskZub(&p, &id)), hex(0));
    return id;
  }

  std::string autoDownload_ = "0x226e56e3 int 1\n";
};

}  // namespace vyk::test::upsrv
