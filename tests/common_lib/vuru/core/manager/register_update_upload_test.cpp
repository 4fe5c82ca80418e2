// System-update packages through the function interface (source types and
// their duplicate rule, the item rules, the stored paths, the pre-sized
// temporary files, the hidden flag), media downloads, and uploads through
// the manager's body as the JSON commands call it (areas per sub type,
// moved and copied files, the task folder's files, totals, a missing file,
// the auto-delete flag cleared so the task outlives a re-start).
#include <sys/stat.h>

#include "registration_fixture.h"

namespace vyk::test::registration {
namespace {

// Return code for an upload whose item file or metadata file does not exist.
constexpr int32_t kMissing = static_cast<int32_t>(0x80AF5022u);

// Cases that give only a URL and a save path get a 10-byte size, version 3 and SDK 4.
struct Item {
  std::string url, save;
  uint64_t size = 10;
  uint32_t version = 3, sdk = 4;
};

// The raw items point into the strings of items, so items must outlive the call; the leading 5 is
// the sub type, and ItemRules shows that 6 is refused.
int32_t zub(uint32_t source, const std::vector<Item>& items, int32_t& id, uint32_t option = 0,
            const char* title = "Update", const char* icon = "/icon.png", uint64_t total = 100) {
  std::vector<VykVuruDownloadZubItem> raw;
  for (const Item& i : items) raw.push_back({i.url.c_str(), i.save.c_str(), i.size, i.version, i.sdk});
  VykVuruDownloadZubParam p{5, source, total, icon, title, raw.data(), static_cast<uint32_t>(raw.size()), option};
  return vykVuruDownloadRegisterTaskZub(&p, &id);
}

// Source 0 is the network, 1 the disc and 2 USB; ItemRules refuses any path outside the prefix of
// its own source.
const char* sourceUrl(uint32_t source) {
  return source == 0 ? "https://cdn.invalid/u.pup" : source == 1 ? "/mnt/disc/u.pup" : "/mnt/usb/u.pup";
}

class UpdateRegistrationTest : public RegistrationTest {
 protected:
  // /update is the only folder that save paths may lie below, so each test needs it before
  // registering.
  void SetUp() override {
    RegistrationTest::SetUp();
    root_.mkdirs("/update");
  }
  // Returns ~0 when stat fails, so a temporary file that is missing can never match an expected
  // size.
  uint64_t fileSize(const std::string& path) const {
    struct stat st;
    if (::stat(root_.host(path).c_str(), &st) != 0) return ~0ull;
    return static_cast<uint64_t>(st.st_size);
  }
};

TEST_F(UpdateRegistrationTest, RecordPathsAndPresizedFiles) {
  int32_t id = kUntouched;
  // The URL with "x/.." and "." is stored normalised as /mnt/usb/sys/a.pup, and the doubled slash
  // in the save path is dropped.
  ASSERT_EQ(zub(2, {{"/mnt/usb/x/../sys/./a.pup", "/update//a.pup", 20, 7, 8}, {"/mnt/usb/b.pup", "/update/b.pup", 30, 9, 10}},
                id, 0x8, "System", "/i.png", 50),
            0);
  expectNew(id, 1, 5, "from USB");
  // The item keys for the second item sit 32 above the first item's (5000 to 5032, 5002 to 5034,
  // 5011 to 5043); the given total 50 is stored at key 123, not the sum of the item sizes.
  expectRecord(id,
               {{100, Value::i32(1)},   {107, Value::i32(5)},   {101, Value::i32(1)},  {120, Value::i32(1)},
                {102, Value::i32(0)},   {104, Value::i32(0)},   {109, Value::i32(0)},  {114, Value::i32(0)},
                {108, Value::u64(0)},   {118, Value::any()},    {105, Value::s("System")},
                {106, Value::s("/i.png")}, {129, Value::i32(1)}, {500, Value::i32(2)}, {501, Value::i32(0)},
                {112, Value::i32(2)},   {5002, Value::u64(20)}, {5003, Value::u64(0)},
                {5000, Value::s("/mnt/usb/sys/a.pup")}, {5001, Value::s("/update/a.pup")},
                {5011, Value::i32(7)},  {5012, Value::i32(8)},  {5034, Value::u64(30)}, {5035, Value::u64(0)},
                {5032, Value::s("/mnt/usb/b.pup")}, {5033, Value::s("/update/b.pup")},
                {5043, Value::i32(9)},  {5044, Value::i32(10)}, {123, Value::u64(50)}, {122, Value::u64(0)}},
               "from USB", false);
  // A USB source pre-sizes "<save>.bd.temp" to each item's size, here 20 and 30 bytes; the network
  // case below uses ".net.temp".
  EXPECT_EQ(fileSize("/update/a.pup.bd.temp"), 20u);
  EXPECT_EQ(fileSize("/update/b.pup.bd.temp"), 30u);
  EXPECT_TRUE(task(id)->getParam() & vyk::vuru::param::kFlag20);
  // Here the ext param equals the item count of 2 that key 500 holds.
  EXPECT_EQ(task(id)->getExtParam(), 2);

  // Null texts leave their keys out; a network URL is kept as given.
  ASSERT_EQ(zub(0, {{"https://cdn.invalid/x/../n.pup", "/update/n.pup", 5}}, id, 0, nullptr, nullptr), 0);
  EXPECT_FALSE(hasKey(id, 105));
  EXPECT_FALSE(hasKey(id, 106));
  // The network URL keeps its "x/.." step, while the USB path above was normalised.
  EXPECT_EQ(text(id, 5000), "https://cdn.invalid/x/../n.pup");
  EXPECT_EQ(fileSize("/update/n.pup.net.temp"), 5u);
  // Key 129 is 0 for this network task, while the USB task above recorded 1.
  EXPECT_EQ(i32(id, 129), 0);
}

TEST_F(UpdateRegistrationTest, HiddenBySource) {
  struct Case {
    uint32_t source, option;
    int32_t hidden;
  } cases[] = {{0, 0, 0}, {0, 0x2, 1}, {1, 0, 1}, {2, 0, 1}, {2, 0x2, 1}};
  for (const Case& c : cases) {
    // One unfinished task per kind of source: finish the one before.
    int32_t id = kUntouched;
    ASSERT_EQ(zub(c.source, {{sourceUrl(c.source), "/update/h.pup"}}, id, c.option), 0) << c.source;
    // A network update is hidden only with option 0x2, while disc and USB updates are hidden
    // either way; key 120 and the kHidden flag must agree.
    EXPECT_EQ(i32(id, 120), c.hidden) << c.source << " " << c.option;
    EXPECT_EQ((task(id)->getParam() & vyk::vuru::param::kHidden) != 0, c.hidden == 1);
    ASSERT_EQ(task(id)->setState(VYK_VURU_TASK_STATE_FINISHED), 0);
  }
}

// Network tasks and local tasks are counted apart, but a disc update is refused beside an
// unfinished USB one, so disc and USB share one count.
TEST_F(UpdateRegistrationTest, OneUnfinishedTaskPerKindOfSource) {
  struct Case {
    const char* what;
    uint32_t source;
    int32_t rc;
    bool finish;
  } cases[] = {
      {"network", 0, 0, true},
      {"network beside a finished one", 0, 0, false},
      {"network beside an unfinished one", 0, kDuplicate, false},
      {"USB beside an unfinished network one", 2, 0, false},
      {"disc beside an unfinished USB one", 1, kDuplicate, false},
      {"USB beside an unfinished USB one", 2, kDuplicate, false},
      {"source type 3", 3, kBad, false},
      {"source type 0xFFFFFFFF", 0xFFFFFFFFu, kBad, false},
  };
  for (const Case& c : cases) {
    int32_t id = kUntouched;
    size_t before = taskCount();
    // Sources above 2 get a network URL, so only the source type itself can cause their refusal.
    EXPECT_EQ(zub(c.source, {{sourceUrl(c.source > 2 ? 0 : c.source), "/update/d.pup"}}, id), c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(id, kUntouched) << c.what;
      // A refused update adds no task.
      EXPECT_EQ(taskCount(), before) << c.what;
    }
    if (c.finish) {
      ASSERT_EQ(task(id)->setState(VYK_VURU_TASK_STATE_FINISHED), 0);
    }
  }
}

TEST_F(UpdateRegistrationTest, ItemRules) {
  struct Case {
    const char* what;
    uint32_t source;
    Item item;
    int32_t rc;
  } cases[] = {
      {"2 GiB", 0, {"http://cdn.invalid/a", "/update/a", 0x80000000ull}, 0},
      {"2 GiB and a byte", 0, {"http://cdn.invalid/a", "/update/a", 0x80000001ull}, kBad},
      {"one byte", 0, {"http://cdn.invalid/a", "/update/a", 1}, 0},
      {"no bytes", 0, {"http://cdn.invalid/a", "/update/a", 0}, kBad},
      {"upper-case scheme", 0, {"HTTP://cdn.invalid/a", "/update/a"}, kBad},
      {"local path from the network", 0, {"/mnt/usb/a", "/update/a"}, kBad},
      {"USB neighbour", 2, {"/mnt/usbX/a", "/update/a"}, kBad},
      {"disc neighbour", 1, {"/mnt/discs/a", "/update/a"}, kBad},
      {"USB step into the disc", 2, {"/mnt/usb/../disc/a", "/update/a"}, kBad},
      {"disc step into the disc", 1, {"/mnt/usb/../disc/a", "/update/a"}, 0},
      {"disc URL for USB", 2, {"/mnt/disc/a", "/update/a"}, kBad},
      {"save folder itself", 0, {"http://cdn.invalid/a", "/update"}, kBad},
      {"save climbing out", 0, {"http://cdn.invalid/a", "/update/../user/a"}, kBad},
      {"save elsewhere", 0, {"http://cdn.invalid/a", "/user/a"}, kBad},
      {"empty URL", 0, {"", "/update/a"}, kBad},
      {"empty save", 0, {"http://cdn.invalid/a", ""}, kBad},
  };
  for (const Case& c : cases) {
    int32_t id = kUntouched;
    EXPECT_EQ(zub(c.source, {c.item}, id), c.rc) << c.what;
    if (c.rc == 0) {
      // Each accepted update is finished so that the next case does not meet the
      // one-unfinished-task rule.
      ASSERT_EQ(task(id)->setState(VYK_VURU_TASK_STATE_FINISHED), 0);
    } else {
      EXPECT_EQ(id, kUntouched) << c.what;
    }
  }
  // Null texts and counts in the record.
  int32_t id = kUntouched;
  // Null URL and save path, a null item array, a count of 0, a total of 0 and sub type 6 are each
  // refused with kBad, and none of them touches the id.
  VykVuruDownloadZubItem nulls{nullptr, nullptr, 10, 0, 0};
  VykVuruDownloadZubParam p{5, 0, 10, nullptr, nullptr, &nulls, 1, 0};
  EXPECT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), kBad);
  p.items = nullptr;
  EXPECT_EQ(vykVuruDownloadRegisterTaskZub(&p, &id), kBad);
  VykVuruDownloadZubItem ok{"http://cdn.invalid/a", "/update/a", 10, 0, 0};
  VykVuruDownloadZubParam none{5, 0, 10, nullptr, nullptr, &ok, 0, 0};
  EXPECT_EQ(vykVuruDownloadRegisterTaskZub(&none, &id), kBad);
  VykVuruDownloadZubParam noTotal{5, 0, 0, nullptr, nullptr, &ok, 1, 0};
  EXPECT_EQ(vykVuruDownloadRegisterTaskZub(&noTotal, &id), kBad);
  VykVuruDownloadZubParam otherSubType{6, 0, 10, nullptr, nullptr, &ok, 1, 0};
  EXPECT_EQ(vykVuruDownloadRegisterTaskZub(&otherSubType, &id), kBad);
  EXPECT_EQ(id, kUntouched);
}

