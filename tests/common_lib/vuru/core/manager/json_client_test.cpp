// A client's session over the JSON command interface with no worker
// running: an upload and a system update registered, listed, stopped,
// started and removed by command, and the same tasks read through the
// function interface.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "json_command_fixture.h"

namespace vyk::test::json_commands {
namespace {

class JsonClientTest : public JsonCommandTest {
 protected:
  // The upload request below names these two savedata files, and the system update's save_path
  // points into "/update". These must exist before any command runs.
  void SetUp() override {
    JsonCommandTest::SetUp();
    root_.mkdirs("/update");
    root_.write("/user/savedata/slot/data.bin", "0123456789");
    root_.write("/user/savedata/slot/meta.json", "{}");
  }
  // Reads the task id only when "data" starts with {"task_id":, skipping its 11 characters. For
  // example, data {"task_id":7} gives stoi("7}") == 7, because stoi stops at the brace. Any other
  // data gives -1.
  static int32_t idOf(const Reply& r) {
    const std::string d = dataOf(r.text);
    return d.rfind("{\"task_id\":", 0) == 0 ? std::stoi(d.substr(11)) : -1;
  }
  // Builds the request body that the stop, start, unregister and progress commands take. For
  // example, byId(3) gives {"data":{"task_id":3}}.
  static std::string byId(int32_t id) { return "{\"data\":{\"task_id\":" + std::to_string(id) + "}}"; }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT returns from the function and so cannot
  // be used in a helper that returns a value.
  static std::vector<int32_t> listed(uint32_t command) {
    Reply r = call(command, "{\"data\":{\"limit\":10}}");
    EXPECT_EQ(r.rc, 0);
    std::vector<int32_t> ids;
    // Collects every "task_id" in the order it appears, moving past the 10-character key before
    // parsing the number after it.
    for (size_t at = 0; (at = r.text.find("\"task_id\":", at)) != std::string::npos;) {
      at += 10;
      ids.push_back(std::stoi(r.text.substr(at)));
    }
    return ids;
  }
  // Returns -1 when the engine has no progress for the id, as after removal. Otherwise it keeps
  // the low two bits of status, which the test compares with the VYK_VURU_TASK_STATE_* values.
  static int32_t stateByFunction(int32_t id) {
    VykVuruTaskProgress p{};
    if (vykVuruGetTaskProgress(id, &p) != 0) return -1;
    return static_cast<int32_t>(p.status & 3);
  }
};

TEST_F(JsonClientTest, RegisterListStopStartAndRemoveByCommand) {
  // The user_id sent here has to match kUser for the user check through the function interface to
  // hold.
  Reply up = call(kRegisterUpload,
                  "{\"data\":{\"sub_type\":10,\"service_type\":0,\"user_id\":4660,\"title\":\"My save\","
                  "\"metadata_path\":\"/user/savedata/slot/meta.json\",\"items\":[{\"path\":"
                  "\"/user/savedata/slot/data.bin\",\"size\":10}]}}");
  // total_size 10 is the value read back later as VYK_VURU_TASK_INFO_TOTAL_LENGTH.
  Reply zub = call(kRegisterTaskZub,
                   "{\"data\":{\"sub_type\":5,\"source_type\":0,\"total_size\":10,\"title\":\"System\","
                   "\"items\":[{\"url\":\"https://cdn.invalid/s.pup\",\"save_path\":\"/update/s.pup\","
                   "\"size\":10,\"version\":1,\"sdk_version\":2}]}}");
  ASSERT_EQ(up.rc, 0) << up.text;
  ASSERT_EQ(zub.rc, 0) << zub.text;
  const int32_t u = idOf(up), s = idOf(zub);
  ASSERT_NE(u, s);

  // Uploads and downloads are listed by different commands, so each list holds only its own task.
  EXPECT_EQ(listed(kQueryUploadTask), std::vector<int32_t>{u});
  EXPECT_EQ(listed(kQueryTask), std::vector<int32_t>{s});

  // What the commands did, as the function interface sees it.
  VykVuruDownloadTaskInfo info{};
  ASSERT_EQ(vykVuruDownloadGetTaskInfo(s, &info), 0);
  EXPECT_STREQ(info.title, "System");
  VykVuruQueryTaskResult results[4];
  uint32_t count = 0;
  // One result, and it is s, shows that the upload is not in the download query either.
  ASSERT_EQ(vykVuruDownloadQueryTask(0, 4, static_cast<VykVuruTaskSubType>(0), VYK_VURU_TASK_SORT_ORDER_NORMAL,
                                     VYK_VURU_TASK_FILTER_ALL, &count, results),
            0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(results[0].taskId, s);
  int32_t user = 0;
  ASSERT_EQ(vykVuruGetTaskUserId(u, &user), 0);
  EXPECT_EQ(user, kUser);
  int64_t total = 0;
  ASSERT_EQ(vykVuruGetTaskInfoValueInt(s, VYK_VURU_TASK_INFO_TOTAL_LENGTH, &total), 0);
  EXPECT_EQ(total, 10);

  EXPECT_EQ(call(kStopUploadTask, byId(u)).rc, 0);
  EXPECT_EQ(call(kStopDownloadTask, byId(s)).rc, 0);
  EXPECT_EQ(stateByFunction(u), VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_EQ(stateByFunction(s), VYK_VURU_TASK_STATE_STOPPED);
  // For a download id, the upload progress command returns text identical to the download one.
  EXPECT_EQ(call(kGetProgress, byId(s)).text, call(kGetUploadProgress, byId(s)).text);
  EXPECT_NE(call(kGetProgress, byId(s)).text.find("\"state\":0,"), std::string::npos);

  EXPECT_EQ(call(kStartUploadTask, byId(u)).rc, 0);
  EXPECT_EQ(call(kStartDownloadTask, byId(s)).rc, 0);
  // With no worker running, a started task stays waiting instead of advancing.
  EXPECT_EQ(stateByFunction(u), VYK_VURU_TASK_STATE_WAITING);
  EXPECT_EQ(stateByFunction(s), VYK_VURU_TASK_STATE_WAITING);

  EXPECT_EQ(call(kUnregisterUploadTask, byId(u)).rc, 0);
  EXPECT_EQ(call(kUnregisterDownloadTask, byId(s)).rc, 0);
  EXPECT_EQ(listed(kQueryUploadTask), std::vector<int32_t>{});
  EXPECT_EQ(listed(kQueryTask), std::vector<int32_t>{});
  // After removal, the progress call fails, which is what the helper turns into -1.
  EXPECT_EQ(stateByFunction(u), -1);
  EXPECT_EQ(vykVuruDownloadGetTaskInfo(s, &info), kNoTask);
  // flagged comes from the registration fixture and must hold for both removed ids.
  EXPECT_TRUE(flagged(u));
  EXPECT_TRUE(flagged(s));

  // Removed tasks stay removed across a start of the engine.
  restart();
  EXPECT_EQ(listed(kQueryUploadTask), std::vector<int32_t>{});
  EXPECT_EQ(listed(kQueryTask), std::vector<int32_t>{});
}

TEST_F(JsonClientTest, TwoClientsAtOnce) {
  // One client registers and removes games while another lists them: each
  // command sees the list whole, before or after the other's command.
  std::atomic<bool> done{false};
  std::atomic<int> lists{0};
  // The reader polls the download list until the main thread sets done, counting each finished
  // poll.
  std::thread reader([&] {
    while (!done.load()) {
      Reply r = call(kQueryTask, "{\"data\":{}}");
      EXPECT_EQ(r.rc, 0);
      // rfind at position 0 acts as a starts-with check, so every reply must begin with code 0 and
      // the tasks array.
      EXPECT_EQ(r.text.rfind("{\"code\":0,\"data\":{\"tasks\":[", 0), 0u) << r.text;
      size_t n = 0;
      // Advancing at past each match counts the occurrences of the key, one per listed task.
      for (size_t at = 0; (at = r.text.find("\"task_id\"", at)) != std::string::npos; ++at) ++n;
      // Because each game is removed before the next one is registered, a list that holds two
      // would have to be seen part-way through a command.
      EXPECT_LE(n, 1u) << "at most the one game of the moment: " << r.text;
      lists.fetch_add(1);
    }
  });
  for (int i = 0; i < 12; ++i) {
    char id[40];
    // Each round makes a distinct 36-character id, for example GAMEPACKAGE00003 at i == 3, which
    // fits the 40-byte buffer with its terminator.
    std::snprintf(id, sizeof id, "UP0001-ABCD12345_00-GAMEPACKAGE%05d", i);
    Reply r = call(kRegisterTaskGame, std::string("{\"data\":{\"id\":\"") + id +
                                          "\",\"content_url\":\"http://cdn.invalid/g.pkg\",\"user_id\":4660}}");
    ASSERT_EQ(r.rc, 0) << r.text;
    // The game is removed at once, so between commands the list holds no more than one game.
    EXPECT_EQ(call(kUnregisterDownloadTask, byId(idOf(r))).rc, 0);
    while (lists.load() < i) std::this_thread::yield();
  }
  // The reader is stopped and joined before the final listing, so no command runs concurrently
  // with it.
  done.store(true);
  reader.join();
  EXPECT_EQ(listed(kQueryTask), std::vector<int32_t>{});
}

}  // namespace
}  // namespace vyk::test::json_commands
