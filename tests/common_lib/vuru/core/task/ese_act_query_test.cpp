// The query an action appends to a package URL: download id, the address
// dnsmasq (in a test namespace) gives the URL's host, then the stored or
// freshly built half.
#include <arpa/inet.h>

#include <cstdlib>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_task_download.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "net/vyk_net.h"
#include "net/vyk_net_config.h"
#include "net/vyk_net_resolver.h"
#include "support/dns_namespace.h"
#include "support/registry_fixture.h"
#include "task_fixture.h"

namespace vyk::test {
namespace {

// Its mainProcess does nothing, so an action can be built around a task only to call the query
// helpers, without running a transfer.
class QueryAct : public ese::EseAct {
 public:
  using EseAct::EseAct;
  int32_t mainProcess() override { return 0; }
};

class ActQueryTest : public TaskTest {
 protected:
  static void SetUpTestSuite() {
    // Without dnsmasq, env_ stays null and SetUp skips every test instead of failing.
    if (std::system("command -v dnsmasq >/dev/null 2>&1") != 0) return;
    env_ = openDnsNamespace([](DnsNamespace& env) {
      return env.startDnsmasq("--local=/test/ --host-record=cdn.test,10.20.30.40");
    });
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    if (env_ == nullptr) GTEST_SKIP() << "needs root, dnsmasq and a test namespace";
    TaskTest::SetUp();
    loadRegistry("0x2f447ea1 int 0xc4a\n");
    ASSERT_EQ(vykNetInit(), 0);
    in_addr server{};
    inet_pton(AF_INET, "127.0.0.4", &server);
    VykNetInAddr pair[2] = {server.s_addr, 0};
    ASSERT_EQ(vykNetSetDnsInfo(pair, 0), 0);
    vykNetClearDnsCache(0);
    ASSERT_EQ(ese::EseHttp::init(-1, -1), 0);
  }
  void TearDown() override {
    if (env_ == nullptr) return;
    // Tasks built by task() pile up in tasks_ over all the cases of a test and are released only
    // here, after every action using them is gone.
    for (ese::EseTask* t : tasks_) ese::EseTask::Release(t);
    ese::EseHttp::term();
    vykNetSetDnsInfo(nullptr, 0);
    TaskTest::TearDown();
  }
  // The task is restored from a base record, with key 133 added only when `stored` is given, even
  // as an empty text.
  ese::EseTask* task(int32_t id, const char* stored) {
    Record r = baseRecord(1, 6);
    if (stored != nullptr) r[133] = RecordValue::str(stored);
    tasks_.push_back(restored<ese::EseTaskDownload>(id, r));
    return tasks_.back();
  }

  static DnsNamespace* env_;
  std::vector<ese::EseTask*> tasks_;
};

DnsNamespace* ActQueryTest::env_ = nullptr;

std::string str(const ese::esestring& s) { return std::string(s.data(), s.size()); }

TEST_F(ActQueryTest, TransferTimeQueries) {
  // Expected result when key 133 is absent: the query is still written, only without a stored
  // half.
  constexpr int32_t kKeyAbsent = static_cast<int32_t>(0x80990020u);
  struct Case {
    const char* name;
    int32_t taskId;
    const char* stored;  // key 133, or none
    const char* url;
    bool patch;
    int32_t rc;
    const char* query;
  } cases[] = {
      {"stored half, resolved host", 42, "country=&downloadType=ob&q=ab", "http://cdn.test/a.pkg", false, 0,
       "?downloadId=0000002a&serverIpAddr=10.20.30.40&country=&downloadType=ob&q=ab"},
      {"unresolvable host", 43, "country=&downloadType=ob&q=ab", "http://nowhere.test/a.pkg", false, 0,
       "?downloadId=0000002b&country=&downloadType=ob&q=ab"},
      {"no key 133", 0x1234abcd, nullptr, "https://cdn.test:8443/p.pkg", false, kKeyAbsent,
       "?downloadId=1234abcd&serverIpAddr=10.20.30.40"},
      {"empty key 133", 7, "", "not a url", false, 0, "?downloadId=00000007"},
      {"patch half built now", 9, "ignored", "http://cdn.test/x.pkg", true, 0,
       "?downloadId=00000009&serverIpAddr=10.20.30.40&downloadType=ob&product=0C4A"},
  };
  // downloadId is the task id as eight lowercase hex digits: 42 becomes 0000002a, and 0x1234abcd
  // becomes 1234abcd. serverIpAddr is left out when the host does not resolve or the URL does not
  // parse. The patch variant ignores key 133 and builds its own half, where product=0C4A is the
  // registry value 0xc4a loaded in SetUp, printed as four uppercase hex digits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryAct act(task(c.taskId, c.stored));
    // `out` starts as "old", so each expected query also shows that the result replaces the old
    // text and is not appended to it.
    ese::esestring out("old");
    // The cache is cleared for each case, so every case resolves through dnsmasq on its own.
    vykNetClearDnsCache(0);
    int32_t rc = c.patch ? act.getCdnQueryGamePatch(c.url, out) : act.getCdnQuery(c.url, out);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(str(out), c.query);
  }
}

}  // namespace
}  // namespace vyk::test