// Item values are read back by an index of 0 to 31: a 33rd item could
// never be, so such an update is refused before anything is made.
TEST_F(UpdateRegistrationTest, ThirtyTwoItemsAtMostAndEachReadsBack) {
  std::vector<Item> items;
  // Item i has size 10 + i, so the last of 32 items, index 31, has length 41.
  for (uint64_t i = 0; i < 33; ++i)
    items.push_back({"https://cdn.invalid/" + std::to_string(i), "/update/i" + std::to_string(i), 10 + i});
  int32_t id = kUntouched;
  EXPECT_EQ(zub(0, items, id), kBad);
  EXPECT_EQ(id, kUntouched);
  EXPECT_EQ(taskCount(), 0u);
  EXPECT_FALSE(root_.exists("/update/i0.net.temp")) << "nothing pre-sized";
  // The refusal comes before the task folder is made, unlike the failed pre-sizing in the next
  // test.
  EXPECT_FALSE(flagged(1)) << "no task folder made";

  items.pop_back();
  ASSERT_EQ(zub(0, items, id), 0);
  int64_t value = -1;
  ASSERT_EQ(vykVuruGetTaskInfoValueInt(id, VYK_VURU_TASK_INFO_ITEM_COUNT, &value), 0);
  EXPECT_EQ(value, 32);
  ASSERT_EQ(vykVuruGetTaskInfoValueIntIndex(id, 31, VYK_VURU_TASK_INFO_ITEM_LENGTH, &value), 0);
  EXPECT_EQ(value, 41);
}

