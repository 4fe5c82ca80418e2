// The history store against the file calls underneath it: their order at
// an append, failing calls, and a process killed between any two of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_history_store.h"
#include "support/data_root.h"
#include "support/file_call_hooks.h"

namespace hooks = vyk::test::file_calls;

namespace {

using ese::EseHistory;
using hooks::Action;
using History = ese::EseHistoryParamBase::History;

constexpr const char* kFolder = "/user/vuru/history/download";

History record(int32_t taskId) {
  History h;
  h.taskId = taskId;
  h.eventType = 4;
  h.flags = 1;
  return h;
}

class HistoryFileCalls : public testing::Test {
 protected:
  void SetUp() override {
    root_.mkdirs("/user/vuru");
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  }
  void TearDown() override {
    hooks::disarm();
    hooks::g_recording = false;
    ese::EseHeap::term();
  }
  // The task ids of the current generation's whole records.
  std::vector<int32_t> current(const std::string& folder = kFolder) const {
    std::string dir = folder + "/";
    std::string data = root_.read(dir + (root_.exists(dir + "f0.pdb") ? "d1.pdb" : "d0.pdb"));
    std::vector<int32_t> ids;
    for (size_t at = 8; at + 32 <= data.size(); at += 32)
      ids.push_back(static_cast<int32_t>(static_cast<uint8_t>(data[at])));
    return ids;
  }

  vyk::test::TempRoot root_;
};

TEST_F(HistoryFileCalls, TheMarkerToggleIsDurableBeforeAnAppendEnds) {
  EseHistory history(kFolder);
  hooks::g_log.clear();
  hooks::g_recording = true;
  history.add(record(1));
  hooks::g_log.push_back("returned");
  history.add(record(2));
  hooks::g_log.push_back("returned");
  hooks::g_recording = false;
  std::vector<std::string> expected = {
      // New folders (their existing parents are tried too): each new name
      // is made durable in its parent.
      "mkdir vuru", "mkdir history", "mkdir history/download", "fsync vuru", "fsync history",
      "open history/download/d1.pdb", "fsync history/download/d1.pdb",
      // The marker appears, then the folder holding it is synced.
      "open history/download/f0.pdb", "fsync history/download", "returned",
      "open history/download/d0.pdb", "fsync history/download/d0.pdb",
      "unlink history/download/f0.pdb", "fsync history/download", "returned",
  };
  EXPECT_EQ(hooks::g_log, expected);
  EXPECT_EQ(current(), (std::vector<int32_t>{1, 2}));
}

// A child appends record 3 over a history of records 1 and 2 and is killed
// at one call; the history then holds the old records or all three.
TEST_F(HistoryFileCalls, AKilledAppendLeavesTheOldOrTheNewGeneration) {
  struct Case {
    const char* step;
    int historyBefore;  // records before: 1 leaves d1 current (target d0), 2 d0 (target d1)
    hooks::Plan plan;
    bool expectNew;
  } cases[] = {
      {"creating the target", 1, {"open", "d0.pdb", 1, Action::kKillAfter, 0}, false},
      {"during the copy", 1, {"write", "d0.pdb", 1, Action::kKillBefore, 0}, false},
      {"writing the record", 1, {"write", "d0.pdb", 2, Action::kKillBefore, 0}, false},
      {"after the record", 1, {"write", "d0.pdb", 2, Action::kKillAfter, 0}, false},
      {"after the flush", 1, {"fsync", "d0.pdb", 1, Action::kKillAfter, 0}, false},
      {"before the marker goes", 1, {"unlink", "f0.pdb", 1, Action::kKillBefore, 0}, false},
      {"after the marker went", 1, {"unlink", "f0.pdb", 1, Action::kKillAfter, 0}, true},
      {"before the marker comes", 2, {"open", "f0.pdb", 1, Action::kKillBefore, 0}, false},
      {"after the marker came", 2, {"open", "f0.pdb", 1, Action::kKillAfter, 0}, true},
      {"after the folder sync", 2, {"fsync", "", 1, Action::kKillAfter, 0}, true},
  };
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::string name = "history/k" + std::to_string(++n);
    std::string folder = "/user/vuru/" + name;
    c.plan.path = c.plan.path.empty() ? name : name + "/" + c.plan.path;
    EseHistory history(folder.c_str());
    std::vector<int32_t> old;
    for (int i = 1; i <= c.historyBefore; ++i) {
      history.add(record(i));
      old.push_back(i);
    }
    ASSERT_TRUE(hooks::killedAt(c.plan, [&] { history.add(record(9)); }));
    std::vector<int32_t> expected = old;
    if (c.expectNew) expected.push_back(9);
    EXPECT_EQ(current(folder), expected);
    // The next append starts from the current generation.
    history.add(record(7));
    expected.push_back(7);
    EXPECT_EQ(current(folder), expected);
  }
}

// A full or failing disk: the append is dropped and the current generation
// stays; once the disk works again so does the history.
TEST_F(HistoryFileCalls, AFailingAppendLeavesTheCurrentGeneration) {
  struct Case {
    const char* step;
    hooks::Plan plan;
  } cases[] = {
      {"copy write", {"write", "d0.pdb", 1, Action::kFail, ENOSPC}},
      {"record write", {"write", "d0.pdb", 2, Action::kFail, ENOSPC}},
      {"flush", {"fsync", "d0.pdb", 1, Action::kFail, EIO}},
      {"marker removal", {"unlink", "f0.pdb", 1, Action::kFail, EIO}},
      {"target creation", {"open", "d0.pdb", 1, Action::kFail, ENOSPC}},
  };
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::string name = "history/f" + std::to_string(++n);
    std::string folder = "/user/vuru/" + name;
    c.plan.path = name + "/" + c.plan.path;
    EseHistory history(folder.c_str());
    history.add(record(1));
    hooks::arm(c.plan);
    history.add(record(2));
    hooks::disarm();
    EXPECT_EQ(hooks::g_seen, c.plan.nth);
    EXPECT_EQ(current(folder), std::vector<int32_t>{1});
    history.add(record(3));
    EXPECT_EQ(current(folder), (std::vector<int32_t>{1, 3}));
  }
}

TEST_F(HistoryFileCalls, AFolderThatCannotBeMadeStoresNothing) {
  hooks::arm({"mkdir", "history/download", 1, Action::kFail, ENOSPC});
  EseHistory(kFolder).add(record(1));
  hooks::disarm();
  EXPECT_FALSE(root_.exists(std::string(kFolder) + "/d1.pdb"));
  EseHistory(kFolder).add(record(2));
  EXPECT_EQ(current(), std::vector<int32_t>{2});
}

}  // namespace
