// Copies of the game on the disc through the function interface, on a
// package carrying a real chunk table, with a double of the block bitmap's
// creation defined below in its place (the disc-copy bitmap is the real
// one): the title
// guard, each refusal, the free-space boundary, the pre-sized package, both
// bitmaps, the record and its restore; the emulated host; and the
// duplicates a play-while-installing task causes for other registrations.
#include <sys/stat.h>

#include <cstring>

#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "registration_fixture.h"
#include "support/pkg_fixture.h"
#include "support/qavel_table.h"

namespace vyk::test::registration {

// Three chunks whose required loci are 0, 1 and 2; the default scenario 1
// lists chunks 2 and 0.
qavel::Table discTable() {
  qavel::Table t = qavel::simple(3);
  for (int i = 0; i < 3; ++i) t.chunks[i].reqLocus = static_cast<int8_t>(i % 3);
  t.scenarios = {qavel::Scenario{0, {0, 1, 2}, 1}, qavel::Scenario{0, {2, 0}, 1}};
  t.defaultScenario = 1;
  return t;
}

// The disc package's chunk table; what the doubles answer, and what they
// were given.
struct QavelScript {
  qavel::Table table = discTable();
  int32_t bitmapRc = 0;
  std::vector<ese::EseQavelBitmap::CreateParam> bitmaps;
  std::vector<std::string> bitmapPaths;
  const TempRoot* root = nullptr;
};
QavelScript g_qavel;

}  // namespace vyk::test::registration

namespace ese {

using vyk::test::registration::g_qavel;

int32_t EseQavelBitmap::Create(const CreateParam& param) {
  g_qavel.bitmaps.push_back(param);
  g_qavel.bitmapPaths.push_back(param.path);
  if (g_qavel.bitmapRc != 0) return g_qavel.bitmapRc;
  g_qavel.root->write(param.path, "bitmap");
  return 0;
}

}  // namespace ese

namespace vyk::test::registration {
namespace {

namespace pkg = vyk::test::pkg;

constexpr char kTitle[] = "DISC00001";
constexpr int32_t kNoChunkTable = static_cast<int32_t>(0x80990066u);
constexpr int32_t kNotTheContent = static_cast<int32_t>(0x80990038u);
constexpr int32_t kHostRefused = static_cast<int32_t>(0x80B2000Fu);

std::string cid(int n, const char* title = kTitle) {
  char text[40];
  std::snprintf(text, sizeof text, "UP0001-%s_00-DISCPACKAGE%05d", title, n);
  return text;
}

class DiscRegistrationTest : public RegistrationTest {
 public:
  // The disc's package of the title; its bytes.
  // The copied region starts at the header's values at 0x420 plus 0x410;
  // by default at 0, on a byte of the disc-copy bitmap.
  std::string insert(const std::string& contentId, const char* title = kTitle, bool chunkTable = true,
                     pkg::Type type = pkg::Type::kApplication, bool regionOnBitmapByte = true) {
    pkg::Blueprint b;
    b.type = type;
    b.contentId = contentId;
    b.chunkTables = chunkTable;
    b.chunkTable = qavel::build(g_qavel.table);
    std::string bytes = pkg::build(b);
    if (regionOnBitmapByte) {
      pkg::put(bytes, 0x410, 8, 0);
      pkg::put(bytes, 0x420, 8, 0);
    }
    root_.write(std::string("/mnt/disc/app/") + title + "/app.pkg", bytes);
    return bytes;
  }

