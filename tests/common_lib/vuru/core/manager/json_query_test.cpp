// JSON commands that read: the progress object with its unsigned remaining
// times, both list commands with their limits and empty lists, task
// information, the queue check, content-id lookup, list sequence numbers,
// information values, the parameter word, progress by content id, the two
// commands that are not supported, and engine-heap exhaustion.
#include <cstring>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "json_command_fixture.h"

namespace vyk::test::json_commands {
namespace {

constexpr char kGameId[] = "UP0001-ABCD12345_00-GAMEPACKAGE00001";

// A text as the serializer writes it ("/" escaped).
std::string esc(std::string s) {
  // Each "/" becomes "\/", and the search resumes two characters later so the slash just written
  // is not matched again. For example, "/a/b" becomes "\/a\/b".
  for (size_t at = 0; (at = s.find('/', at)) != std::string::npos; at += 2) s.replace(at, 1, "\\/");
  return s;
}

// Builds the progress object the serializer is expected to write, with keys in alphabetical order.
// status packs three fields: state in bits 0–1, runstate in bits 2–4 and subtype in bits 5–8. For
// example, status 45 (0b101101) gives state 1, runstate 3 and subtype 1. Every number except error
// goes through u as uint64_t, so an all-ones 32-bit remaining time prints as 4294967295 rather
// than -1.
std::string progressText(const VykVuruTaskProgress& p) {
  auto u = [](uint64_t v) { return std::to_string(v); };
  return "{\"error_result\":" + std::to_string(p.error) + ",\"length\":" + u(p.itemLength) +
         ",\"length_total\":" + u(p.totalLength) + ",\"num_index\":" + u(p.itemNumber) +
         ",\"num_total\":" + u(p.itemCount) + ",\"rest_sec\":" + u(p.itemRestSec) +
         ",\"rest_sec_total\":" + u(p.totalRestSec) + ",\"runstate\":" + u((p.status >> 2) & 7) +
         ",\"state\":" + u(p.status & 3) + ",\"subtype\":" + u((p.status >> 5) & 15) +
         ",\"transferred\":" + u(p.itemTransferred) + ",\"transferred_total\":" + u(p.totalTransferred) + "}";
}

class JsonQueryTest : public JsonCommandTest {
 protected:
  // The base SetUp runs first so that root_ is ready. The /update folder receives the update save
  // paths, and the three savedata files are the ones upload() registers.
  void SetUp() override {
    JsonCommandTest::SetUp();
    root_.mkdirs("/update");
    root_.write("/user/savedata/slot/data.bin", "0123456789");
    root_.write("/user/savedata/slot/icon.png", "icon");
    root_.write("/user/savedata/slot/meta.json", "{}");
  }
  // Sends the data in the {"data":...} envelope and expects rc 0. It reads the id after the
  // 11-character prefix {"task_id": of the reply data; stoi stops at the closing brace. A data
  // text of 11 characters or fewer gives -1.
  int32_t registerVia(uint32_t command, const std::string& data) {
    Reply r = call(command, "{\"data\":" + data + "}");
    EXPECT_EQ(r.rc, 0) << r.text;
    std::string d = dataOf(r.text);
    return d.size() > 11 ? std::stoi(d.substr(11)) : -1;
  }
  // Registers a game download for the given content id, with a fixed URL, name, icon and user
  // 4660.
  int32_t game(const char* contentId = kGameId) {
    return registerVia(kRegisterTaskGame, std::string("{\"id\":\"") + contentId +
                                              "\",\"content_url\":\"http://cdn.invalid/g.pkg\",\"content_name\":"
                                              "\"A game\",\"icon_path\":\"/g.png\",\"user_id\":4660}");
  }
  // Registers a system update of sub type 5 with one 10-byte item, saved under the /update folder
  // made in SetUp.
  int32_t update(const std::string& save = "/update/u.pup") {
    return registerVia(kRegisterTaskZub,
                       "{\"sub_type\":5,\"source_type\":0,\"total_size\":100,\"title\":\"Update\",\"icon_path\":"
                       "\"/u.png\",\"items\":[{\"url\":\"https://cdn.invalid/u.pup\",\"save_path\":\"" +
                           save + "\",\"size\":10}]}");
  }
  // Registers an upload of sub type 10 whose icon, metadata and single item are the files SetUp
  // wrote.
  int32_t upload() {
    return registerVia(kRegisterUpload,
                       "{\"sub_type\":10,\"service_type\":0,\"user_id\":4660,\"title\":\"Save\",\"icon_path\":"
                       "\"/user/savedata/slot/icon.png\",\"metadata_path\":\"/user/savedata/slot/meta.json\","
                       "\"items\":[{\"path\":\"/user/savedata/slot/data.bin\"}]}");
  }
  // more is spliced inside the data object and must start with a comma. For example, byId(5,
  // ",\"value_id\":5") gives {"data":{"task_id":5,"value_id":5}}.
  static std::string byId(int32_t id, const std::string& more = "") {
    return "{\"data\":{\"task_id\":" + std::to_string(id) + more + "}}";
  }
  // The download or upload list as the function interface gives it.
  static std::string listText(bool downloads, uint32_t offset, uint32_t limit) {
    // The buffer holds limit records, so the query can fill at most limit entries and reports how
    // many it wrote in count.
    std::vector<VykVuruQueryTaskResult> out(limit);
    uint32_t count = 0;
    // The last three arguments are all passed as 0, the same values the JSON command is expected
    // to use when sort order and filter are absent.
    int32_t rc = downloads ? ese::EseTaskManager::query_download_task(offset, limit, out.data(), &count, 0, 0, 0)
                           : ese::EseTaskManager::query_upload_task(offset, limit, out.data(), &count, 0, 0, 0);
    EXPECT_EQ(rc, 0);
    std::string text = "{\"tasks\":[";
    for (uint32_t i = 0; i < count; ++i)
      text += std::string(i ? "," : "") + "{\"param\":" + std::to_string(out[i].param) +
              ",\"task_id\":" + std::to_string(out[i].taskId) + "}";
    return text + "]}";
  }
};

TEST_F(JsonQueryTest, ProgressObjectForEitherCommandId) {
  // One task of each kind: an update, an upload and a game.
  const int32_t ids[] = {update(), upload(), game()};
  for (int32_t id : ids) {
    VykVuruTaskProgress p{};
    ASSERT_EQ(vykVuruGetTaskProgress(id, &p), 0);
    // A fresh task has no remaining-time estimate and reports all ones.
    EXPECT_EQ(p.itemRestSec, 0xFFFFFFFFu) << "nothing has run, so there is no estimate";
    const std::string want = withData(0, progressText(p));
    EXPECT_EQ(call(kGetProgress, byId(id)).text, want) << id;
    // The upload progress command takes any task id, including downloads, and answers the same
    // object.
    EXPECT_EQ(call(kGetUploadProgress, byId(id)).text, want) << id << ": the upload id reads the same";
    EXPECT_NE(want.find("\"rest_sec\":4294967295,\"rest_sec_total\":4294967295"), std::string::npos);
  }
  // An id that was never registered answers kNoTask with no data.
  EXPECT_EQ(call(kGetProgress, byId(0x7000)).text, bare(kNoTask));
  // Data without a task_id also answers kNoTask.
  EXPECT_EQ(call(kGetUploadProgress, "{\"data\":{}}").text, bare(kNoTask));
}

TEST_F(JsonQueryTest, ListLimitsAndEmptyLists) {
  // With no tasks registered, both lists are empty, whether the limit is defaulted or set to 5.
  EXPECT_EQ(call(kQueryTask, "{\"data\":{}}").text, withData(0, "{\"tasks\":[]}"));
  EXPECT_EQ(call(kQueryUploadTask, "{\"data\":{\"limit\":5}}").text, withData(0, "{\"tasks\":[]}"));
  update();
  game();
  game("UP0001-ABCD12345_00-GAMEPACKAGE00002");
  upload();
  struct Case {
    const char* what;
    uint32_t command;
    const char* data;
    int32_t rc;
    bool downloads;
    // offset and limit are the values listText queries with, not the request members.
    uint32_t offset, limit;  // of the expected list
  } cases[] = {
      {"limit 0 is 128", kQueryTask, "{\"limit\":0}", 0, true, 0, 128},
      {"limit 128", kQueryTask, "{\"limit\":128}", 0, true, 0, 128},
      {"limit 129", kQueryTask, "{\"limit\":129}", kBad, true, 0, 0},
      {"limit 2^32 + 1 reads 1", kQueryTask, "{\"limit\":4294967297}", 0, true, 0, 1},
      {"limit -1 is above 128", kQueryTask, "{\"limit\":-1}", kBad, true, 0, 0},
      {"limit 2", kQueryTask, "{\"limit\":2}", 0, true, 0, 2},
      {"limit 2.0 reads 0", kQueryTask, "{\"limit\":2.0}", 0, true, 0, 128},
      {"limit \"2\" reads 0", kQueryTask, "{\"limit\":\"2\"}", 0, true, 0, 128},
      {"offset", kQueryTask, "{\"offset\":1,\"limit\":1}", 0, true, 1, 1},
      {"offset past the end", kQueryTask, "{\"offset\":9}", 0, true, 9, 128},
      {"uploads", kQueryUploadTask, "{}", 0, false, 0, 128},
      {"upload limit 129", kQueryUploadTask, "{\"limit\":129}", kBad, false, 0, 0},
  };
  for (const Case& c : cases) {
    Reply r = call(c.command, std::string("{\"data\":") + c.data + "}");
    EXPECT_EQ(r.rc, c.rc) << c.what;
    // The conditional evaluates only one branch, so listText, which expects rc 0 from the query,
    // never runs for the refused cases.
    EXPECT_EQ(r.text, c.rc != 0 ? bare(c.rc) : withData(0, listText(c.downloads, c.offset, c.limit))) << c.what;
  }
  // Sort order and filter reach the query: reversed is the other way round.
  EXPECT_NE(call(kQueryTask, "{\"data\":{\"sort_order\":1}}").text, call(kQueryTask, "{\"data\":{}}").text);
}

TEST_F(JsonQueryTest, TaskInformation) {
  const int32_t g = game(), u = upload();
  VykVuruDownloadTaskInfo info{};
  ASSERT_EQ(vykVuruDownloadGetTaskInfo(g, &info), 0);
  // The reply escapes the icon path to \/g.png. The tick is read back through the function
  // interface because it depends on when the task was registered.
  EXPECT_EQ(call(kGetTaskInfo, byId(g)).text,
            withData(0, "{\"content_title\":\"A game\",\"icon_path\":\"\\/g.png\",\"notification_utc_tick\":" +
                            std::to_string(info.notificationTick) + "}"));
  VykVuruUploadTaskInfo up{};
  // The upload icon path and uploaded URL come from the manager, so the expected text escapes them
  // with esc just as the serializer does.
  ASSERT_EQ(ese::EseTaskManager::get_upload_info(u, &up), 0);
  EXPECT_EQ(call(kGetUploadTaskInfo, byId(u)).text,
            withData(0, "{\"content_title\":\"Save\",\"icon_path\":\"" + esc(up.iconPath) +
                            "\",\"notification_utc_tick\":" + std::to_string(up.notificationTick) +
                            ",\"service_type\":0,\"uploaded_url\":\"" + esc(up.uploadedUrl) + "\"}"));
  EXPECT_EQ(call(kGetTaskInfo, byId(0x7000)).text, bare(kNoTask));
  EXPECT_EQ(call(kGetUploadTaskInfo, byId(0x7000)).text, bare(kNoTask));
}

TEST_F(JsonQueryTest, QueueContentIdSequenceNumbersValuesAndParameter) {
  // An empty queue is not full.
  EXPECT_EQ(call(kIsFullQueue, "{\"data\":{}}").text, withData(0, "{\"is_full\":0}"));

  // Registering a download changes the download list sequence number; the test reads it before and
  // after.
  const uint32_t dlSeq = ese::EseTaskManager::getInstance()->getDownloadSeqnoUpdated();
  const int32_t g = game();
  const uint32_t dlNow = ese::EseTaskManager::getInstance()->getDownloadSeqnoUpdated();
  EXPECT_NE(dlNow, dlSeq);
  auto seq = [](uint32_t command, uint64_t given) {
    return call(command, "{\"data\":{\"seqno\":" + std::to_string(given) + "}}").text;
  };
  const std::string now = std::to_string(dlNow);
  // Passing the current number answers updated 0, and an older number answers updated 1. Both
  // replies carry the current number.
  EXPECT_EQ(seq(kIsDownloadTaskListUpdated, dlNow), withData(0, "{\"seqno\":" + now + ",\"updated\":0}"));
  EXPECT_EQ(seq(kIsDownloadTaskListUpdated, dlSeq), withData(0, "{\"seqno\":" + now + ",\"updated\":1}"));
  // Only the low 32 bits of seqno are read, so dlNow + 2^32 counts as dlNow.
  EXPECT_EQ(seq(kIsDownloadTaskListUpdated, dlNow + (1ull << 32)), withData(0, "{\"seqno\":" + now + ",\"updated\":0}"));
  const uint32_t upSeq = ese::EseTaskManager::getInstance()->getUploadSeqnoUpdated();
  EXPECT_EQ(seq(kIsUploadTaskListUpdated, upSeq),
            withData(0, "{\"seqno\":" + std::to_string(upSeq) + ",\"updated\":0}"));

  // A game package (sub type 12) is found as a game (6) and as an add-on (7).
  const std::string found = withData(0, "{\"task_id\":" + std::to_string(g) + "}");
  const int32_t sub = 6;
  // The lookup matches sub types 7 and 6 but not 12 or 8, for the same content id.
  EXPECT_EQ(call(kFindTaskByContentId, "{\"data\":{\"content_id\":\"" + std::string(kGameId) + "\",\"sub_type\":7}}").text,
            found);
  EXPECT_EQ(call(kFindTaskByContentId, "{\"data\":{\"content_id\":\"" + std::string(kGameId) + "\",\"sub_type\":12}}").text,
            bare(kNoTask));
  EXPECT_EQ(call(kFindTaskByContentId, "{\"data\":{\"content_id\":\"" + std::string(kGameId) +
                                           "\",\"sub_type\":" + std::to_string(sub) + "}}").text,
            found);
  EXPECT_EQ(call(kFindTaskByContentId, "{\"data\":{\"content_id\":\"" + std::string(kGameId) + "\",\"sub_type\":8}}").text,
            bare(kNoTask));
  // Another content id, and data with no members, both answer kNoTask.
  EXPECT_EQ(call(kFindTaskByContentId, "{\"data\":{\"content_id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00009\",\"sub_type\":" +
                                           std::to_string(sub) + "}}").text,
            bare(kNoTask));
  EXPECT_EQ(call(kFindTaskByContentId, "{\"data\":{}}").text, bare(kNoTask));

  int64_t total = 0;
  const int32_t u = update();
  // The JSON value_id 5 reply must equal the total length the function interface gives for the
  // update.
  ASSERT_EQ(vykVuruGetTaskInfoValueInt(u, VYK_VURU_TASK_INFO_TOTAL_LENGTH, &total), 0);
  EXPECT_EQ(call(kGetTaskInfoValueInt, byId(u, ",\"value_id\":5")).text,
            withData(0, "{\"value\":" + std::to_string(total) + "}"));
  // value_id 0 answers the middle segment of the content id, and value_id 15 answers the whole id.
  EXPECT_EQ(call(kGetTaskInfoValueString, byId(g, ",\"value_id\":0")).text,
            withData(0, "{\"value\":\"ABCD12345\"}"));
  EXPECT_EQ(call(kGetTaskInfoValueString, byId(g, ",\"value_id\":15")).text,
            withData(0, "{\"value\":\"" + std::string(kGameId) + "\"}"));
  // An unknown value id is refused as kBad. An unregistered task answers kNoTask whether or not
  // value_id is given.
  EXPECT_EQ(call(kGetTaskInfoValueInt, byId(u, ",\"value_id\":99")).text, bare(kBad));
  EXPECT_EQ(call(kGetTaskInfoValueInt, byId(0x7000, ",\"value_id\":5")).text, bare(kNoTask));
  EXPECT_EQ(call(kGetTaskInfoValueString, byId(0x7000)).text, bare(kNoTask));

  const std::string param = withData(0, "{\"param\":" + std::to_string(task(g)->getParam()) + "}");
  EXPECT_EQ(call(kGetTaskParam, byId(g)).text, param);
  // Only the low 32 bits of task_id are used, so 2^32 + g reaches task g.
  EXPECT_EQ(call(kGetTaskParam, "{\"data\":{\"task_id\":" + std::to_string((1ull << 32) + g) + "}}").text, param);
  // A task_id written as g.0 is not an integer and reads as 0, so no task is found.
  EXPECT_EQ(call(kGetTaskParam, "{\"data\":{\"task_id\":" + std::to_string(g) + ".0}}").text, bare(kNoTask));
  EXPECT_EQ(call(kGetTaskParam, byId(0x7000)).text, bare(kNoTask));
}

TEST_F(JsonQueryTest, ProgressByContentIdByTaskType) {
  const int32_t g = game();
  VykVuruTaskProgress p{};
  // The expected object comes from the function interface for the same content id.
  ASSERT_EQ(vykVuruGetTaskProgressByContentId(kGameId, &p), 0);
  const std::string cid = std::string("\"content_id\":\"") + kGameId + "\"";
  EXPECT_EQ(call(kGetTaskProgressByContentId, "{\"data\":{" + cid + ",\"task_type\":1}}").text,
            withData(0, progressText(p)));
  // task_type 1 answers the same text as progress by task id.
  EXPECT_EQ(call(kGetTaskProgressByContentId, "{\"data\":{" + cid + ",\"task_type\":1}}").text,
            call(kGetProgress, byId(g)).text);
  // Any other task type, and a type given as 1.0 or "1", is refused as kBad.
  for (const char* type : {"2", "0", "4", "1.0", "\"1\""})
    EXPECT_EQ(call(kGetTaskProgressByContentId, "{\"data\":{" + cid + ",\"task_type\":" + type + "}}").text,
              bare(kBad))
        << type;
  // No play-while-installing task of the content: the lookup's own code.
  VykVuruTaskProgress none{};
  // The play-while-installing lookup runs under the manager's lock. Its nonzero result is what
  // task_type 3 must answer as a bare code.
  const int32_t qavel = ese::EseTaskManager::callLocked(
      [&](ese::EseTaskManager& m) { return m.getQavelProgress(kGameId, &none); });
  ASSERT_NE(qavel, 0);
  EXPECT_EQ(call(kGetTaskProgressByContentId, "{\"data\":{" + cid + ",\"task_type\":3}}").text, bare(qavel));
  // For an unknown content id, the JSON rc equals the function interface's rc.
  EXPECT_EQ(call(kGetTaskProgressByContentId,
                 "{\"data\":{\"content_id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00009\",\"task_type\":1}}").rc,
            vykVuruGetTaskProgressByContentId("UP0001-ABCD12345_00-GAMEPACKAGE00009", &p));
}

TEST_F(JsonQueryTest, TwoCommandsAreNotSupported) {
  // Both commands answer kUnsupported whatever the data holds: an object, a number or an array.
  for (uint32_t command : {kQueryTaskBySkuId, kIsUploadFullQueue})
    for (const char* data : {"{}", "{\"sku_id\":\"X\"}", "0", "[]"})
      EXPECT_EQ(call(command, std::string("{\"data\":") + data + "}").text, bare(kUnsupported)) << data;
}

// Takes the engine heap until at most `leave` bytes are free; gives it
// back on destruction.
class HeapHog {
 public:
  // Block sizes halve from 1 MiB down to 8 bytes. Each size is allocated while free space stays
  // above leave + size, and a failed allocation moves on to the next smaller size. Unless an
  // allocation fails first, free space ends at or below leave + 8.
  explicit HeapHog(uint32_t leave) {
    for (size_t size = 1u << 20; size >= 8; size /= 2) {
      while (ese::EseHeap::getFreeSize() > leave + size) {
        void* p = ese::EseHeap::malloc(size);
        if (p == nullptr) break;
        blocks_.push_back(p);
      }
    }
  }
  // Every block taken is handed back, so free space returns to what it was before the hog.
  ~HeapHog() {
    for (void* p : blocks_) ese::EseHeap::free(p);
  }

