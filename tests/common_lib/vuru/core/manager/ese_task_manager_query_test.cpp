// Task lists, the content-id search, progress records and information
// records, also while a worker's transfer changes the progress.
#include <atomic>
#include <cstring>
#include <thread>

#include "manager_fixture.h"

namespace vyk::test {
namespace {

// Only task 4 carries this content id, so only a sub type 8 search finds it.
constexpr const char* kPatchContent = "AB1234-ABCD12345_00-PATCH00000000000";

// Sets key 120 to 1, which the visible-only filters exclude; here that marks tasks 2, 6 and 8.
Record hidden(Record r) {
  r[120] = RecordValue::i32(1);
  return r;
}

// Tasks 1 to 6 appear in download lists, Qavel tasks 5 and 6 among them, and tasks 7 to 9 in
// upload lists.
class Lists : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    store(1, dl(6, kWaiting));
    store(2, hidden(dl(7, kWaiting)));
    store(3, dl(6, kStopped, 0, -9));
    store(4, with(dl(8, kWaiting), {{116, RecordValue::str(kPatchContent)}}));
    store(5, qv(2));
    store(6, hidden(qv(4)));
    store(7, up(kWaiting, 0, 10));
    store(8, hidden(up(kWaiting, 0, 1)));
    store(9, up(kStopped, 0, 3));
    start();
  }
};