TEST_F(UpdateRegistrationTest, ATemporaryFileThatCannotBePresizedFailsTheRegistration) {
  // A directory sits where the temporary file must go, so pre-sizing fails after flagged(1) has
  // turned true.
  root_.mkdirs("/update/blocked.pup.net.temp");
  int32_t id = kUntouched;
  EXPECT_LT(zub(0, {{"http://cdn.invalid/a", "/update/blocked.pup"}}, id), 0);
  EXPECT_EQ(id, kUntouched);
  EXPECT_EQ(taskCount(), 0u);
  EXPECT_TRUE(flagged(1));
  // The refused task leaves the unfinished-task rule free.
  EXPECT_EQ(zub(0, {{"http://cdn.invalid/a", "/update/free.pup"}}, id), 0);
}

TEST_F(UpdateRegistrationTest, MediaDownloadsAreRefused) {
  // Both a filled parameter and an all-null one give kUnsupported, and so does the manager's own
  // entry point, with no task made.
  VykVuruDownloadMediaContentParam m{"http://cdn.invalid/m.mp4", {"a", "b", "c", "d"}};
  VykVuruDownloadMediaContentParam nulls{};
  int32_t id = kUntouched;
  EXPECT_EQ(vykVuruDownloadRegisterTaskMediaContent(&m, &id), kUnsupported);
  EXPECT_EQ(vykVuruDownloadRegisterTaskMediaContent(&nulls, &id), kUnsupported);
  EXPECT_EQ(ese::EseTaskManager::getInstance()->registerMediaContent(m, id), kUnsupported);
  EXPECT_EQ(id, kUntouched);
  EXPECT_EQ(taskCount(), 0u);
}

