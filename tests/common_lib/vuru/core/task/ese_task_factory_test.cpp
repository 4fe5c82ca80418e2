// The task factory: id allocation, each creation kind's record, refusals,
// upload working copies and restores.
#include <optional>
#include <set>
#include <string>

#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_factory.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"
#include "platform/vyk_user_service.h"
#include "support/registry_fixture.h"
#include "task_fixture.h"

namespace vyk::test {
namespace {

using ese::EseTask;
using ese::EseTaskFactory;
// Aliases for the factory's argument and refusal codes used across the cases.
constexpr int32_t kBad = ese::kEseErrInvalidArgument;
constexpr int32_t kRefused = ese::kEseErrRefused;

// One local user (0x1234) with an online account, and a product code: the
// query halves the factory stores come from the real builders.
constexpr char kFactoryRegistry[] = R"(
0x2a447ca1 int 0x1234
0x239d256c string:17 Owner
0x1aa7692d binary 0807060504030201
0x2f447ea1 int 0xc4a
)";

// The half the content-server query builder gives, when it succeeds.
std::optional<std::string> cdnHalf(bool patch, int32_t userId) {
  // Builds the query half with the same builders the factory uses. The patch builder takes no
  // user, and a negative code turns into nullopt, so a test can require failure beforehand.
  ese::esestring out;
  int32_t rc = patch ? ese::EseCdn::getCdnQueryGamePatch(out) : ese::EseCdn::getCdnQueryGamePkg(userId, out);
  if (rc < 0) return std::nullopt;
  return std::string(out.data(), out.size());
}

// Loads the one-user registry, starts the user service and binds a factory to the fixture's
// broadcaster. TearDown releases every kept task, then deletes the factory and stops the service.
class FactoryTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    loadRegistry(kFactoryRegistry);
    ASSERT_EQ(vykUserServiceInitialize(), 0);
    factory_ = new EseTaskFactory(*broadcaster_);
  }
  void TearDown() override {
    for (EseTask* t : owned_) EseTask::Release(t);
    delete factory_;
    vykUserServiceTerminate();
    TaskTest::TearDown();
  }
  // Remembers created tasks for release in TearDown. A null from a failed creation is skipped, so
  // keep can wrap any result.
  EseTask* keep(EseTask* t) {
    if (t != nullptr) owned_.push_back(t);
    return t;
  }

  // The live keys of a task's record file, in file order.
  std::set<int32_t> keys(int32_t taskId) const {
    // Walks the current record file: after a 4-byte header, each entry has 12 header bytes holding
    // the key and, at offset 4, the payload length, followed by the payload. Key 0 entries are
    // skipped.
    std::string data = current(taskId);
    auto le = [&](size_t at) {
      uint32_t v = 0;
      // Little-endian read: bytes 78 56 34 12 give 0x12345678.
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[at + i]);
      return v;
    };
    std::set<int32_t> out;
    // Stops once fewer than 12 bytes remain, so a short trailing entry is never read.
    for (size_t at = 4; at + 12 <= data.size(); at += 12 + le(at + 4))
      if (le(at) != 0) out.insert(static_cast<int32_t>(le(at)));
    return out;
  }
  // Compares a record with the expected keys and values; a TEXT value of
  // "*" or a number of -1 only asks for presence.
  void expectRecord(int32_t taskId, const Record& expected, const char* what) {
    std::set<int32_t> want;
    for (const auto& [key, v] : expected) want.insert(key);
    // The key sets must match exactly, so an extra key fails as much as a missing one.
    EXPECT_EQ(keys(taskId), want) << what;
    for (const auto& [key, v] : expected) {
      switch (v.kind) {
        case RecordValue::I32: {
          // Starts from a value unlike any expected one, so a get that writes nothing cannot pass
          // by chance.
          int32_t got = -777;
          EXPECT_EQ(ese::EseParamExtraction::get(taskId, key, got), 0) << what << " key " << key;
          if (v.number != -1) { EXPECT_EQ(got, v.number) << what << " key " << key; }
          break;
        }
        case RecordValue::U64: {
          uint64_t got = 777;
          EXPECT_EQ(ese::EseParamExtraction::get(taskId, key, got), 0) << what << " key " << key;
          if (v.number != -1) { EXPECT_EQ(got, static_cast<uint64_t>(v.number)) << what << " key " << key; }
          break;
        }
        case RecordValue::TEXT: {
          ese::esestring got;
          EXPECT_EQ(ese::EseParamExtraction::get(taskId, key, got), 0) << what << " key " << key;
          if (v.text != "*") { EXPECT_EQ(std::string(got.c_str()), v.text) << what << " key " << key; }
          break;
        }
      }
    }
  }
  // Keys every creation kind writes; key 118 holds all ones.
  static Record common() {
    return {{100, RecordValue::i32(1)}, {101, RecordValue::i32(1)}, {102, RecordValue::i32(0)},
            {104, RecordValue::i32(0)}, {108, RecordValue::u64(0)}, {109, RecordValue::i32(0)},
            {118, RecordValue::u64(static_cast<uint64_t>(-1))}};
  }
  // A task folder counts as flagged when it holds a file named delete.
  bool flagged(int32_t taskId) const { return exists(taskId, "delete"); }

  // A package context with every option set: scenario id, auto-delete, hidden and the query.
  ese::EseTaskContextPkg pkg() const {
    ese::EseTaskContextPkg c;
    c.contentId = kContentId;
    c.userId = 0x1234;
    c.url = "http://example.invalid/app.pkg";
    c.title = "A game";
    c.iconPath = "/user/icon.png";
    c.source = 0;
    c.registrationValue = 0x1122334455ull;
    c.hidden = 1;
    c.scenarioGiven = 1;
    c.kindFlag22 = 1;
    c.scenarioId = "SC1";
    c.autoDelete = 1;
    c.subType = 6;
    return c;
  }

  EseTaskFactory* factory_ = nullptr;
  std::vector<EseTask*> owned_;
};