// Offset and limit count only matching tasks. Sub type 6 matches 1, 3, 5 and 6, so offset 1 with
// limit 2 gives {3, 5}, offset 3 gives {6}, and offset 4 gives nothing. Filter 3 hides nothing in
// downloads but hides hidden uploads.
TEST_F(Lists, PagesBySubTypeVisibilityOrderAndOffset) {
  using V = std::vector<int32_t>;
  const struct {
    const char* what;
    bool downloads;
    int32_t subType, order, filter;
    uint32_t offset, limit;
    V want;
  } cases[] = {
      {"all downloads, then Qavel tasks", true, 0, 0, 0, 0, 200, {1, 2, 3, 4, 5, 6}},
      {"reversed: Qavel tasks first, highest id first", true, 0, 1, 0, 0, 200, {6, 5, 4, 3, 2, 1}},
      {"order 2 is natural", true, 0, 2, 0, 0, 200, {1, 2, 3, 4, 5, 6}},
      {"visible only", true, 0, 0, 1, 0, 200, {1, 3, 4, 5}},
      {"download filter 3 is no filter", true, 0, 0, 3, 0, 200, {1, 2, 3, 4, 5, 6}},
      {"sub type 6", true, 6, 0, 0, 0, 200, {1, 3, 5, 6}},
      {"sub type 6, visible, reversed", true, 6, 1, 1, 0, 200, {5, 3, 1}},
      {"offset counts matching tasks only", true, 6, 0, 0, 1, 2, {3, 5}},
      {"next page", true, 6, 0, 0, 3, 2, {6}},
      {"offset past the end", true, 6, 0, 0, 4, 2, {}},
      {"limit 0", true, 0, 0, 0, 0, 0, {}},
      {"sub type 12: none", true, 12, 0, 0, 0, 200, {}},
      {"uploads", false, 0, 0, 0, 0, 200, {7, 8, 9}},
      {"uploads reversed", false, 0, 1, 0, 0, 200, {9, 8, 7}},
      {"uploads, visible", false, 0, 0, 1, 0, 200, {7, 9}},
      {"upload filter 3 hides too", false, 0, 0, 3, 0, 200, {7, 9}},
      {"upload filter 2 does not", false, 0, 0, 2, 0, 200, {7, 8, 9}},
      {"uploads of sub type 1", false, 1, 0, 0, 0, 200, {8}},
      {"uploads, visible, offset 1", false, 0, 0, 1, 1, 200, {9}},
      {"uploads, reversed, limit 1", false, 0, 1, 0, 0, 1, {9}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listed(c.downloads, c.subType, c.order, c.filter, c.offset, c.limit), c.want) << c.what;
}

TEST_F(Lists, SubTypesOutsideTheListAreRefusedWithCountZero) {
  VykVuruQueryTaskResult out[4];
  const struct {
    bool downloads;
    int32_t subType;
  } cases[] = {{true, 13}, {true, -1}, {false, 2}, {false, 5}, {false, 12}};
  for (const auto& c : cases) {
    // Preset to 99 so the refusal is seen to reset the count to 0.
    uint32_t count = 99;
    int32_t rc = c.downloads
                     ? EseTaskManager::query_download_task(0, 4, out, &count, c.subType, 0, 0)
                     : EseTaskManager::query_upload_task(0, 4, out, &count, c.subType, 0, 0);
    EXPECT_EQ(rc, ese::kEseErrInvalidArgument) << c.subType;
    EXPECT_EQ(count, 0u) << c.subType;
  }
}

TEST_F(Lists, TheErrorBitOnlyForAFailedStoppedTask) {
  VykVuruQueryTaskResult out[8];
  uint32_t count = 0;
  // Lists every download and returns the word of the wanted id, or all-ones if it is not listed.
  auto word = [&](int32_t id) {
    EXPECT_EQ(EseTaskManager::query_download_task(0, 8, out, &count, 0, 0, 0), 0);
    for (uint32_t i = 0; i < count; ++i)
      if (out[i].taskId == id) return out[i].param;
    return 0xFFFFFFFFu;
  };
  // Bit 26 of the listed word is set for stopped task 3, which holds a failure code, and for no
  // other task.
  constexpr uint32_t kError = 1u << 26;
  EXPECT_EQ(word(3) & kError, kError);
  EXPECT_EQ(word(1) & kError, 0u);
  // The list shows the word otherwise unchanged.
  EXPECT_EQ(word(1), task(1)->getParam());
  // Once task 3 is started, its listed word loses the error bit.
  ASSERT_EQ(EseTaskManager::start_task(3), 0);
  EXPECT_EQ(word(3) & kError, 0u);
}

TEST_F(Lists, ContentIdSearch) {
  const struct {
    const char* what;
    const char* contentId;
    int32_t subType;
    int32_t rc;
    int32_t id;
  } cases[] = {
      {"game", kContentId, 6, 0, 1},
      {"add-on", kContentId, 7, 0, 2},
      {"patch with 8", kPatchContent, 8, 0, 4},
      {"patch with 6", kPatchContent, 6, ese::kEseErrNoSuchTask, -1},
      {"sub type 0", kContentId, 0, ese::kEseErrNoSuchTask, -1},
      {"sub type 13", kContentId, 13, ese::kEseErrInvalidArgument, -1},
      {"Qavel tasks are no downloads", kContentId, 12, ese::kEseErrNoSuchTask, -1},
  };
  for (const auto& c : cases) {
    // Preset to -1; every failing case expects -1, so failures leave the id untouched.
    int32_t id = -1;
    EXPECT_EQ(EseTaskManager::query_download_task(c.contentId, c.subType, &id), c.rc) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
  }
  int32_t id = -1;
  // A malformed id and a null id both fail with a negative code.
  EXPECT_LT(EseTaskManager::query_download_task("not a content id", 6, &id), 0);
  EXPECT_LT(EseTaskManager::query_download_task(nullptr, 6, &id), 0);
  EXPECT_EQ(id, -1);
}

// ---- Progress and information records ---------------------------------------

class ProgressAndInfo : public ManagerTest {};

TEST_F(ProgressAndInfo, ProgressComesFromTheRecord) {
  Record two = dl(6, kWaiting, 2, -4);  // an old failure
  two[500] = RecordValue::i32(2);
  two[501] = RecordValue::i32(1);
  two[123] = RecordValue::u64(0x3'0000'0000ull);
  two[122] = RecordValue::u64(0x1'0000'0005ull);
  // Two items at a stride of 32: item 1's length and transferred amount are at 5034 and 5035, and
  // those are what the progress reports, with key 501's index 1 shown as item number 2.
  two[5002] = RecordValue::u64(0x1'0000'0000ull);
  two[5003] = RecordValue::u64(0x1'0000'0000ull);
  two[5034] = RecordValue::u64(0x2'0000'0000ull);
  two[5035] = RecordValue::u64(5);
  store(1, two);
  Record one = dl(7, kStopped, 2, -6);
  one[123] = RecordValue::u64(700);
  one[122] = RecordValue::u64(300);
  store(2, one);
  store(3, up(kWaiting));
  start();

  VykVuruTaskProgress p{};
  ASSERT_EQ(EseTaskManager::get_progress(1, &p), 0);
  // The low two bits give the state (1 here for waiting, 0 below for stopped), and the sub type
  // sits from bit 5.
  EXPECT_EQ(p.status, 1u | 2u << 2 | 6u << 5);
  EXPECT_EQ(p.error, 0);  // waiting: no error shown
  EXPECT_EQ(p.itemNumber, 2u);
  EXPECT_EQ(p.itemCount, 2u);
  EXPECT_EQ(p.itemLength, 0x2'0000'0000ull);
  EXPECT_EQ(p.itemTransferred, 5u);
  EXPECT_EQ(p.totalLength, 0x3'0000'0000ull);
  EXPECT_EQ(p.totalTransferred, 0x1'0000'0005ull);
  // All-ones remaining times mean no transfer is measuring time.
  EXPECT_EQ(p.itemRestSec, 0xFFFFFFFFu);
  EXPECT_EQ(p.totalRestSec, 0xFFFFFFFFu);

  // With a single item, the item length equals the total: 700, with 300 transferred.
  ASSERT_EQ(EseTaskManager::get_install_progress(2, &p), 0);
  EXPECT_EQ(p.status, 0u | 2u << 2 | 7u << 5);
  EXPECT_EQ(p.error, -6);
  EXPECT_EQ(p.itemNumber, 1u);
  EXPECT_EQ(p.itemCount, 1u);
  EXPECT_EQ(p.itemLength, p.totalLength);
  EXPECT_EQ(p.itemLength, 700u);
  EXPECT_EQ(p.itemTransferred, 300u);

  EXPECT_EQ(EseTaskManager::get_upload_progress(3, &p), 0);
  EXPECT_EQ(p.status & 3u, 1u);
  VykVuruTaskProgress untouched;
  // Filled with 0x5A so a failed lookup is seen to write nothing.
  std::memset(&untouched, 0x5A, sizeof untouched);
  p = untouched;
  EXPECT_EQ(EseTaskManager::get_progress(77, &p), ese::kEseErrNoSuchTask);
  EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0);

  // By content id: games, automatic downloads and add-ons only.
  ASSERT_EQ(EseTaskManager::get_progress_by_content_id(kContentId, &p), 0);
  EXPECT_EQ(p.itemNumber, 2u);
  EXPECT_EQ(EseTaskManager::get_progress_by_content_id("bad", &p), ese::kEseErrNoSuchTask);
  EXPECT_EQ(EseTaskManager::get_progress_by_content_id(
                "AB1234-ABCD12345_00-FFFFFFFFFFFFFFFF", &p),
            ese::kEseErrNoSuchTask);
}

