// The network play-while-installing action run by the engine's workers
// against nginx on loopback: a task made by the factory from a game
// download's record fetches its chunks in to-do order into the package
// file and records them; its preparation refuses what it cannot serve
// before touching a file; a failing server never makes it spin.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../transfer/eseAct/download_fixture.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "support/pkg_fixture.h"
#include "support/qavel_table.h"
#include "support/wait.h"

namespace vyk::test::download {
namespace {

namespace pkg = vyk::test::pkg;
namespace qv = vyk::test::qavel;

constexpr int32_t kUnexpected = static_cast<int32_t>(0x80990050u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
const std::string kContent = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
const std::string kTitle = "ABCD12345";
const std::string kAppPath = "/user/app/ABCD12345/app.pkg";
const std::string kBitmapPath = "/user/app/ABCD12345/app.pbm";
constexpr uint64_t kBlock = 65536;
constexpr int32_t kSource = 0x1F0;

// Eight blocks in four chunks: chunk 0 is block 0 (the header), 1 is
// blocks 1-2, 2 is blocks 3-5, 3 is blocks 6-7; the default scenario asks
// for them in the order 2, 0, 3, 1.
qv::Table chunkTable() {
  qv::Table t;
  const uint64_t starts[] = {0, 1, 3, 6}, lengths[] = {1, 2, 3, 2};
  qv::Scenario s;
  for (uint16_t i = 0; i < 4; ++i) {
    qv::Chunk c;
    c.mchunks = {i};
    t.chunks.push_back(c);
    t.mchunks.push_back(qv::Mchunk{starts[i] * kBlock, lengths[i] * kBlock, 1});
  }
  s.chunks = {2, 0, 3, 1};
  t.scenarios.push_back(s);
  qv::Scenario first;
  first.chunks = {0};
  t.scenarios.push_back(first);
  return t;
}

// The program's standard output while it lives.  A test that stops early
// (a failed ASSERT) hands it back to the terminal: otherwise the failure's
// own message and the rest of the run would vanish with the capture.
class CapturedStdout {
 public:
  CapturedStdout() { testing::internal::CaptureStdout(); }
  ~CapturedStdout() {
    if (!taken_) std::fputs(testing::internal::GetCapturedStdout().c_str(), stdout);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

class QavelNetworkTest : public DownloadTest {
 protected:
  void SetUp() override {
    setenv("VYK_QAVEL_PAUSE_MS", "1", 1);
    DownloadTest::SetUp();
    package_ = makePackage(pkg::Type::kApplication, 8, chunkTable());
  }
  static std::string makePackage(pkg::Type type, uint64_t blocks, const qv::Table& table) {
    pkg::Blueprint b;
    b.type = type;
    b.contentId = kContent;
    b.bodySize = blocks * kBlock - pkg::kHeaderArea;
    b.chunkTable = qv::build(table);
    return pkg::build(b);
  }
  void TearDown() override {
    DownloadTest::TearDown();
    unsetenv("VYK_QAVEL_PAUSE_MS");
  }

  // What the download left: the full-size file holding the header only,
  // and its empty block bitmap.
  void localPackage(const std::string& path = kAppPath) {
    std::string local(package_.size(), '\0');
    local.replace(0, pkg::kHeaderArea, package_.substr(0, pkg::kHeaderArea));
    root_.mkdirs("/user/app/ABCD12345");
    root_.write(path, local);
    ese::EseQavelBitmap::CreateParam p{};
    const std::string bitmap = path.substr(0, path.size() - 4) + ".pbm";
    p.path = bitmap.c_str();
    std::snprintf(p.titleId, sizeof p.titleId, "%s", kTitle.c_str());
    p.blockSize = ese::EseQavelBitmap::kBlockSize;
    p.packageSize = package_.size();
    ASSERT_EQ(ese::EseQavelBitmap::Create(p), 0);
  }
  // The server's address of a path: nginx's, or the one a parent process
  // gave (base_).
  std::string at(const std::string& path) const { return base_.empty() ? url(path) : base_ + path; }
  std::string manifest(const std::string& path, uint64_t size = 0) {
    return "{\"numberOfSplitFiles\":1,\"pieces\":[{\"fileOffset\":0,\"fileSize\":" +
           std::to_string(size != 0 ? size : package_.size()) + ",\"url\":\"" + at(path) + "\"}]}";
  }
  // A game download's record, as the factory reads it: one package, or
  // the same for each of `packages`.
  void sourceRecord(const std::string& manifestText, const std::string& output = "/user/vuru/task/000001f0/app.pkg",
                    uint32_t packages = 1, int32_t source = 0) {
    std::vector<Package> list(packages, Package{manifestText, output, at("/game.pkg")});
    sourceRecord(list, source);
  }
  struct Package {
    std::string manifest, output, url;
  };
  void sourceRecord(const std::vector<Package>& packages, int32_t source = 0) {
    ese::EseParamTransaction w(kSource);
    ASSERT_EQ(w.open(), 0);
    ASSERT_EQ(w.set(112, source), 0);
    ASSERT_EQ(w.set(116, kContent.c_str()), 0);
    ASSERT_EQ(w.set(117, registration::kUser), 0);
    ASSERT_EQ(w.set(124, kTitle.c_str()), 0);
    ASSERT_EQ(w.set(403, uint64_t{1}), 0);
    ASSERT_EQ(w.set(405, ese::EseParamBytes(chunks_, 0)), 0);
    ASSERT_EQ(w.set(500, static_cast<uint32_t>(packages.size())), 0);
    for (size_t i = 0; i < packages.size(); ++i) {
      const int32_t b = 5000 + 32 * static_cast<int32_t>(i);
      ASSERT_EQ(w.set(b + 8, packages[i].manifest.c_str()), 0);
      ASSERT_EQ(w.set(b + 1, packages[i].output.c_str()), 0);
      ASSERT_EQ(w.set(b, packages[i].url.c_str()), 0);
    }
    ASSERT_EQ(w.commit(), 0);
  }
  // The factory's task from the source record; the task manager's
  // dispatcher queues it and a worker runs it.  Its id.
  int32_t createAndStart() {
    int32_t id = -1;
    int32_t rc = ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) {
      int32_t r = m.createQavelTask(kSource);
      return r != 0 ? r : m.findQavelTaskId(kTitle.c_str(), &id);
    });
    EXPECT_EQ(rc, 0);
    return id;
  }
  // Waits until the task's action has given it its model; bounded only to
  // catch a hang.
  bool waitForModel(int32_t id) {
    auto* q = static_cast<ese::EseTaskQavel*>(task(id));
    for (int i = 0; i < 6000 && !q->hasQavel(); ++i) usleep(5000);
    return q->hasQavel();
  }
  // A task of the game download whose action runs suspended (key 411) from
  // its start, its model given; the run before stopped at a missing bitmap,
  // having asked the server for nothing.  Its id; `scenario` the label the
  // download names.
  int32_t startSuspended(const char* scenario = nullptr) {
    localPackage();
    unlink(root_.host(kBitmapPath).c_str());
    unlink(root_.host(kBitmapPath + ".backup").c_str());
    sourceRecord(manifest("/game.pkg"));
    if (scenario != nullptr) {
      EXPECT_EQ(ese::EseParamTransaction::set(kSource, 402, scenario), 0);
    }
    const int32_t id = createAndStart();
    if (id <= 0 || !settle(id)) return -1;
    EXPECT_TRUE(rangeRequests().empty());
    localPackage();
    EXPECT_EQ(ese::EseParamTransaction::set(id, 411, int32_t{1}), 0);
    EXPECT_EQ(vykVuruStartTask(id), 0);
    return waitForModel(id) ? id : -1;
  }
  // Waits until the record key holds the list; bounded only to catch a hang.
  bool waitBytes(int32_t id, int32_t key, const std::vector<int8_t>& want) {
    for (int i = 0; i < 6000; ++i) {
      if (bytes(id, key) == want) return true;
      usleep(5000);
    }
    return false;
  }
  std::vector<VykQavelToDo> todo(int32_t id) {
    ese::EseParamToDoList list;
    ese::EseParamExtraction::get(id, 401, list);
    return {list.begin(), list.end()};
  }
  std::vector<int8_t> bytes(int32_t id, int32_t key) {
    ese::EseParamBytes list;
    ese::EseParamExtraction::get(id, key, list);
    return {list.begin(), list.end()};
  }
  // Waits until nginx logged `n` requests of the package; bounded only
  // to catch a hang.
  bool waitForRequests(size_t n) {
    for (int i = 0; i < 6000; ++i) {
      if (rangeRequests().size() >= n) return true;
      usleep(5000);
    }
    return false;
  }
  std::vector<std::string> rangeRequests() {
    std::vector<std::string> out;
    for (const std::string& l : requests())
      if (l.find("/game.pkg") != std::string::npos) out.push_back(l);
    return out;
  }

  // Whether the package file holds the source's bytes of the block.
  bool blockWritten(uint64_t block) const {
    std::ifstream in(root_.host(kAppPath), std::ios::binary);
    std::string bytes(kBlock, '\0');
    in.seekg(static_cast<std::streamoff>(block * kBlock));
    in.read(bytes.data(), static_cast<std::streamsize>(kBlock));
    return in.gcount() == static_cast<std::streamsize>(kBlock) && bytes == package_.substr(block * kBlock, kBlock);
  }

  // The action's ready lines for the chunks, in this order.
  static void expectReadyInOrder(const std::string& out, int32_t id, const std::vector<uint16_t>& chunks) {
    char line[80];
    size_t from = 0;
    for (uint16_t chunk : chunks) {
      std::snprintf(line, sizeof line, "chunk[%4u] is ready. (network: %08x)\n", chunk, static_cast<uint32_t>(id));
      const size_t found = out.find(line, from);
      ASSERT_NE(found, std::string::npos) << line << out;
      from = found + 1;
    }
  }

  std::string package_;
  std::string base_;
  size_t chunks_ = 4;  // of the package's table
};

TEST_F(QavelNetworkTest, AGameDownloadsTaskFetchesItsChunksInToDoOrder) {
  serve();
  root_.write("/www/game.pkg", package_);
  localPackage();
  sourceRecord(manifest("/game.pkg"));
  CapturedStdout printed;
  int32_t id = createAndStart();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(settle(id));
  const std::string out = printed.take();

  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.read(kAppPath) == package_);
  expectReadyInOrder(out, id, {2, 0, 3, 1});
  // No key 401 came with the record: the default scenario, stored.
  std::vector<VykQavelToDo> list = todo(id);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].chunkId, 2);
  EXPECT_EQ(list[3].chunkId, 1);
  EXPECT_EQ(bytes(id, 404), (std::vector<int8_t>{3, 3, 3, 3}));
  EXPECT_EQ(bytes(id, 405), (std::vector<int8_t>{3, 3, 3, 3}));
  bool digests = false;
  EXPECT_EQ(ese::EseParamExtraction::get(id, 406, digests), 0);
  EXPECT_TRUE(digests);
  ese::EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(kBitmapPath.c_str()), 0);
  EXPECT_TRUE(bitmap.IsBlockEnabled(0, package_.size()));
  // Each chunk's run of blocks costs one positioned request: chunk 2 at
  // block 3, chunk 0 from the start, chunk 3 at block 6, chunk 1 at block 1.
  std::vector<std::string> reqs = rangeRequests();
  ASSERT_GE(reqs.size(), 4u);
  for (uint64_t block : {3, 6, 1}) {
    const std::string range = "range=[bytes=" + std::to_string(block * kBlock) + "-";
    size_t n = 0;
    for (const std::string& r : reqs) n += r.find(range) != std::string::npos;
    EXPECT_EQ(n, 1u) << range;
  }
}

