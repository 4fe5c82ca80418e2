// Games with a play-while-installing chunk table, downloaded by the
// engine's workers with pre-sizing that works and a recording installer.
// Registered with a scenario, a game copies up to the end of its chunk
// table and hands the rest to the chunk transfer, which fetches only the
// chunks the scenario starts with; without one it copies the whole package
// and its install rebuilds the chunk status from the block bitmap.  Chunk
// tables that lie about the package, and a cancel in the middle of the
// hand-over, are survived.
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "download_fixture.h"
#include "support/ese_scripted_actions.h"
#include "support/pkg_fixture.h"
#include "support/pkg_installer_double.h"
#include "support/qavel_table.h"
#include "support/ufs_presize_double.h"

namespace vyk::test::download {
namespace {

namespace pkg = vyk::test::pkg;
namespace qt = vyk::test::qavel;

constexpr uint64_t kBlock = 65536;
constexpr int32_t kScenarioOption = 0x4;
constexpr const char* kTitle = "ABCD12345";
// Nine blocks, the last one partial.
constexpr uint64_t kPackageSize = 8 * kBlock + 0x3000;

using Status = std::vector<int>;

// Chunks of the test package:
//   0: block 1            1: blocks 2-3        2: block 5
//   3: block 4, in no language (never wanted)
//   4: block 0, not an initial chunk of a scenario
//   5: blocks 6 and 7     6: a record marked unused
// Scenario 0 (the default) starts with chunks 0-3, scenario 1 with 5.
qt::Table gameTable() {
  qt::Table t;
  auto chunk = [&](std::vector<uint16_t> mchunks, uint64_t language = ~0ull) {
    qt::Chunk c;
    c.language = language;
    c.mchunks = std::move(mchunks);
    t.chunks.push_back(c);
  };
  chunk({0});
  chunk({1});
  chunk({2});
  chunk({3}, 0);
  chunk({4});
  chunk({5, 6});
  qt::Chunk unused;
  unused.valid = false;
  t.chunks.push_back(unused);
  t.mchunks = {{1 * kBlock, kBlock}, {2 * kBlock, 2 * kBlock}, {5 * kBlock, kBlock}, {4 * kBlock, kBlock},
               {0, kBlock},          {6 * kBlock, kBlock},     {7 * kBlock, kBlock}};
  t.scenarios = {{0, {0, 1, 2, 3, 4, 5}, 4}, {0, {5, 0}, 1}};
  return t;
}

// The qavel task a finished game install makes runs this action: what it
// finds in its record is kept for the test.
struct QavelSeen {
  std::mutex m;
  std::vector<int32_t> ids;
  std::vector<ese::EseParamBytes> status;
  std::vector<std::string> outputs;
};
QavelSeen g_seen;
Script g_qavelScript;

ese::EseAct* actorFor(ese::EseTask& task, void*) {
  if (dynamic_cast<ese::EseTaskQavel*>(&task) != nullptr) return ScriptedAct::make(task, &g_qavelScript);
  return ese::EseTask::kindActor(task, nullptr);
}

class GameTest : public DownloadTest {
 protected:
  void SetUp() override {
    installer::reset();
    {
      std::lock_guard<std::mutex> hold(g_seen.m);
      g_seen.ids.clear();
      g_seen.status.clear();
      g_seen.outputs.clear();
    }
    g_qavelScript = Script{};
    g_qavelScript.results = {0};
    g_qavelScript.during = [](ese::EseTask& t) {
      ese::EseParamBytes status;
      ese::esestring out;
      ese::EseParamExtraction::get(t.getTaskId(), 405, status);
      ese::EseParamExtraction::get(t.getTaskId(), 5001, out);
      std::lock_guard<std::mutex> hold(g_seen.m);
      g_seen.ids.push_back(t.getTaskId());
      g_seen.status.push_back(status);
      g_seen.outputs.push_back(registration::str(out));
    };
    ese::EseTask::setActorFactory(&actorFor, nullptr);
    DownloadTest::SetUp();
    // Pre-promotion must have happened before a hand-over may start.
    installer::g_answers["Prepromote"] = 0;
  }
  // Waits until the play-while-installing task's action has run.
  static bool qavelTaskRan() {
    for (int i = 0; i < 12000; ++i) {
      {
        std::lock_guard<std::mutex> hold(g_seen.m);
        if (!g_seen.ids.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // A system language, so the task's language mask is not empty.
  void beforeInit() override { loadRegistry(registration::registry("0x256e2dc4 int 1\n")); }
  void TearDown() override {
    DownloadTest::TearDown();
    ese::EseTask::setActorFactory(nullptr, nullptr);
  }

  // A game package of kPackageSize bytes carrying the table.
  static std::string game(const std::string& contentId, const std::string& table) {
    pkg::Blueprint b;
    b.type = pkg::Type::kApplication;
    b.contentId = contentId;
    b.bodySize = kPackageSize - pkg::kHeaderArea;
    b.chunkTable = table;
    return pkg::build(b);
  }
  int32_t registerGame(const std::string& path, const std::string& contentId, const char* scenario) {
    const std::string u = url(path);
    VykVuruDownloadParam p{registration::kUser, 5,           contentId.c_str(),
                           u.c_str(),           "A game",    "/icon.png",
                           "SKU",               scenario != nullptr ? kScenarioOption : 0,
                           scenario};
    int32_t id = -1;
    EXPECT_EQ(vykVuruDownloadRegisterTask(&p, &id), 0);
    return id;
  }
  static Status status(int32_t id, int32_t key) {
    ese::EseParamBytes got;
    if (ese::EseParamExtraction::get(id, key, got) != 0) return {};
    return Status(got.begin(), got.end());
  }
  static std::vector<std::pair<int, int>> todo(int32_t id) {
    ese::EseParamToDoList got;
    std::vector<std::pair<int, int>> out;
    if (ese::EseParamExtraction::get(id, 401, got) != 0) return out;
    for (const VykQavelToDo& e : got) out.push_back({e.chunkId, e.locus});
    return out;
  }
  static std::string block(const std::string& bytes, size_t n) { return bytes.substr(n * kBlock, kBlock); }
  // Every block of the file is the source's or still untouched (zeros).
  static void expectNoForeignBytes(const std::string& file, const std::string& source) {
    ASSERT_EQ(file.size(), source.size());
    for (size_t n = 0; n * kBlock < file.size(); ++n) {
      const std::string got = block(file, n);
      EXPECT_TRUE(got == block(source, n) || got == std::string(got.size(), '\0')) << "block " << n;
    }
  }
  // A bitmap for the package holding exactly the given blocks.
  static void rewriteBitmap(const std::string& daemonPath, const std::vector<size_t>& blocks) {
    ese::EseQavelBitmap::CreateParam p{};
    p.path = daemonPath.c_str();
    std::memcpy(p.titleId, kTitle, std::strlen(kTitle));
    p.blockSize = ese::EseQavelBitmap::kBlockSize;
    p.packageSize = kPackageSize;
    ASSERT_EQ(ese::EseQavelBitmap::Create(p), 0);
    ese::EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open(daemonPath.c_str()), 0);
    for (size_t n : blocks) ASSERT_EQ(bitmap.enableBlock(n * kBlock, kBlock), 0);
    ASSERT_EQ(bitmap.commit(), 0);
  }
};

// The chunk transfer fetches the chunks the scenario starts with, wanted in
// the task's languages, and nothing else; their status and the to-do list
// are kept in the record, every written block in the bitmap.
TEST_F(GameTest, TheHandOverFetchesTheScenariosInitialChunks) {
  serve();
  struct Case {
    const char* what;
    const char* scenario;  // registered label; "" for the default
    std::vector<size_t> written;
    Status status;
    std::vector<std::pair<int, int>> todo;
  } cases[] = {
      {"default scenario", "", {0, 1, 2, 3, 5}, {3, 3, 3, 0, 0, 0, 0}, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
      {"scenario by number", "1", {0, 6, 7}, {0, 0, 0, 0, 0, 3, 0}, {{5, 3}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cid = "UP0001-ABCD12345_00-GAMEPACKAGE0001" + std::to_string(n);
    const std::string name = "/game" + std::to_string(n++) + ".pkg";
    const std::string bytes = game(cid, qt::build(gameTable()));
    root_.write("/www" + name, bytes);
    int32_t id = registerGame(name, cid, c.scenario);
    ASSERT_TRUE(settle(id));
    ASSERT_NE(u64(id, 403), 0u);
    EXPECT_EQ(i32(id, 127), 0);
    // Not installed on this host: stopped without error, downloaded.
    EXPECT_EQ(task(id)->getState(), kStopped);
    EXPECT_EQ(task(id)->getErrorResult(), 0);
    EXPECT_EQ(task(id)->getRunStatus(), 3);

    const std::string file = root_.read(folder(id) + "/app.pkg");
    ese::EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open((folder(id) + "/app.pbm").c_str()), 0);
    for (size_t b = 0; b * kBlock < bytes.size(); ++b) {
      const bool want = std::find(c.written.begin(), c.written.end(), b) != c.written.end();
      const uint64_t len = std::min<uint64_t>(kBlock, bytes.size() - b * kBlock);
      EXPECT_EQ(bitmap.IsBlockEnabled(b * kBlock, len), want) << "block " << b;
      if (want) {
        EXPECT_TRUE(block(file, b) == block(bytes, b)) << "block " << b;
      }
    }
    expectNoForeignBytes(file, bytes);
    EXPECT_EQ(status(id, 405), c.status);
    EXPECT_EQ(status(id, 404), c.status);
    EXPECT_EQ(todo(id), c.todo);
    for (const std::string& line : requests()) EXPECT_NE(line.find("?downloadId="), std::string::npos) << line;
    ASSERT_EQ(vykVuruDownloadUnregisterTask(id), 0);
  }
}

// Installed after a hand-over, the chunk status the transfer kept is what
// the play-while-installing task starts from (rebuilt from the bitmap it
// would count chunk 4, whose block the copy wrote, as installed).
TEST_F(GameTest, AnInstallAfterTheHandOverKeepsTheTransfersChunkStatus) {
  serve();
  const std::string cid = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
  const std::string bytes = game(cid, qt::build(gameTable()));
  root_.write("/www/g.pkg", bytes);
  root_.mkdirs(std::string("/user/app/") + kTitle);
  installer::g_answers["Install"] = 0;
  int32_t id = registerGame("/g.pkg", cid, "");
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kFinished);
  EXPECT_EQ(task(id)->getRunStatus(), 4);
  const Status kept{3, 3, 3, 0, 0, 0, 0};
  EXPECT_EQ(status(id, 405), kept);
  const std::vector<std::string> calls = installer::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "Install " + folder(id) + "/app.pkg");
  // The bitmap went to the application's folder.
  EXPECT_TRUE(root_.read(std::string("/user/app/") + kTitle + "/app.pbm") == root_.read(folder(id) + "/app.pbm"));
  ASSERT_TRUE(qavelTaskRan());
  std::lock_guard<std::mutex> hold(g_seen.m);
  ASSERT_EQ(g_seen.ids.size(), 1u);
  EXPECT_EQ(Status(g_seen.status[0].begin(), g_seen.status[0].end()), kept);
  EXPECT_EQ(g_seen.outputs[0], std::string("/user/app/") + kTitle + "/app.pkg");
}

// Without a scenario the game copies the whole package; its install marks
// installed exactly the chunks whose every block the bitmap holds.
TEST_F(GameTest, WithoutTheHandOverTheInstallRebuildsTheChunkStatusFromTheBitmap) {
  serve();
  const std::string cid = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
  const std::string bytes = game(cid, qt::build(gameTable()));
  root_.write("/www/g.pkg", bytes);
  root_.mkdirs(std::string("/user/app/") + kTitle);
  int32_t id = registerGame("/g.pkg", cid, nullptr);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(i32(id, 127), 1);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_TRUE(root_.read(folder(id) + "/app.pkg") == bytes);
  // Every chunk in use is whole, in any language; the unused record not.
  EXPECT_EQ(status(id, 405), (Status{3, 3, 3, 3, 3, 3, 0}));
  EXPECT_FALSE(hasKey(id, 401));

  struct Case {
    const char* what;
    std::vector<size_t> blocks;
    Status status;
  } cases[] = {
      {"half of chunk 1 and of chunk 5", {0, 1, 2, 6}, {3, 0, 0, 0, 3, 0, 0}},
      {"no block", {}, {0, 0, 0, 0, 0, 0, 0}},
      {"every block but the last", {0, 1, 2, 3, 4, 5, 6, 7}, {3, 3, 3, 3, 3, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rewriteBitmap(folder(id) + "/app.pbm", c.blocks);
    ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
    ASSERT_TRUE(settle(id));
    EXPECT_EQ(task(id)->getErrorResult(), 0);
    EXPECT_EQ(task(id)->getRunStatus(), 3);
    EXPECT_EQ(status(id, 405), c.status);
  }

  // Installed: the play-while-installing task starts from that status.
  installer::g_answers["Install"] = 0;
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kFinished);
  EXPECT_EQ(task(id)->getRunStatus(), 4);
  ASSERT_TRUE(qavelTaskRan());
  std::lock_guard<std::mutex> hold(g_seen.m);
  ASSERT_EQ(g_seen.ids.size(), 1u);
  EXPECT_EQ(Status(g_seen.status[0].begin(), g_seen.status[0].end()), (Status{3, 3, 3, 3, 3, 3, 0}));
}

// Chunk tables that do not fit the package they come with: each attempt of
// the hand-over fails with a code, the task stops downloading, and nothing
// but the package's own bytes is written.
TEST_F(GameTest, ChunkTablesThatLieAboutThePackage) {
  serve();
  struct Case {
    const char* what;
    std::function<void(qt::Table&)> damage;
    std::function<void(std::string&)> damageBytes;
  } cases[] = {
      {"micro-chunk past the package's end", [](qt::Table& t) { t.mchunks[0] = {12 * kBlock, kBlock}; }, nullptr},
      {"micro-chunk into the partial last block", [](qt::Table& t) { t.mchunks[0] = {8 * kBlock, kBlock}; },
       nullptr},
      {"micro-chunk off the block grid", [](qt::Table& t) { t.mchunks[0] = {kBlock + 0x8000, kBlock}; }, nullptr},
      {"scenario naming a chunk past the table", [](qt::Table& t) { t.scenarios[0].chunks[0] = 99; }, nullptr},
      {"table with a wrong magic", [](qt::Table& t) { t.magic = "xxxx"; }, nullptr},
      {"area past the table's end", nullptr,
       [](std::string& table) { qt::put(table, qt::kMchunkArea, 4, table.size() + 4096); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qt::Table t = gameTable();
    if (c.damage) c.damage(t);
    std::string table = qt::build(t);
    if (c.damageBytes) c.damageBytes(table);
    const std::string cid = "UP0001-ABCD12345_00-GAMEPACKAGE0002" + std::to_string(n);
    const std::string name = "/bad" + std::to_string(n++) + ".pkg";
    const std::string bytes = game(cid, table);
    root_.write("/www" + name, bytes);
    int32_t id = registerGame(name, cid, "");
    ASSERT_TRUE(settle(id));
    EXPECT_EQ(task(id)->getState(), kStopped);
    EXPECT_LT(task(id)->getErrorResult(), 0);
    EXPECT_EQ(task(id)->getRunStatus(), 2);
    expectNoForeignBytes(root_.read(folder(id) + "/app.pkg"), bytes);
    // Nothing but pre-promotion was asked of the installer.
    for (const std::string& call : installer::calls()) EXPECT_EQ(call.rfind("Prepromote", 0), 0u) << call;
    ASSERT_EQ(vykVuruDownloadUnregisterTask(id), 0);
  }
}

// A stop in the middle of the hand-over: the chunks
// done so far stay done and committed, and the next start fetches only
// the rest (a committed block changed on disk since is not written again).
TEST_F(GameTest, AStoppedHandOverGoesOnWhereItWas) {
  serve("    location = /slow.pkg { limit_rate 256k; }\n");
  const std::string cid = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
  const std::string bytes = game(cid, qt::build(gameTable()));
  root_.write("/www/slow.pkg", bytes);
  int32_t id = registerGame("/slow.pkg", cid, "");
  bool chunkDone = false;
  for (int i = 0; i < 12000 && !chunkDone; ++i) {
    const Status s = status(id, 405);
    chunkDone = !s.empty() && s[0] == 3;
    if (!chunkDone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(chunkDone);
  ASSERT_EQ(vykVuruDownloadStopTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_EQ(task(id)->getRunStatus(), 2);
  const std::string out = folder(id) + "/app.pkg";
  {
    ese::EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open((folder(id) + "/app.pbm").c_str()), 0);
    EXPECT_TRUE(bitmap.IsBlockEnabled(kBlock, kBlock));
  }
  std::string onDisk = root_.read(out);
  const std::string mark(kBlock, '\xEE');
  onDisk.replace(kBlock, kBlock, mark);
  root_.write(out, onDisk);

  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  const std::string file = root_.read(out);
  EXPECT_TRUE(block(file, 1) == mark);
  for (size_t b : {0, 2, 3, 5}) EXPECT_TRUE(block(file, b) == block(bytes, b)) << "block " << b;
  EXPECT_EQ(status(id, 405), (Status{3, 3, 3, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vyk::test::download
