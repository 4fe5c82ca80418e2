// The play-while-installing commands of the JSON command interface, sent
// through vykVuruSyncCall as a client does, over a Qavel task the game
// action's way makes and a model attached as a running action attaches
// it.
#include <string>
#include <vector>

#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "json_command_fixture.h"

// What the launched-application set answers in this test program.
namespace {
// What the override returns; a nonzero value is a failure with no content id given, and SetUp
// resets it before each test.
int32_t g_launchedAnswer = static_cast<int32_t>(0x80990006u);
// Content id handed out when the answer is 0.
std::string g_launchedContentId;
}  // namespace

// Replaces the launched-application lookup in this test program: it fills contentId only when the
// answer is 0 and returns g_launchedAnswer either way.
int32_t ese::EseAppUT::GetApplicationLaunchedContentId(esestring* contentId) {
  if (g_launchedAnswer == 0) contentId->assign(g_launchedContentId.c_str());
  return g_launchedAnswer;
}

namespace vyk::test::json_commands {
namespace {

constexpr char kGameId[] = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
// Content id that open falls back to when the launched content id is empty, as its log line shows.
constexpr char kDummyId[] = "AA0000-HOGE90000_00-QAVELDUMMY000000";

// Command ids as a client sends them; the ones with the high bit set match the high-bit ids in the
// conversion list.
enum : uint32_t {
  kOpen = 0x300,
  kGetLocus = 0x302,
  kSetToDo = 0x303,
  kGetToDo = 0x304,
  kPrefetch = 0x305,
  kGetEta = 0x306,
  kSetSpeed = 0x307,
  kGetSpeed = 0x308,
  kSetMask = 0x30a,
  kGetMask = 0x30b,
  kNextChunk = 0x80000309,
  kSnapshot = 0x8000030c,
  kRevertInitial = 0x8000030d,
  kRevertSnapshot = 0x8000030e,
  kSuspend = 0x8000030f,
  kResume = 0x80000310,
  kIsPaused = 0x80000311,
  kSnapshotByTitle = 0x80000312,
  kRevertFull = 0x80000313,
};

// Reads an unsigned code as int32_t for comparison with results; 0x80990006 gives -2137456634.
constexpr int32_t code(uint32_t v) { return static_cast<int32_t>(v); }

class JsonQavelTest : public JsonCommandTest {
 protected:
  // Each test starts with a game task, its Qavel task, and a model of 5000 chunks attached to that
  // Qavel task.
  void SetUp() override {
    JsonCommandTest::SetUp();
    g_launchedAnswer = code(0x80990006u);
    game_ = game(kGameId);
    qavel_ = qavelOf(game_);
    // The Qavel task must have a higher id than the game task it is made from.
    ASSERT_GT(qavel_, game_);
    // 5000 chunks; chunk 1 at locus -1 and chunk 4464 installed.
    ese::EseQavelChunkList chunks(5000);
    // Every chunk gets the same values apart from its index; uint16_t holds 0 to 4999.
    for (uint16_t i = 0; i < chunks.size(); ++i) chunks[i] = {i, 1, 0, 0, 1, 3, true};
    // The fixture owns the model; TearDown detaches and deletes it.
    model_ = new ese::EseQavel();
    ASSERT_EQ(model_->setLanguageMask(1), 0);
    ASSERT_EQ(model_->setChunkList(chunks), 0);
    // All 5000 chunks start at 0 before the two changes.
    ese::EseQavelLocusList status(5000, 0);
    status[1] = -1;
    status[4464] = 3;
    ASSERT_EQ(model_->assignChunkStatus(status), 0);
    task(qavel_)->setQavel(model_);
  }
  void TearDown() override {
    // The model is detached before it is deleted, so the task never holds a freed pointer; the
    // checks skip this when the manager or task is already gone.
    if (ese::EseTaskManager::getInstance() != nullptr && task(qavel_) != nullptr) task(qavel_)->setQavel(nullptr);
    delete model_;
    JsonCommandTest::TearDown();
  }