// An application with its patch: the chunk table comes from the patch
// file, whose two table entries are both there (its first, the base
// table, is the one served), and drives the transfer of the application
// package; the patch on disk is only read.
TEST_F(QavelNetworkTest, WithAPatchTheTableComesFromThePatchFile) {
  qv::Table base = chunkTable(), second = chunkTable();
  base.scenarios[0].chunks = {3, 1, 2, 0};  // the application's own says 2, 0, 3, 1
  second.scenarios[0].chunks = {1, 3, 0, 2};
  pkg::Blueprint b;
  b.type = pkg::Type::kPatch;
  b.contentId = kContent;
  b.bodySize = 2 * kBlock - pkg::kHeaderArea;
  b.chunkTables = false;
  b.extraEntries = {{0x1008, 0, 0, qv::build(base)}, {0x1001, 0, 0, qv::build(second)}};
  const std::string patch = pkg::build(b);
  const std::string kPatchPath = "/user/app/ABCD12345/patch.pkg";
  serve();
  root_.write("/www/game.pkg", package_);
  root_.write("/www/patch.pkg", patch);
  localPackage();
  root_.write(kPatchPath, patch);
  sourceRecord({{manifest("/game.pkg"), "/user/vuru/task/000001f0/app.pkg", url("/game.pkg")},
                {manifest("/patch.pkg", patch.size()), "/user/vuru/task/000001f0/patch.pkg", url("/patch.pkg")}});
  CapturedStdout printed;
  int32_t id = createAndStart();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(settle(id));
  const std::string out = printed.take();

  EXPECT_EQ(task(id)->getErrorResult(), 0);
  expectReadyInOrder(out, id, {3, 1, 2, 0});
  std::vector<VykQavelToDo> list = todo(id);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].chunkId, 3);
  EXPECT_EQ(bytes(id, 404), (std::vector<int8_t>{3, 3, 3, 3}));
  EXPECT_TRUE(root_.read(kAppPath) == package_);
  EXPECT_TRUE(root_.read(kPatchPath) == patch);
  EXPECT_EQ(requestsFor("/patch.pkg"), 0u);
}