 protected:
  void SetUp() override {
    g_qavel = QavelScript{};
    g_qavel.root = &root_;
    RegistrationTest::SetUp();
  }
  void TearDown() override {
    RegistrationTest::TearDown();
    g_qavel = QavelScript{};
  }
  static int32_t discCopy(const std::string& contentId, int32_t& id) {
    VykVuruDownloadParam p{-1, 0, contentId.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    return vykVuruDownloadRegisterTaskBDCopy(&p, &id);
  }
  uint64_t fileSize(const std::string& path) const {
    struct stat st;
    if (::stat(root_.host(path).c_str(), &st) != 0) return ~0ull;
    return static_cast<uint64_t>(st.st_size);
  }
};

TEST_F(DiscRegistrationTest, CopyWritesItsFilesAndRecord) {
  const std::string package = insert(cid(1));
  const uint64_t size = package.size();
  // The record's other members are not read: no user, no texts.
  int32_t id = kUntouched;
  ASSERT_EQ(discCopy(cid(1), id), 0);
  // Its record says waiting; the task object holds a disc copy stopped
  // until the copy is started.
  expectNew(id, 3, 6, "disc copy", VYK_VURU_TASK_STATE_STOPPED);
  EXPECT_TRUE(task(id)->getParam() & vyk::vuru::param::kHidden);

  // The installed package, pre-sized; both bitmaps.
  const std::string app = std::string("/user/app/") + kTitle + "/app.pkg";
  EXPECT_EQ(fileSize(app), size);
  ASSERT_EQ(g_qavel.bitmaps.size(), 1u);
  const auto& bm = g_qavel.bitmaps[0];
  EXPECT_EQ(g_qavel.bitmapPaths[0], std::string("/user/app/") + kTitle + "/app.pbm");
  EXPECT_STREQ(bm.titleId, kTitle);
  EXPECT_EQ(bm.blockSize, 65536u);
  EXPECT_EQ(bm.packageSize, size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bm.digest), 32), std::string(32, '\x5D'));
  // The disc-copy bitmap, empty: one bit per started block of the package,
  // the region of the fixture's 0x418 = 0x2000 bytes from 0.
  const std::string bdPath = std::string("/system_data/qavel/") + kTitle + "/bdcopy.pbm";
  const std::string bd = root_.read(bdPath);
  const uint64_t bits = (size + 65535) / 65536;
  ASSERT_EQ(bd.size(), 0x100 + (bits + 7) / 8);
  EXPECT_EQ(bd.substr(0, 4), "pdbm");
  EXPECT_EQ(bd.substr(4, 10), std::string(kTitle) + '\0');
  auto le = [&](size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bd[at + i]);
    return v;
  };
  EXPECT_EQ(le(0x18, 4), 65536u);
  EXPECT_EQ(le(0x20, 8), size);
  EXPECT_EQ(bd.substr(0x60, 32), std::string(32, '\x5D'));
  EXPECT_EQ(le(0xB0, 4), 1u);
  EXPECT_EQ(le(0xB8, 4), 0x100u);
  EXPECT_EQ(le(0xBC, 4), 0x2000u);
  EXPECT_EQ(bd.substr(0x100), std::string(bd.size() - 0x100, '\0'));

  // Every chunk of the disc package's table starts available from the
  // disc; the to-do list is its default scenario's.
  const std::string status(3, '\x02');
  expectRecord(id,
               {{100, Value::i32(3)},  {107, Value::i32(6)},  {101, Value::i32(1)},
                {120, Value::i32(1)},  {102, Value::i32(0)},  {104, Value::i32(0)},
                {108, Value::u64(0)},  {109, Value::i32(0)},  {118, Value::any()},
                {400, Value::i32(1)},  {116, Value::s(cid(1))}, {124, Value::s(kTitle)},
                {410, Value::i32(1)},  {405, Value::bytes(status)}, {404, Value::bytes(status)},
                {403, Value::u64(~0ull)}, {401, Value::any()}, {500, Value::i32(1)},
                {501, Value::i32(0)},  {5002, Value::u64(size)},
                {5000, Value::s(std::string("/mnt/disc/app/") + kTitle + "/app.pkg")},
                {5001, Value::s(app)}, {5009, Value::s(bdPath)}, {5010, Value::s("")}},
               "disc copy");
  ese::EseParamToDoList todo;
  ASSERT_EQ(ese::EseParamExtraction::get(id, 401, todo), 0);
  ASSERT_EQ(todo.size(), 2u);
  EXPECT_EQ(todo[0].chunkId, 2);
  EXPECT_EQ(todo[0].locus, 2);
  EXPECT_EQ(todo[1].chunkId, 0);
  EXPECT_EQ(todo[1].locus, 0);

