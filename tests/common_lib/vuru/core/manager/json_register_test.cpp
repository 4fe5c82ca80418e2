// JSON commands that register and control tasks: the records filled from
// the request, "task_id" after every call of the registration (-1 when it
// wrote none) and never when the handler failed first, the required
// members, null items, the always-empty patch record, the control
// commands on the right executor and the commands that are not supported.
#include "json_command_fixture.h"
#include "support/pkg_fixture.h"

namespace vyk::test::json_commands {
namespace {

namespace pkg = vyk::test::pkg;

constexpr char kGameId[] = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
constexpr char kAddonId[] = "UP0001-ABCD12345_00-GAMEPACKAGE00002";

// The data object every registration answers, for example {"task_id":-1} after a refusal.
std::string taskIdData(int32_t id) { return "{\"task_id\":" + std::to_string(id) + "}"; }

class JsonRegisterTest : public JsonCommandTest {
 protected:
  // Creates the folders and savedata files the registrations below refer to.
  void SetUp() override {
    JsonCommandTest::SetUp();
    root_.mkdirs("/update");
    root_.write("/user/savedata/slot/data.bin", "0123456789");
    root_.write("/user/savedata/slot/icon.png", "icon");
    root_.write("/user/savedata/slot/meta.json", "{}");
  }
  // The id a registration answered, after checking the envelope.
  int32_t registered(uint32_t command, const std::string& data, const std::string& what) {
    // The id is read only when the data starts with {"task_id":. The full reply must then equal
    // the envelope with just that member, and the task must exist.
    Reply r = call(command, "{\"data\":" + data + "}");
    EXPECT_EQ(r.rc, 0) << what << ": " << r.text;
    std::string d = dataOf(r.text);
    int32_t id = -1;
    if (d.rfind("{\"task_id\":", 0) == 0) id = std::stoi(d.substr(11));
    EXPECT_EQ(r.text, withData(0, taskIdData(id))) << what;
    EXPECT_NE(task(id), nullptr) << what;
    return id;
  }
  // extra is appended inside the object and must begin with a comma. user 4660 and sku_id 7 are
  // given as numbers.
  static std::string game(const char* contentId, const std::string& extra = "") {
    return std::string("{\"id\":\"") + contentId +
           "\",\"content_url\":\"http://cdn.invalid/g.pkg\",\"content_name\":\"A game\","
           "\"icon_path\":\"/g.png\",\"user_id\":4660,\"entitlement_type\":\"x\",\"sku_id\":7" +
           extra + "}";
  }
  // By default there is one 10-byte item carrying version 3 and sdk_version 4, which the record
  // checks below read back.
  static std::string zubData(const std::string& items = "[{\"url\":\"https://cdn.invalid/u.pup\","
                                                        "\"save_path\":\"/update/u.pup\",\"size\":10,"
                                                        "\"version\":3,\"sdk_version\":4}]") {
    return "{\"sub_type\":5,\"source_type\":0,\"total_size\":100,\"icon_path\":\"/u.png\","
           "\"title\":\"Update\",\"items\":" +
           items + "}";
  }
  static std::string uploadData(const std::string& items = "[{\"path\":\"/user/savedata/slot/data.bin\"}]") {
    return "{\"sub_type\":10,\"service_type\":0,\"user_id\":4660,\"icon_path\":"
           "\"/user/savedata/slot/icon.png\",\"title\":\"Save\",\"metadata_path\":"
           "\"/user/savedata/slot/meta.json\",\"mime_type\":\"application/x-save\",\"items\":" +
           items + "}";
  }
};

TEST_F(JsonRegisterTest, PackageDownloadsFillTheirRecordFromTheMembers) {
  // Option 6 sets both 0x2 and 0x4, so the task is hidden and records scenario S1.
  int32_t id = registered(kRegisterTaskGame, game(kGameId, ",\"option\":6,\"qavel_scenario_id\":\"S1\""), "game");
  EXPECT_EQ(text(id, 116), kGameId);
  EXPECT_EQ(text(id, 5000), "http://cdn.invalid/g.pkg");
  EXPECT_EQ(text(id, 105), "A game");
  EXPECT_EQ(text(id, 106), "/g.png");
  EXPECT_EQ(i32(id, 117), kUser);
  EXPECT_EQ(i32(id, 120), 1) << "option 0x2: hidden";
  EXPECT_EQ(text(id, 402), "S1") << "option 0x4: the scenario";

  // An add-on by its own command; a user id given as text reads 0.
  std::string addon = game(kAddonId);
  // The user id is changed from the number 4660 to the text "4660", which reads as 0. With no
  // option given, the hidden value stays 0.
  addon.replace(addon.find("4660"), 4, "\"4660\"");
  id = registered(kRegisterTaskGameAc, addon, "add-on");
  EXPECT_EQ(task(id)->getSubType(), 7);
  EXPECT_EQ(i32(id, 117), 0);
  EXPECT_EQ(i32(id, 120), 0);
}

TEST_F(JsonRegisterTest, CopyFromStorageFillsItsRecordFromTheMembers) {
  const std::string contentId = "UP0001-ABCD12345_00-STORAGEPACK00001";
  pkg::Blueprint b;
  b.type = pkg::Type::kApplication;
  b.contentId = contentId;
  root_.write("/mnt/usb/game.pkg", pkg::build(b));
  // The id member "ignored" has no effect, because the content id is taken from the package file.
  // Option 2 sets the hidden value to 1.
  int32_t id = registered(kRegisterTaskByStorage,
                          "{\"id\":\"ignored\",\"content_url\":\"/mnt/usb/game.pkg\",\"content_name\":\"Copied\","
                          "\"icon_path\":\"/icon.png\",\"user_id\":4660,\"option\":2}",
                          "storage");
  EXPECT_EQ(text(id, 116), contentId) << "the content id comes from the package";
  EXPECT_EQ(text(id, 5000), "/mnt/usb/game.pkg");
  EXPECT_EQ(text(id, 105), "Copied");
  EXPECT_EQ(text(id, 106), "/icon.png");
  EXPECT_EQ(i32(id, 117), kUser);
  EXPECT_EQ(i32(id, 120), 1);
  EXPECT_EQ(i32(id, 112), 2) << "source: USB";
}

TEST_F(JsonRegisterTest, TaskIdIsWrittenAfterEveryCallOfTheRegistration) {
  // The registration refuses these; the handler still answers "task_id" -1.
  struct Case {
    const char* what;
    uint32_t command;
    std::string data;
  } cases[] = {
      {"game, empty data", kRegisterTaskGame, "{}"},
      {"game, data a number", kRegisterTaskGame, "7"},
      {"add-on, empty data", kRegisterTaskGameAc, "{}"},
      {"storage, not below the USB folder", kRegisterTaskByStorage, game(kGameId)},
      {"patch", kRegisterTaskGamePatch, "{}"},
      {"patch with members", kRegisterTaskGamePatch,
       "{\"content_id\":\"UP0001-ABCD12345_00-GAMEPACKAGE00003\",\"items\":[{\"url\":\"http://a\"}]}"},
      {"system update without items", kRegisterTaskZub, zubData("[]")},
      {"system update, items not an array", kRegisterTaskZub, zubData("{}")},
      {"upload without items", kRegisterUpload, uploadData("null")},
  };
  for (const Case& c : cases) {
    Reply r = call(c.command, "{\"data\":" + c.data + "}");
    EXPECT_LT(r.rc, 0) << c.what;
    // The refusal's own negative rc is the envelope code, and the data still carries task_id -1.
    EXPECT_EQ(r.text, withData(r.rc, taskIdData(-1))) << c.what;
  }
  // The same refusals through the function interface: an empty patch
  // record, and no items.
  VykVuruDownloadPatchParam patch{};
  int32_t id = kUntouched;
  // A zero-filled patch record through the function interface refuses with the same rc as empty
  // JSON data.
  EXPECT_EQ(call(kRegisterTaskGamePatch, "{\"data\":{}}").rc, vykVuruDownloadRegisterTaskPatch(&patch, &id));
  // The update record with no items (null pointer, count 0) refuses with the same rc as the JSON
  // with an empty item array.
  VykVuruDownloadZubParam zub{5, 0, 100, "/u.png", "Update", nullptr, 0, 0};
  EXPECT_EQ(call(kRegisterTaskZub, "{\"data\":" + zubData("[]") + "}").rc,
            vykVuruDownloadRegisterTaskZub(&zub, &id));
  // None of the refusals left a task.
  EXPECT_EQ(taskCount(), 0u);
}

TEST_F(JsonRegisterTest, SystemUpdateAndUploadRecords) {
  int32_t id = registered(kRegisterTaskZub, zubData(), "system update");
  EXPECT_EQ(task(id)->getSubType(), 5);
  EXPECT_EQ(text(id, 5000), "https://cdn.invalid/u.pup");
  EXPECT_EQ(text(id, 5001), "/update/u.pup");
  EXPECT_EQ(i32(id, 5011), 3);
  EXPECT_EQ(i32(id, 5012), 4);
  EXPECT_EQ(i32(id, 500), 1);
  EXPECT_EQ(text(id, 105), "Update");
  EXPECT_EQ(text(id, 106), "/u.png");
  uint64_t size = 0, total = 0;
  // The item size and the total size are read as 64-bit values from the stored record.
  EXPECT_EQ(ese::EseParamExtraction::get(id, 5002, size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(ese::EseParamExtraction::get(id, 123, total), 0);
  EXPECT_EQ(total, 100u);

  id = registered(kRegisterUpload, uploadData(), "upload");
  // An upload registers with type 2 and keeps sub type 10.
  EXPECT_EQ(task(id)->getType(), 2);
  EXPECT_EQ(task(id)->getSubType(), 10);
  EXPECT_EQ(i32(id, 117), kUser);
  EXPECT_EQ(i32(id, 300), 0);
  EXPECT_EQ(text(id, 105), "Save");
  EXPECT_EQ(text(id, 303), "application/x-save");
  // The stored item path is not the given path but savdata.dat inside the task's own folder.
  EXPECT_EQ(text(id, 5000), folder(id) + "/savdata.dat");
}

TEST_F(JsonRegisterTest, RequiredMembersAndNullItemsFailBeforeTheRegistration) {
  struct Case {
    const char* what;
    uint32_t command;
    std::string data;
  } cases[] = {
      {"update without sub_type", kRegisterTaskZub, "{\"source_type\":0,\"total_size\":1,\"items\":[{}]}"},
      {"update without source_type", kRegisterTaskZub, "{\"sub_type\":5,\"total_size\":1}"},
      {"update without total_size", kRegisterTaskZub, "{\"sub_type\":5,\"source_type\":0,\"title\":\"T\"}"},
      {"update total_size null", kRegisterTaskZub, "{\"sub_type\":5,\"source_type\":0,\"total_size\":null}"},
      {"update, data not an object", kRegisterTaskZub, "[5,0,1]"},
      {"update, null item", kRegisterTaskZub, zubData("[{\"url\":\"https://a/u\",\"save_path\":\"/update/a\"},null]")},
      {"upload without sub_type", kRegisterUpload, "{\"service_type\":0,\"user_id\":4660}"},
      {"upload without service_type", kRegisterUpload, "{\"sub_type\":10,\"user_id\":4660}"},
      {"upload without user_id", kRegisterUpload, "{\"sub_type\":10,\"service_type\":0}"},
      {"upload user_id null", kRegisterUpload, "{\"sub_type\":10,\"service_type\":0,\"user_id\":null}"},
      {"upload, null item", kRegisterUpload, uploadData("[null]")},
  };
  for (const Case& c : cases) {
    Reply r = call(c.command, "{\"data\":" + c.data + "}");
    // These fail in the handler before any registration, so the reply is the bare kBad envelope
    // with no data.
    EXPECT_EQ(r.rc, kBad) << c.what;
    EXPECT_EQ(r.text, bare(kBad)) << c.what << ": no \"data\"";
  }
  EXPECT_EQ(taskCount(), 0u);
  // No events were posted either, which confirms nothing reached the manager.
  EXPECT_TRUE(events().empty()) << "nothing was registered";
  // A required member may hold any type but null: a text sub type reads 0
  // and the registration itself refuses it.
  Reply r = call(kRegisterTaskZub, "{\"data\":{\"sub_type\":\"5\",\"source_type\":0,\"total_size\":1}}");
  EXPECT_EQ(r.text, withData(r.rc, taskIdData(-1)));
}

TEST_F(JsonRegisterTest, UnregisterAllUploadsNeedsAUser) {
  int32_t mine = registered(kRegisterUpload, uploadData(), "upload");
  int32_t game1 = registered(kRegisterTaskGame, game(kGameId), "game");
  // Missing or null user ids, and data that is not an object, answer kQavelBad unchanged, and the
  // upload stays.
  for (const char* data : {"{}", "{\"user_id\":null}", "[]", "0"}) {
    Reply r = call(kUnregisterUploadTaskAll, std::string("{\"data\":") + data + "}");
    EXPECT_EQ(r.rc, kQavelBad) << data;
    EXPECT_EQ(r.text, bare(kQavelBad)) << data << ": not converted, only answered";
    EXPECT_NE(task(mine), nullptr) << data;
  }
  // Another user's uploads stay.
  EXPECT_EQ(call(kUnregisterUploadTaskAll, "{\"data\":{\"user_id\":1}}").text, bare(0));
  EXPECT_NE(task(mine), nullptr);
  // user_id -1 does remove this upload and leaves it flagged, while the game download is
  // untouched.
  EXPECT_EQ(call(kUnregisterUploadTaskAll, "{\"data\":{\"user_id\":-1}}").text, bare(0));
  EXPECT_EQ(task(mine), nullptr);
  EXPECT_TRUE(flagged(mine));
  EXPECT_NE(task(game1), nullptr) << "downloads are not uploads";
}

TEST_F(JsonRegisterTest, ControlCommandsActOnTheirOwnExecutor) {
  const int32_t dl = registered(kRegisterTaskGame, game(kGameId), "game");
  const int32_t up = registered(kRegisterUpload, uploadData(), "upload");
  auto state = [](int32_t id) { return task(id)->getState(); };
  auto byId = [](uint32_t command, int32_t id) {
    return call(command, "{\"data\":{\"task_id\":" + std::to_string(id) + "}}");
  };

  // One task's commands on the other side's task change nothing.
  EXPECT_EQ(byId(kStopDownloadTask, up).text, bare(kNoTask));
  EXPECT_EQ(byId(kStopUploadTask, dl).text, bare(kNoTask));
  EXPECT_EQ(state(up), VYK_VURU_TASK_STATE_WAITING);
  EXPECT_EQ(state(dl), VYK_VURU_TASK_STATE_WAITING);

  EXPECT_EQ(byId(kStopDownloadTask, dl).text, bare(0));
  EXPECT_EQ(state(dl), VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_EQ(byId(kStartUploadTask, dl).text, bare(kNoTask));
  EXPECT_EQ(state(dl), VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_EQ(byId(kStartDownloadTask, dl).text, bare(0));
  EXPECT_EQ(state(dl), VYK_VURU_TASK_STATE_WAITING);

  EXPECT_EQ(byId(kStopUploadTask, up).text, bare(0));
  EXPECT_EQ(state(up), VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_EQ(byId(kStartUploadTask, up).text, bare(0));
  EXPECT_EQ(state(up), VYK_VURU_TASK_STATE_WAITING);

  // All of one side.
  EXPECT_EQ(call(kStopTaskAll, "{\"data\":{}}").text, bare(0));
  EXPECT_EQ(state(dl), VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_EQ(state(up), VYK_VURU_TASK_STATE_WAITING);
  EXPECT_EQ(call(kStopUploadAll, "{\"data\":{}}").text, bare(0));
  EXPECT_EQ(state(up), VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_EQ(call(kStartTaskAll, "{\"data\":{}}").text, bare(0));
  EXPECT_EQ(state(dl), VYK_VURU_TASK_STATE_WAITING);
  EXPECT_EQ(state(up), VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_EQ(call(kStartUploadAll, "{\"data\":{}}").text, bare(0));
  EXPECT_EQ(state(up), VYK_VURU_TASK_STATE_WAITING);

  // Priority by task id.
  const uint64_t before = ese::EseTaskManager::getInstance()->getHighestPriority();
  EXPECT_EQ(byId(kChangeTaskPriority, dl).text, bare(0));
  EXPECT_GT(task(dl)->getPriority(), before);
  EXPECT_EQ(byId(kChangeTaskPriority, 0x7fff).text, bare(kNoTask));

  // Removal by id on the wrong side leaves the task.
  EXPECT_EQ(byId(kUnregisterDownloadTask, up).rc, 0);
  EXPECT_EQ(byId(kUnregisterUploadTask, dl).rc, 0);
  EXPECT_NE(task(up), nullptr);
  EXPECT_NE(task(dl), nullptr);
  EXPECT_EQ(byId(kUnregisterUploadTask, up).text, bare(0));
  EXPECT_EQ(task(up), nullptr);
  // Unregistering all downloads removes the game task and flags it.
  EXPECT_EQ(call(kUnregisterDownloadTaskAll, "{\"data\":{}}").text, bare(0));
  EXPECT_EQ(task(dl), nullptr);
  EXPECT_TRUE(flagged(dl));
}

TEST_F(JsonRegisterTest, MissingTaskIdMeansTaskZero) {
  const int32_t dl = registered(kRegisterTaskGame, game(kGameId), "game");
  // A missing task_id, or one given as text, a non-integer number or a boolean, reads as task 0.
  // That answers kNoTask and the task stays waiting.
  for (const char* data : {"{}", "{\"task_id\":\"1\"}", "{\"task_id\":1.0}", "{\"task_id\":true}"}) {
    EXPECT_EQ(call(kStopDownloadTask, std::string("{\"data\":") + data + "}").text, bare(kNoTask)) << data;
  }
  EXPECT_EQ(task(dl)->getState(), VYK_VURU_TASK_STATE_WAITING);
  // 2^32 + id wraps to the id.
  const std::string wrapped = std::to_string((1ull << 32) + static_cast<uint64_t>(dl));
  EXPECT_EQ(call(kStopDownloadTask, "{\"data\":{\"task_id\":" + wrapped + "}}").text, bare(0));
  EXPECT_EQ(task(dl)->getState(), VYK_VURU_TASK_STATE_STOPPED);
}

TEST_F(JsonRegisterTest, SixCommandsAreNotSupported) {
  const uint32_t commands[] = {kRegisterTaskMediaContent,   kUpdateDlList,
                               kRegisterEventCallback,      kUnregisterEventCallback,
                               kRegisterUploadEventCallback, kUnregisterUploadEventCallback};
  for (uint32_t command : commands) {
    // Each command answers kUnsupported for every data shape, including a plausible media URL, and
    // no task is ever created.
    for (const char* data : {"{}", "{\"content_url\":\"http://cdn.invalid/m.mp4\"}", "1", "\"x\"", "[null]"}) {
      Reply r = call(command, std::string("{\"data\":") + data + "}");
      EXPECT_EQ(r.rc, kUnsupported) << std::hex << command << " " << data;
      EXPECT_EQ(r.text, bare(kUnsupported)) << std::hex << command << " " << data;
    }
  }
  EXPECT_EQ(taskCount(), 0u);
}

}  // namespace
}  // namespace vyk::test::json_commands