// A chunk recorded installed (key 405 status 3) is only marked ready;
// blocks already in the bitmap are never asked for again.
TEST_F(QavelNetworkTest, InstalledChunksAndBlocksAreNotFetchedAgain) {
  serve();
  root_.write("/www/game.pkg", package_);
  localPackage();
  {
    // Chunk 2 (blocks 3-5) already on disk, recorded in the bitmap.
    std::string local = root_.read(kAppPath);
    local.replace(3 * kBlock, 3 * kBlock, package_.substr(3 * kBlock, 3 * kBlock));
    root_.write(kAppPath, local);
    ese::EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open(kBitmapPath.c_str()), 0);
    ASSERT_EQ(bitmap.enableBlock(3 * kBlock, 3 * kBlock), 0);
    ASSERT_EQ(bitmap.commit(), 0);
  }
  sourceRecord(manifest("/game.pkg"));
  {
    // Chunk 0 recorded installed; its bytes are put in place by hand.
    ese::EseParamTransaction w(kSource);
    ASSERT_EQ(w.open(), 0);
    ASSERT_EQ(w.set(405, ese::EseParamBytes{3, 0, 0, 0}), 0);
    ASSERT_EQ(w.commit(), 0);
  }
  CapturedStdout printed;
  int32_t id = createAndStart();
  ASSERT_GT(id, 0);
  ASSERT_EQ(vykVuruStopTask(id), 0);
  ASSERT_TRUE(settle(id));
  // The model's own status now says every chunk is still to come, chunk 0
  // included; the run serves whatever the first one left.
  ASSERT_EQ(ese::EseParamTransaction::set(id, 404, ese::EseParamBytes(4, 0)), 0);
  ASSERT_EQ(vykVuruStartTask(id), 0);
  ASSERT_TRUE(waitBytes(id, 404, {3, 3, 3, 3}));
  ASSERT_TRUE(settle(id));
  const std::string out = printed.take();
  EXPECT_NE(out.find("chunk[   0] is ready."), std::string::npos) << out;
  EXPECT_NE(out.find("chunk[   2] is ready."), std::string::npos) << out;
  for (const std::string& r : rangeRequests()) {
    // nginx logs an absent Range header as "-": a request from the start.
    EXPECT_EQ(r.find("range=[-]"), std::string::npos) << "block 0 was fetched: " << r;
    EXPECT_EQ(r.find("range=[bytes=196608-"), std::string::npos) << "chunk 2 was fetched: " << r;
  }
  std::string local = root_.read(kAppPath);
  EXPECT_TRUE(local.substr(kBlock) == package_.substr(kBlock));
}

