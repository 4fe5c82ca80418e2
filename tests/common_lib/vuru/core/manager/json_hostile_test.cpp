// Hostile requests: a request that exhausts the JSON heap, and a seeded
// mutation loop over requests of every command (wrong types, huge arrays,
// nesting past the parser's limit, invalid UTF-8, cut and flipped bytes).
// Every call answers a code, writes either nothing or one well-formed
// envelope whose "code" agrees with the result, and gives back every
// block of the JSON heap.
#include <random>
#include <vector>

#include "common_lib/vuru/core/manager/ese_task_json_facade.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "json_command_fixture.h"

namespace vyk::test::json_commands {
namespace {

// Every command id of the table, each with a request that reads its
// members; and ids beside the table.
struct Base {
  // Command id the request is sent to.
  uint32_t id;
  // Text of the "data" member; each is an object, so withMember can add members to it.
  const char* data;
};
// Rounds pick a base by rng() % count, so changing the table's length or order changes every
// seeded round.
const Base kBases[] = {
    {0x40000100, "{\"id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00001\",\"content_url\":\"http://cdn.invalid/g.pkg\",\"user_id\":4660,\"option\":2}"},
    {0x40000115, "{\"id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00002\",\"content_url\":\"/mnt/usb/g.pkg\"}"},
    {0x40000114, "{\"id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00003\",\"content_url\":\"http://cdn.invalid/a.pkg\",\"user_id\":4660}"},
    {0x40000101, "{\"content_url\":\"http://cdn.invalid/m.mp4\"}"},
    {0x40000102, "{\"sub_type\":5,\"source_type\":0,\"total_size\":10,\"items\":[{\"url\":\"https://cdn.invalid/u.pup\",\"save_path\":\"/update/u.pup\",\"size\":10}]}"},
    {0x40000103, "{}"},
    {0x40000105, "{\"task_id\":1}"},
    {0x40000106, "{}"},
    {0x40000107, "{}"},
    {0x40000108, "{\"task_id\":1}"},
    {0x40000109, "{}"},
    {0x4000010a, "{\"task_id\":1}"},
    {0x4000010b, "{}"},
    {0x4000010c, "{\"task_id\":1}"},
    {0x4000010d, "{}"},
    {0x4000010e, "{}"},
    {0x4000010f, "{\"offset\":0,\"limit\":5,\"sub_type\":0,\"sort_order\":1,\"filter\":1}"},
    {0x40000110, "{\"sku_id\":\"S\"}"},
    {0x40000111, "{\"task_id\":1}"},
    {0x40000112, "{}"},
    {0x40000113, "{\"task_id\":1}"},
    {0x40000116, "{\"content_id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00001\",\"sub_type\":6}"},
    {0x40000117, "{\"seqno\":3}"},
    {0x40000200, "{\"sub_type\":10,\"service_type\":0,\"user_id\":4660,\"items\":[{\"path\":\"/user/savedata/slot/data.bin\"}]}"},
    {0x40000201, "{\"task_id\":2}"},
    {0x40000202, "{\"user_id\":1}"},
    {0x40000203, "{\"task_id\":2}"},
    {0x40000204, "{}"},
    {0x40000205, "{\"task_id\":2}"},
    {0x40000206, "{}"},
    {0x40000207, "{\"limit\":3}"},
    {0x40000208, "{\"task_id\":2}"},
    {0x40000209, "{\"task_id\":2}"},
    {0x4000020a, "{}"},
    {0x4000020b, "{}"},
    {0x4000020c, "{}"},
    {0x4000020d, "{\"seqno\":1}"},
    {0x00000300, "{}"},
    {0x00000301, "{\"task_id\":1}"},
    {0x00000302, "{\"task_id\":1,\"chunk_ids\":[{\"chunk_id\":1}]}"},
    {0x00000303, "{\"task_id\":1,\"todos\":[{\"todo\":196613}]}"},
    {0x00000304, "{\"task_id\":1,\"num_of_entries\":4}"},
    {0x00000305, "{\"task_id\":1,\"minimum_locus\":2,\"chunk_ids\":[{\"chunk_id\":1}]}"},
    {0x00000306, "{\"task_id\":1,\"chunk_ids\":[{\"chunk_id\":1}]}"},
    {0x00000307, "{\"task_id\":1,\"install_speed\":2}"},
    {0x00000308, "{\"task_id\":1}"},
    {0x0000030a, "{\"task_id\":1,\"language_mask\":3}"},
    {0x0000030b, "{\"task_id\":1}"},
    {0x80000309, "{\"task_id\":1}"},
    {0x8000030c, "{\"task_id\":1,\"filename\":\"/user/data/vyk_coredumps/s\"}"},
    {0x8000030d, "{\"title_id\":\"ABCD12345\",\"scenario_type\":\"s\"}"},
    {0x8000030e, "{\"title_id\":\"ABCD12345\",\"filename\":\"f\"}"},
    {0x8000030f, "{\"title_id\":\"ABCD12345\"}"},
    {0x80000310, "{\"title_id\":\"ABCD12345\"}"},
    {0x80000311, "{\"title_id\":\"ABCD12345\"}"},
    {0x80000312, "{\"title_id\":\"ABCD12345\",\"filename\":\"f\"}"},
    {0x80000313, "{\"title_id\":\"ABCD12345\",\"scenario_type\":\"s\",\"language_mask\":1}"},
    {0x00000314, "{\"task_id\":1,\"chunk_ids\":[{\"chunk_id\":1}]}"},
    {0x40000500, "{\"task_id\":1,\"value_id\":5}"},
    {0x40000501, "{\"task_id\":1,\"value_id\":0}"},
    {0x40000502, "{\"task_id\":1}"},
    {0x40000503, "{\"content_id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00001\",\"task_type\":1}"},
    {0x40000600, "{\"limit\":-1}"},
    {0x40000118, "{}"},
    {0x00000309, "{}"},
    {0xffffffff, "{}"},
};

const char* const kValues[] = {
    "null", "true", "false", "1.5", "-0.0", "1e400", "\"x\"", "\"\"", "[]", "{}", "-1", "0",
    "4294967297", "18446744073709551615", "-9223372036854775808", "99999999999999999999999",
    "\"\\u0000\"", "\"\\ud800\"", "[null]", "[{}]", "{\"a\":[1,{}]}", "\"\xff\xfe\"", "\"\xc0\x80\"",
    "\"\xed\xa0\x80\"", "\"\xe2\x82\"",
};
// Member names the base requests read, plus "data" itself, so an added member can duplicate one a
// handler reads.
const char* const kKeys[] = {"task_id", "limit",  "items",  "chunk_ids", "todos",   "user_id",
                             "sub_type", "title_id", "content_id", "total_size", "source_type", "offset",
                             "value_id", "task_type", "filename", "num_of_entries", "data"};

// Builds a JSON array of n elements drawn from six short kinds; for n = 3 one result is
// [1,{},null], and n = 0 gives [].
std::string hugeArray(std::mt19937& rng, size_t n) {
  static const char* const elements[] = {"{}", "null", "1", "{\"chunk_id\":7}", "{\"path\":\"/a\"}", "[]"};
  std::string out = "[";
  // The first element gets no comma before it.
  for (size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + elements[rng() % 6];
  return out + "]";
}

// A depth of 3 gives [[[]]]; mutate asks for 200 to 319 levels.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The data object with one more member (a later duplicate key wins or
// not: either way a value of the wrong kind).
std::string withMember(const std::string& data, const std::string& key, const std::string& value) {
  // A data already replaced by a scalar, string or array is returned as is, so later steps leave
  // it alone; the size check keeps front() off an empty text.
  if (data.size() < 2 || data.front() != '{') return data;
  const std::string member = "\"" + key + "\":" + value;
  // The new member goes first: {"task_id":1} with limit and null becomes
  // {"limit":null,"task_id":1}, while {} becomes {"limit":null} without a stray comma.
  return data == "{}" ? "{" + member + "}" : "{" + member + "," + data.substr(1);
}

// Each of 1 to 3 steps draws a key and then picks one action. It adds a listed value (two chances
// in six), a huge array of 500 to 3499 elements, or 200 to 319 levels of nesting. Otherwise it
// replaces the whole data by a listed value or does nothing. The wrapped request is then cut (one
// chance in eight) or has one byte overwritten (one in eight).
std::string mutate(std::mt19937& rng, const Base& base) {
  std::string data = base.data;
  const int steps = 1 + static_cast<int>(rng() % 3);
  for (int s = 0; s < steps; ++s) {
    // The key is drawn before the case is chosen, so it takes a number from the generator even
    // when the step does not use it.
    const std::string key = kKeys[rng() % (sizeof kKeys / sizeof kKeys[0])];
    switch (rng() % 6) {
      case 0:
      case 1: data = withMember(data, key, kValues[rng() % (sizeof kValues / sizeof kValues[0])]); break;
      case 2: data = withMember(data, key, hugeArray(rng, 500 + rng() % 3000)); break;
      case 3: data = withMember(data, key, nested(200 + rng() % 120)); break;
      case 4: data = kValues[rng() % (sizeof kValues / sizeof kValues[0])]; break;
      default: break;
    }
  }
  std::string request = "{\"data\":" + data + "}";
  switch (rng() % 8) {
    // The new length is below the old one, so at least the last byte goes; a length of 0 leaves an
    // empty request.
    case 0: request.resize(rng() % request.size()); break;
    // Any byte value, NUL included, may land anywhere, including inside the "data" key.
    case 1: request[rng() % request.size()] = static_cast<char>(rng() % 256); break;
    default: break;
  }
  return request;
}

// Adds the files two base requests name and a check that every reply's envelope is absent or
// whole.
class JsonHostileTest : public JsonCommandTest {
 protected:
  void SetUp() override {
    JsonCommandTest::SetUp();
    // 0x40000102 saves under /update and 0x40000200 reads data.bin, so both paths exist before any
    // round.
    root_.mkdirs("/update");
    root_.write("/user/savedata/slot/data.bin", "0123456789");
  }
  // The envelope is either absent or whole, and its code is the result
  // before any conversion.
  static void expectEnvelope(uint32_t id, const Reply& r, const std::string& what) {
    // A result of 1 or more fails: every answer must be 0 or a negative code.
    ASSERT_LT(r.rc, 1) << what;
    if (r.text.empty()) return;
    // The envelope's fixed ends; any data sits between the code and tail.
    const std::string head = "{\"code\":", tail = ",\"reason\":\"reason\",\"stat\":\"stat\"}";
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // head.
    ASSERT_EQ(r.text.rfind(head, 0), 0u) << what << " " << r.text.substr(0, 200);
    // Keeps the substr below within the text.
    ASSERT_GE(r.text.size(), head.size() + tail.size()) << what;
    EXPECT_EQ(r.text.substr(r.text.size() - tail.size()), tail) << what;
    // stoll reads the digits after "code": and stops at the comma that follows them.
    const int32_t code = static_cast<int32_t>(std::stoll(r.text.substr(head.size())));
    // For a converted id the envelope holds the engine code and the result holds its Qavel form,
    // so the code is converted before the comparison; other ids must match as written.
    const int32_t after = ese::EseTaskJsonFacade::isQavelConversionCommand(id)
                              ? ese::EseTaskErrorCnv::convertVuruErrorToQavelError(code)
                              : code;
    EXPECT_EQ(after, r.rc) << what << " " << r.text.substr(0, 200);
  }
};

// The big request's 60000 empty objects do not fit on the JSON heap. Every id, known, unknown or
// Qavel, returns the no-memory result (converted only for kQaVelClose), keeps "kept" and gives
// back every block.
TEST_F(JsonHostileTest, ARequestThatExhaustsTheJsonHeapLeavesTheResponseAlone) {
  // 60000 * 3 - 1 commas is the length of 60000 "{}" joined by commas, so the malformed array
  // matches the big one in size.
  const std::string huge = "{\"data\":{\"items\":[" + std::string(60000 * 3 - 1, ',') + "]}}";
  std::string big = "{\"data\":{\"items\":[";
  // The first object has no comma before it: {},{},{} and so on.
  for (int i = 0; i < 60000; ++i) big += i ? ",{}" : "{}";
  big += "],\"task_id\":1}}";
  struct Case {
    uint32_t id;
    int32_t rc;
  } cases[] = {{kGetProgress, kJsonNoMemory},
               {kRegisterTaskZub, kJsonNoMemory},
               {kQueryTask, kJsonNoMemory},
               {kQaVelClose, kQavelUnknown},
               {kQaVelGetProgress, kJsonNoMemory},
               {0x40000118, kJsonNoMemory}};
  // Blocks in use before the calls; each call must end with the same count.
  const uint32_t before = heap_.used();
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.id, big, "kept"), (Reply{c.rc, "kept"})) << std::hex << c.id;
    EXPECT_EQ(heap_.used(), before) << std::hex << c.id << ": nothing leaked";
  }
  // A malformed array of the same size is a syntax error, also untouched.
  EXPECT_EQ(call(kGetProgress, huge, "kept").text, "kept");
  // kRegisterTaskZub failed on memory, so no task was made.
  EXPECT_EQ(taskCount(), 0u);
}

