// The JSON command interface's entry and dispatcher: the order of its
// checks, the response envelope, the integer reading rules, the
// conversion of play-while-installing results, and the answer without an
// engine.
#include "json_command_fixture.h"

namespace vyk::test::json_commands {
namespace {

class JsonDispatcherTest : public JsonCommandTest {};

// Read top to bottom, the cases fix the order of checks. An empty request answers kBad even for an
// unknown id. Text that does not parse answers kJsonSyntax and writes nothing. A parsed request
// without a non-null "data" member answers kNoData, and only after that is the id looked up. A
// "data" that is not an object still reaches the handler, and text after the first value is
// ignored.
TEST_F(JsonDispatcherTest, ChecksComeInOrderEmptyParseDataTable) {
  // One request sent to one command id, with the result and the full response text it must
  // produce.
  struct Case {
    const char* what;
    uint32_t id;
    std::string request;
    int32_t rc;
    std::string response;  // "" when nothing is written
  } cases[] = {
      {"empty request", kGetProgress, "", kBad, bare(kBad)},
      {"empty request, unknown id", 0x40000118, "", kBad, bare(kBad)},
      {"not JSON", kGetProgress, "{\"data\":", kJsonSyntax, ""},
      {"not JSON, unknown id", 0x40000118, "data", kJsonSyntax, ""},
      {"array", kGetProgress, "[{\"data\":{}}]", kNoData, bare(kNoData)},
      {"number", kGetProgress, "5", kNoData, bare(kNoData)},
      {"string", kGetProgress, "\"data\"", kNoData, bare(kNoData)},
      {"no data", kGetProgress, "{\"Data\":{}}", kNoData, bare(kNoData)},
      {"data null", kGetProgress, "{\"data\":null}", kNoData, bare(kNoData)},
      {"no data, unknown id", 0x40000118, "{}", kNoData, bare(kNoData)},
      {"unknown id", 0x40000118, "{\"data\":{}}", kUnknownCommand, bare(kUnknownCommand)},
      {"id 0", 0, "{\"data\":{}}", kUnknownCommand, bare(kUnknownCommand)},
      {"download range end", 0x400001ff, "{\"data\":{}}", kUnknownCommand, bare(kUnknownCommand)},
      {"Qavel id without its high bit", 0x309, "{\"data\":{}}", kUnknownCommand, bare(kUnknownCommand)},
      {"data a number reaches the handler", kStartDownloadTask, "{\"data\":5}", kNoTask, bare(kNoTask)},
      {"data an array reaches the handler", kStartDownloadTask, "{\"data\":[1]}", kNoTask, bare(kNoTask)},
      {"not supported", kUpdateDlList, "{\"data\":0}", kUnsupported, bare(kUnsupported)},
      {"text after the value is not read", kUpdateDlList, "{\"data\":{}} trailing", kUnsupported,
       bare(kUnsupported)},
  };
  // Each case starts from an empty response text, so the response must equal exactly what the call
  // wrote.
  for (const Case& c : cases) {
    Reply r = call(c.id, c.request);
    // The case name labels a failing expectation.
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.text, c.response) << c.what;
  }
}

// The third argument of call is the text the response starts with. The envelope goes after it, and
// that text is neither parsed nor cleared, even when it is itself JSON such as "{}".
TEST_F(JsonDispatcherTest, AResponseIsAppendedToWhatTheTextHolds) {
  EXPECT_EQ(call(kUpdateDlList, "{\"data\":{}}", "prefix;").text, "prefix;" + bare(kUnsupported));
  EXPECT_EQ(call(kUpdateDlList, "", "{}").text, "{}" + bare(kBad));
  // Nothing is written when the request does not parse.
  EXPECT_EQ(call(kUpdateDlList, "{", "kept").text, "kept");
}

// For every id in converted, the returned result is mapped to a Qavel code while the envelope
// keeps the engine's. An empty request returns kQavelBad yet writes bare(kBad), and both a missing
// "data" and a parse failure return kQavelUnknown.
TEST_F(JsonDispatcherTest, QavelResultsAreConvertedButCodeKeepsTheEngineValue) {
  // Low ids 0x300 to 0x30b without 0x309, then 0x80000309 and 0x8000030c to 0x80000313 with the
  // high bit set; 0x309, 0x80000308 and 0x80000314 are checked below as not converted.
  const uint32_t converted[] = {0x300,      0x301,      0x302,      0x303,      0x304,      0x305,
                                0x306,      0x307,      0x308,      0x30a,      0x30b,      0x80000309,
                                0x8000030c, 0x8000030d, 0x8000030e, 0x8000030f, 0x80000310, 0x80000311,
                                0x80000312, 0x80000313};
  for (uint32_t id : converted) {
    Reply r = call(id, "");
    EXPECT_EQ(r.rc, kQavelBad) << std::hex << id;
    EXPECT_EQ(r.text, bare(kBad)) << std::hex << id;
    r = call(id, "{}");
    EXPECT_EQ(r.rc, kQavelUnknown) << std::hex << id;
    EXPECT_EQ(r.text, bare(kNoData)) << std::hex << id;
    // An unterminated request writes nothing, yet its result still changes from kJsonSyntax to
    // kQavelUnknown.
    r = call(id, "{\"data\"");
    EXPECT_EQ(r.rc, kQavelUnknown) << std::hex << id << ": a parse failure";
    EXPECT_EQ(r.text, "") << std::hex << id;
  }
  // The progress command is never converted.
  EXPECT_EQ(call(kQaVelGetProgress, "").rc, kBad);
  EXPECT_EQ(call(kQaVelGetProgress, "{}").rc, kNoData);
  // A parse failure of the progress command keeps kJsonSyntax.
  EXPECT_EQ(call(kQaVelGetProgress, "{").rc, kJsonSyntax);
  // Nor are commands beside the Qavel range.
  EXPECT_EQ(call(0x309, "").rc, kBad);
  EXPECT_EQ(call(0x80000314, "").rc, kBad);
  EXPECT_EQ(call(0x80000308, "").rc, kBad);
}

// With the library terminated, calls fail before the empty-request check: the result is kNotInit,
// nothing is written, and only a converted id changes its result.
TEST_F(JsonDispatcherTest, WithoutTheJsonLibraryNothingIsWritten) {
  ASSERT_EQ(json_.terminate(), 0);
  // Short texts: the strings take no memory of the library.
  const Reply empty = call(kUpdateDlList, "");
  const Reply request = call(kUpdateDlList, "{\"data\":{}}");
  const Reply qavel = call(kQaVelClose, "");
  // The library comes back on the fixture's heap before any expectation is checked; the three
  // replies are already stored.
  vyk::Json::InitParameter param;
  param.allocator = &heap_;
  ASSERT_EQ(json_.initialize(&param), 0);
  // Results are compared as int32_t, so the unsigned constant is cast.
  const int32_t kNotInit = static_cast<int32_t>(0x80848110u);
  EXPECT_EQ(empty, (Reply{kNotInit, ""}));
  EXPECT_EQ(request, (Reply{kNotInit, ""}));
  // kQaVelClose converts the same failure to kQavelUnknown, still writing nothing.
  EXPECT_EQ(qavel, (Reply{kQavelUnknown, ""}));
}

// Only the JSON library is set up here, with no fixture and no engine start, so both commands
// return kNoEngine. The Qavel id is not converted on this path, and the response keeps "x" instead
// of gaining an envelope.
TEST(JsonEntry, WithoutAnEngineTheResponseIsUntouched) {
  vyk::test::json_commands::JsonHeap heap;
  vyk::Json::Initializer json;
  vyk::Json::InitParameter param;
  param.allocator = &heap;
  ASSERT_EQ(json.initialize(&param), 0);
  {
    // The texts live in the inner block, so they are destroyed before terminate runs at the end.
    VykVuruJsonText req("{\"data\":{}}"), resp("x");
    EXPECT_EQ(vykVuruSyncCall(kUpdateDlList, req, resp), kNoEngine);
    EXPECT_EQ(vykVuruSyncCall(kQaVelClose, req, resp), kNoEngine) << "not converted";
    EXPECT_EQ(std::string(resp.data(), resp.size()), "x");
  }
  // terminate must answer 0 once the texts are gone.
  EXPECT_EQ(json.terminate(), 0);
}

}  // namespace
}  // namespace vyk::test::json_commands
