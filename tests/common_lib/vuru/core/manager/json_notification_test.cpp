// Pending notification events through the JSON command interface: the
// limit, items completed from tasks that exist and tasks that are gone
// (a member only when its lookup succeeds), taken events gone from the
// store, the command's result whatever the last lookup answered, events
// kept when the answer cannot be written, and the command racing the
// engine's end.
#include <atomic>
#include <thread>

#include "json_command_fixture.h"

namespace vyk::test::json_commands {
namespace {

// Content id of the game download; the expected items below carry its ABCD12345 part as title_id.
constexpr char kGameId[] = "UP0001-ABCD12345_00-GAMEPACKAGE00001";

// Builds a history event for user 4660 unless told otherwise. The expected items show flags bit 0
// setting do_popup and bit 1 setting read_flag.
ese::EseHistoryEvent event(int32_t type, int32_t taskId, int32_t eventType, uint32_t flags, uint64_t tick,
                           int32_t user = 4660) {
  ese::EseHistoryEvent e;
  e.itemType = type;
  e.taskId = taskId;
  e.userId = user;
  e.eventType = eventType;
  e.flags = flags;
  e.utcTick = tick;
  return e;
}

class JsonNotificationTest : public JsonCommandTest {
 protected:
  // upload() names both written files: data.bin as an item and meta.json as metadata.
  void SetUp() override {
    JsonCommandTest::SetUp();
    root_.write("/user/savedata/slot/data.bin", "0123456789");
    root_.write("/user/savedata/slot/meta.json", "{}");
  }
  // Expects success and reads the new task id from the data. For data {"task_id":12}, substr(11)
  // skips the 11 characters of {"task_id": and stoi stops at the brace, giving 12; shorter data
  // yields -1.
  int32_t registerVia(uint32_t command, const std::string& data) {
    Reply r = call(command, "{\"data\":" + data + "}");
    EXPECT_EQ(r.rc, 0) << r.text;
    std::string d = dataOf(r.text);
    return d.size() > 11 ? std::stoi(d.substr(11)) : -1;
  }
  int32_t game() {
    return registerVia(kRegisterTaskGame, std::string("{\"id\":\"") + kGameId +
                                              "\",\"content_url\":\"http://cdn.invalid/g.pkg\",\"content_name\":"
                                              "\"A game\",\"icon_path\":\"/g.png\",\"user_id\":4660}");
  }
  // Registered without an icon path, which the items test checks.
  int32_t upload() {
    return registerVia(kRegisterUpload,
                       "{\"sub_type\":10,\"service_type\":0,\"user_id\":4660,\"title\":\"Save\",\"metadata_path\":"
                       "\"/user/savedata/slot/meta.json\",\"items\":[{\"path\":\"/user/savedata/slot/data.bin\"}]}");
  }
  // The ASSERTs here only leave this helper; the calling test goes on.
  static void add(const ese::EseHistoryEvent& e) {
    ese::EseHistoryManager* history = ese::EseHistoryManager::getInstance();
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->addHistoryEvent(e), 0);
  }
  // A null limit sends {"data":{}} with no limit member; otherwise the limit text is sent as
  // written, so "1.0" or "\"2\"" reach the handler as a real and a text.
  static Reply take(const char* limit) {
    return call(kGetNotificationEvent, std::string("{\"data\":{") + (limit ? "\"limit\":" : "") +
                                           (limit ? limit : "") + "}}");
  }
  // The whole expected answer: code 0 and an items array holding list.
  static std::string items(const std::string& list) { return withData(0, "{\"items\":[" + list + "]}"); }
};

TEST_F(JsonNotificationTest, LimitTakesTheOldestEventsOut) {
  // Item type 7 is neither download nor upload, so the items hold only the base members; ticks 100
  // to 103 set the order.
  for (int i = 0; i < 4; ++i) add(event(7, 0x7000 + i, 3, 0, 100 + i));
  // Flags 0 give do_popup and read_flag false; members appear in key order.
  auto only = [](int i) {
    return "{\"do_popup\":false,\"event_type\":3,\"read_flag\":false,\"task_id\":" + std::to_string(0x7000 + i) +
           ",\"user_id\":4660,\"utc_tick\":" + std::to_string(100 + i) + "}";
  };
  EXPECT_EQ(take(nullptr).text, items("")) << "no limit takes none";
  EXPECT_EQ(take("0").text, items(""));
  EXPECT_EQ(take("1.0").text, items("")) << "a real reads 0";
  EXPECT_EQ(take("\"2\"").text, items("")) << "a text reads 0";
  // Takes the oldest, tick 100.
  EXPECT_EQ(take("1").text, items(only(0)));
  // Then the next two, ticks 101 and 102.
  EXPECT_EQ(take("2").text, items(only(1) + "," + only(2)));
  EXPECT_EQ(take("-1").text, items(only(3))) << "negative takes every pending event";
  EXPECT_EQ(take("-1").text, items("")) << "taken events are gone from the store";
  // Ids 0x7100 and 0x7101 show as 28928 and 28929 in the answer text.
  add(event(7, 0x7100, 3, 0, 1));
  add(event(7, 0x7101, 3, 0, 2));
  // 2^32 + 1 reads 1.
  EXPECT_EQ(take("4294967297").rc, 0);
  // The smallest int32_t is still negative, so it takes every remaining event.
  const std::string rest = take("-2147483648").text;
  EXPECT_EQ(rest.find("\"task_id\":28928,"), std::string::npos) << "the first was taken";
  EXPECT_NE(rest.find("\"task_id\":28929,"), std::string::npos) << rest;
}

// Items of types 1 and 2 always get item_type and setting_target. An item whose task exists also
// gets error_result and sub_type, title_id when the task has one, and, for types 1 and 2, title
// and icon_path. An item of a gone task gets nothing more.
TEST_F(JsonNotificationTest, ItemsTakeWhatTheirTasksStillTell) {
  const int32_t g = game(), u = upload();
  // sub_type is bits 4 to 7 of the task's param; a param of 0x25 gives 2.
  const uint32_t gSub = (task(g)->getParam() >> 4) & 0xF, uSub = (task(u)->getParam() >> 4) & 0xF;
  VykVuruUploadTaskInfo up{};
  ASSERT_EQ(ese::EseTaskManager::get_upload_info(u, &up), 0);
  ese::esestring uploadTitleId;
  // The upload has no title id, so its item has no title_id member.
  const bool uploadHasTitleId =
      ese::EseTaskManager::get_task_info_value_string(u, 0, &uploadTitleId, 0) == 0 && !uploadTitleId.empty();
  ASSERT_FALSE(uploadHasTitleId) << "an upload has no title id";

  const ese::EseHistoryEvent events[] = {
      event(1, g, 3, 0x1, 1000),          // download that exists
      event(2, u, 15, 0x2, 1001, 7),      // upload that exists
      event(3, g, 4, 0x3, 1002),          // another task type, task exists
      event(1, 0x7000, 10, 0, 1003, -1),  // download that is gone
      event(2, 0x7001, 14, 0x1, 1004),    // upload that is gone
      event(0, 0x7002, 5, 0, 1005),       // another type, gone
  };
  for (const ese::EseHistoryEvent& e : events) add(e);
  // The writer escapes "/" as "\/" in icon_path; 28672, 28673 and 28674 are 0x7000 to 0x7002.
  const std::string expected =
      "{\"do_popup\":true,\"error_result\":0,\"event_type\":3,\"icon_path\":\"\\/g.png\",\"item_type\":\"DOWNLOAD\","
      "\"read_flag\":false,\"setting_target\":\"DOWNLOAD\",\"sub_type\":" + std::to_string(gSub) +
      ",\"task_id\":" + std::to_string(g) + ",\"title\":\"A game\",\"title_id\":\"ABCD12345\",\"user_id\":4660,"
      "\"utc_tick\":1000},"
      "{\"do_popup\":false,\"error_result\":0,\"event_type\":15,\"icon_path\":\"\",\"item_type\":\"UPLOAD\","
      "\"read_flag\":true,\"setting_target\":\"UPLOAD\",\"sub_type\":" + std::to_string(uSub) +
      ",\"task_id\":" + std::to_string(u) + ",\"title\":\"Save\",\"user_id\":7,\"utc_tick\":1001},"
      "{\"do_popup\":true,\"error_result\":0,\"event_type\":4,\"read_flag\":true,\"sub_type\":" + std::to_string(gSub) +
      ",\"task_id\":" + std::to_string(g) + ",\"title_id\":\"ABCD12345\",\"user_id\":4660,\"utc_tick\":1002},"
      "{\"do_popup\":false,\"event_type\":10,\"item_type\":\"DOWNLOAD\",\"read_flag\":false,"
      "\"setting_target\":\"DOWNLOAD\",\"task_id\":28672,\"user_id\":-1,\"utc_tick\":1003},"
      "{\"do_popup\":true,\"event_type\":14,\"item_type\":\"UPLOAD\",\"read_flag\":false,"
      "\"setting_target\":\"UPLOAD\",\"task_id\":28673,\"user_id\":4660,\"utc_tick\":1004},"
      "{\"do_popup\":false,\"event_type\":5,\"read_flag\":false,\"task_id\":28674,\"user_id\":4660,\"utc_tick\":1005}";
  EXPECT_EQ(std::string(up.iconPath), "") << "the upload was registered without an icon";
  // The last event's task is gone; the events have left the store, so the
  // command still succeeds with every item.
  Reply r = take("-1");
  // Success although the last lookup failed.
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, items(expected));
  // The store is now empty.
  EXPECT_EQ(take("-1").text, items(""));

