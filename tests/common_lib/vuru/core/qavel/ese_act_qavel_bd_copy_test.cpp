// The disc-copy action on a task made by the disc-copy registration and
// run by the task manager's workers, a test thread playing the copier
// (package bytes into the installed package, bits into the disc-copy
// bitmap): chunks marked as their blocks arrive, the flushes and their
// lines, the copy complete at start, ejection, cancellation, a package
// file that cannot be synced, broken stored paths, an idle wait while the
// game runs; and the time estimate on its own.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../manager/registration_fixture.h"
#include "../task/record_fixture.h"
#include "common_lib/vuru/core/qavel/ese_act_qavel_bd_copy.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "support/pkg_fixture.h"
#include "support/qavel_table.h"

namespace vyk::test::qavel {
namespace {

using registration::RegistrationTest;

constexpr char kTitle[] = "DISC00001";
constexpr char kContent[] = "UP0001-DISC00001_00-DISCPACKAGE00001";
constexpr uint64_t kBlock = 65536;
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int8_t kReady = 3;

// Chunk 0: block 0; chunk 1: blocks 1 and 2; chunk 2: block 3; chunk 3: a
// micro-chunk of 4 KiB off the block grid in the package's last, partial
// block 4.
Table discTable() {
  Table t;
  t.mchunks = {{0, kBlock, 1}, {kBlock, kBlock, 1}, {2 * kBlock, kBlock, 1}, {3 * kBlock, kBlock, 1},
               {4 * kBlock + 0x1000, 0x1000, 1}};
  const std::vector<std::vector<uint16_t>> lists = {{0}, {1, 2}, {3}, {4}};
  Scenario all;
  for (uint16_t i = 0; i < lists.size(); ++i) {
    Chunk c;
    c.mchunks = lists[i];
    t.chunks.push_back(c);
    all.chunks.push_back(i);
  }
  t.scenarios = {all};
  return t;
}

// Standard output sent to a file that can be read while the action runs.
class StdoutFile {
 public:
  StdoutFile() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    char name[] = "/tmp/vyk-bdcopy-out-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    ::dup2(fd_, 1);
  }
  // What was printed meanwhile (test failures among it) goes on to the
  // real output.
  ~StdoutFile() {
    const std::string printed = text();
    ::dup2(saved_, 1);
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    std::fflush(stdout);
    ::close(saved_);
    ::close(fd_);
    std::remove(path_.c_str());
  }
  std::string text() const {
    std::fflush(stdout);
    std::string out;
    if (FILE* f = std::fopen(path_.c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
      std::fclose(f);
    }
    return out;
  }

 private:
  int saved_ = -1, fd_ = -1;
  std::string path_;
};

bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DiscActionTest : public RegistrationTest {
 protected:
  void SetUp() override {
    setenv("VYK_QAVEL_PAUSE_MS", "5", 1);
    RegistrationTest::SetUp();
    pkg::Blueprint b;
    b.contentId = kContent;
    b.chunkTable = build(discTable());
    b.bodySize = 4 * kBlock;  // package 0x48000 bytes: blocks 0 to 4
    disc_ = pkg::build(b);
    pkg::put(disc_, 0x410, 8, 0);  // the copied region from 0, on a bitmap byte
    pkg::put(disc_, 0x420, 8, 0);
    root_.write(std::string("/mnt/disc/app/") + kTitle + "/app.pkg", disc_);
    VykVuruDownloadParam p{-1, 0, kContent, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    ASSERT_EQ(vykVuruDownloadRegisterTaskBDCopy(&p, &id_), 0);
    ASSERT_EQ(ese::EseTaskManager::startup(), 0);
    out_ = std::make_unique<StdoutFile>();
  }
  void TearDown() override {
    if (gameRunning_) vykVuruNotifyGameStopped(kTitle, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE);
    RegistrationTest::TearDown();
    out_.reset();
    unsetenv("VYK_QAVEL_PAUSE_MS");
  }
  // What was printed so far.
  std::string log() const { return out_ != nullptr ? out_->text() : std::string(); }
  std::string line(const char* format) const {
    char text[80];
    std::snprintf(text, sizeof text, format, static_cast<uint32_t>(id_));
    return text;
  }

  void gameStarts() {
    ASSERT_EQ(vykVuruNotifyGameWillStart(kTitle, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
    gameRunning_ = true;
  }
  void gameStops() {
    ASSERT_EQ(vykVuruNotifyGameStopped(kTitle, VYK_VURU_GAME_BOOT_TYPE_LANGUAGE), 0);
    gameRunning_ = false;
  }
  void startTask() {
    ASSERT_EQ(ese::EseTaskManager::callLocked(
                  [this](ese::EseTaskManager& m) { return m.startQavelTask(id_, false); }),
              0);
  }
  // The copier: the blocks' bytes into the installed package, then their
  // bits into the disc-copy bitmap, from a thread of its own.
  void copy(std::vector<uint64_t> blocks, std::string package = "") {
    if (package.empty()) package = root_.host(std::string("/user/app/") + kTitle + "/app.pkg");
    std::thread copier([&] {
      const std::string bitmap = root_.host(bdPath());
      FILE* out = std::fopen(package.c_str(), "r+b");
      FILE* bits = std::fopen(bitmap.c_str(), "r+b");
      ASSERT_NE(out, nullptr);
      ASSERT_NE(bits, nullptr);
      for (uint64_t b : blocks) {
        const size_t n = std::min<size_t>(kBlock, disc_.size() - b * kBlock);
        std::fseek(out, static_cast<long>(b * kBlock), SEEK_SET);
        std::fwrite(disc_.data() + b * kBlock, 1, n, out);
        std::fflush(out);
        const long at = static_cast<long>(0x100 + b / 8);
        std::fseek(bits, at, SEEK_SET);
        int byte = std::fgetc(bits);
        std::fseek(bits, at, SEEK_SET);
        std::fputc(byte | (0x80 >> (b % 8)), bits);
        std::fflush(bits);
      }
      std::fclose(out);
      std::fclose(bits);
    });
    copier.join();
  }
  static std::string bdPath() { return std::string("/system_data/qavel/") + kTitle + "/bdcopy.pbm"; }
  std::string status(int32_t key) const {
    ese::EseParamBytes got;
    if (ese::EseParamExtraction::get(id_, key, got) != 0) return "<absent>";
    std::string out;
    for (int8_t v : got) out += static_cast<char>('0' + v);
    return out;
  }
  bool running() const {
    ese::EseTask* t = task(id_);
    return t != nullptr && t->getState() == VYK_VURU_TASK_STATE_RUNNING;
  }
  bool ended() {
    return waitUntil([&] { return !running(); });
  }
  bool started() {
    return waitUntil([&] { return running(); });
  }

  std::string disc_;
  int32_t id_ = -1;
  bool gameRunning_ = false;
  std::unique_ptr<StdoutFile> out_;
};

TEST_F(DiscActionTest, ChunksAreMarkedAsTheirBlocksArrive) {
  gameStarts();
  startTask();
  ASSERT_TRUE(started());
  copy({0, 1});  // chunk 1 still lacks block 2
  ASSERT_TRUE(waitUntil([&] { return status(404)[0] == '3'; }));
  copy({3});
  ASSERT_TRUE(waitUntil([&] { return status(404)[2] == '3'; }));
  EXPECT_EQ(status(404), "3232") << "one block missing: not marked";
  EXPECT_EQ(status(405), "2222") << "nothing flushed yet";
  copy({2, 4});  // the copy is complete
  ASSERT_TRUE(waitUntil([&] { return status(405) == "3333"; }));
  EXPECT_EQ(status(404), "3333");
  EXPECT_TRUE(running()) << "the game still runs";
  gameStops();
  ASSERT_TRUE(ended());
  EXPECT_EQ(task(id_)->getErrorResult(), 0);

  const std::string& out = log();
  for (const char* line : {"chunk[   0] is ready.\n", "chunk[   1] is ready.\n", "chunk[   2] is ready.\n",
                           "chunk[   3] is ready.\n"})
    EXPECT_EQ(count(out, line), 1u) << line;
  char sync[64], ok[64];
  std::snprintf(sync, sizeof sync, "Task %08x : BD Copy Sync\n", static_cast<uint32_t>(id_));
  std::snprintf(ok, sizeof ok, "Task %08x : BD Copy Sync OK\n", static_cast<uint32_t>(id_));
  ASSERT_NE(out.find(std::string(sync) + ok), std::string::npos) << out;
  EXPECT_LT(out.find("chunk[   3] is ready.\n"), out.find(ok));
  // The installed package is the disc's, and its block bitmap says so.
  EXPECT_EQ(root_.read(std::string("/user/app/") + kTitle + "/app.pkg"), disc_);
  ese::EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open((std::string("/user/app/") + kTitle + "/app.pbm").c_str()), 0);
  EXPECT_TRUE(bitmap.IsBlockEnabled(0, disc_.size()));
}

TEST_F(DiscActionTest, ACopyCompleteAtStartEndsWithoutAGame) {
  copy({0, 1, 2, 3, 4});
  startTask();
  ASSERT_TRUE(waitUntil([&] { return status(405) == "3333"; }));
  ASSERT_TRUE(ended());
  EXPECT_EQ(task(id_)->getErrorResult(), 0);
  EXPECT_EQ(status(404), "3333");
  const std::string& out = log();
  char ok[64];
  std::snprintf(ok, sizeof ok, "Task %08x : BD Copy Sync OK\n", static_cast<uint32_t>(id_));
  EXPECT_EQ(count(out, ok), 1u) << out;
  EXPECT_EQ(count(out, "is ready.\n"), 4u);
}

// Ejected while the game runs: one flush with nothing to sync, then an
// idle wait for the game's end instead of watching again.
TEST_F(DiscActionTest, EjectEndsTheWatchAndTheActionWaitsIdle) {
  gameStarts();
  startTask();
  ASSERT_TRUE(started());
  EXPECT_LT(vykVuruNotifyGameDiscEjected(kTitle), 0) << "no copier owns the disc";
  char noSync[64];
  std::snprintf(noSync, sizeof noSync, "Task %08x : BD Copy No Sync\n", static_cast<uint32_t>(id_));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the span measured, not a wait for an event
  getrusage(RUSAGE_SELF, &after);
  auto us = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  EXPECT_LT(us(after) - us(before), 500000L) << "a busy loop while the game runs";
  EXPECT_TRUE(running());
  gameStops();
  ASSERT_TRUE(ended());
  EXPECT_EQ(task(id_)->getErrorResult(), 0);
  EXPECT_EQ(count(log(), noSync), 1u) << log();
  EXPECT_EQ(status(405), "2222");
}

TEST_F(DiscActionTest, CancelEndsTheWatchAfterAFlush) {
  gameStarts();
  startTask();
  ASSERT_TRUE(started());
  copy({0});
  ASSERT_TRUE(waitUntil([&] { return status(404)[0] == '3'; }));
  // Only an abort or the engine's end cancels it in the daemon; allowed
  // here, the task's own cancel is the same call.
  task(id_)->AllowCancel();
  ASSERT_EQ(task(id_)->Cancel(), 0);
  ASSERT_TRUE(ended()) << "cancelled while the game runs";
  char ok[64];
  std::snprintf(ok, sizeof ok, "Task %08x : BD Copy Sync OK\n", static_cast<uint32_t>(id_));
  EXPECT_EQ(count(log(), ok), 1u) << log();
  EXPECT_EQ(status(405), "3222");
}

// The game's wishes while the copy runs: each list reaches the record, and
// speed changes (with and without the disc-copy front) leave the watch
// going, from a thread other than the copier's.
TEST_F(DiscActionTest, ModelChangesWhileTheCopyRuns) {
  gameStarts();
  startTask();
  ASSERT_TRUE(started());
  auto* qavel = static_cast<ese::EseTaskQavel*>(task(id_));
  ASSERT_TRUE(waitUntil([&] { return qavel->hasQavel(); }));
  std::thread game([&] {
    EXPECT_EQ(qavel->setTodoList(ese::EseQavelToDoList{VykQavelToDo{3, 3, 0}, VykQavelToDo{1, 3, 0}}), 0);
    EXPECT_EQ(qavel->setLanguageMask(3), 0);
    for (int32_t speed : {0, 1, 2, 3, 0, 2}) qavel->setInstallSpeed(speed);
  });
  copy({0});
  game.join();
  ese::EseParamToDoList todo;
  ASSERT_EQ(ese::EseParamExtraction::get(id_, 401, todo), 0);
  ASSERT_EQ(todo.size(), 2u);
  EXPECT_EQ(todo[0].chunkId, 3);
  EXPECT_EQ(todo[1].chunkId, 1);
  uint64_t mask = 0;
  ASSERT_EQ(ese::EseParamExtraction::get(id_, 403, mask), 0);
  EXPECT_EQ(mask, 3u);
  ese::EseBdCopy::Terminate();
  qavel->setInstallSpeed(0);
  EXPECT_EQ(qavel->setLanguageMask(1), 0);
  copy({1, 2});
  ASSERT_TRUE(waitUntil([&] { return status(404) == "3322"; }));
  ASSERT_EQ(ese::EseBdCopy::Initialize(), 0);
  gameStops();
  EXPECT_TRUE(running()) << "the copy is not complete: the watch goes on";
}

// The engine ends while the copy is watched and the game runs: the watch
// ends after a flush instead of keeping the engine's end waiting.
TEST_F(DiscActionTest, TheEnginesEndEndsTheWatch) {
  gameStarts();
  startTask();
  ASSERT_TRUE(started());
  copy({0});
  ASSERT_TRUE(waitUntil([&] { return status(404)[0] == '3'; }));
  stop();
  EXPECT_EQ(count(log(), line("Task %08x : BD Copy Sync OK\n")), 1u) << log();
  // The record, read with the engine's heap and store alone.
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  ASSERT_EQ(ese::EseParamBase::init(false), 0);
  EXPECT_EQ(status(405), "3222");
  ese::EseParamBase::term();
  ese::EseHeap::term();
}

// The package file cannot be opened when the copy completes: nothing is
// committed and the record claims nothing; the next flush, after the
// disc is ejected, makes it all durable.
TEST_F(DiscActionTest, ARecordClaimsOnlyWhatWasSynced) {
  const std::string app = std::string("/user/app/") + kTitle;
  const std::string package = root_.host(app + "/app.pkg");
  gameStarts();
  startTask();
  ASSERT_TRUE(started());
  // A folder where the package file was; the copier writes the file aside.
  ASSERT_EQ(::rename(package.c_str(), (package + ".away").c_str()), 0);
  ASSERT_EQ(::mkdir(package.c_str(), 0700), 0);
  copy({0, 1, 2, 3, 4}, package + ".away");
  const std::string sync = line("Task %08x : BD Copy Sync\n"), ok = line("Task %08x : BD Copy Sync OK\n");
  ASSERT_TRUE(waitUntil([&] { return count(log(), sync) == 1; })) << log();
  EXPECT_EQ(status(404), "3333");
  EXPECT_EQ(status(405), "2222") << "claimed before the data was durable";
  EXPECT_EQ(count(log(), ok), 0u);
  ese::EseQavelBitmap onDisk;
  ASSERT_EQ(onDisk.open((app + "/app.pbm").c_str()), 0);
  EXPECT_FALSE(onDisk.IsBlockEnabled(0, kBlock)) << "committed without the package synced";
  EXPECT_TRUE(running());

  ASSERT_EQ(::rmdir(package.c_str()), 0);
  ASSERT_EQ(::rename((package + ".away").c_str(), package.c_str()), 0);
  vykVuruNotifyGameDiscEjected(kTitle);
  ASSERT_TRUE(waitUntil([&] { return count(log(), ok) == 1; })) << log();
  EXPECT_EQ(status(405), "3333");
  ASSERT_EQ(onDisk.open((app + "/app.pbm").c_str()), 0);
  EXPECT_TRUE(onDisk.IsBlockEnabled(0, disc_.size()));
  gameStops();
  ASSERT_TRUE(ended());
}

TEST_F(DiscActionTest, NoStoredChunkStatusAtAll) {
  // Key 404 renamed away in the stored record, key 405 emptied.
  ASSERT_EQ(ese::EseParamTransaction::set(id_, 405, ese::EseParamBytes{}), 0);
  for (const char* name : {"d0.pdb", "d1.pdb"}) {
    const std::string path = root_.host(registration::RegistrationTest::folder(id_) + "/" + name);
    std::string bytes = root_.read(registration::RegistrationTest::folder(id_) + "/" + name);
    for (size_t at = 4; at + 12 <= bytes.size();) {
      const uint32_t key = static_cast<uint32_t>(get(bytes, at, 4));
      const uint32_t capacity = static_cast<uint32_t>(get(bytes, at + 4, 4));
      if (key == 404) put(bytes, at, 4, 4404);
      at += 12 + capacity;
    }
    if (!bytes.empty()) root_.write(registration::RegistrationTest::folder(id_) + "/" + name, bytes);
    (void)path;
  }
  ASSERT_EQ(status(404), "<absent>");
  startTask();
  ASSERT_TRUE(waitUntil([&] { return log().find("Invalid chunk count (app_chunk_cuunt=0)\n") != std::string::npos; }))
      << log();
  EXPECT_EQ(status(405), "");
  ASSERT_TRUE(ended());
}

TEST_F(DiscActionTest, StoredPathsOutsideTheirFoldersAreRefused) {
  root_.mkdirs("/system_data/qavel/LINKED");
  ASSERT_EQ(::symlink(root_.host("/user").c_str(), root_.host("/system_data/qavel/LINK").c_str()), 0);
  struct Case {
    int32_t key;
    const char* path;
  } cases[] = {
      {5009, "system_data/qavel/DISC00001/bdcopy.pbm"},
      {5009, "/system_data/qavel/DISC00001/../../../user/app/DISC00001/app.pbm"},
      {5009, "/system_data/qavel/LINK/bdcopy.pbm"},
      {5009, "/system_data/qavel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(ese::EseParamTransaction::set(id_, c.key, c.path), 0);
    startTask();
    ASSERT_TRUE(waitUntil([&] { return task(id_)->getErrorResult() == kInvalid; }));
    ASSERT_TRUE(ended());
  }
}

// ---- the time estimate ----------------------------------------------------

class DiscEtaTest : public RecordStoreTest {};

TEST_F(DiscEtaTest, SecondsLeftAtTheFixedCopyRate) {
  constexpr uint64_t kSize = 100000000;
  Table t;
  t.mchunks = {{0, kSize, 1}};
  Chunk c;
  c.mchunks = {0};
  t.chunks = {c};
  t.scenarios = {Scenario{0, {0}, 1}};
  const std::string table = build(t);
  ese::EseQavelChunkResolver resolver;
  ASSERT_EQ(resolver.initialize(reinterpret_cast<const uint8_t*>(table.data()), table.size()), 0);
  root_.mkdirs("/user/app/DISC00001");
  ese::EseQavelBitmap::CreateParam p{};
  p.path = "/user/app/DISC00001/app.pbm";
  p.blockSize = 65536;
  p.packageSize = kSize;
  ASSERT_EQ(ese::EseQavelBitmap::Create(p), 0);
  ese::EseQavelBitmap bitmap;
  ASSERT_EQ(bitmap.open(p.path), 0);
  ese::EseQavel model;
  ASSERT_EQ(model.setChunkList(resolver.getChunkList()), 0);
  ASSERT_EQ(model.assignChunkStatus(1u), 0);
  ASSERT_EQ(model.setLanguageMask(1), 0);
  ASSERT_EQ(model.setTodoList(ese::EseQavelToDoList{VykQavelToDo{0, 3, 0}}), 0);
  {
    ese::EseActQavelBdCopy::EtaCalculator eta(model, resolver, bitmap);
    int64_t seconds = -1;
    ASSERT_EQ(model.getEta(ese::EseQavelChunkIds{0}, seconds), 0);
    EXPECT_EQ(seconds, 6);  // 100000000 / 19692330 = 5, and one added
    ASSERT_EQ(bitmap.enableBlock(0, kSize), 0);
    ASSERT_EQ(model.getEta(ese::EseQavelChunkIds{0}, seconds), 0);
    EXPECT_EQ(seconds, 0);
  }
  int64_t seconds = 0;
  ASSERT_EQ(model.getEta(ese::EseQavelChunkIds{0}, seconds), 0);
  EXPECT_EQ(seconds, ese::EseQavel::kNoEstimate) << "unregistered when destroyed";
}

}  // namespace
}  // namespace vyk::test::qavel