// Folders 1 and 2 already exist, so the first id given is 3 and the next id becomes 4.
TEST_F(FactoryTest, IdsSkipExistingFoldersAndGiveUpAfter1024) {
  root_.mkdirs(folder(1));
  root_.mkdirs(folder(2));
  EseTask* t = nullptr;
  ASSERT_EQ(factory_->CreateNewTaskDownloadPkg(pkg(), t), 0);
  keep(t);
  EXPECT_EQ(t->getTaskId(), 3);
  EXPECT_EQ(factory_->nextTaskId(), 4);

  // Fills ids 4 to 1027. The factory tries 1024 ids, refuses with a trace, and leaves the next id
  // at 1028.
  for (int32_t id = 4; id < 4 + 1024; ++id) root_.mkdirs(folder(id));
  EseTask* none = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(factory_->CreateNewTaskDownloadPkg(pkg(), none), kRefused);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[VURU] ERROR [1017][1670]"), std::string::npos) << out;
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(factory_->nextTaskId(), 4 + 1024);
}

// Every creation kind is checked key for key, since expectRecord also compares the key sets.
TEST_F(FactoryTest, EachCreationWritesExactlyItsKeys) {
  // The language bit the record's key 403 should carry, taken from the current registry.
  uint64_t lang = ese::EseQavelUT::getSystemLanguageBit();
  EseTask* t = nullptr;

  // Package download.
  ASSERT_EQ(factory_->CreateNewTaskDownloadPkg(pkg(), t), 0);
  int32_t pkgId = keep(t)->getTaskId();
  Record want = common();
  want.insert({{107, RecordValue::i32(6)}, {114, RecordValue::i32(0)}, {117, RecordValue::i32(0x1234)},
               {116, RecordValue::str(kContentId)}, {124, RecordValue::str(kTitleId)},
               {106, RecordValue::str("/user/icon.png")}, {105, RecordValue::str("A game")},
               {112, RecordValue::i32(0)}, {402, RecordValue::str("SC1")},
               {403, RecordValue::u64(lang)}, {500, RecordValue::i32(1)},
               {5000, RecordValue::str("http://example.invalid/app.pkg")},
               {119, RecordValue::u64(0x1122334455ull)}, {120, RecordValue::i32(1)},
               {127, RecordValue::i32(0)}, {131, RecordValue::i32(1)}, {130, RecordValue::i32(1)}});
  // Key 133 holds the content-server query half for user 0x1234, built the same way the factory
  // builds it.
  const std::optional<std::string> ownerHalf = cdnHalf(false, 0x1234);
  ASSERT_TRUE(ownerHalf.has_value());
  want[133] = RecordValue::str(*ownerHalf);
  expectRecord(pkgId, want, "package");

  // Package without scenario id, auto-delete and query; then a failing query.
  ese::EseTaskContextPkg plain = pkg();
  plain.scenarioId = "";
  plain.autoDelete = 0;
  plain.noCdnQuery = 1;
  plain.scenarioGiven = 0;
  ASSERT_EQ(factory_->CreateNewTaskDownloadPkg(plain, t), 0);
  // Dropping the scenario id, auto-delete and query removes keys 402, 130 and 133 and turns key
  // 127 to 1.
  Record plainWant = want;
  plainWant.erase(402);
  plainWant.erase(130);
  plainWant.erase(133);
  plainWant[127] = RecordValue::i32(1);
  expectRecord(keep(t)->getTaskId(), plainWant, "package without options");
  // A user without an online account: the query half fails, no key 133.
  plain.noCdnQuery = 0;
  plain.userId = 7;
  // User 7 has no online account in the registry, so the query builder fails. The creation still
  // succeeds, only without key 133.
  ASSERT_FALSE(cdnHalf(false, 7).has_value());
  ASSERT_EQ(factory_->CreateNewTaskDownloadPkg(plain, t), 0);
  plainWant[117] = RecordValue::i32(7);
  expectRecord(keep(t)->getTaskId(), plainWant, "package with a failing query");

  // Add-on: sub type 7, never 402 or 130.
  ese::EseTaskContextGameAc ac;
  ac.contentId = kContentId;
  ac.userId = 7;
  ac.url = "http://example.invalid/ac.pkg";
  ac.title = "An add-on";
  ac.iconPath = "";
  ac.source = 0;
  ac.registrationValue = 9;
  // Add-on for user 7: sub type 7, no query key, and keys 120 and 131 at 0.
  ASSERT_EQ(factory_->CreateNewTaskDownloadGameAc(ac, t), 0);
  Record acWant = common();
  acWant.insert({{107, RecordValue::i32(7)}, {114, RecordValue::i32(0)}, {117, RecordValue::i32(7)},
                 {116, RecordValue::str(kContentId)}, {124, RecordValue::str(kTitleId)},
                 {106, RecordValue::str("")}, {105, RecordValue::str("An add-on")},
                 {112, RecordValue::i32(0)}, {403, RecordValue::u64(lang)},
                 {500, RecordValue::i32(1)}, {5000, RecordValue::str("http://example.invalid/ac.pkg")},
                 {119, RecordValue::u64(9)}, {120, RecordValue::i32(0)}, {127, RecordValue::i32(1)},
                 {131, RecordValue::i32(0)}});
  expectRecord(keep(t)->getTaskId(), acWant, "add-on without an account");

  // Patch: URLs by index, no user.
  ese::EseTaskContextGamePatch patch;
  patch.contentId = kContentId;
  patch.title = "A patch";
  patch.iconPath = "/i";
  ASSERT_EQ(patch.version.Assign("01.02"), 0);
  patch.source = 0;
  patch.urls = {"http://example.invalid/p0", "http://example.invalid/p1"};
  patch.kindFlag20 = 1;
  // Patch: the URLs go to keys 5000 and 5032 (per-item keys 32 apart), key 500 counts two items,
  // and key 132 holds the version. Key 133 holds a query that carries the registry's product code.
  ASSERT_EQ(factory_->CreateNewTaskDownloadGamePatch(patch, t), 0);
  Record patchWant = common();
  patchWant.insert({{107, RecordValue::i32(8)}, {114, RecordValue::i32(0)},
                    {116, RecordValue::str(kContentId)}, {124, RecordValue::str(kTitleId)},
                    {106, RecordValue::str("/i")}, {105, RecordValue::str("A patch")},
                    {112, RecordValue::i32(0)}, {403, RecordValue::u64(lang)},
                    {5000, RecordValue::str("http://example.invalid/p0")},
                    {5032, RecordValue::str("http://example.invalid/p1")},
                    {500, RecordValue::i32(2)}, {132, RecordValue::str("01.02")},
                    {129, RecordValue::i32(1)}, {120, RecordValue::i32(0)},
                    {127, RecordValue::i32(1)}, {131, RecordValue::i32(0)},
                    {133, RecordValue::str("downloadType=ob&product=0C4A")}});
  expectRecord(keep(t)->getTaskId(), patchWant, "patch");

  // USB copy: a package record.
  ese::EseTaskContextPkg usb = pkg();
  usb.source = 2;
  // Source 2 is accepted for a copy. The record equals the package one except that key 112 holds
  // 2.
  ASSERT_EQ(factory_->CreateNewTaskCopyPkg(usb, t), 0);
  Record usbWant = want;
  usbWant[112] = RecordValue::i32(2);
  expectRecord(keep(t)->getTaskId(), usbWant, "USB copy");

  // Disc copy.
  ese::EseTaskContextQavelBdCopy bd;
  bd.contentId = kContentId;
  bd.packageSize = 4096;
  bd.sourcePackagePath = "/mnt/disc/app.pkg";
  bd.outputPackagePath = "/user/app/ABCD12345/app.pkg";
  bd.bdCopyBitmapPath = "/user/app/ABCD12345/bdcopy.pbm";
  bd.furtherPath = "/further";
  bd.locus = {1, 2, 3};
  bd.todo = {VykQavelToDo{5, 1, 0}};
  // Disc copy: the locus bytes are stored in both key 404 and key 405, key 403 is all ones, and
  // key 401 is only checked for presence.
  ASSERT_EQ(factory_->CreateNewTaskQavelBdCopy(bd, t), 0);
  int32_t bdId = keep(t)->getTaskId();
  Record bdWant = common();
  bdWant.insert({{100, RecordValue::i32(3)}, {107, RecordValue::i32(6)}, {120, RecordValue::i32(1)},
                 {400, RecordValue::i32(1)}, {116, RecordValue::str(kContentId)},
                 {124, RecordValue::str(kTitleId)}, {410, RecordValue::i32(1)},
                 {405, RecordValue::str(std::string("\x01\x02\x03"))},
                 {404, RecordValue::str(std::string("\x01\x02\x03"))},
                 {403, RecordValue::u64(~0ull)}, {401, RecordValue::str("*")},
                 {500, RecordValue::i32(1)}, {501, RecordValue::i32(0)},
                 {5002, RecordValue::u64(4096)}, {5000, RecordValue::str("/mnt/disc/app.pkg")},
                 {5001, RecordValue::str("/user/app/ABCD12345/app.pkg")},
                 {5009, RecordValue::str("/user/app/ABCD12345/bdcopy.pbm")},
                 {5010, RecordValue::str("/further")}});
  // insert leaves key 100 from common() at 1, so the type is set to 3 by assignment.
  bdWant[100] = RecordValue::i32(3);
  expectRecord(bdId, bdWant, "disc copy");
  EXPECT_EQ(t->getType(), 3);
}

