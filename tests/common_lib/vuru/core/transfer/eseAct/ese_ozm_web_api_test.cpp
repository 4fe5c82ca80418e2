// The commerce web API against a python3 HTTPS test server that records
// every request: query and body building, headers, statuses, streaming
// parse of long, broken and hostile answers, cancel, and the requests of
// the entitlement and notification operations.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_web_api.h"
#include "common_lib/vuru/core/transfer/eseBase/engine_http_fixture.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "http/vyk_http.h"
#include "json/json_test_support.h"
#include "support/registry_fixture.h"
#include "support/server_process.h"

namespace vyk::test::vuru {
namespace {

using ese::EseOzmWebApi;
using vyk::Json::Value;

// The code Get returns for an error status answer (the 404 route below); getNewEntitlementMeta
// also returns it for an entitlement id that has no route.
constexpr int32_t kStatus = static_cast<int32_t>(0x80990027u);

// One request as the server logged it.
struct Seen {
  std::string method, path, query, body;
  // Headers keep the order and spelling the server logged, so a repeated header stays as separate
  // entries.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "<none>";
  }
};

// Starts one python3 HTTPS server per test with the fixture's certificate and points the engine at
// it through the host setting. The JSON library runs on a counting allocator, so TearDown can
// check that every block was freed.
class CommerceTest : public EngineHttpTest {
 protected:
  void SetUp() override {
    // Runs first because it creates root_ and good_, which the server's command line below uses.
    EngineHttpTest::SetUp();
    vyk::Json::InitParameter param;
    param.allocator = &alloc_;
    param.fileReadBufferSize = 512;
    // Must succeed before any Value is built in this fixture or its tests.
    ASSERT_EQ(init_.initialize(&param), 0);
    log_ = root_.path() + "/commerce.log";
    routes_ = root_.path() + "/routes.json";
    // Written before the server starts, because its command line names this file; tests rewrite it
    // while the server runs and the next request follows the new table.
    setRoutes("{}");
    const std::string script = sourceDir() + "/tests/support/commerce_server.py";
    // The lambda is given the port to listen on and returns the server's argv: port, certificate,
    // key, request log and route file.
    server_ = std::make_unique<ServerProcess>([&](uint16_t port) {
      return std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port), good_.certPath,
                                      good_.keyPath, log_, routes_};
    });
    // A zero port means the server never came up, so the test stops here.
    ASSERT_NE(server_->port(), 0);
    // The environment name stands in for "%s": "local" + "host".
    loadRegistry("0x3d9d276c string:17 host\n");
    setenv("VYK_VURU_COMMERCE_HOST", ("local%s:" + std::to_string(server_->port())).c_str(), 1);
  }
  void TearDown() override {
    // Cleared so that no later test inherits this server's address.
    unsetenv("VYK_VURU_COMMERCE_HOST");
    // The server stops before the JSON library is terminated and before the leak check.
    server_.reset();
    EXPECT_EQ(init_.terminate(), 0);
    // Values built in the test body are gone by now, so any block still counted was never
    // released.
    EXPECT_EQ(alloc_.liveBlocks(), 0u) << "JSON blocks left";
    EngineHttpTest::TearDown();
  }
  // Replaces the whole file; the temporary stream is closed at the end of the statement, so the
  // file is complete before the next request.
  void setRoutes(const std::string& json) { std::ofstream(routes_) << json; }
  // One route entry with quotes and backslashes in the body escaped; extra is pasted raw into the
  // object and must begin with a comma. For example, route(201, "[1,2]") gives
  // {"status":201,"body":"[1,2]"}.
  static std::string route(int status, const std::string& body, const std::string& extra = "") {
    std::string escaped;
    for (char c : body) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return "{\"status\":" + std::to_string(status) + ",\"body\":\"" + escaped + "\"" + extra + "}";
  }
  // The requests logged so far, parsed with the JSON library.
  std::vector<Seen> seen() const {
    // Rereads the whole log on each call, so it returns every request since the server started, in
    // order.
    std::vector<Seen> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      Value v;
      // A line that does not parse is skipped instead of failing the test.
      if (vyk::Json::Parser::parse(v, line.data(), line.size()) != 0) continue;
      auto text = [](const Value& x) { return std::string(x.getString().data(), x.getString().size()); };
      // The server logs the body as hex, two digits per byte: "7b7d" becomes "{}". A lone trailing
      // digit is dropped by the i + 1 < size bound.
      const std::string hex = text(v["body"]);
      std::string body;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      Seen s{text(v["method"]), text(v["path"]), text(v["query"]), body, {}};
      // Each header is logged as a two-element array: name, then value.
      for (const Value& h : v["headers"].getArray()) s.headers.emplace_back(text(h[0]), text(h[1]));
      out.push_back(s);
    }
    return out;
  }
  static Value object(std::initializer_list<std::pair<const char*, Value>> members) {
    Value v(vyk::Json::ValueType::Object);
    // insert_or_assign means a repeated key keeps its last value.
    for (const auto& [k, m] : members) v.referObject()->insert_or_assign(vyk::Json::String(k), m);
    return v;
  }
  static Value text(const char* s) { return Value(vyk::Json::String(s)); }
  // Serializes compactly, so the 404 check below can compare the text byte for byte.
  static std::string serialized(Value v) {
    vyk::Json::String s;
    v.serialize(s);
    return std::string(s.data(), s.size());
  }

  // Counts the JSON library's live blocks; TearDown expects zero.
  vyk::json_test::CountingAllocator alloc_;
  vyk::Json::Initializer init_;
  std::string log_, routes_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(CommerceTest, RequestsCarryTheirQueryBodyAndHeaders) {
  setRoutes("{\"/q\":" + route(200, "{\"ok\":true}") + ",\"/p\":" + route(201, "[1,2]") + "}");
  // The third argument is the cancel token, which only the cancel test passes; the other tests
  // pass none.
  EseOzmWebApi api(EseOzmWebApi::CreateParam(nullptr, 1, nullptr));
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    Value params;
    std::string query, body;
  } cases[] = {
      {"GET, null parameters", "GET", "/q", Value(), "", ""},
      {"GET, empty object", "GET", "/q", Value(vyk::Json::ValueType::Object), "", ""},
      {"GET, members in key order, encoded", "GET", "/q",
       object({{"b", Value(int64_t{1})}, {"a", text("x y")}, {"c&d", text("1/2")}, {"t", Value(true)}}),
       "a=x%20y&b=1&c%26d=1%2F2&t=true", ""},
      {"POST", "POST", "/p", object({{"k", text("v\xC3\xA9")}, {"n", Value(int64_t{-3})}}), "",
       "{\"k\":\"v\xC3\xA9\",\"n\":-3}"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value out;
    // The /p route answers 201, which also counts as success.
    ASSERT_EQ(api.Request(out, c.path, c.params, c.method), 0);
  }
  std::vector<Seen> got = seen();
  // One log line per request, in sending order, so got[i] belongs to cases[i].
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got[i].method, cases[i].method);
    EXPECT_EQ(got[i].path, cases[i].path);
    EXPECT_EQ(got[i].query, cases[i].query);
    // Authorization is present even without a token: "Bearer " with nothing after it.
    EXPECT_EQ(got[i].header("Authorization"), "Bearer ");
    EXPECT_EQ(got[i].header("Host"), "localhost:" + std::to_string(server_->port()));
    // Only POST carries Content-Type and a Content-Length equal to the body's byte count; the é
    // counts as two bytes.
    if (std::string(cases[i].method) == "POST") {
      EXPECT_EQ(got[i].body, cases[i].body);
      EXPECT_EQ(got[i].header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(got[i].header("Content-Length"), std::to_string(cases[i].body.size()));
    } else {
      EXPECT_EQ(got[i].header("Content-Type"), "<none>");
      EXPECT_EQ(got[i].body, "");
    }
  }
}