  // A stopped task's error result.
  ASSERT_EQ(call(kStopDownloadTask, "{\"data\":{\"task_id\":" + std::to_string(g) + "}}").rc, 0);
  add(event(3, g, 4, 0, 1));
  VykVuruTaskProgress p{};
  // The item's error_result must equal the error field of the stopped task's progress.
  ASSERT_EQ(vykVuruGetTaskProgress(g, &p), 0);
  EXPECT_NE(take("1").text.find("\"error_result\":" + std::to_string(p.error) + ","), std::string::npos);
}

// With the history manager ended, the command writes a kNoEngine envelope; after init the store
// answers an empty list.
TEST_F(JsonNotificationTest, WithoutAHistoryNothingIsTaken) {
  ese::EseHistoryManager::term();
  EXPECT_EQ(take("-1").text, bare(kNoEngine));
  ASSERT_EQ(ese::EseHistoryManager::init(), 0);
  EXPECT_EQ(take("-1").text, items(""));
}

TEST_F(JsonNotificationTest, EventsThatCannotBeWrittenStayInTheStore) {
  // More events than the JSON heap can write out in one answer.
  constexpr int kEvents = 6000;
  // All 6000 events share one task, and tick i makes their order checkable.
  for (int i = 0; i < kEvents; ++i) add(event(1, 0x7000, 3, 0, static_cast<uint64_t>(i)));
  const uint32_t before = heap_.used();
  Reply r = take("-1");
  // The whole answer fails on the JSON heap, and no event leaves the store.
  EXPECT_EQ(r.rc, kJsonNoMemory);
  EXPECT_EQ(heap_.used(), before) << "everything released";
  // Taken in pieces that fit, every event arrives once and in order.
  uint64_t next = 0;
  // 500 at a time: 6000 / 500 gives 12 full parts, then one empty part ends the loop.
  for (;;) {
    Reply part = take("500");
    ASSERT_EQ(part.rc, 0) << part.text.substr(0, 200);
    size_t at = 0;
    int n = 0;
    // Each item has one utc_tick. at += 11 skips the 11 characters of "utc_tick":, so stoull reads
    // the number and stops at the brace.
    while ((at = part.text.find("\"utc_tick\":", at)) != std::string::npos) {
      at += 11;
      EXPECT_EQ(std::stoull(part.text.substr(at)), next) << "in order";
      ++next;
      ++n;
    }
    if (n == 0) break;
  }
  // next has counted every event received.
  EXPECT_EQ(next, static_cast<uint64_t>(kEvents)) << "nothing lost";
}