TEST_F(FactoryTest, QavelFromDownloadCopiesSourceKeys) {
  Record src = baseRecord(1, 6);
  src[112] = RecordValue::i32(1);
  src[117] = RecordValue::i32(42);
  src[403] = RecordValue::u64(0x10);
  src[405] = RecordValue::str(std::string("\x04\x05", 2));
  src[124] = RecordValue::str("WXYZ99999");
  src[133] = RecordValue::str("q=42");
  src[500] = RecordValue::i32(2);
  for (int i = 0; i < 2; ++i) {
    src[5000 + 32 * i] = RecordValue::str("http://example.invalid/" + std::to_string(i));
    src[5001 + 32 * i] = RecordValue::str("/user/vuru/task/00000050/part" + std::to_string(i) + ".pkg");
    src[5008 + 32 * i] = RecordValue::str("http://example.invalid/m" + std::to_string(i));
  }
  ASSERT_EQ(writeRecord(0x50, src), 0);
  root_.mkdirs(folder(1));  // the factory's own ids start past it

  EseTask* t = nullptr;
  // A source id of -1 is refused with its own code.
  EXPECT_EQ(factory_->CreateNewTaskQavel(-1, t), static_cast<int32_t>(0x80B20004u));
  ASSERT_EQ(factory_->CreateNewTaskQavel(0x50, t), 0);
  int32_t id = keep(t)->getTaskId();
  Record want = common();
  want.insert({{100, RecordValue::i32(3)}, {107, RecordValue::i32(6)}, {120, RecordValue::i32(1)},
               {400, RecordValue::i32(1)}, {116, RecordValue::str(kContentId)},
               {124, RecordValue::str("WXYZ99999")}, {410, RecordValue::i32(4)},
               {117, RecordValue::i32(42)}, {402, RecordValue::str("")},
               {403, RecordValue::u64(0x10)}, {405, RecordValue::str(std::string("\x04\x05", 2))},
               {404, RecordValue::str(std::string("\x04\x05", 2))}, {112, RecordValue::i32(1)},
               {133, RecordValue::str("q=42")}, {500, RecordValue::i32(2)}});
  want[100] = RecordValue::i32(3);
  for (int i = 0; i < 2; ++i) {
    want[5000 + 32 * i] = RecordValue::str("http://example.invalid/" + std::to_string(i));
    // The item save paths move from the source task's folder to /user/app/ under the title id from
    // key 124.
    want[5001 + 32 * i] = RecordValue::str("/user/app/WXYZ99999/part" + std::to_string(i) + ".pkg");
    want[5008 + 32 * i] = RecordValue::str("http://example.invalid/m" + std::to_string(i));
  }
  expectRecord(id, want, "play-while-installing");

  // A source without the locus list: the record store's code, folder flagged.
  src.erase(405);
  ASSERT_EQ(writeRecord(0x51, src), 0);
  EseTask* none = nullptr;
  // Without key 405 the creation fails with the record store's key-absent code and gives no task.
  // The id it used, one below the next id, has its folder flagged.
  EXPECT_EQ(factory_->CreateNewTaskQavel(0x51, none), ese::kEseErrKeyAbsent);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(flagged(factory_->nextTaskId() - 1));
}