  // The hidden play-while-installing task comes back after a re-start.
  restart();
  ASSERT_NE(task(id), nullptr);
  EXPECT_EQ(task(id)->getType(), 3);
}

TEST_F(DiscRegistrationTest, TitleGuardComesBeforeTheDiscIsRead) {
  insert(cid(1));
  int32_t id = kUntouched;
  ASSERT_EQ(discCopy(cid(1), id), 0);
  // Another content of the same title, and the disc taken out.
  removeTree(root_.host("/mnt/disc"));
  int32_t again = kUntouched;
  EXPECT_EQ(discCopy(cid(2), again), kDuplicate);
  EXPECT_EQ(again, kUntouched);
}

TEST_F(DiscRegistrationTest, Refusals) {
  struct Case {
    const char* what;
    std::function<void(DiscRegistrationTest&)> arrange;
    int32_t rc;  // 1: some failure code
    bool presized;  // the package file made before the failure stays
  } cases[] = {
      {"no disc", [](DiscRegistrationTest&) {}, 1, false},
      {"a header without its chunk table", [](DiscRegistrationTest& t) { t.insert(cid(1), kTitle, false); },
       static_cast<int32_t>(0x80F00401u), false},
      {"a package kind without chunk tables", [](DiscRegistrationTest& t) { t.insert(cid(1), kTitle, true, pkg::Type::kAddon); },
       kNoChunkTable, false},
      {"chunk table with a wrong magic", [](DiscRegistrationTest& t) { g_qavel.table.magic = "qavX"; t.insert(cid(1)); },
       static_cast<int32_t>(0x80990006u), false},
      {"chunk table of no chunks", [](DiscRegistrationTest& t) { g_qavel.table.chunks.clear(); t.insert(cid(1)); },
       static_cast<int32_t>(0x80B20002u), false},
      {"scenario without initial chunks", [](DiscRegistrationTest& t) { g_qavel.table.scenarios[0].initial = 0; t.insert(cid(1)); },
       -1, false},
      {"no default scenario", [](DiscRegistrationTest& t) { g_qavel.table.defaultScenario = 2; t.insert(cid(1)); },
       static_cast<int32_t>(0x80B20001u), false},
      {"default scenario naming a chunk past the table",
       [](DiscRegistrationTest& t) { g_qavel.table.scenarios[1].chunks = {2, 3}; t.insert(cid(1)); },
       static_cast<int32_t>(0x80B20001u), false},
      {"another content on the disc", [](DiscRegistrationTest& t) { t.insert(cid(2)); }, kNotTheContent, false},
      {"block bitmap refused", [](DiscRegistrationTest& t) { t.insert(cid(1)); g_qavel.bitmapRc = static_cast<int32_t>(0x80990008u); },
       static_cast<int32_t>(0x80990008u), true},
      // The fixture's own layout puts the region at 0x4000, inside a bitmap byte.
      {"disc-copy region not on a bitmap byte",
       [](DiscRegistrationTest& t) { t.insert(cid(1), kTitle, true, pkg::Type::kApplication, false); },
       kBad, true},
  };
  const std::string app = std::string("/user/app/") + kTitle + "/app.pkg";
  for (const Case& c : cases) {
    g_qavel = QavelScript{};
    g_qavel.root = &root_;
    removeTree(root_.host("/mnt/disc"));
    removeTree(root_.host("/user/app"));
    removeTree(root_.host("/system_data"));
    c.arrange(*this);
    int32_t id = kUntouched;
    int32_t rc = discCopy(cid(1), id);
    if (c.rc == 1) {
      EXPECT_LT(rc, 0) << c.what;
    } else {
      EXPECT_EQ(rc, c.rc) << c.what;
    }
    EXPECT_EQ(id, kUntouched) << c.what;
    EXPECT_EQ(root_.exists(app), c.presized) << c.what;
    if (c.presized) {
      EXPECT_EQ(fileSize(app), root_.read("/mnt/disc/app/" + std::string(kTitle) + "/app.pkg").size());
    }
    EXPECT_EQ(taskCount(), 0u) << c.what;
  }
  // What the disc-copy bitmap's refusal leaves: the package and its block
  // bitmap.
  EXPECT_EQ(root_.read(std::string("/user/app/") + kTitle + "/app.pbm"), "bitmap");
}