// A fixed seed makes every round repeat on each run, so a failing round number names a
// reproducible request.
TEST_F(JsonHostileTest, SeededMutationsOfEveryCommandAnswerCodesOnly) {
  std::mt19937 rng(20261215);
  const uint32_t before = heap_.used();
  for (int i = 0; i < 1500; ++i) {
    const Base& base = kBases[rng() % (sizeof kBases / sizeof kBases[0])];
    const std::string request = mutate(rng, base);
    // The round number and the decimal command id label any failure.
    const std::string what = "round " + std::to_string(i) + " id " + std::to_string(base.id);
    Reply r = call(base.id, request);
    expectEnvelope(base.id, r, what);
    // ASSERT stops the test at the first round that keeps a block, before later rounds hide which
    // one did.
    ASSERT_EQ(heap_.used(), before) << what << ": JSON blocks left";
  }
  // The unmutated requests as well.
  for (const Base& base : kBases) {
    // Each base is sent once as written; these may succeed, and a successful envelope must then
    // carry code 0.
    Reply r = call(base.id, std::string("{\"data\":") + base.data + "}");
    expectEnvelope(base.id, r, "base " + std::to_string(base.id));
  }
  // The block count still matches after the unmutated requests.
  EXPECT_EQ(heap_.used(), before);
}

}  // namespace
}  // namespace vyk::test::json_commands