TEST_F(CommerceTest, AnswersStatusesAndHostileBodies) {
  std::string big = "{\"items\":[";
  // 3000 items of 22 to 25 bytes each, about 75 KB in all, which the parser takes in as a stream.
  for (int i = 0; i < 3000; ++i) big += std::string(i ? "," : "") + "{\"n\":" + std::to_string(i) + ",\"t\":\"abcdefgh\"}";
  big += "]}";
  // /cut's body is an unfinished array and /huge's is '[' followed by spaces that never close. The
  // extra members are options for the server: a content type, a cut and a repeat count.
  setRoutes("{\"/missing\":" + route(404, "{\"error\":{\"code\":2}}") +
            ",\"/big\":" + route(200, big) +
            ",\"/html\":" + route(200, "<html><body>sorry</body></html>", ",\"type\":\"text/html\"") +
            ",\"/cut\":" + route(200, "{\"a\":[1,2,", ",\"cut\":true") +
            ",\"/huge\":" + route(200, "[" + std::string(1000, ' '), ",\"repeat\":4096") +
            ",\"/number\":" + route(200, "42") + "}");
  EseOzmWebApi api(EseOzmWebApi::CreateParam(nullptr, 1, nullptr));
  Value out;
  // The 404 gives kStatus, yet the error body is still parsed into out.
  EXPECT_EQ(api.Get(out, "/missing", Value()), kStatus);
  EXPECT_EQ(serialized(out), "{\"error\":{\"code\":2}}") << "the error body stays in the output";
  Value list;
  ASSERT_EQ(api.Get(list, "/big", Value()), 0);
  // Every element of the long answer survives the streaming parse.
  EXPECT_EQ(list["items"].count(), 3000u);
  EXPECT_EQ(list["items"][2999]["n"].getUInteger(), 2999u);
  Value number;
  ASSERT_EQ(api.Get(number, "/number", Value()), 0);
  // A bare number at the top level is a valid answer.
  EXPECT_EQ(number.getUInteger(), 42u);
  for (const char* path : {"/html", "/cut", "/huge"}) {
    SCOPED_TRACE(path);
    Value v;
    // Each of the three fails with a negative code; the exact code is not checked.
    EXPECT_LT(api.Get(v, path, Value()), 0);
  }
}