// Uploads, registered through the body under the manager's lock as the
// JSON commands do.
class UploadRegistrationTest : public RegistrationTest {
 protected:
  // registerUpload runs under the manager's lock; id is captured by reference, so the caller's
  // variable receives the new id.
  static int32_t upload(const VykVuruUploadParam& p, int32_t& id) {
    return ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) { return m.registerUpload(p, id); });
  }
};

TEST_F(UploadRegistrationTest, SaveDataMovesItsFilesIntoTheTaskFolder) {
  root_.write("/user/savedata/slot/data.bin", "0123456789");
  root_.write("/user/savedata/slot/icon.png", "icon");
  root_.write("/user/savedata/slot/meta.json", "{}");
  VykVuruUploadItem item{"/user/savedata/slot/data.bin", 0};
  VykVuruUploadParam p{10, 0, 0, "/user/savedata/slot/icon.png", "Save", &item, 1, kUser,
                       "/user/savedata/slot/meta.json", "application/x-save", 0x1 | 0x2};
  int32_t id = kUntouched;
  ASSERT_EQ(upload(p, id), 0);
  expectNew(id, 2, 10, "save data");
  const std::string dir = folder(id);
  expectRecord(id,
               {{130, Value::i32(0)},   {100, Value::i32(2)},   {107, Value::i32(10)},  {101, Value::i32(1)},
                {120, Value::i32(1)},   {102, Value::i32(0)},   {104, Value::i32(0)},   {109, Value::i32(0)},
                {108, Value::u64(0)},   {118, Value::any()},    {105, Value::s("Save")}, {300, Value::i32(0)},
                {500, Value::i32(1)},   {303, Value::s("application/x-save")}, {115, Value::i32(1)},
                {5003, Value::u64(0)},  {501, Value::i32(0)},   {117, Value::i32(kUser)},
                {106, Value::s(dir + "/icon.dat")}, {5002, Value::u64(10)},
                {5000, Value::s(dir + "/savdata.dat")}, {123, Value::u64(10)},
                {302, Value::s("upload_param.json")}},
               "save data", false);
  // The four files of the task folder; the sources are gone.
  EXPECT_EQ(root_.read(dir + "/savdata.dat"), "0123456789");
  EXPECT_EQ(root_.read(dir + "/icon.dat"), "icon");
  EXPECT_EQ(root_.read(dir + "/upload_param.json"), "{}");
  EXPECT_FALSE(root_.exists("/user/savedata/slot/data.bin"));
  EXPECT_FALSE(root_.exists("/user/savedata/slot/meta.json"));
  // Kept across a re-start.
  restart();
  ASSERT_NE(task(id), nullptr);
  EXPECT_EQ(task(id)->getType(), 2);
}