  // Registers a game download for contentId and returns its task id: substr(11) skips {"task_id":
  // in the data, and the result is -1 if the data is shorter.
  int32_t game(const char* contentId) {
    Reply r = call(kRegisterTaskGame, std::string("{\"data\":{\"id\":\"") + contentId +
                                          "\",\"content_url\":\"http://cdn.invalid/g.pkg\",\"content_name\":"
                                          "\"A game\",\"icon_path\":\"/g.png\",\"user_id\":4660}}");
    EXPECT_EQ(r.rc, 0) << r.text;
    std::string d = dataOf(r.text);
    return d.size() > 11 ? std::stoi(d.substr(11)) : -1;
  }
  // The Qavel task the game action makes of a game download.
  static int32_t qavelOf(int32_t gameTaskId) {
    // Runs under the manager's lock. It writes the keys to the game task in one transaction and
    // makes the Qavel task. It then returns the largest id among up to eight listed Qavel tasks,
    // or -1 if none are listed.
    return ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) {
      // What the game's package action records once it read the header:
      // a network source, the languages, no chunk status, no items.
      ese::EseParamTransaction keys(gameTaskId);
      int32_t rc = keys.open();
      if (rc == 0) rc = keys.set(112, static_cast<int32_t>(0));
      if (rc == 0) rc = keys.set(403, static_cast<uint64_t>(1));
      if (rc == 0) rc = keys.set(405, "", 0);
      if (rc == 0) rc = keys.set(500, static_cast<int32_t>(0));
      if (rc == 0) rc = keys.commit();
      if (rc == 0) rc = m.createQavelTask(gameTaskId);
      // A failing step returns its code instead of an id.
      if (rc != 0) return rc;
      VykVuruQavelQueryTaskResult rows[8];
      uint32_t n = 0;
      m.qavelQueryTask(8, rows, &n);
      int32_t id = -1;
      for (uint32_t i = 0; i < n; ++i) id = std::max(id, rows[i].taskId);
      return id;
    });
  }
  static ese::EseTaskQavel* task(int32_t id) {
    ese::EseTaskQavel* t = nullptr;
    // nullptr when no Qavel task has this id.
    return ese::EseTaskManager::getInstance()->findQavelTask(id, t) ? t : nullptr;
  }
  // Every $T becomes the Qavel task id: with id 7, {"task_id":$T} gives {"data":{"task_id":7}}.
  std::string req(const std::string& data) const {
    std::string text = data;
    for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, std::to_string(qavel_));
    return "{\"data\":" + text + "}";
  }

  int32_t game_ = -1, qavel_ = -1;
  ese::EseQavel* model_ = nullptr;
};