TEST_F(DiscRegistrationTest, FreeSpaceBoundary) {
  const uint64_t size = insert(cid(1)).size();
  s_free = kReserve + size - 1;
  int32_t id = kUntouched;
  EXPECT_EQ(discCopy(cid(1), id), kNoSpace);
  EXPECT_EQ(id, kUntouched);
  EXPECT_FALSE(root_.exists(std::string("/user/app/") + kTitle + "/app.pkg"));
  s_free = kReserve + size;
  EXPECT_EQ(discCopy(cid(1), id), 0) << "exactly the package's size beyond the reserve";
}

TEST_F(DiscRegistrationTest, EmulatedHostRefusedBeforeTheRecordIsRead) {
  VykVuruDownloadParam garbage{-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr};
  int32_t id = kUntouched;
  EXPECT_EQ(vykVuruQavelRegisterTaskHost(&garbage, &id), kHostRefused);
  std::string content = cid(1);
  VykVuruDownloadParam good{kUser, 0, content.c_str(), "/host/app", "n", "i", nullptr, 0, nullptr};
  EXPECT_EQ(vykVuruQavelRegisterTaskHost(&good, &id), kHostRefused);
  EXPECT_EQ(id, kUntouched);
  EXPECT_EQ(taskCount(), 0u);
}

TEST_F(DiscRegistrationTest, APlayWhileInstallingTaskIsADuplicateForOthers) {
  insert(cid(1));
  int32_t id = kUntouched;
  ASSERT_EQ(discCopy(cid(1), id), 0);
  pkg::Blueprint game, addon;
  game.contentId = addon.contentId = cid(1);
  addon.type = pkg::Type::kAddon;
  root_.write("/mnt/usb/game.pkg", pkg::build(game));
  root_.write("/mnt/usb/ac.pkg", pkg::build(addon));
  const std::string content = cid(1);
  VykVuruDownloadParam net{kUser, 0, content.c_str(), "http://cdn.invalid/g.pkg", "n", "i", nullptr, 0, nullptr};
  VykVuruDownloadParam usbGame{kUser, 0, nullptr, "/mnt/usb/game.pkg", "n", "i", nullptr, 0, nullptr};
  VykVuruDownloadParam usbAddon{kUser, 0, nullptr, "/mnt/usb/ac.pkg", "n", "i", nullptr, 0, nullptr};
  id = kUntouched;
  EXPECT_EQ(vykVuruDownloadRegisterTask(&net, &id), kDuplicate) << "game download";
  EXPECT_EQ(vykVuruDownloadRegisterTaskAddcont(&net, &id), kDuplicate) << "add-on download";
  EXPECT_EQ(vykVuruDownloadRegisterTaskByStorage(&usbGame, &id), kDuplicate) << "game copy";
  EXPECT_EQ(id, kUntouched);
  // An add-on copy looks at the download queue only.
  EXPECT_EQ(vykVuruDownloadRegisterTaskByStorage(&usbAddon, &id), 0) << "add-on copy";
  // A patch is never a duplicate of a play-while-installing task.
  VykVuruDownloadPatchItem item{"http://cdn.invalid/p.pkg", {}};
  VykVuruDownloadPatchParam patch{};
  patch.contentName = "p";
  patch.items = &item;
  patch.itemCount = 1;
  patch.contentId = content.c_str();
  EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&patch, &id), 0);
}

}  // namespace
}  // namespace vyk::test::registration