TEST_F(UploadRegistrationTest, CrashReportsAreMovedOrCopied) {
  struct Case {
    const char* what;
    uint32_t option;
    bool kept;
  } cases[] = {{"moved", 0, false}, {"copied with option bit 5", 0x20, true}};
  // Each case gets its own numbered folder, so the moved case cannot hide the copied case's
  // source.
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = "/user/data/vyk_coredumps/" + std::to_string(n++);
    root_.write(base + "/core", "crash");
    root_.write(base + "/meta.json", "{\"m\":1}");
    const std::string core = base + "/core", meta = base + "/meta.json";
    VykVuruUploadItem item{core.c_str(), 0};
    VykVuruUploadParam p{11, 0, 0, nullptr, nullptr, &item, 1, kUser, meta.c_str(), nullptr, c.option};
    int32_t id = kUntouched;
    ASSERT_EQ(upload(p, id), 0) << c.what;
    const std::string dir = folder(id);
    EXPECT_EQ(root_.read(dir + "/crashreport"), "crash") << c.what;
    EXPECT_EQ(root_.exists(core), c.kept) << c.what;
    EXPECT_EQ(text(id, 5000), dir + "/crashreport") << c.what;
    uint64_t size = 1;
    EXPECT_EQ(ese::EseParamExtraction::get(id, 5002, size), 0);
    // The core file holds 5 bytes, yet size key 5002 stays 0.
    EXPECT_EQ(size, 0u) << c.what << ": a crash report's size 0 stays 0";
    EXPECT_FALSE(hasKey(id, 105)) << c.what;
    EXPECT_FALSE(hasKey(id, 303)) << c.what;
    EXPECT_FALSE(hasKey(id, 106)) << c.what;
    EXPECT_EQ(i32(id, 130), 0) << c.what;
  }
}

TEST_F(UploadRegistrationTest, MediaStaysWhereItIs) {
  root_.write("/user/av_contents/v.mp4", std::string(1234, 'v'));
  root_.write("/user/av_contents/meta.json", "{}");
  struct Case {
    const char* what;
    int32_t subType, service;
    const char* path;
    uint64_t total;
  } cases[] = {
      {"short area form", 1, 1, "/av_contents/v.mp4", 0},
      {"full area form", 3, 3, "/user/av_contents/v.mp4", 5000},
  };
  for (const Case& c : cases) {
    // The metadata is written again each round because the round before moved it into its task
    // folder; the media file itself is never moved.
    root_.write("/user/av_contents/meta.json", "{}");
    VykVuruUploadItem item{c.path, 0};
    VykVuruUploadParam p{c.subType, c.service, c.total, "http://x/i.png", "", &item, 1, kUser,
                         "/av_contents/meta.json", "", 0};
    int32_t id = kUntouched;
    ASSERT_EQ(upload(p, id), 0) << c.what;
    EXPECT_EQ(text(id, 5000), c.path) << c.what;
    EXPECT_EQ(text(id, 106), "http://x/i.png") << c.what;
    EXPECT_EQ(i32(id, 300), c.service) << c.what;
    uint64_t size = 0, total = 0;
    EXPECT_EQ(ese::EseParamExtraction::get(id, 5002, size), 0);
    EXPECT_EQ(ese::EseParamExtraction::get(id, 123, total), 0);
    EXPECT_EQ(size, 1234u) << c.what;
    // A total of 0 falls back to the file's 1234 bytes, while a given total of 5000 is kept as it
    // is.
    EXPECT_EQ(total, c.total ? c.total : 1234u) << c.what;
    EXPECT_FALSE(hasKey(id, 105)) << c.what << ": empty title";
    EXPECT_FALSE(hasKey(id, 303)) << c.what << ": empty MIME type";
    EXPECT_TRUE(root_.exists("/user/av_contents/v.mp4")) << c.what;
    EXPECT_EQ(root_.read(folder(id) + "/upload_param.json"), "{}") << c.what;
  }
}