TEST_F(JsonNotificationTest, TakingEventsWhileTheEngineEnds) {
  // Each round: a client thread asks for events in a loop while the engine
  // ends and starts again; neither may block the other for good.
  for (int round = 0; round < 20; ++round) {
    // Eight events each round give the client something to take.
    for (int i = 0; i < 8; ++i) add(event(1, 0x7000, 3, 0, static_cast<uint64_t>(i)));
    std::atomic<bool> ended{false};
    std::atomic<int> calls{0};
    // Each answer is 0 while the engine runs and kNoEngine once it is down.
    std::thread client([&] {
      while (!ended.load()) {
        Reply r = take("3");
        EXPECT_TRUE(r.rc == 0 || r.rc == kNoEngine) << r.rc;
        calls.fetch_add(1);
      }
    });
    while (calls.load() == 0 && round % 2 == 0) std::this_thread::yield();
    EXPECT_EQ(vykVuruTerm(), 0);
    // Set only after vykVuruTerm returns, so the client also calls against an ended engine.
    ended.store(true);
    client.join();
    // Starts the engine again for the next round and the rest of the test.
    VykVuruInitParam init{0, 0};
    ASSERT_EQ(vykVuruInit(&init), 0);
  }
}

}  // namespace
}  // namespace vyk::test::json_commands