// Cases run in order against one model, so later reads see earlier writes. Speed 2 and the mask
// are set and then read back, and is_paused answers false, then true after suspend, before resume.
TEST_F(JsonQavelTest, EdgeCases) {
  struct Case {
    const char* name;
    uint32_t id;
    const char* data;  // $T: the Qavel task's id
    uint32_t code;     // the response's "code"
    uint32_t rc;       // the command's result
    const char* out;   // "data", or "" for none
  };
  // code is the envelope's engine value and rc is the returned result; they differ where
  // conversion changes the value, as 0x80990019 becomes 0x80B20001. Chunk 70000 cut to 16 bits is
  // 4464, the installed chunk at locus 3, and chunk 1's locus -1 widens to 18446744073709551615. A
  // to-do packs the chunk in its low 16 bits and the locus in the next byte: 196613 is 0x30005,
  // chunk 5 locus 3. 16711685 puts 255 in the locus byte, and minimum_locus 258 keeps its low
  // byte, 2.
  const Case cases[] = {
      {"ids cut to 16 bits, loci widened", kGetLocus, "{\"task_id\":$T,\"chunk_ids\":[{\"chunk_id\":1},{\"chunk_id\":70000}]}",
       0, 0, "{\"locuses\":[{\"locus\":18446744073709551615},{\"locus\":3}]}"},
      {"no ids", kGetLocus, "{\"task_id\":$T}", 0, 0, "{\"locuses\":[]}"},
      {"null id element: locus", kGetLocus, "{\"task_id\":$T,\"chunk_ids\":[{\"chunk_id\":1},null]}", 0x80B20004,
       0x80B20004, ""},
      {"null id element: prefetch", kPrefetch, "{\"task_id\":$T,\"minimum_locus\":3,\"chunk_ids\":[null]}",
       0x80B20002, 0x80B20002, ""},
      {"null id element: eta", kGetEta, "{\"task_id\":$T,\"chunk_ids\":[null]}", 0x80B20002, 0x80B20002, ""},
      {"null id element: progress", 0x314, "{\"task_id\":$T,\"chunk_ids\":[null]}", 0x80B20002, 0x80B20002, ""},
      {"packed to-do in", kSetToDo, "{\"task_id\":$T,\"todos\":[{\"todo\":196613},{\"todo\":117637126}]}", 0, 0, ""},
      {"packed to-do out", kGetToDo, "{\"task_id\":$T,\"num_of_entries\":10}", 0, 0,
       "{\"num_of_entries\":2,\"todos\":[{\"todo\":196613},{\"todo\":117637126}]}"},
      {"to-do count 0", kGetToDo, "{\"task_id\":$T,\"num_of_entries\":0}", 0, 0, "{\"num_of_entries\":0,\"todos\":[]}"},
      {"to-do count 1001", kGetToDo, "{\"task_id\":$T,\"num_of_entries\":1001}", 0x80B2000B, 0x80B2000B, ""},
      {"to-do locus byte 255", kSetToDo, "{\"task_id\":$T,\"todos\":[{\"todo\":16711685}]}", 0x80B20010,
       0x80B20010, ""},
      {"to-do low 32 bits only", kSetToDo, "{\"task_id\":$T,\"todos\":[{\"todo\":4295164421}]}", 0, 0, ""},
      {"null to-do element", kSetToDo, "{\"task_id\":$T,\"todos\":[null]}", 0x80B20004, 0x80B20004, ""},
      {"locus byte 258 is 2", kPrefetch, "{\"task_id\":$T,\"minimum_locus\":258,\"chunk_ids\":[{\"chunk_id\":7}]}",
       0, 0, ""},
      {"locus 1", kPrefetch, "{\"task_id\":$T,\"minimum_locus\":1,\"chunk_ids\":[]}", 0x80B20010, 0x80B20010, ""},
      {"largest eta", kGetEta, "{\"task_id\":$T,\"chunk_ids\":[{\"chunk_id\":2}]}", 0, 0,
       "{\"eta\":9223372036854775807}"},
      {"speed -1", kSetSpeed, "{\"task_id\":$T,\"install_speed\":-1}", 0x80B2000D, 0x80B2000D, ""},
      {"speed 2", kSetSpeed, "{\"task_id\":$T,\"install_speed\":2}", 0, 0, ""},
      {"speed read", kGetSpeed, "{\"task_id\":$T}", 0, 0, "{\"install_speed\":2}"},
      {"mask 0", kSetMask, "{\"task_id\":$T,\"language_mask\":0}", 0x80B20004, 0x80B20004, ""},
      {"mask all bits", kSetMask, "{\"task_id\":$T,\"language_mask\":18446744073709551615}", 0, 0, ""},
      {"mask read", kGetMask, "{\"task_id\":$T}", 0, 0, "{\"language_mask\":18446744073709551615}"},
      {"next chunk", kNextChunk, "{\"task_id\":$T}", 0, 0, ""},
      // The engine's model writes no snapshot by file name.
      {"snapshot by task, no file name", kSnapshot, "{\"task_id\":$T}", 0x80B2000F, 0x80B2000F, ""},
      {"snapshot by task", kSnapshot, "{\"task_id\":$T,\"filename\":\"/user/data/vyk_coredumps/a.xml\"}",
       0x80B2000F, 0x80B2000F, ""},
      {"progress", 0x314, "{\"task_id\":$T,\"chunk_ids\":[{\"chunk_id\":2}]}", 0, 0,
       "{\"progress_size\":0,\"total_size\":0}"},
      {"progress of no task: never converted", 0x314, "{\"task_id\":999}", 0x80B20009, 0x80B20009, ""},
      {"unknown task", 0x301, "{\"task_id\":999}", 0x80B20009, 0x80B20009, ""},
      {"boolean false", kIsPaused, "{\"title_id\":\"ABCD12345\"}", 0, 0, "{\"is_paused\":false}"},
      {"suspend", kSuspend, "{\"title_id\":\"ABCD12345\"}", 0, 0, ""},
      {"boolean true", kIsPaused, "{\"title_id\":\"ABCD12345\"}", 0, 0, "{\"is_paused\":true}"},
      {"resume", kResume, "{\"title_id\":\"ABCD12345\"}", 0, 0, ""},
      {"suspend of no title", kSuspend, "{\"title_id\":\"WXYZ99999\"}", 0x80990019, 0x80B20001, ""},
      {"suspend without title: empty, not null", kSuspend, "{}", 0x80990019, 0x80B20001, ""},
      // A null name would answer 0x80B20004; this task's record names no
      // package yet.
      {"file name never null", kSnapshotByTitle, "{\"title_id\":\"ABCD12345\"}", 0x80990020, 0x80B20001, ""},
      {"revert to initial", kRevertInitial, "{\"title_id\":\"ABCD12345\"}", 0x80990006, 0x80B2000E, ""},
      {"revert to snapshot", kRevertSnapshot, "{\"title_id\":\"ABCD12345\",\"filename\":\"f\"}", 0x80990006,
       0x80B2000E, ""},
      {"revert to full", kRevertFull, "{\"title_id\":\"ABCD12345\",\"language_mask\":3}", 0x80990006, 0x80B2000E,
       ""},
      {"revert of no title", kRevertFull, "{\"title_id\":\"ABCD1234\"}", 0x80990019, 0x80B20001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(c.id, req(c.data));
    // Compared as unsigned so the table's hex constants match; a failure prints the result in hex.
    EXPECT_EQ(static_cast<uint32_t>(r.rc), c.rc) << std::hex << r.rc;
    // An empty out means a bare envelope; otherwise the envelope carries out as data.
    const std::string expected = *c.out != '\0' ? withData(code(c.code), c.out) : bare(code(c.code));
    EXPECT_EQ(r.text, expected);
  }
  // The packed entry 117637126 is chunk 6, locus 3, reserved byte 7.
  ese::EseQavelToDoList list;
  // Reads the model's to-do list directly, up to 10 entries.
  ASSERT_EQ(model_->getTodoList(list, 10), 0);
  ASSERT_EQ(list.size(), 2u) << "the last accepted list: chunk 5 locus 3 from the low 32 bits";
}

TEST_F(JsonQavelTest, OpenFindsTheLaunchedApplicationsTask) {
  // This system cannot tell: converted, "code" keeps the engine value, no log.
  testing::internal::CaptureStdout();
  Reply r = call(kOpen, "{\"data\":{}}");
  std::string out = testing::internal::GetCapturedStdout();
  // With the default answer the result is converted to 0x80B2000E.
  EXPECT_EQ(r.rc, code(0x80B2000Eu));
  // The envelope keeps 0x80990006, the override's answer, written as the signed -2137456634.
  EXPECT_EQ(r.text, bare(-2137456634));
  EXPECT_EQ(out.find("CONTENT_ID"), std::string::npos) << out;

  // An empty content id: the dummy one stands for a game run from a host.
  g_launchedAnswer = 0;
  g_launchedContentId = "";
  testing::internal::CaptureStdout();
  r = call(kOpen, "{\"data\":{}}");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.rc, code(0x80B20008u)) << "no task of the dummy content id yet";
  EXPECT_NE(out.find(std::string("Launched Qavel : CONTENT_ID = []\n") + "Host Emulation : CONTENT_ID = [" +
                     kDummyId + "]\n"),
            std::string::npos)
      << out;
  // A game with the dummy content id and its Qavel task, which open now finds.
  const int32_t emulated = qavelOf(game(kDummyId));
  r = call(kOpen, "{\"data\":{}}");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, withData(0, "{\"task_id\":" + std::to_string(emulated) + "}"));

  // With the game's own content id, open answers the fixture's Qavel task and logs no host
  // emulation line.
  g_launchedContentId = kGameId;
  testing::internal::CaptureStdout();
  r = call(kOpen, "{\"data\":{}}");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.text, withData(0, "{\"task_id\":" + std::to_string(qavel_) + "}"));
  EXPECT_NE(out.find(std::string("Launched Qavel : CONTENT_ID = [") + kGameId + "]\n"), std::string::npos);
  EXPECT_EQ(out.find("Host Emulation"), std::string::npos);
  // Restores the default answer.
  g_launchedAnswer = code(0x80990006u);
}