TEST_F(ProgressAndInfo, InformationRecords) {
  Record r = dl(6, kWaiting);
  // 300 characters are stored and read back cut to 255, with a terminating NUL at index 255.
  r[105] = RecordValue::str(std::string(300, 'T'));
  r[106] = RecordValue::str("/icon.png");
  r[118] = RecordValue::u64(0x1234);
  store(1, r);
  Record u = up(kWaiting);
  // Removing key 300 makes serviceType read back as 1.
  u.erase(300);
  u[306] = RecordValue::str(std::string(3000, 'u'));
  store(2, u);
  store(3, dl(6, kWaiting));
  start();

  VykVuruDownloadTaskInfo info;
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(EseTaskManager::get_download_info(1, &info), 0);
  EXPECT_EQ(std::string(info.title), std::string(255, 'T'));
  EXPECT_EQ(info.title[255], '\0');
  EXPECT_STREQ(info.iconPath, "/icon.png");
  EXPECT_EQ(info.iconPath[200], '\0');  // zero-filled behind the text
  EXPECT_EQ(info.notificationTick, 0x1234u);

  VykVuruUploadTaskInfo upload;
  std::memset(&upload, 0x5A, sizeof upload);
  ASSERT_EQ(EseTaskManager::get_upload_info(2, &upload), 0);
  // The 3000-character URL is cut to 2127 characters.
  EXPECT_EQ(std::string(upload.uploadedUrl), std::string(2127, 'u'));
  EXPECT_EQ(upload.serviceType, 1);  // absent
  EXPECT_STREQ(upload.title, "");
  // Either record for any task: a download has no upload keys.
  ASSERT_EQ(EseTaskManager::get_upload_info(1, &upload), 0);
  EXPECT_STREQ(upload.uploadedUrl, "");
  EXPECT_EQ(upload.serviceType, 1);

  EXPECT_EQ(EseTaskManager::get_download_info(77, &info), ese::kEseErrNoSuchTask);
  // A record that cannot be opened: its code, the output untouched.
  breakRecord(3);
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_LT(EseTaskManager::get_download_info(3, &info), 0);
  EXPECT_EQ(static_cast<unsigned char>(info.title[0]), 0x5Au);
}

