// Download descriptions: where an item comes from, the two registration
// records built from a description, equality and order, the version
// numbers, and copies whose item records point at their own texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "updater/update/download_task.h"
#include "updater/updater_result.h"

namespace {

using namespace vyk::Updater::Update;
using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;

// The two sub types these descriptions tell apart. Any other value, such as the 6 used below, gets
// no record from Get and compares neither less nor greater.
constexpr int32_t kSystem = VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE;
constexpr int32_t kPatch = VYK_VURU_TASK_SUB_TYPE_GAME_PATCH;

DownloadItem item(const std::string& url, uint64_t size = 10, uint32_t sdk = 0, const std::string& save = "/update/a") {
  return DownloadItem(url.c_str(), save.c_str(), size, sdk, 0);
}

// Each case starts from a fresh task built with source type 7. The 7 in the refused rows shows
// that a refused AddItem leaves the value given at construction in place.
TEST(DownloadTaskTest, TheItemsUrlDecidesTheSourceTypeAndUnknownSchemesAreRefused) {
  const struct {
    const char* url;
    int32_t rc;
    int32_t sourceType;  // after the call
    // The same source type as TaskSrcType, read through GetSrcType; a refused URL leaves
    // TASK_SRC_TYPE_NONE.
    TaskSrcType view;
  } cases[] = {
      {"http://cdn.invalid/a.pup", 0, 0, TASK_SRC_TYPE_NETWORK},
      {"https://cdn.invalid/a.pup", 0, 0, TASK_SRC_TYPE_NETWORK},  // "http" is its prefix
      {"/mnt/disc/PS/a.pup", 0, 1, TASK_SRC_TYPE_DISC},
      {"/mnt/usb0/a.pup", 0, 2, TASK_SRC_TYPE_USB},
      {"ftp://cdn.invalid/a.pup", kErrorInvalidParam, 7, TASK_SRC_TYPE_NONE},
      {"file:///mnt/usb/a.pup", kErrorInvalidParam, 7, TASK_SRC_TYPE_NONE},
      {"htt", kErrorInvalidParam, 7, TASK_SRC_TYPE_NONE},
      {"", kErrorInvalidParam, 7, TASK_SRC_TYPE_NONE},
      {"/mnt/dis", kErrorInvalidParam, 7, TASK_SRC_TYPE_NONE},
      {"HTTP://cdn.invalid/a.pup", kErrorInvalidParam, 7, TASK_SRC_TYPE_NONE},
  };
  for (const auto& c : cases) {
    // A fresh task per case, so no earlier item's source type or size leaks into the next row.
    DownloadTask task(kSystem, 7, "v", "");
    // Matching is by case-sensitive prefix. "/mnt/usb0" counts as USB, while "/mnt/dis" is too
    // short for the disc prefix and "HTTP" fails the lower-case check.
    EXPECT_EQ(task.AddItem(item(c.url, 5)), c.rc) << c.url;
    EXPECT_EQ(task.GetSourceType(), c.sourceType) << c.url;
    EXPECT_EQ(task.GetSrcType(), c.view) << c.url;
    // A refused item is not stored: the count stays 0 and its size of 5 is not added to the total.
    EXPECT_EQ(task.GetNumOfItems(), c.rc == 0 ? 1u : 0u) << c.url;
    EXPECT_EQ(task.GetTotalSize(), c.rc == 0 ? 5u : 0u) << c.url;
  }

  // The last item added decides; sizes add up.
  DownloadTask mixed(kSystem);
  // A disc item, then a network item, then a USB item. After each add the source type follows the
  // newest item, while sizes add up: 3 + 4 = 7.
  ASSERT_EQ(mixed.AddItem(item("/mnt/disc/a", 3)), 0);
  ASSERT_EQ(mixed.AddItem(item("http://cdn.invalid/b", 4)), 0);
  EXPECT_EQ(mixed.GetSrcType(), TASK_SRC_TYPE_NETWORK);
  EXPECT_EQ(mixed.GetTotalSize(), 7u);
  ASSERT_EQ(mixed.AddItem(item("/mnt/usb/c", 5)), 0);
  EXPECT_EQ(mixed.GetSrcType(), TASK_SRC_TYPE_USB);
}

TEST(DownloadTaskTest, ViewsOfSubTypeAndSourceType) {
  // A default task has no sub type, so its file type view is NONE.
  DownloadTask task;
  EXPECT_EQ(task.GetFileType(), TASK_FILE_TYPE_NONE);
  task.SetFileType(TASK_FILE_TYPE_PATCH);
  EXPECT_EQ(task.GetSubType(), kPatch);
  // 3 is no file type the setter maps, so the sub type set before stays and the view still reads
  // PATCH.
  task.SetFileType(static_cast<TaskFileType>(3));  // ignored
  EXPECT_EQ(task.GetFileType(), TASK_FILE_TYPE_PATCH);
  task.SetFileType(TASK_FILE_TYPE_SYSTEM);
  EXPECT_EQ(task.GetSubType(), kSystem);
  task.SetSrcType(TASK_SRC_TYPE_USB);
  // The USB view stores source type 2, the same number AddItem gives a "/mnt/usb" item above.
  EXPECT_EQ(task.GetSourceType(), 2);
  task.SetSrcType(TASK_SRC_TYPE_NONE);  // ignored
  EXPECT_EQ(task.GetSourceType(), 2);
  // Sub type 6 has no file type view, and source type 3 has no source view; both read as NONE.
  EXPECT_EQ(DownloadTask(6).GetFileType(), TASK_FILE_TYPE_NONE);
  EXPECT_EQ(DownloadTask(kSystem, 3, "", "").GetSrcType(), TASK_SRC_TYPE_NONE);
}

TEST(DownloadTaskTest, SystemRecord) {
  VykVuruDownloadZubParam record;
  // Get for the system record refuses a null out pointer and a task whose sub type is not the
  // system update.
  EXPECT_EQ(DownloadTask(kSystem).Get(static_cast<VykVuruDownloadZubParam*>(nullptr)), kErrorInvalidArgument);
  EXPECT_EQ(DownloadTask(kPatch).Get(&record), kErrorInvalidArgument);

  // Empty title, no items.
  DownloadTask empty(kSystem);
  // Filling the record with 0xAB first shows that each field checked below was written by Get, not
  // left over.
  std::memset(&record, 0xAB, sizeof record);
  ASSERT_EQ(empty.Get(&record), 0);
  // The system sub type is written into the record as 5, the same value the restore test's list
  // double requires.
  EXPECT_EQ(record.subType, 5u);
  // An empty title is replaced by "NO TITLE"; the empty icon path stays an empty text.
  EXPECT_STREQ(record.title, "NO TITLE");
  EXPECT_STREQ(record.iconPath, "");
  EXPECT_EQ(record.items, nullptr);
  EXPECT_EQ(record.itemCount, 0u);
  EXPECT_EQ(record.totalSize, 0u);
  EXPECT_EQ(record.option, 0u);

  // Option bits as the table shows them: a disc or USB source adds 2 and a forced update adds 8.
  // For example, USB and forced gives 2 + 8 = 10, and network not forced gives 0.
  const struct {
    const char* url;
    bool forced;
    uint32_t option;
  } options[] = {
      {"http://cdn.invalid/a", false, 0},
      {"http://cdn.invalid/a", true, 8},
      {"/mnt/disc/a", false, 2},
      {"/mnt/usb/a", true, 10},
  };
  for (const auto& c : options) {
    DownloadTask task(kSystem, 0, "01.50", "/icon.png");
    // Both items use the same URL, so the second add leaves the source type of the row unchanged.
    // Sizes 300 + 200 give the total of 500.
    ASSERT_EQ(task.AddItem(DownloadItem(c.url, "/update/PS.ZUB", 300, 0x01500000, 4)), 0);
    ASSERT_EQ(task.AddItem(DownloadItem(c.url, "", 200, 0x01510000, 0)), 0);
    task.SetForcedUpdate(c.forced);
    ASSERT_EQ(task.Get(&record), 0);
    EXPECT_EQ(record.option, c.option) << c.url << c.forced;
    EXPECT_STREQ(record.title, "01.50");
    EXPECT_STREQ(record.iconPath, "/icon.png");
    EXPECT_EQ(record.totalSize, 500u);
    ASSERT_EQ(record.itemCount, 2u);
    // The record's item texts carry the item's own values field by field: URL, save path, size,
    // sdk version and version.
    EXPECT_STREQ(record.items[0].url, c.url);
    EXPECT_STREQ(record.items[0].savePath, "/update/PS.ZUB");
    EXPECT_EQ(record.items[0].size, 300u);
    EXPECT_EQ(record.items[0].sdkVersion, 0x01500000u);
    EXPECT_EQ(record.items[0].version, 4u);
    EXPECT_EQ(record.items[1].savePath, nullptr);  // an empty save path is no text
  }
}

TEST(DownloadTaskTest, PatchRecord) {
  VykVuruDownloadPatchParam record;
  // The patch record has the mirror rules: a null pointer or a system task is refused with
  // kErrorInvalidArgument.
  EXPECT_EQ(DownloadTask(kPatch).Get(static_cast<VykVuruDownloadPatchParam*>(nullptr)), kErrorInvalidArgument);
  EXPECT_EQ(DownloadTask(kSystem).Get(&record), kErrorInvalidArgument);

  DownloadTask empty(kPatch);
  std::memset(&record, 0xAB, sizeof record);
  ASSERT_EQ(empty.Get(&record), 0);
  ASSERT_NE(record.contentId, nullptr);  // an empty content id is the empty text, not null
  EXPECT_STREQ(record.contentId, "");
  EXPECT_STREQ(record.contentName, "NO TITLE");
  EXPECT_EQ(record.items, nullptr);
  EXPECT_EQ(record.itemCount, 0u);
  EXPECT_EQ(record.option, 0);
  // The first reserved byte is set to 8 for every patch record, filled or empty.
  EXPECT_EQ(record.reserved0[0], 8u);
  for (unsigned char b : record.patchVersion) EXPECT_EQ(b, 0);  // cleared first

  DownloadTask patch(kPatch, 0, "A game", "http://cdn.invalid/icon.png");
  patch.SetContentId("UP0001-ABCD12345_00-PATCH00000000001");
  patch.SetCurrentPatchVersion("01.05");
  patch.SetDownloadPatchVersion("01.10");
  patch.SetDownloadPatchVersion(nullptr);  // changes nothing
  // Two https items of sizes 40 and 2. Their total reaches the record only through reserved0, read
  // below.
  ASSERT_EQ(patch.AddItem(item("https://cdn.invalid/p0.pkg", 40)), 0);
  ASSERT_EQ(patch.AddItem(item("https://cdn.invalid/p1.pkg", 2)), 0);
  patch.SetForcedUpdate(true);  // no option bits for a patch
  ASSERT_EQ(patch.Get(&record), 0);
  EXPECT_STREQ(record.contentName, "A game");
  EXPECT_STREQ(record.iconPath, "http://cdn.invalid/icon.png");
  EXPECT_STREQ(record.contentId, "UP0001-ABCD12345_00-PATCH00000000001");
  // Six bytes are compared, so the current version "01.05" is stored together with its terminating
  // NUL.
  EXPECT_EQ(std::memcmp(record.reserved1, "01.05", 6), 0);
  // The download version set before the ignored null call is the one written out.
  EXPECT_EQ(std::memcmp(record.patchVersion, "01.10", 6), 0);
  EXPECT_EQ(record.option, 0);
  EXPECT_EQ(record.packageType, 0u);
  ASSERT_EQ(record.itemCount, 2u);
  EXPECT_STREQ(record.items[1].url, "https://cdn.invalid/p1.pkg");
  uint64_t total = 0;
  // The total size sits as eight bytes from reserved0[2] and is read with memcpy rather than
  // through a cast pointer. 40 + 2 gives 42.
  std::memcpy(&total, &record.reserved0[2], sizeof total);
  EXPECT_EQ(total, 42u);
}

TEST(DownloadTaskTest, EqualityComparesEverythingButTheTransferTaskId) {
  // Builds a fresh description with every compared field set, so each change below differs from a
  // in exactly one field.
  auto base = [] {
    DownloadTask t(kPatch, 0, "T", "I");
    t.SetTitleId("ABCD12345");
    t.SetContentId("C");
    t.SetCurrentPatchVersion("01.00");
    t.SetDownloadPatchVersion("01.05");
    t.AddItem(DownloadItem("http://a", "/s", 1, 2, 3));
    return t;
  };
  DownloadTask a = base(), b = base();
  a.SetVuruTaskId(3);
  b.SetVuruTaskId(9);
  // Transfer task ids 3 and 9 differ, yet the descriptions compare equal.
  EXPECT_TRUE(a == b);

  const struct {
    const char* what;
    void (*change)(DownloadTask&);
  } changes[] = {
      {"title", [](DownloadTask& t) { t.Set("U", "I"); }},
      {"icon", [](DownloadTask& t) { t.Set("T", "J"); }},
      {"forced", [](DownloadTask& t) { t.SetForcedUpdate(true); }},
      {"title id", [](DownloadTask& t) { t.SetTitleId("ABCD12346"); }},
      {"content id", [](DownloadTask& t) { t.SetContentId(""); }},
      {"current version", [](DownloadTask& t) { t.SetCurrentPatchVersion("01.01"); }},
      {"download version", [](DownloadTask& t) { t.SetDownloadPatchVersion("01.06"); }},
      {"sub type", [](DownloadTask& t) { t.SetFileType(TASK_FILE_TYPE_SYSTEM); }},
      {"source type", [](DownloadTask& t) { t.SetSrcType(TASK_SRC_TYPE_USB); }},
      {"another item", [](DownloadTask& t) { t.AddItem(DownloadItem("http://b", "/s", 0, 2, 3)); }},
  };
  // Each row changes one field of a fresh copy of base, so an equality operator that skipped that
  // field would let the row pass as equal.
  for (const auto& c : changes) {
    DownloadTask other = base();
    c.change(other);
    EXPECT_FALSE(a == other) << c.what;
  }
  // Item fields, one by one.
  const DownloadItem items[] = {
      DownloadItem("http://b", "/s", 1, 2, 3), DownloadItem("http://a", "/t", 1, 2, 3),
      DownloadItem("http://a", "/s", 2, 2, 3), DownloadItem("http://a", "/s", 1, 5, 3),
      DownloadItem("http://a", "/s", 1, 2, 4)};
  // Each item differs from the one in base in one field only: URL, save path, size, sdk version or
  // version.
  for (const DownloadItem& i : items) {
    EXPECT_FALSE(i == DownloadItem("http://a", "/s", 1, 2, 3));
    DownloadTask other(kPatch, 0, "T", "I");
    other.SetTitleId("ABCD12345");
    other.SetContentId("C");
    other.SetCurrentPatchVersion("01.00");
    other.SetDownloadPatchVersion("01.05");
    other.AddItem(i);
    EXPECT_FALSE(a == other) << i.GetUrl() << " " << i.GetSavePath();
  }

  // Versions compare as texts up to their NUL: bytes after it do not count.
  DownloadTask c = base(), d = base();
  c.SetDownloadPatchVersion("01.05");
  // The string holds six characters, the last one a NUL, so c_str yields the same five-character
  // text as "01.05".
  d.SetDownloadPatchVersion(std::string("01.05\0", 6).c_str());
  EXPECT_TRUE(c == d);
}

TEST(DownloadTaskTest, OrderOfPatchAndSystemDescriptions) {
  // Patch descriptions differ only in the download version and the number of identical items.
  auto patch = [](const char* version, int items) {
    DownloadTask t(kPatch);
    t.SetDownloadPatchVersion(version);
    for (int i = 0; i < items; ++i) t.AddItem(item("http://p"));
    return t;
  };
  // A system description gets one item per sdk version, each of size 1.
  auto system = [](std::vector<uint32_t> sdks) {
    DownloadTask t(kSystem);
    for (uint32_t v : sdks) t.AddItem(item("http://s", 1, v));
    return t;
  };
  // Patch order follows the download version only when the item counts match. System order
  // compares sdk versions item by item. For example, {100, 300} against {200, 100} is less at the
  // first item (100 < 200) and greater at the second (300 > 100), so both operators are true.
  const struct {
    const char* what;
    DownloadTask a, b;
    bool less, greater;
  } cases[] = {
      {"patch 01.05 vs 01.10", patch("01.05", 1), patch("01.10", 1), true, false},
      {"patch 01.10 vs 01.05", patch("01.10", 1), patch("01.05", 1), false, true},
      {"patch equal", patch("01.10", 1), patch("01.10", 1), false, false},
      {"patch item counts differ", patch("01.05", 1), patch("01.10", 2), false, false},
      {"system lower first item", system({100}), system({200}), true, false},
      {"system crossed", system({100, 300}), system({200, 100}), true, true},
      {"system equal", system({100, 300}), system({100, 300}), false, false},
      {"system item counts differ", system({100}), system({200, 300}), false, false},
      {"sub types differ", patch("01.05", 1), system({1}), false, false},
      {"other sub type", DownloadTask(6), DownloadTask(6), false, false},
  };
  for (const auto& c : cases) {
    // The two operators are checked separately, because for these descriptions a > b is not the
    // negation of a < b.
    EXPECT_EQ(c.a < c.b, c.less) << c.what;
    EXPECT_EQ(c.a > c.b, c.greater) << c.what;
  }
}

TEST(DownloadTaskTest, PatchVersionNumbers) {
  const struct {
    const char* text;  // 6 bytes
    uint32_t value;
  } cases[] = {
      {"01.05", 105}, {"1.5\0\0", 15}, {"12.34", 1234}, {"\0\0\0\0\0", 0}, {"99.99", 9999}, {"...\0\0", 0},
  };
  // Dots are skipped and each other character up to a NUL or the sixth byte adds a digit. For
  // example, "01.05" gives 0, 1, 0, 5, which makes 105, and "..." gives 0.
  for (const auto& c : cases) EXPECT_EQ(DownloadTask::convertPatchVersionStrToUint32(c.text), c.value) << c.text;
  // Six characters without a NUL: all six count.
  const char full[6] = {'1', '2', '3', '4', '5', '6'};
  EXPECT_EQ(DownloadTask::convertPatchVersionStrToUint32(full), 123456u);
  // Any character counts by its distance from '0'.
  EXPECT_EQ(DownloadTask::convertPatchVersionStrToUint32("0:.00"), 1000u);
}

TEST(DownloadTaskTest, ItemQueries) {
  DownloadTask task(kSystem);
  // The sdk version is taken from the first item, and it is 0 while the task has no items.
  EXPECT_EQ(task.GetSdkVersion(), 0u);
  task.AddItem(item("http://a", 1, 0x01500000));
  task.AddItem(item("http://b", 1, 0x01600000));
  EXPECT_EQ(task.GetSdkVersion(), 0x01500000u);
  EXPECT_TRUE(task.HasItem(item("http://b", 1, 0x01600000)));
  // HasItem matches whole items, so a size of 2 against a stored 1 is no match.
  EXPECT_FALSE(task.HasItem(item("http://b", 2, 0x01600000)));
  std::vector<DownloadItem> out{item("http://stale")};
  // GetItems replaces what the vector held: the stale entry is gone and two items remain.
  ASSERT_EQ(task.GetItems(out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].GetUrl(), "http://b");
}

// Each item record must point at the texts of the item at its position in
// the description that handed it out, whatever was copied or assigned.
void expectOwnTexts(const DownloadTask& task, const char* what) {
  VykVuruDownloadZubParam record;
  ASSERT_EQ(task.Get(&record), 0) << what;
  std::vector<DownloadItem> items;
  ASSERT_EQ(task.GetItems(items), 0);
  // The record lists exactly as many items as the description holds.
  ASSERT_EQ(record.itemCount, items.size()) << what;
  for (size_t i = 0; i < items.size(); ++i) {
    // Compared by text, not by pointer. The texts must still be readable, which fails if the
    // record points into another task's items.
    EXPECT_STREQ(record.items[i].url, items[i].GetUrl().c_str()) << what << " " << i;
    EXPECT_STREQ(record.items[i].savePath, items[i].GetSavePath().c_str()) << what << " " << i;
    EXPECT_EQ(record.items[i].size, items[i].GetSize()) << what << " " << i;
  }
}

TEST(DownloadTaskTest, CopiesAndAssignmentsKeepItemRecordsOnTheirOwnItems) {
  DownloadTask original(kSystem, 0, "label", "");
  // Short texts sit inside the item itself: a moved item would leave them behind.
  for (int i = 0; i < 3; ++i) original.AddItem(item("http://" + std::to_string(i), 10, 0, "/s" + std::to_string(i)));
  // The copy must rebuild its own item records and not reuse the original's pointers.
  DownloadTask copy(original);
  EXPECT_TRUE(copy == original);
  EXPECT_EQ(copy.GetTotalSize(), 30u);
  expectOwnTexts(copy, "copy");

  VykVuruDownloadZubParam fromOriginal, fromCopy;
  ASSERT_EQ(original.Get(&fromOriginal), 0);
  ASSERT_EQ(copy.Get(&fromCopy), 0);
  // Each task's record points into its own items, so the pointers differ.
  EXPECT_NE(fromOriginal.items[0].url, fromCopy.items[0].url);  // not shared

  DownloadTask assigned(kSystem);
  for (int i = 0; i < 5; ++i) assigned.AddItem(item("http://old" + std::to_string(i), 1, 0, "/old"));
  // Assignment drops the five old items and their size of 5, leaving 3 items of 10 each.
  assigned = original;
  EXPECT_EQ(assigned.GetNumOfItems(), 3u);
  EXPECT_EQ(assigned.GetTotalSize(), 30u);
  expectOwnTexts(assigned, "assigned");

  // Growing past any initial room, then the original going away.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(assigned.AddItem(item("https://" + std::to_string(i), 1, 0, "/n" + std::to_string(i))), 0);
  {
    DownloadTask temporary(assigned);
    // The temporary ends right after this assignment, so assigned must hold records of its own and
    // none into the temporary.
    assigned = temporary;
  }
  assigned = assigned;  // self-assignment keeps everything
  // 3 original items plus 100 added gives 103.
  EXPECT_EQ(assigned.GetNumOfItems(), 103u);
  expectOwnTexts(assigned, "grown");
}

}  // namespace