// Without the setting no URL can be built, so Get, Post and getEntitlement all fail before
// connecting.
TEST_F(CommerceTest, WithoutTheHostSettingNothingIsSent) {
  unsetenv("VYK_VURU_COMMERCE_HOST");
  EseOzmWebApi api(EseOzmWebApi::CreateParam(nullptr, 1, nullptr));
  testing::internal::CaptureStdout();
  Value out;
  EXPECT_EQ(api.Get(out, "/q", Value()), VYK_HTTP_ERROR_INVALID_URL);
  EXPECT_EQ(api.Post(out, "/q", Value()), VYK_HTTP_ERROR_INVALID_URL);
  ese::EseOzmEntitlement e;
  EXPECT_EQ(ese::EseOzmUtil::getEntitlement(1, "E", e, nullptr), VYK_HTTP_ERROR_INVALID_URL);
  std::string printed = testing::internal::GetCapturedStdout();
  // Logged at most once per process, naming the setting.
  EXPECT_EQ(printed.find("VYK_VURU_COMMERCE_HOST"), printed.rfind("VYK_VURU_COMMERCE_HOST"));
  // An empty request log shows that the server received nothing.
  EXPECT_TRUE(seen().empty());
}

TEST_F(CommerceTest, ACancelAbortsASlowAnswer) {
  // The body is '[' followed by 100000 spaces and "1]"; the slow option keeps the answer in flight
  // long enough for the cancel to land mid-transfer.
  setRoutes("{\"/slow\":" + route(200, "[" + std::string(100000, ' ') + "1]", ",\"slow\":0.2") + "}");
  FlagCancel token;
  EseOzmWebApi api(EseOzmWebApi::CreateParam(nullptr, 1, &token));
  std::promise<void> started;
  std::thread canceller([&] {
    // The promise only holds the thread back until the main thread is ready; polling the log does
    // the real waiting.
    started.get_future().wait();
    // The request is under way once the server logged it.
    while (seen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Cancel raises the flag and then runs the token's attached call, so the Get in progress sees
    // it.
    token.Cancel();
  });
  started.set_value();
  Value out;
  // The aborted Get must return a negative code instead of a parsed result.
  EXPECT_LT(api.Get(out, "/slow", Value()), 0);
  canceller.join();
}

TEST_F(CommerceTest, EntitlementAndNotificationOperations) {
  // Attributes hold a null, another platform's entry and two qz7 entries. The first qz7 entry
  // supplies the URL and the size, whose value of 5000000000 needs more than 32 bits; the later
  // qz7 entry is not used.
  const std::string entitlement =
      "{\"entitlement_type\":5,\"id\":\"E 1\",\"product_id\":\"P-1\","
      "\"entitlement_attributes\":[null,{\"platform_id\":\"other\",\"reference_package_url\":\"http://x/o.pkg\","
      "\"package_file_size\":1},{\"platform_id\":\"qz7\",\"reference_package_url\":\"http://x/m.json\","
      "\"package_file_size\":5000000000},{\"platform_id\":\"qz7\",\"reference_package_url\":\"http://x/late\"}],"
      "\"game_meta\":{\"name\":\"A game\",\"icon_url\":\"http://x/i.png\",\"playable_date\":\"2026-12-01\"}}";
  // totalResults is copied as given (3), while only the first two notifications are expected back
  // for a size of 2.
  const std::string notifications =
      "{\"start\":0,\"totalResults\":3,\"notifications\":["
      "{\"entitlementType\":5,\"entitlementId\":\"A\",\"qavelScenarioId\":\"S\",\"createdTime\":\"t1\"},"
      "{\"entitlementType\":6,\"entitlementId\":\"B\"},{\"entitlementId\":\"C\"}]}";
  // The id's space is percent-encoded in the path: "E 1" becomes E%201.
  setRoutes("{\"/commerce/api/v100/users/me/internal_entitlements/E%201\":" + route(200, entitlement) +
            ",\"/commerce/api/v100/users/me/notification/download\":" + route(200, notifications) +
            ",\"/commerce/api/v100/users/me/notification/download/status\":" + route(200, "{}") + "}");
  ese::EseOzmEntitlement e;
  // Preset so the check below shows the call overwrites it.
  e.referencePackageUrl = "kept";
  ASSERT_EQ(ese::EseOzmUtil::getEntitlement(3, "E 1", e, nullptr), 0);
  EXPECT_EQ(e.entitlementType, 5u);
  EXPECT_EQ(str(e.id), "E 1");
  EXPECT_EQ(str(e.productId), "P-1");
  EXPECT_EQ(str(e.referencePackageUrl), "http://x/m.json");
  EXPECT_EQ(e.packageFileSize, 5000000000u);
  EXPECT_EQ(str(e.name), "A game");
  EXPECT_EQ(str(e.iconUrl), "http://x/i.png");
  EXPECT_EQ(str(e.playableDate), "2026-12-01");
  ese::EseNewEntitlementMeta meta;
  // Makes its own GET, so this and the unknown-id call below are logged as requests 1 and 2.
  ASSERT_EQ(ese::EseOzmResolver::getNewEntitlementMeta(3, "E 1", meta), 0);
  EXPECT_EQ(str(meta.packageUrl), "http://x/m.json");
  EXPECT_EQ(str(meta.name), "A game");
  EXPECT_EQ(str(meta.iconUrl), "http://x/i.png");
  ese::EseNewEntitlementMeta untouched;
  untouched.name = "kept";
  // An id with no route returns kStatus and leaves the meta as it was.
  EXPECT_EQ(ese::EseOzmResolver::getNewEntitlementMeta(3, "unknown", untouched), kStatus);
  EXPECT_EQ(str(untouched.name), "kept");

  ese::EseOzmRemoteNotification n;
  // The status, start and size show up in the query sorted by key, with platformString=qz7 added
  // and the space sent as %20.
  ASSERT_EQ(ese::EseOzmUtil::getNotificationDetail(3, n, "new one", 0, 2, nullptr), 0);
  EXPECT_EQ(n.totalResults, 3u);
  ASSERT_EQ(n.notifications.size(), 2u);
  EXPECT_EQ(str(n.notifications.front().scenarioId), "S");
  EXPECT_EQ(str(n.notifications.back().entitlementId), "B");
  EXPECT_EQ(n.notifications.back().entitlementType, 6u);

  // Each update posts one notification. A non-zero reason code is added as two digits (7 becomes
  // "07"); a reason of 0 leaves reasonCode out.
  ASSERT_EQ(ese::EseOzmUtil::updateNotificationStatus(3, "done", "E1", 0, nullptr), 0);
  ASSERT_EQ(ese::EseOzmUtil::updateNotificationStatus(3, "failed", "E2", 7, nullptr), 0);

  std::vector<Seen> got = seen();
  // Six requests: one getEntitlement, two getNewEntitlementMeta, one notification list and two
  // status posts.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/commerce/api/v100/users/me/internal_entitlements/E%201");
  // getEntitlement asks for game_meta through the fields parameter.
  EXPECT_EQ(got[0].query, "fields=game_meta");
  EXPECT_EQ(got[3].path, "/commerce/api/v100/users/me/notification/download");
  EXPECT_EQ(got[3].query, "platformString=qz7&size=2&start=0&status=new%20one");
  EXPECT_EQ(got[4].method, "POST");
  EXPECT_EQ(got[4].path, "/commerce/api/v100/users/me/notification/download/status");
  EXPECT_EQ(got[4].body, "{\"notifications\":[{\"entitlementId\":\"E1\",\"platformString\":\"qz7\",\"status\":\"done\"}]}");
  EXPECT_EQ(got[5].body,
            "{\"notifications\":[{\"entitlementId\":\"E2\",\"platformString\":\"qz7\",\"reasonCode\":\"07\","
            "\"status\":\"failed\"}]}");
}

// A text the engine cannot hold (2.5 MB, beyond what one engine string
// may be) in any member of an answer ends the operation with the engine's
// out-of-memory code, the output as it was; it never throws to the caller.
TEST_F(CommerceTest, AMemberTooLargeForTheEngineEndsWithItsOutOfMemoryCode) {
  // A JSON string of 2.5 million 'n' characters, quotes included.
  const std::string huge = "\"" + std::string(2500000, 'n') + "\"";
  // Builds the entitlement answer with the huge string in the named member only; every other
  // member keeps a short value.
  auto entitlement = [&](const std::string& where) {
    auto member = [&](const std::string& name, const std::string& value) {
      return "\"" + name + "\":" + (where == name ? huge : "\"" + value + "\"");
    };
    return "{\"entitlement_type\":5," + member("id", "E") + "," + member("product_id", "P") +
           ",\"entitlement_attributes\":[{\"platform_id\":\"qz7\"," + member("reference_package_url", "http://x/a.pkg") +
           "}],\"game_meta\":{" + member("name", "A game") + "," + member("icon_url", "http://x/i.png") + "," +
           member("playable_date", "2026") + "}}";
  };
  const std::string path = "/commerce/api/v100/users/me/internal_entitlements/E";
  // Each member gets its turn, so every string copy is shown to fail the same way.
  for (const char* where : {"name", "id", "product_id", "reference_package_url", "icon_url", "playable_date"}) {
    SCOPED_TRACE(where);
    setRoutes("{\"" + path + "\":" + route(200, entitlement(where)) + "}");
    ese::EseOzmEntitlement e;
    e.name = "kept";
    EXPECT_EQ(ese::EseOzmUtil::getEntitlement(3, "E", e, nullptr), ese::kEseErrOutOfMemory);
    // The output is left as it was even when the failing member is not name.
    EXPECT_EQ(str(e.name), "kept");
    ese::EseNewEntitlementMeta meta;
    // The meta call parses the same answer and fails with the same code.
    EXPECT_EQ(ese::EseOzmResolver::getNewEntitlementMeta(3, "E", meta), ese::kEseErrOutOfMemory);
  }
  setRoutes("{\"/commerce/api/v100/users/me/notification/download\":" +
            route(200, "{\"start\":0,\"totalResults\":1,\"notifications\":[{\"entitlementId\":" + huge + "}]}") + "}");
  ese::EseOzmRemoteNotification n;
  EXPECT_EQ(ese::EseOzmUtil::getNotificationDetail(3, n, "new", 0, 5, nullptr), ese::kEseErrOutOfMemory);
  // The failed notification is not appended, so the list stays empty.
  EXPECT_TRUE(n.notifications.empty());
}

}  // namespace
}  // namespace vyk::test::vuru