// Refusals of the preparation, each before any reader or file is used.
TEST_F(QavelNetworkTest, PreparationRefusals) {
  serve();
  root_.write("/www/game.pkg", package_);
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after the task exists
    int32_t result;
    bool autoDelete;
    bool retryBlocked;  // a retry could mend it
  };
  localPackage();
  // A manifest the split reader refuses: the engine's own run of the task
  // stops there by itself, before any request; the actions below run here.
  sourceRecord("{\"numberOfSplitFiles\":0}");
  int32_t id = -1;
  ASSERT_EQ(ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) {
    int32_t r = m.createQavelTask(kSource);
    return r != 0 ? r : m.findQavelTaskId(kTitle.c_str(), &id);
  }), 0);
  ASSERT_TRUE(settle(id));
  ASSERT_LT(task(id)->getErrorResult(), 0);
  auto setText = [&](int32_t key, const std::string& v) {
    ASSERT_EQ(ese::EseParamTransaction::set(id, key, v.c_str()), 0);
  };
  const Case cases[] = {
      {"package count 3", [&] { ese::EseParamTransaction::set(id, 500, uint32_t{3}); }, kUnexpected, false, false},
      {"relative path", [&] { setText(5001, "user/app/ABCD12345/app.pkg"); }, kInvalid, false, false},
      {"path climbing out", [&] { setText(5001, "/user/app/ABCD12345/../../vuru/x.pkg"); }, kInvalid, false, false},
      {"another title's folder", [&] { setText(5001, "/user/app/ZZZZ99999/app.pkg"); }, kInvalid, false, false},
      {"symbolic link", [&] {
         ASSERT_EQ(symlink(root_.host("/www/game.pkg").c_str(), root_.host("/user/app/ABCD12345/link.pkg").c_str()), 0);
         setText(5001, "/user/app/ABCD12345/link.pkg");
       }, kInvalid, false, false},
      {"two packages, the patch without its second table", [&] {
         ese::EseParamTransaction::set(id, 500, uint32_t{2});
         setText(5033, kAppPath);
       }, kUnexpected, false, false},
      {"package count stored as text", [&] { setText(500, "1"); }, 0, false, false},
      {"manifest the split reader refuses", [&] { setText(5008, "{\"numberOfSplitFiles\":0}"); }, 0, false, false},
      {"unreadable chunk table", [&] {
         ese::EsePkgInformation info;
         ASSERT_EQ(ese::EseOzmResolver::getPkgInfo(reinterpret_cast<const uint8_t*>(package_.data()),
                                                   package_.size(), info), 0);
         std::string damaged = root_.read(kAppPath);
         damaged.replace(info.firstChunkTable.offset, 16, std::string(16, 'X'));
         root_.write("/user/app/ABCD12345/damaged.pkg", damaged);
         root_.write("/user/app/ABCD12345/damaged.pbm", root_.read(kBitmapPath));
         setText(5001, "/user/app/ABCD12345/damaged.pkg");
       }, 0, false, false},
      {"a chunk table past the package's end", [&] {
         qv::Table table = chunkTable();
         table.mchunks[3].length = 3 * kBlock;  // chunk 3: blocks 6 to 8 of 8
         root_.write("/user/app/ABCD12345/past.pkg", makePackage(pkg::Type::kApplication, 8, table));
         root_.write("/user/app/ABCD12345/past.pbm", root_.read(kBitmapPath));
         setText(5001, "/user/app/ABCD12345/past.pkg");
       }, kUnexpected, false, false},
      {"missing package file", [&] { setText(5001, "/user/app/ABCD12345/none.pkg"); }, kUnexpected, true, false},
      {"unopenable bitmap", [&] {
         root_.write("/user/app/ABCD12345/nobitmap.pkg", root_.read(kAppPath));
         setText(5001, "/user/app/ABCD12345/nobitmap.pkg");
       }, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ese::EseParamTransaction::set(id, 500, uint32_t{1});
    setText(5001, kAppPath);
    setText(5008, manifest("/game.pkg"));
    c.arrange();
    auto* t = static_cast<ese::EseTaskQavel*>(task(id));
    ese::EseAct* act = t->createNewActor();
    ASSERT_NE(act, nullptr);
    const size_t before = requests().size();
    int32_t rc = act->execute();
    if (c.result != 0) {
      EXPECT_EQ(rc, c.result);
    } else {
      EXPECT_LT(rc, 0);
    }
    EXPECT_EQ(act->isRetryBlocked(), c.retryBlocked);
    EXPECT_EQ(requests().size(), before);  // nothing asked of the server
    EXPECT_FALSE(t->hasQavel());
    bool autoDelete = false;
    ese::EseParamExtraction::get(id, 130, autoDelete);
    if (c.autoDelete) {
      EXPECT_TRUE(autoDelete);
    }
    delete act;
  }
}