// These refusals come before an id is taken: copy source 1 is not supported, copy source 0 is
// invalid, and an empty emufs context has its own code. Id 1 stays unused and its folder is never
// made.
TEST_F(FactoryTest, RefusalsBeforeAndAfterTheId) {
  EseTask* t = nullptr;
  ese::EseTaskContextPkg c = pkg();
  c.source = 1;
  EXPECT_EQ(factory_->CreateNewTaskCopyPkg(c, t), ese::kEseErrNotSupported);
  c.source = 0;
  EXPECT_EQ(factory_->CreateNewTaskCopyPkg(c, t), kBad);
  EXPECT_EQ(factory_->CreateNewTaskQavelWithEmufs({}, t), static_cast<int32_t>(0x80B2000Eu));
  EXPECT_EQ(factory_->nextTaskId(), 1);
  EXPECT_FALSE(root_.exists(folder(1)));

  // A bad content id fails after the id: the folder is flagged and its id
  // stays used.
  c.contentId = "short";
  // A short content id fails after id 1 is taken. Folder 1 is flagged, its restore is refused, and
  // the next creation gets id 2.
  EXPECT_LT(factory_->CreateNewTaskDownloadPkg(c, t), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_TRUE(flagged(1));
  EXPECT_EQ(factory_->RestoreTask(1, t, false), kRefused);
  ASSERT_EQ(factory_->CreateNewTaskDownloadPkg(pkg(), t), 0);
  EXPECT_EQ(keep(t)->getTaskId(), 2);
}

// Sizes from 1 up to 2 GiB are accepted. Network sources need an http or https URL. Disc and USB
// paths must stay under /mnt/disc or /mnt/usb after normalising, excluding neighbour folders and
// the folder itself. Save paths must stay under /update.
TEST_F(FactoryTest, SystemUpdateItemChecksAndPresizedFiles) {
  ese::EseTask* t = nullptr;
  struct Case {
    const char* what;
    uint32_t source;
    const char* url;
    const char* save;
    uint64_t size;
    int32_t rc;
  } cases[] = {
      {"2 GiB", 0, "https://example.invalid/a", "/update/a.pup", 0x80000000ull, 0},
      {"2 GiB + 1", 0, "https://example.invalid/a", "/update/a.pup", 0x80000001ull, kBad},
      {"size 0", 0, "https://example.invalid/a", "/update/a.pup", 0, kBad},
      {"no scheme", 0, "ftp://example.invalid/a", "/update/a.pup", 10, kBad},
      {"disc", 1, "/mnt/disc/./x/../a.pup", "/update/./b.pup", 10, 0},
      {"disc path elsewhere", 1, "/mnt/usb/a.pup", "/update/b.pup", 10, kBad},
      {"usb", 2, "/mnt/usb/a.pup", "/update/c.pup", 10, 0},
      {"save outside update", 0, "http://example.invalid/a", "/update/../user/a.pup", 10, kBad},
      {"empty save", 0, "http://example.invalid/a", "", 10, kBad},
      {"climbing url", 2, "/../mnt/usb/a", "/update/a", 10, kBad},
      {"usb neighbour folder", 2, "/mnt/usbX/a.pup", "/update/a", 10, kBad},
      {"disc neighbour folder", 1, "/mnt/disc2/a.pup", "/update/a", 10, kBad},
      {"usb folder itself", 2, "/mnt/usb", "/update/a", 10, kBad},
      {"usb reached through a step up", 2, "/mnt/usbX/../usb/d.pup", "/update/d.pup", 10, 0},
  };
  root_.mkdirs("/update");
  for (const Case& c : cases) {
    // The item's last two values come back as keys 5011 and 5012 in the disc record.
    VykVuruDownloadZubItem item{c.url, c.save, c.size, 3, 4};
    // Sub type 5 and total 100 show up as keys 107 and 123, with one item.
    VykVuruDownloadZubParam p{5, c.source, 100, "", "Update", &item, 1, 0};
    int32_t next = factory_->nextTaskId();
    t = nullptr;
    EXPECT_EQ(factory_->CreateNewTaskDownloadZub(p, t), c.rc) << c.what;
    // A failed creation flags its folder and commits no record.
    if (c.rc != 0) {
      EXPECT_TRUE(flagged(next)) << c.what;
      EXPECT_EQ(current(next), "") << c.what << ": nothing committed";
      continue;
    }
    keep(t);
  }
  // The record of the disc case, and its pre-sized temporary file.
  Record want = common();
  // Only the 2 GiB row succeeds before the disc row, so the disc task is the second kept task.
  int32_t discId = owned_[1]->getTaskId();
  // Both paths are normalised: /mnt/disc/./x/../a.pup becomes /mnt/disc/a.pup, and /update/./b.pup
  // becomes /update/b.pup.
  want.insert({{107, RecordValue::i32(5)}, {120, RecordValue::i32(1)}, {114, RecordValue::i32(0)},
               {105, RecordValue::str("Update")}, {106, RecordValue::str("")},
               {129, RecordValue::i32(0)}, {500, RecordValue::i32(1)}, {501, RecordValue::i32(0)},
               {112, RecordValue::i32(1)}, {5002, RecordValue::u64(10)}, {5003, RecordValue::u64(0)},
               {5000, RecordValue::str("/mnt/disc/a.pup")}, {5001, RecordValue::str("/update/b.pup")},
               {5011, RecordValue::i32(3)}, {5012, RecordValue::i32(4)},
               {123, RecordValue::u64(100)}, {122, RecordValue::u64(0)}});
  expectRecord(discId, want, "system update from disc");
  // Disc and USB items get a temporary file at the save path plus .bd.temp, pre-sized to the
  // item's 10 bytes.
  EXPECT_EQ(root_.read("/update/b.pup.bd.temp").size(), 10u);
  EXPECT_EQ(root_.read("/update/c.pup.bd.temp").size(), 10u);

  // Header checks.
  VykVuruDownloadZubItem item{"http://example.invalid/a", "/update/d", 10, 0, 0};
  // Each row changes one field of an accepted header: sub type 6, source 3, a zero total, or zero
  // items.
  VykVuruDownloadZubParam bad[] = {{6, 0, 100, nullptr, nullptr, &item, 1, 0},
                                   {5, 3, 100, nullptr, nullptr, &item, 1, 0},
                                   {5, 0, 0, nullptr, nullptr, &item, 1, 0},
                                   {5, 0, 100, nullptr, nullptr, &item, 0, 0}};
  for (const auto& p : bad) EXPECT_EQ(factory_->CreateNewTaskDownloadZub(p, t), kBad);

  // A temporary file that cannot be pre-sized fails the creation.
  root_.mkdirs("/update/e.net.temp");
  // A folder already at the network temporary path, /update/e.net.temp, blocks pre-sizing, so the
  // creation fails and flags its folder.
  VykVuruDownloadZubItem blocked{"http://example.invalid/a", "/update/e", 10, 0, 0};
  VykVuruDownloadZubParam p{5, 0, 100, nullptr, nullptr, &blocked, 1, 8};
  int32_t next = factory_->nextTaskId();
  EXPECT_LT(factory_->CreateNewTaskDownloadZub(p, t), 0);
  EXPECT_TRUE(flagged(next));
}

// The save data is moved into the task folder as savdata.dat. The icon and metadata are copied as
// icon.dat and upload_param.json, and key 302 names the metadata copy.
TEST_F(FactoryTest, UploadWorkingCopies) {
  root_.write("/user/savedata/slot/data.bin", "0123456789");
  root_.write("/user/savedata/slot/icon.png", "icon");
  root_.write("/user/savedata/slot/meta.json", "{}");
  root_.write("/user/system.reg", "registry");
  VykVuruUploadItem item{"/user/savedata/slot/data.bin", 0};
  VykVuruUploadParam p{10, 0, 0, "/user/savedata/slot/icon.png", "Save", &item, 1, 9,
                       "/user/savedata/slot/meta.json", "application/octet-stream", 1};
  EseTask* t = nullptr;
  ASSERT_EQ(factory_->CreateNewTaskUpload(p, t), 0);
  int32_t id = keep(t)->getTaskId();
  std::string dir = folder(id);
  Record want = common();
  want.insert({{130, RecordValue::i32(1)}, {100, RecordValue::i32(2)}, {107, RecordValue::i32(10)},
               {120, RecordValue::i32(0)}, {105, RecordValue::str("Save")},
               {300, RecordValue::i32(0)}, {500, RecordValue::i32(1)},
               {303, RecordValue::str("application/octet-stream")}, {115, RecordValue::i32(1)},
               {5003, RecordValue::u64(0)}, {501, RecordValue::i32(0)}, {117, RecordValue::i32(9)},
               {106, RecordValue::str(dir + "/icon.dat")}, {5002, RecordValue::u64(10)},
               {5000, RecordValue::str(dir + "/savdata.dat")}, {123, RecordValue::u64(10)},
               {302, RecordValue::str("upload_param.json")}});
  // insert keeps key 100 from common() at 1, so the upload type 2 is assigned here.
  want[100] = RecordValue::i32(2);
  expectRecord(id, want, "save-data upload");
  EXPECT_EQ(root_.read(dir + "/savdata.dat"), "0123456789");
  EXPECT_EQ(root_.read(dir + "/icon.dat"), "icon");
  EXPECT_EQ(root_.read(dir + "/upload_param.json"), "{}");
  EXPECT_FALSE(root_.exists("/user/savedata/slot/data.bin"));

  // Icons outside the save-data folder, climbing out of it or naming a
  // folder are refused and leave key 106 empty; the upload goes on.
  const char* icons[] = {"/user/system.reg", "/user/savedata/../system.reg", "/user/savedata/slot",
                         "/user/savedata/slot/missing.png"};
  // Each refused icon leaves key 106 empty while the upload still succeeds. The data and metadata
  // are rewritten because each upload moves them.
  for (const char* icon : icons) {
    root_.write("/user/savedata/slot/data.bin", "0123456789");
    root_.write("/user/savedata/slot/meta.json", "{}");
    p.iconPath = icon;
    ASSERT_EQ(factory_->CreateNewTaskUpload(p, t), 0) << icon;
    // Starts non-empty so the empty result must come from the get.
    ese::esestring stored = "x";
    EXPECT_EQ(ese::EseParamExtraction::get(keep(t)->getTaskId(), 106, stored), 0);
    EXPECT_EQ(stored, "") << icon;
  }
  EXPECT_EQ(root_.read("/user/system.reg"), "registry");
  EXPECT_TRUE(root_.exists("/user/savedata/slot"));
}

TEST_F(FactoryTest, UploadRefusalsFlagTheFolder) {
  root_.write("/user/av_contents/video/a.mp4", "12345");
  root_.write("/user/av_contents/video/meta.json", "{}");
  root_.write("/user/data/vyk_coredumps/core", "core");
  // The item path is relative to /user. The media file stays in place, and key 5000 keeps the path
  // as given.
  VykVuruUploadItem item{"/av_contents/video/a.mp4", 0};
  VykVuruUploadParam media{1, 2, 0, "/icon", nullptr, &item, 1, 3, "/av_contents/video/meta.json",
                           nullptr, 0};
  EseTask* t = nullptr;
  ASSERT_EQ(factory_->CreateNewTaskUpload(media, t), 0);
  int32_t id = keep(t)->getTaskId();
  ese::esestring source;
  ASSERT_EQ(ese::EseParamExtraction::get(id, 5000, source), 0);
  EXPECT_EQ(source, "/av_contents/video/a.mp4");
  uint64_t size = 0;
  ASSERT_EQ(ese::EseParamExtraction::get(id, 5002, size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(root_.exists("/user/av_contents/video/a.mp4"));

  struct Case {
    const char* what;
    int32_t subType, service;
    const char* path;
    uint32_t count;
    const char* metadata;
    int32_t rc;
  } cases[] = {
      {"sub type", 2, 1, "/av_contents/video/a.mp4", 1, "/av_contents/video/meta.json", kBad},
      {"service", 1, 4, "/av_contents/video/a.mp4", 1, "/av_contents/video/meta.json", kBad},
      {"two items", 1, 1, "/av_contents/video/a.mp4", 2, "/av_contents/video/meta.json", kBad},
      {"null item", 1, 1, nullptr, 1, "/av_contents/video/meta.json", kBad},
      {"item outside", 1, 1, "/user/system.reg", 1, "/av_contents/video/meta.json", kBad},
      {"item climbs", 1, 1, "/av_contents/../system.reg", 1, "/av_contents/video/meta.json", kBad},
      {"item is a folder", 1, 1, "/av_contents/video", 1, "/av_contents/video/meta.json", kBad},
      {"crash report folder", 11, 0, "/user/data/vyk_coredumps", 1, "/user/data/vyk_coredumps/core",
       kBad},
      {"no metadata", 1, 1, "/av_contents/video/a.mp4", 1, "", kBad},
      {"metadata outside", 1, 1, "/av_contents/video/a.mp4", 1, "/user/system.reg", kBad},
      {"metadata is a folder", 1, 1, "/av_contents/video/a.mp4", 1, "/av_contents/video", kBad},
      {"missing metadata", 1, 1, "/av_contents/video/a.mp4", 1, "/av_contents/video/none.json",
       EseTaskFactory::kErrSourceMissing},
  };
  for (const Case& c : cases) {
    // Each row changes one part of the accepted media upload and must be refused with no task and
    // a flagged folder.
    VykVuruUploadItem it{c.path, 5};
    VykVuruUploadParam p{c.subType, c.service, 0, nullptr, nullptr, &it, c.count, 3, c.metadata,
                         nullptr, 0};
    int32_t next = factory_->nextTaskId();
    t = nullptr;
    EXPECT_EQ(factory_->CreateNewTaskUpload(p, t), c.rc) << c.what;
    EXPECT_EQ(t, nullptr) << c.what;
    EXPECT_TRUE(flagged(next)) << c.what;
  }
}

TEST_F(FactoryTest, WorkingFolderCopyAndMove) {
  testing::internal::CaptureStdout();
  // A null path is refused with a trace; each call's trace is checked below.
  EXPECT_EQ(EseTaskFactory::CopyToWorkingFolder(nullptr, "/x"), kRefused);
  EXPECT_EQ(EseTaskFactory::MoveToWorkingFolder("/x", nullptr), kRefused);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[VURU] ERROR [1017][1728]"), std::string::npos) << out;
  EXPECT_NE(out.find("[VURU] ERROR [1017][1682]"), std::string::npos) << out;
  EXPECT_EQ(EseTaskFactory::CopyToWorkingFolder("/none", "/x"), EseTaskFactory::kErrSourceMissing);
  EXPECT_EQ(EseTaskFactory::MoveToWorkingFolder("/none", "/x"), EseTaskFactory::kErrSourceMissing);
  root_.write("/user/a/f1", "one");
  // A folder is copied with its contents; the move below takes a single file and removes the
  // source.
  EXPECT_EQ(EseTaskFactory::CopyToWorkingFolder("/user/a", "/user/b"), 0);
  EXPECT_EQ(root_.read("/user/b/f1"), "one");
  EXPECT_EQ(EseTaskFactory::MoveToWorkingFolder("/user/a/f1", "/user/b/f2"), 0);
  EXPECT_EQ(root_.read("/user/b/f2"), "one");
  EXPECT_FALSE(root_.exists("/user/a/f1"));
}

// toActualPath writes its output even on refusal, where it echoes the input. Sub types 1 and 3 map
// /av_contents under /user, 10 needs the save-data folder, 11 the crash folder, and 7 takes any
// path that does not climb out. Accepted paths are normalised except in the sub type 7 row.
TEST_F(FactoryTest, ActualPathTable) {
  struct Case {
    int32_t subType;
    const char* path;
    int32_t rc;
    const char* out;
  } cases[] = {
      {1, "/user/av_contents/x.mp4", 0, "/user/av_contents/x.mp4"},
      {3, "/av_contents/./x.mp4", 0, "/user/av_contents/x.mp4"},
      {1, "/user/savedata/x", kBad, "/user/savedata/x"},
      {10, "/user/savedata/a/../b", 0, "/user/savedata/b"},
      {10, "/user/savedata/../x", kBad, "/user/savedata/../x"},
      {11, "/user/data/vyk_coredumps/c", 0, "/user/data/vyk_coredumps/c"},
      {11, "/user/data/x", kBad, "/user/data/x"},
      {7, "any/../../path", kBad, "any/../../path"},
      {7, "any//path", 0, "any//path"},
  };
  for (const Case& c : cases) {
    ese::esestring out = "old";
    EXPECT_EQ(EseTaskFactory::toActualPath(c.subType, c.path, out), c.rc) << c.path;
    EXPECT_EQ(std::string(out.c_str()), c.out) << c.path;
  }
}

TEST_F(FactoryTest, RestoreRefusalsAndNextIdAdvance) {
  ASSERT_EQ(writeRecord(0x7000005, baseRecord(1, 6)), 0);
  EseTask* t = nullptr;
  // Restoring with true moves the next id to 6.
  ASSERT_EQ(factory_->RestoreTask(0x7000005, t, true), 0);
  keep(t);
  EXPECT_EQ(factory_->nextTaskId(), 6);
  ASSERT_EQ(factory_->RestoreTask(0x7000005, t, false), 0);
  keep(t);

  struct Case {
    const char* what;
    Record record;
    bool flag;
    const char* trace;
  } cases[] = {
      {"delete flag", baseRecord(1, 6), true, "[VURU] ERROR [1017][43]\n20\n"},
      {"ignored", [] {
         Record r = baseRecord(2, 10);
         r[128] = RecordValue::i32(1);
         return r;
       }(), false, "[VURU] ERROR [1017][55]\n21\n"},
      {"type 4", [] {
         Record r = baseRecord(1, 6);
         r[100] = RecordValue::i32(4);
         return r;
       }(), false, "[VURU] ERROR [1005][134]\nINTERNAL 64\n"},
  };
  // The refused cases use ids 0x20, 0x21 and 0x22 in turn.
  int32_t id = 0x20;
  for (const Case& c : cases) {
    ASSERT_EQ(writeRecord(id, c.record), 0);
    // Deleting flags the folder, so the restore that follows is refused with the delete-flag
    // trace.
    if (c.flag) { ASSERT_EQ(EseTaskFactory::DeleteTaskFolder(id), 0); }
    t = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(factory_->RestoreTask(id, t, true), kRefused) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.trace), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(t, nullptr);
    ++id;
  }
  // Deleting a folder that is not there changes nothing.
  EXPECT_EQ(EseTaskFactory::DeleteTaskFolder(0x99), 0);
  EXPECT_FALSE(root_.exists(folder(0x99)));
  // A missing folder gives the same answer whichever value the last argument has.
  EXPECT_EQ(factory_->RestoreTask(0x99, t, true), factory_->RestoreTask(0x99, t, false));
}

// Language n gives bit 63 - n, and languages 64 and above give 0. Language 2 therefore stores 1 <<
// 61 in key 403.
TEST_F(FactoryTest, LanguageBitFollowsSystemLanguage) {
  struct Case {
    int32_t language;
    uint64_t bit;
  } cases[] = {{0, 1ull << 63}, {1, 1ull << 62}, {63, 1}, {64, 0}, {200, 0}};
  for (const Case& c : cases) {
    loadRegistry("0x256e2dc4 int " + std::to_string(c.language) + "\n");
    EXPECT_EQ(ese::EseQavelUT::getSystemLanguageBit(), c.bit) << c.language;
  }
  loadRegistry("0x256e2dc4 int 2\n");
  EseTask* t = nullptr;
  ASSERT_EQ(factory_->CreateNewTaskDownloadPkg(pkg(), t), 0);
  uint64_t mask = 0;
  ASSERT_EQ(ese::EseParamExtraction::get(keep(t)->getTaskId(), 403, mask), 0);
  EXPECT_EQ(mask, 1ull << 61);
}

TEST_F(FactoryTest, PatchWithoutAProductCodeStoresNoQuery) {
  // The registry now holds only the language, so the patch gets no product code and stores no key
  // 133.
  loadRegistry("0x256e2dc4 int 2\n");  // no product code
  ese::EseTaskContextGamePatch patch;
  patch.contentId = kContentId;
  patch.title = "A patch";
  ASSERT_EQ(patch.version.Assign("01.00"), 0);
  patch.urls = {"http://example.invalid/p0"};
  EseTask* t = nullptr;
  ASSERT_EQ(factory_->CreateNewTaskDownloadGamePatch(patch, t), 0);
  EXPECT_EQ(keys(keep(t)->getTaskId()).count(133), 0u);
}

}  // namespace
}  // namespace vyk::test