 private:
  // Each pointer here came from EseHeap::malloc and is owned until the destructor.
  std::vector<void*> blocks_;
};

TEST_F(JsonQueryTest, EngineHeapExhaustionAnswersNoMemoryAndReleasesEverything) {
  // The update is registered before freeBefore is read, so its memory is part of the baseline and
  // taskCount ends at 1.
  update();
  const uint32_t freeBefore = ese::EseHeap::getFreeSize();
  std::string items = "[";
  // 64 items give the update registration a large item array whose save paths are /update/0
  // through /update/63.
  for (int i = 0; i < 64; ++i)
    items += std::string(i ? "," : "") + "{\"url\":\"https://cdn.invalid/u.pup\",\"save_path\":\"/update/" +
             std::to_string(i) + "\"}";
  items += "]";
  struct Case {
    const char* what;
    uint32_t command;
    std::string data;
    // How many bytes HeapHog leaves free while the command runs.
    uint32_t leave;
  } cases[] = {
      {"list records", kQueryTask, "{}", 256},
      {"upload list records", kQueryUploadTask, "{\"limit\":100}", 256},
      {"update record", kRegisterTaskZub, "{\"sub_type\":5,\"source_type\":0,\"total_size\":1}", 0},
      {"update items", kRegisterTaskZub, "{\"sub_type\":5,\"source_type\":0,\"total_size\":1,\"items\":" + items + "}",
       512},
      {"upload record", kRegisterUpload, "{\"sub_type\":10,\"service_type\":0,\"user_id\":1}", 0},
      {"upload items", kRegisterUpload,
       "{\"sub_type\":10,\"service_type\":0,\"user_id\":1,\"items\":[" + std::string(200 * 0, ' ') +
           "{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},"
           "{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},"
           "{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},"
           "{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},"
           "{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"},{\"path\":\"/a\"}]}",
       256},
  };
  for (const Case& c : cases) {
    Reply r;
    {
      HeapHog hog(c.leave);
      r = call(c.command, "{\"data\":" + c.data + "}");
    }
    EXPECT_EQ(r.rc, kNoMemory) << c.what;
    EXPECT_EQ(r.text, bare(kNoMemory)) << c.what;
    // Free space back at the baseline shows the failing command released everything it allocated.
    EXPECT_EQ(ese::EseHeap::getFreeSize(), freeBefore) << c.what << ": everything released";
  }
  // Only the update from the start remains; no starved registration left a task.
  EXPECT_EQ(taskCount(), 1u);
}

}  // namespace
}  // namespace vyk::test::json_commands