// A chunk table naming a piece past the package's end (chunk 4 at block 10
// of an 8-block package, asked for by the scenario) cannot be served, and
// no retry mends it: the task is started once and stops with the error.
TEST_F(QavelNetworkTest, AChunkTablePastThePackagesEndStopsTheTaskOnce) {
  qv::Table table = chunkTable();
  qv::Chunk past;
  past.mchunks = {4};
  table.chunks.push_back(past);
  table.mchunks.push_back(qv::Mchunk{10 * kBlock, kBlock, 1});
  table.scenarios[0].chunks.push_back(4);
  package_ = makePackage(pkg::Type::kApplication, 8, table);
  chunks_ = 5;
  serve();
  root_.write("/www/game.pkg", package_);
  localPackage();
  sourceRecord(manifest("/game.pkg"));
  CapturedStdout printed;
  const int32_t id = createAndStart();
  const bool rested = id > 0 && settle(id);
  const std::string out = printed.take();
  ASSERT_TRUE(rested) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_EQ(task(id)->getErrorResult(), kUnexpected);
  char started[64];
  std::snprintf(started, sizeof started, "Task %08x : ", static_cast<uint32_t>(id));
  size_t starts = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    starts += line.rfind(started, 0) == 0 && line.find(": started (") != std::string::npos;
  EXPECT_EQ(starts, 1u) << out;
  EXPECT_TRUE(rangeRequests().empty());
  EXPECT_TRUE(root_.read(kAppPath).substr(pkg::kHeaderArea) == std::string(package_.size() - pkg::kHeaderArea, '\0'));
}

// A server that answers every block with 404 keeps the entries pending:
// the action retries after each pause and never spins; cancelled, it ends.
TEST_F(QavelNetworkTest, AFailingServerIsRetriedWithoutSpinning) {
  setenv("VYK_QAVEL_PAUSE_MS", "1000", 1);
  serve();  // /game.pkg absent: 404
  localPackage();
  sourceRecord(manifest("/game.pkg"));
  int32_t id = createAndStart();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitForRequests(2));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  ASSERT_TRUE(waitForRequests(rangeRequests().size() + 3));
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const rusage& r) { return r.ru_utime.tv_sec * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1000000L + r.ru_stime.tv_usec; };
  // Three failed passes take three seconds of pauses; a spinning loop
  // would burn them.  Generous: each pass's request costs some CPU too.
  EXPECT_LT(cpu(after) - cpu(before), 1500000L);
  EXPECT_EQ(bytes(id, 404), (std::vector<int8_t>{0, 0, 0, 0}));
  ASSERT_EQ(vykVuruStopTask(id), 0);
  ASSERT_TRUE(settle(id));
}

// Key 411 holds the task at its start until a resume; while its game runs
// the action waits for more instead of ending, serves a changed to-do list
// from its first entry, stores to-do and mask changes, and a cancel ends
// it without error.
TEST_F(QavelNetworkTest, FollowsSuspensionGameAndToDoChanges) {
  serve();
  root_.write("/www/game.pkg", package_);
  const int32_t id = startSuspended("1");  // the scenario of chunk 0 alone
  ASSERT_GT(id, 0);
  CapturedStdout printed;
  auto* q = static_cast<ese::EseTaskQavel*>(task(id));
  EXPECT_TRUE(rangeRequests().empty());  // suspended from the start
  q->GameWillStart(ese::esestring(kTitle.c_str()));
  q->Resume();
  ASSERT_TRUE(waitBytes(id, 404, {3, 0, 0, 0}));
  // The game runs: the action waits; a new list is served and stored.
  ese::EseQavelToDoList next;
  next.push_back(VykQavelToDo{1, 3, 0});
  next.push_back(VykQavelToDo{3, 3, 0});
  ASSERT_EQ(q->setTodoList(next), 0);
  ASSERT_TRUE(waitBytes(id, 404, {3, 3, 0, 3}));
  std::vector<VykQavelToDo> stored = todo(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].chunkId, 1);
  ASSERT_EQ(q->setLanguageMask(3), 0);
  EXPECT_EQ(u64(id, 403), 3u);
  EXPECT_EQ(task(id)->getState(), kRunning);
  ASSERT_EQ(vykVuruStopTask(id), 0);
  ASSERT_TRUE(settle(id));
  const std::string out = printed.take();
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_NE(out.find("chunk[   1] is ready."), std::string::npos) << out;
  EXPECT_EQ(out.find("chunk[   2] is ready."), std::string::npos) << out;
  const std::string local = root_.read(kAppPath);
  EXPECT_TRUE(local.substr(0, 3 * kBlock) == package_.substr(0, 3 * kBlock));
}

// Install speed 0 holds the chunk transfers: with the task resumed and
// nothing else in its way no block reaches the package file, and the
// speed reads back 0; speed 1 lets the chunks come.
TEST_F(QavelNetworkTest, InstallSpeedZeroHoldsTheChunkTransfers) {
  serve();
  root_.write("/www/game.pkg", package_);
  const int32_t id = startSuspended();
  ASSERT_GT(id, 0);

  auto written = [&] {
    const std::string local = root_.read(kAppPath);
    size_t n = 0;
    for (uint64_t b = 1; b < package_.size() / kBlock; ++b)
      n += local.compare(b * kBlock, kBlock, package_, b * kBlock, kBlock) == 0;
    return n;
  };
  ASSERT_EQ(ese::EseTaskManager::qavel_set_install_speed(id, 0), 0);
  ASSERT_EQ(ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) { return m.qaVelResume(kTitle.c_str()); }),
            0);
  // Unheld, the eight blocks would take a few milliseconds at this pace.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(written(), 0u) << "blocks written at install speed 0";
  EXPECT_TRUE(rangeRequests().empty());
  int32_t speed = -1;
  ASSERT_EQ(ese::EseTaskManager::qavel_get_install_speed(id, &speed), 0);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(task(id)->getState(), kRunning);

  ASSERT_EQ(ese::EseTaskManager::qavel_set_install_speed(id, 1), 0);
  ASSERT_TRUE(waitBytes(id, 404, {3, 3, 3, 3}));
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.read(kAppPath) == package_);
}

