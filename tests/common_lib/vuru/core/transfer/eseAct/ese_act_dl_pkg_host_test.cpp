// Package downloads as this host runs them: pre-sizing is not supported,
// so an add-on, a game and an automatic task stop at header verification
// with 0x80990006 once their retries are spent, before any package byte
// is copied.
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "download_fixture.h"
#include "support/pkg_fixture.h"

namespace vyk::test::download {
namespace {

namespace pkg = vyk::test::pkg;

constexpr int32_t kNotSupported = static_cast<int32_t>(0x80990006u);

class PkgHostTest : public DownloadTest {};

TEST_F(PkgHostTest, EveryKindStopsAtPresizing) {
  serve();
  struct Case {
    const char* what;
    pkg::Type type;
    int32_t (*reg)(const VykVuruDownloadParam*, int32_t*);
    int32_t subType;  // once settled
  } cases[] = {
      // The game registers as a package of a kind not yet known.
      {"add-on", pkg::Type::kAddon, &vykVuruDownloadRegisterTaskAddcont, 7},
      {"game", pkg::Type::kApplication, &vykVuruDownloadRegisterTask, 6},
      {"automatic", pkg::Type::kAddon, &vykVuruDownloadRegisterTask, 7},
  };
  int n = 0;
  for (const Case& c : cases) {
    pkg::Blueprint b;
    b.type = c.type;
    b.contentId = "UP0001-ABCD12345_00-GAMEPACKAGE0000" + std::to_string(n);
    b.chunkTables = c.type == pkg::Type::kApplication;
    const std::string bytes = pkg::build(b);
    const std::string name = "/plain" + std::to_string(n++) + ".pkg";
    root_.write("/www" + name, bytes);
    const std::string u = url(name);
    VykVuruDownloadParam p{registration::kUser, 5, b.contentId.c_str(), u.c_str(), c.what, "/icon.png", "SKU", 0,
                           nullptr};
    int32_t id = -1;
    ASSERT_EQ(c.reg(&p, &id), 0) << c.what;
    ASSERT_TRUE(settle(id)) << c.what;
    EXPECT_EQ(task(id)->getState(), kStopped) << c.what;
    EXPECT_EQ(task(id)->getErrorResult(), kNotSupported) << c.what;
    EXPECT_EQ(task(id)->getRunStatus(), 2) << c.what;
    EXPECT_EQ(task(id)->getSubType(), c.subType) << c.what;
    // The manifest's read, then one header read per attempt: the first and
    // two retries (a task registered without its kind first settles it).
    const size_t requests = c.reg == &vykVuruDownloadRegisterTask ? 5u : 4u;
    EXPECT_EQ(loggedRequestsFor("GET " + name, requests), requests) << c.what;
    EXPECT_EQ(i32(id, 5004), -12345) << c.what;  // never verified
    ASSERT_EQ(vykVuruDownloadUnregisterTask(id), 0);
  }
}

}  // namespace
}  // namespace vyk::test::download