// ---- Progress of a running transfer ------------------------------------------------

std::atomic<uint64_t> s_tsc{0};
// Each read moves the clock one million ticks, and the frequency is one million, so successive
// reads are one second apart and remaining times come out finite.
uint64_t advancingTsc() { return s_tsc.fetch_add(1'000'000) + 1'000'000; }
uint64_t tscFrequency() { return 1'000'000; }

class Running : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // The real clock hooks are saved here and put back in TearDown so other tests see the real
    // clock.
    savedTsc_ = ese::EseProgressClock::readTsc;
    savedFrequency_ = ese::EseProgressClock::getTscFrequency;
    ese::EseProgressClock::readTsc = &advancingTsc;
    ese::EseProgressClock::getTscFrequency = &tscFrequency;
  }
  void TearDown() override {
    ManagerTest::TearDown();
    ese::EseProgressClock::readTsc = savedTsc_;
    ese::EseProgressClock::getTscFrequency = savedFrequency_;
  }
  uint64_t (*savedTsc_)() = nullptr;
  uint64_t (*savedFrequency_)() = nullptr;
};

TEST_F(Running, ProgressRefreshesDoneValuesAndRemainingTimes) {
  store(1, dl(6, kWaiting));
  script_.results = {0};
  script_.during = [](ese::EseTask& t) {
    // The fifth field 2 is reported as item number 3 of 4, and the later call's 500 and 2500 are
    // the done values read back.
    t.transferStarted({1000, 0, 4000, 0, 0, 4});
    t.transferProgressed({1000, 500, 4000, 2500, 2, 4});
  };
  ese::EseTask::setActorFactory(&ScriptedAct::make, &script_);
  start();
  ASSERT_EQ(EseTaskManager::startup(), 0);
  ASSERT_TRUE(waitState(task(1), kFinished));
  VykVuruTaskProgress p{};
  ASSERT_EQ(EseTaskManager::get_progress(1, &p), 0);
  EXPECT_EQ(p.itemTransferred, 500u);
  EXPECT_EQ(p.totalTransferred, 2500u);
  EXPECT_EQ(p.itemNumber, 3u);
  EXPECT_EQ(p.itemCount, 4u);
  // Since progress moved while time advanced, both remaining times are computed rather than
  // all-ones.
  EXPECT_NE(p.itemRestSec, 0xFFFFFFFFu);
  EXPECT_NE(p.totalRestSec, 0xFFFFFFFFu);
  EXPECT_GT(p.itemRestSec, 0u);
}

// A query racing the worker's progress updates never sees a 64-bit value
// made of two different updates.
TEST_F(Running, QueriesNeverSeeTornValues) {
  store(1, dl(6, kWaiting));
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  script_.results = {0};
  script_.during = [&](ese::EseTask& t) {
    running.store(true);
    for (uint64_t k = 1; !stop.load(); ++k) {
      uint64_t v = k * 0x1'0000'0001ull;  // both halves k
      // Every 64-bit field gets the same value, whose halves are both k.
      t.transferStarted({v, v, v, v, static_cast<uint32_t>(k), static_cast<uint32_t>(k)});
    }
  };
  ese::EseTask::setActorFactory(&ScriptedAct::make, &script_);
  start();
  ASSERT_EQ(EseTaskManager::startup(), 0);
  while (!running.load()) std::this_thread::yield();
  // A torn read would mix halves from k and k+1, leaving them unequal.
  auto whole = [](uint64_t v) { return (v >> 32) == (v & 0xFFFFFFFFull); };
  // 5000 queries run against the worker's tight update loop.
  for (int i = 0; i < 5000; ++i) {
    VykVuruTaskProgress p{};
    ASSERT_EQ(EseTaskManager::get_progress(1, &p), 0);
    ASSERT_TRUE(whole(p.itemLength) && whole(p.itemTransferred) && whole(p.totalLength) &&
                whole(p.totalTransferred))
        << std::hex << p.itemLength << " " << p.itemTransferred << " " << p.totalLength << " "
        << p.totalTransferred;
  }
  // Ends the loop so the scripted run returns and the task can finish.
  stop.store(true);
  ASSERT_TRUE(waitState(task(1), kFinished));
}

}  // namespace
}  // namespace vyk::test