// A suspend in the middle of a chunk stops it at the next block; the
// resume goes on from the first missing block, never fetching one twice.
// nginx logs a request once it has sent the answer, which may be before
// the action has taken it: a suspend then drops that answer unread, and
// its block is rightly asked for again after the resume.  So the suspend
// comes once a block of the chunk is in the file, and only one request
// outside that chunk may be asked twice.
TEST_F(QavelNetworkTest, ASuspendMidChunkResumesAtTheMissingBlocks) {
  setenv("VYK_QAVEL_PAUSE_MS", "50", 1);
  serve();
  root_.write("/www/game.pkg", package_);
  localPackage();
  sourceRecord(manifest("/game.pkg"));
  int32_t id = createAndStart();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitUntil([&] { return blockWritten(3); }));  // chunk 2 (blocks 3-5) has begun
  auto* q = static_cast<ese::EseTaskQavel*>(task(id));
  q->Suspend();
  // Held, the run makes what it wrote durable before it waits.
  ASSERT_TRUE(waitUntil([&] {
    ese::EseQavelBitmap bitmap;
    return bitmap.open(kBitmapPath.c_str()) == 0 && bitmap.IsBlockEnabled(3 * kBlock, kBlock);
  }));
  q->Resume();
  ASSERT_TRUE(waitBytes(id, 404, {3, 3, 3, 3}));
  ASSERT_TRUE(settle(id));
  EXPECT_TRUE(root_.read(kAppPath) == package_);
  std::map<std::string, int> starts;
  for (const std::string& r : rangeRequests()) ++starts[r.substr(r.find("range="))];
  int again = 0;
  for (const auto& [range, n] : starts) {
    bool suspendedChunk = false;
    for (uint64_t block : {3, 4, 5})
      suspendedChunk |= range.rfind("range=[bytes=" + std::to_string(block * kBlock) + "-", 0) == 0;
    EXPECT_LE(n, suspendedChunk ? 1 : 2) << range << " asked " << n << " times";
    again += n > 1;
  }
  EXPECT_LE(again, 1) << "more than the one request the suspend may drop was asked again";
  EXPECT_EQ(starts.count("range=[bytes=" + std::to_string(3 * kBlock) + "-] 206"), 1u);
}

// The engine's end while a running task waits (suspended by the client, or
// with its chunks all fetched while its game runs), moves a chunk of many
// blocks at the production pace (a block a second) or reads a block from a
// server that sends a byte or so a second (no time-out of the read ever
// comes).  vykVuruTerm returns within a generous bound; a term still
// waiting after it fails the test, and the task is then cancelled so that
// the suite goes on.  The next engine takes the task up again.
TEST_F(QavelNetworkTest, TheEngineEndsWhileATaskWaitsOrMovesALongChunk) {
  // Until `block` of the package is in the file; bounded only to catch a hang.
  auto waitBlock = [&](uint64_t block) {
    bool in = false;
    for (int i = 0; i < 6000 && !in; ++i) {
      in = root_.read(kAppPath).compare(block * kBlock, kBlock, package_, block * kBlock, kBlock) == 0;
      if (!in) usleep(5000);
    }
    return in;
  };
  // The first block of an answer (and its headers) at full speed, the rest
  // at a byte a second.
  const std::string crawling = "    limit_rate_after 66000;\n    limit_rate 1;\n";
  struct Case {
    const char* name;
    bool longChunk;
    std::string server;  // nginx's extra lines
    std::function<void(int32_t id)> arrange;  // once the task runs its action
  } cases[] = {
      {"suspended", false, "",
       [&](int32_t) {
         ASSERT_EQ(ese::EseTaskManager::callLocked(
                       [&](ese::EseTaskManager& m) { return m.qaVelSuspend(kTitle.c_str()); }),
                   0);
       }},
      {"waiting for its game to stop", false, "",
       [&](int32_t id) {
         ASSERT_EQ(vykVuruNotifyGameWillStart(kTitle.c_str(), VYK_VURU_GAME_BOOT_TYPE_PLAIN), 0);
         ASSERT_TRUE(waitBytes(id, 404, {3, 3, 3, 3}));
       }},
      {"moving a chunk of 63 blocks", true, "",
       [&](int32_t) { ASSERT_TRUE(waitBlock(1)) << "its first block"; }},
      // Chunk 2 (blocks 3 to 5) comes first: block 3 in, block 4 on its way.
      {"reading a block from a crawling server", false, crawling,
       [&](int32_t) { ASSERT_TRUE(waitBlock(3)) << "the first block of the answer"; }},
  };
  const std::string shortPackage = package_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.server);
    if (c.longChunk) {
      qv::Table table;
      qv::Chunk header, rest;
      header.mchunks = {0};
      rest.mchunks = {1};
      table.chunks = {header, rest};
      table.mchunks = {qv::Mchunk{0, kBlock, 1}, qv::Mchunk{kBlock, 63 * kBlock, 1}};
      qv::Scenario s;
      s.chunks = {1};
      table.scenarios.push_back(s);
      package_ = makePackage(pkg::Type::kApplication, 64, table);
      chunks_ = 2;
      setenv("VYK_QAVEL_PAUSE_MS", "1000", 1);
    }
    root_.write("/www/game.pkg", package_);
    localPackage();
    sourceRecord(manifest("/game.pkg"));
    const int32_t id = createAndStart();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitForModel(id));
    auto* q = static_cast<ese::EseTaskQavel*>(task(id));
    c.arrange(id);
    EXPECT_EQ(task(id)->getState(), kRunning);

    ese::EseTaskManager::unregister_listener(&RegistrationTest::record, this);
    started_ = false;
    std::promise<int32_t> ended;
    std::future<int32_t> result = ended.get_future();
    std::thread term([&] { ended.set_value(vykVuruTerm()); });
    const bool inTime = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "vykVuruTerm still waits for the task";
    if (!inTime) q->Cancel();
    term.join();
    EXPECT_EQ(result.get(), 0);

    // The task is not lost to the end: the next engine takes it up again.
    VykVuruInitParam init{0, 0};
    ASSERT_EQ(vykVuruInit(&init), 0);
    ese::EseTask* again = task(id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getState(), kWaiting);
    ASSERT_EQ(vykVuruTerm(), 0);

    // A fresh engine on a fresh record for the next case.
    package_ = shortPackage;
    chunks_ = 4;
    setenv("VYK_QAVEL_PAUSE_MS", "1", 1);
    ASSERT_EQ(runCommand("rm -rf '" + root_.host("/user/vuru") + "'"), 0);
    ASSERT_EQ(vykVuruInit(&init), 0);
    ASSERT_EQ(ese::EseTaskManager::register_listener(&RegistrationTest::record, this), 0);
    started_ = true;
    ASSERT_EQ(ese::EseTaskManager::startup(), 0);
  }
}