TEST_F(JsonQavelTest, HugeArraysAnswerACode) {
  struct Case {
    uint32_t id;
    const char* member;
    const char* element;
  };
  // Short elements: the request text itself lives on the 1 MiB JSON heap.
  const Case cases[] = {
      {kGetLocus, "chunk_ids", "0"},
      {kGetEta, "chunk_ids", "{}"},
      {0x314, "chunk_ids", "7"},
      {kSetToDo, "todos", "{}"},
      {kSetToDo, "todos", "1"},
  };
  // Blocks in use before the calls; each case must end with the same count.
  const uint32_t before = heap_.used();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " of " + c.element);
    std::string request = std::string("{\"data\":{\"task_id\":") + std::to_string(qavel_) + ",\"" + c.member + "\":[";
    // Appends a comma before every element but the first, then the element.
    for (int i = 0; i < 100000; ++i) (request += i ? "," : "") += c.element;
    request += "]}}";
    Reply r = call(c.id, request, "kept");
    // Either the JSON heap cannot hold the request (its code, converted
    // but for the progress command), or the model refuses a list longer
    // than its chunks.
    const int32_t noMemory = c.id == 0x314 ? kJsonNoMemory : kQavelUnknown;
    // Running out of memory leaves "kept" alone, while a refusal appends its envelope to it.
    const bool tooBig = r.rc == noMemory && r.text == "kept";
    const bool refused = (r.rc == code(0x80B2000Bu) && r.text == "kept" + bare(code(0x80B2000Bu)));
    EXPECT_TRUE(tooBig || refused) << std::hex << r.rc << " " << r.text.substr(0, 80);
    EXPECT_EQ(heap_.used(), before) << "nothing leaked";
  }
  // Ten thousand elements fit, and the model refuses more ids or entries
  // than it has chunks.
  for (uint32_t id : {kGetLocus, kSetToDo}) {
    std::string request = std::string("{\"data\":{\"task_id\":") + std::to_string(qavel_) + ",\"" +
                          (id == kGetLocus ? "chunk_ids" : "todos") + "\":[";
    for (int i = 0; i < 10000; ++i) request += i ? ",1" : "1";
    request += "]}}";
    // Refused with 0x80B2000B as both the result and the envelope's code.
    EXPECT_EQ(call(id, request), (Reply{code(0x80B2000Bu), bare(code(0x80B2000Bu))})) << std::hex << id;
  }
  ese::EseQavelToDoList list;
  ASSERT_EQ(model_->getTodoList(list, 10), 0);
  EXPECT_TRUE(list.empty()) << "the list stays as it was";
}

}  // namespace
}  // namespace vyk::test::json_commands