TEST_F(UploadRegistrationTest, AreaAndRecordRules) {
  root_.write("/user/savedata/s/d.bin", "d");
  root_.write("/user/savedata/s/m.json", "{}");
  root_.write("/user/av_contents/v.mp4", "v");
  root_.write("/user/av_contents/m.json", "{}");
  root_.write("/user/data/vyk_coredumps/c", "c");
  root_.write("/user/data/vyk_coredumps/m.json", "{}");
  VykVuruUploadItem two[2] = {{"/user/savedata/s/d.bin", 0}, {"/user/savedata/s/d.bin", 0}};
  struct Case {
    const char* what;
    int32_t subType, service;
    const char* path;
    const char* metadata;
    uint32_t count;
    int32_t rc;
  } cases[] = {
      {"save data from the media area", 10, 0, "/user/av_contents/v.mp4", "/user/savedata/s/m.json", 1, kBad},
      {"media from the save-data area", 1, 1, "/user/savedata/s/d.bin", "/user/av_contents/m.json", 1, kBad},
      {"crash report from elsewhere", 11, 0, "/user/savedata/s/d.bin", "/user/data/vyk_coredumps/m.json", 1, kBad},
      {"metadata outside the area", 10, 0, "/user/savedata/s/d.bin", "/user/av_contents/m.json", 1, kBad},
      {"climbing out of the area", 10, 0, "/user/savedata/../settings/system.xom", "/user/savedata/s/m.json", 1, kBad},
      {"service 0", 1, 0, "/user/av_contents/v.mp4", "/user/av_contents/m.json", 1, kBad},
      {"service 4", 3, 4, "/user/av_contents/v.mp4", "/user/av_contents/m.json", 1, kBad},
      {"sub type 2", 2, 1, "/user/av_contents/v.mp4", "/user/av_contents/m.json", 1, kBad},
      {"two items", 10, 0, nullptr, "/user/savedata/s/m.json", 2, kBad},
      {"no items", 10, 0, "/user/savedata/s/d.bin", "/user/savedata/s/m.json", 0, kBad},
      {"empty metadata path", 10, 0, "/user/savedata/s/d.bin", "", 1, kBad},
      {"null metadata path", 10, 0, "/user/savedata/s/d.bin", nullptr, 1, kBad},
      {"null item path", 10, 0, nullptr, "/user/savedata/s/m.json", 1, kBad},
      {"missing save data", 10, 0, "/user/savedata/s/none.bin", "/user/savedata/s/m.json", 1, kMissing},
      {"missing metadata", 1, 1, "/user/av_contents/v.mp4", "/user/av_contents/none.json", 1, kMissing},
  };
  for (const Case& c : cases) {
    VykVuruUploadItem item{c.path, 0};
    // Only the "two items" case uses the two-element array; every case must be refused without
    // giving an id.
    VykVuruUploadParam p{c.subType, c.service, 0, nullptr, nullptr, c.count == 2 ? two : &item, c.count, kUser,
                         c.metadata, nullptr, 0};
    int32_t id = kUntouched;
    EXPECT_EQ(upload(p, id), c.rc) << c.what;
    EXPECT_EQ(id, kUntouched) << c.what;
  }
  EXPECT_EQ(taskCount(), 0u);
  // The save-data file still holds "d", so no refused case moved it.
  EXPECT_EQ(root_.read("/user/savedata/s/d.bin"), "d") << "refused records move nothing";
}

TEST_F(UploadRegistrationTest, AnIconOutsideTheSaveDataAreaStaysWhereItIs) {
  root_.write("/user/savedata/s/d.bin", "d");
  root_.write("/user/savedata/s/m.json", "{}");
  root_.write("/user/settings/icon.png", "keep");
  VykVuruUploadItem item{"/user/savedata/s/d.bin", 0};
  VykVuruUploadParam p{10, 0, 0, "/user/settings/icon.png", nullptr, &item, 1, kUser, "/user/savedata/s/m.json",
                       nullptr, 0};
  int32_t id = kUntouched;
  ASSERT_EQ(upload(p, id), 0);
  // An icon outside the save-data area is recorded as empty, left where it is and not copied into
  // the task folder.
  EXPECT_EQ(text(id, 106), "");
  EXPECT_EQ(root_.read("/user/settings/icon.png"), "keep");
  EXPECT_FALSE(root_.exists(folder(id) + "/icon.dat"));
}

}  // namespace
}  // namespace vyk::test::registration