// The engine in child processes of this test program (the same test run
// again with a role) on the test's data root: the first child is killed
// mid-chunk, the second takes the task up from what the first left.
class QavelRestartTest : public QavelNetworkTest {
 protected:
  static constexpr const char* kRole = "VYK_QAVEL_TEST_ROLE";
  static constexpr const char* kRoot = "VYK_QAVEL_TEST_ROOT";
  static constexpr const char* kBase = "VYK_QAVEL_TEST_BASE";
  static constexpr uint64_t kBlocks = 16;

  // Micro-chunk 0 is block 0, 1 blocks 1-3, 2 blocks 4-15; chunk 0 is
  // micro-chunk 0, chunk 1 is 1, chunk 2 is 1 and 2 (its first blocks are
  // in before it starts).  The default scenario asks for 1, 0, 2.
  static qv::Table table() {
    qv::Table t;
    const uint64_t starts[] = {0, 1, 4}, lengths[] = {1, 3, 12};
    for (uint16_t i = 0; i < 3; ++i) {
      qv::Chunk c;
      c.mchunks = {i};
      if (i == 2) c.mchunks = {1, 2};
      t.chunks.push_back(c);
      t.mchunks.push_back(qv::Mchunk{starts[i] * kBlock, lengths[i] * kBlock, 1});
    }
    qv::Scenario s;
    s.chunks = {1, 0, 2};
    t.scenarios.push_back(s);
    return t;
  }

  void SetUp() override {
    const char* role = std::getenv(kRole);
    role_ = role != nullptr ? role : "";
    chunks_ = 3;
    package_ = makePackage(pkg::Type::kApplication, kBlocks, table());
    if (role_.empty()) {
      // The parent only serves and looks: no engine of its own.
      ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
      heap_ = true;
      return;
    }
    setenv("VYK_ROOT", std::getenv(kRoot), 1);
    base_ = std::getenv(kBase);
    vyk::Json::InitParameter param;
    param.allocator = &jsonAlloc_;
    param.fileReadBufferSize = 512;
    ASSERT_EQ(json_.initialize(&param), 0);
    RegistrationTest::SetUp();  // restores the stored task, queued
    if (role_ == "again") {
      // Before any worker runs: the run after the restart asks under
      // another path of the same file, so nginx's log tells the runs apart.
      ASSERT_EQ(ese::EseTaskManager::callLocked(
                    [&](ese::EseTaskManager& m) { return m.findQavelTaskId(kTitle.c_str(), &id_); }), 0);
      ASSERT_EQ(ese::EseParamTransaction::set(id_, 5008, manifest("/game.pkg").c_str()), 0);
    }
    ASSERT_EQ(ese::EseTaskManager::startup(), 0);
  }
  void TearDown() override {
    if (!role_.empty()) {
      DownloadTest::TearDown();
      return;
    }
    nginx_.reset();
    if (heap_) ese::EseHeap::term();
  }

  // This test in a child process with a role, its output in a file.
  pid_t spawn(const std::string& role, const std::string& base, const std::string& output,
              const std::string& pauseMs) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    root_.mkdirs("/tmp");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      for (const char* name : {kRole, kRoot, kBase, "TMPDIR", "VYK_QAVEL_PAUSE_MS"})
        if (entry.rfind(std::string(name) + "=", 0) == 0) goto skip;
      env.push_back(entry);
    skip:;
    }
    env.push_back(std::string(kRole) + "=" + role);
    env.push_back(std::string(kRoot) + "=" + root_.path());
    env.push_back(std::string(kBase) + "=" + base);
    env.push_back("TMPDIR=" + root_.host("/tmp"));  // the child's own data roots go with this one
    env.push_back("VYK_QAVEL_PAUSE_MS=" + pauseMs);
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
      execve(self.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }
  static std::string text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The children's parts.
  void firstRun() {
    sourceRecord(manifest("/game.pkg"));
    const int32_t id = createAndStart();
    ASSERT_GT(id, 0);
    settle(id);
    FAIL() << "the run was meant to be killed";
  }
  void runAgain() {
    ASSERT_GT(id_, 0);
    ASSERT_TRUE(waitBytes(id_, 404, {3, 3, 3}));
    ASSERT_TRUE(settle(id_));
    EXPECT_EQ(task(id_)->getErrorResult(), 0);
  }

  std::string role_;
  bool heap_ = false;
  int32_t id_ = -1;
};

// Killed (SIGKILL) in the middle of a chunk and started again, the task
// asks for no block its bitmap holds, completes the chunk and leaves the
// package equal to the source.
TEST_F(QavelRestartTest, AKilledRunIsTakenUpWithoutFetchingAnInstalledBlockAgain) {
  if (role_ == "first") return firstRun();
  if (role_ == "again") return runAgain();
  // The first run's answers come at full speed for three blocks, then at a
  // byte a second: chunk 2 (from block 4) stops mid-way at block 7 however
  // late this process looks, and the kill always finds it there.
  serve("    location /again/ {\n      alias " + root_.host("/www") + "/;\n    }\n"
        "    location = /game.pkg {\n      limit_rate_after " + std::to_string(3 * kBlock + 4096) +
        ";\n      limit_rate 1;\n    }\n");
  root_.write("/www/game.pkg", package_);
  localPackage();
  const std::string firstOut = root_.host("/first.out"), againOut = root_.host("/again.out");
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  };
  Reaper first{spawn("first", url(""), firstOut, "1")};
  ASSERT_GT(first.pid, 0);
  // Chunks 1 and 0 are in and two blocks of chunk 2 written: kill there.
  bool midChunk = false;
  for (int i = 0; i < 15000 && !midChunk; ++i) {
    midChunk = text(firstOut).find("chunk[   0] is ready.") != std::string::npos && blockWritten(5);
    if (!midChunk) {
      ASSERT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << text(firstOut);
      usleep(2000);
    }
  }
  ASSERT_TRUE(midChunk) << text(firstOut);
  ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(first.pid, nullptr, 0), first.pid);
  first.pid = -1;
  ASSERT_FALSE(blockWritten(7)) << "chunk 2 got past its crawling block before the kill";

  // What the bitmap holds now is installed: the chunks reported ready,
  // and nothing the file does not hold.
  std::vector<bool> installed(kBlocks);
  {
    ese::EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open(kBitmapPath.c_str()), 0);
    for (uint64_t b = 0; b < kBlocks; ++b) {
      installed[b] = bitmap.IsBlockEnabled(b * kBlock, kBlock);
      if (installed[b]) {
        EXPECT_TRUE(blockWritten(b)) << "block " << b << " claimed, not written";
      }
    }
  }
  for (uint64_t b = 0; b < 4; ++b) EXPECT_TRUE(installed[b]) << "block " << b << " of a ready chunk";

  Reaper again{spawn("again", url("/again"), againOut, "1")};
  ASSERT_GT(again.pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(again.pid, &status, 0), again.pid);
  again.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text(againOut);
  EXPECT_NE(text(againOut).find("chunk[   2] is ready."), std::string::npos) << text(againOut);
  EXPECT_TRUE(root_.read(kAppPath) == package_);

  // Every request of the second run starts at a block not installed, each
  // once; the first at chunk 2's first block.
  std::vector<std::string> reqs;
  for (int i = 0; i < 6000 && reqs.empty(); ++i) {
    for (const std::string& l : requests())
      if (l.find("/again/game.pkg") != std::string::npos) reqs.push_back(l);
    if (reqs.empty()) usleep(5000);
  }
  ASSERT_FALSE(reqs.empty());
  EXPECT_NE(reqs[0].find("range=[bytes=" + std::to_string(4 * kBlock) + "-"), std::string::npos) << reqs[0];
  std::map<uint64_t, int> starts;
  for (const std::string& r : reqs) {
    const size_t at = r.find("range=[bytes=");
    ASSERT_NE(at, std::string::npos) << "the whole file asked for: " << r;
    const uint64_t offset = std::strtoull(r.c_str() + at + 13, nullptr, 10);
    ASSERT_EQ(offset % kBlock, 0u) << r;
    ASSERT_LT(offset / kBlock, kBlocks) << r;
    EXPECT_FALSE(installed[offset / kBlock]) << "installed block fetched again: " << r;
    EXPECT_EQ(++starts[offset], 1) << r;
  }
}

// A task of a local source (kind 4) moves nothing: with entries pending
// and no game it keeps waiting, pausing between passes, until stopped.
TEST_F(QavelNetworkTest, ALocalSourceTaskMovesNothing) {
  setenv("VYK_QAVEL_PAUSE_MS", "20", 1);
  serve();
  root_.write("/www/game.pkg", package_);
  localPackage();
  sourceRecord(manifest("/game.pkg"), "/user/vuru/task/000001f0/app.pkg", 1, 1);
  int32_t id = createAndStart();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitForModel(id));
  EXPECT_EQ(task(id)->getState(), kRunning);
  ASSERT_EQ(vykVuruStopTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_TRUE(rangeRequests().empty());
  EXPECT_EQ(bytes(id, 404), (std::vector<int8_t>{0, 0, 0, 0}));
  EXPECT_EQ(task(id)->getErrorResult(), 0);
}

}  // namespace
}  // namespace vyk::test::download
