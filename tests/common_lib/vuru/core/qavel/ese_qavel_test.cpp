// The play-while-installing model: the id and to-do rules as tables, the
// to-do list's reorderings and queries, the language, speed and locus
// notifications, the estimates without and with a calculator, loci past
// the status vector, and listeners added and removed from other threads
// while notifications run.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../task/record_fixture.h"
#include "common_lib/vuru/core/qavel/ese_qavel.h"

namespace vyk::test::qavel {
namespace {

using ese::EseQavel;
using ese::EseQavelChunkIds;
using ese::EseQavelLocusList;
using ese::EseQavelToDoList;

// Exercises EseQavel, the model that holds the chunk list, the loci of each chunk, the language
// mask, the install speed and the to-do list, through its setters and queries with a Counting
// listener attached. SetUp gives each test a new model and listener, and fill sets the chunks,
// loci and mask before attaching the listener, so only later changes are counted. Refusals must
// leave the to-do list as it was and notify no one, equal values must notify no one, and real
// changes must notify once. The last tests add and remove listeners from inside notifications and
// from the main thread while two threads keep changing the model.
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80B20004u);
constexpr int32_t kListSize = static_cast<int32_t>(0x80B2000Bu);
constexpr int32_t kChunkId = static_cast<int32_t>(0x80B2000Cu);
constexpr int32_t kLocus = static_cast<int32_t>(0x80B20010u);

// Counts calls by kind. The counters are atomic and the last status and speed are kept under the
// lock, since notifiers on several threads may call at the same time.
struct Counting : ese::IEseQavelListener {
  std::atomic<int> status{0}, todo{0}, mask{0}, speed{0};
  std::mutex lock;  // status calls come from several threads
  int lastSpeed = -1;
  EseQavelLocusList lastStatus;
  void onChunkStatusChanged(const EseQavelLocusList& s) override {
    std::lock_guard<std::mutex> hold(lock);
    lastStatus = s;
    ++status;
  }
  void onToDoListChanged() override { ++todo; }
  void onLanguageMaskChanged() override { ++mask; }
  void onInstallSpeedChanged(int32_t s) override {
    std::lock_guard<std::mutex> hold(lock);
    lastSpeed = s;
    ++speed;
  }
  // Sums every counter, so a test can show nothing arrived after the listener was removed.
  int total() const { return status + todo + mask + speed; }
};

// Builds count valid chunks, each with an id equal to its position and all on one language.
ese::EseQavelChunkList chunks(int count, uint64_t language = 1) {
  ese::EseQavelChunkList list;
  for (int i = 0; i < count; ++i) {
    ese::EseQavelChunk c;
    c.id = static_cast<uint16_t>(i);
    c.valid = true;
    c.language = language;
    list.push_back(c);
  }
  return list;
}

EseQavelToDoList todo(std::initializer_list<VykQavelToDo> entries) { return EseQavelToDoList(entries); }

// Renders each entry as (id,locus,reserved), so whole lists compare as one string.
std::string text(const EseQavelToDoList& list) {
  std::string out;
  for (const VykQavelToDo& e : list)
    out += "(" + std::to_string(e.chunkId) + "," + std::to_string(e.locus) + "," + std::to_string(e.reserved) + ")";
  return out;
}

class QavelModelTest : public RecordStoreTest {
 protected:
  void SetUp() override {
    RecordStoreTest::SetUp();
    model_ = new EseQavel;
    listener_ = new Counting;
  }
  void TearDown() override {
    delete listener_;
    delete model_;
    RecordStoreTest::TearDown();
  }
  // n chunks on language 1, all at locus 0, mask 1, the listener attached.
  void fill(int n) {
    ASSERT_EQ(model_->setChunkList(chunks(n)), 0);
    ASSERT_EQ(model_->assignChunkStatus(static_cast<uint32_t>(n)), 0);
    ASSERT_EQ(model_->setLanguageMask(1), 0);
    // The listener is attached last, so the setup calls above are not counted.
    model_->addListener(listener_);
  }
  std::string current() {
    // The live list is read while EseQavel::g_mutex is held.
    qib::thread::ScopedLock<qib::thread::RMutex> hold(EseQavel::g_mutex);
    return text(model_->getRealToDoList());
  }

  EseQavel* model_ = nullptr;
  Counting* listener_ = nullptr;
};

TEST_F(QavelModelTest, ToDoListRules) {
  struct Case {
    const char* what;
    EseQavelToDoList list;
    int32_t rc;
    bool dumped;
  };
  // Only targets 2 and 3 appear in accepted lists, and 1, 4 and -1 are refused. A repeated id, or
  // an id equal to the chunk count, is refused with kChunkId and the list is printed to stdout. A
  // list with more entries than chunks is refused by size and prints nothing.
  const Case cases[] = {
      {"target 1", todo({{5, 1, 0}}), kLocus, false},
      {"target 4", todo({{5, 4, 0}}), kLocus, false},
      {"target -1 (255 as a byte)", todo({{5, -1, 0}}), kLocus, false},
      {"chunk listed twice", todo({{5, 3, 0}, {5, 3, 0}}), kChunkId, true},
      {"chunk id equal to the count", todo({{1, 3, 0}, {8, 2, 0}}), kChunkId, true},
      {"more entries than chunks", todo({{0, 3, 0}, {1, 3, 0}, {2, 3, 0}, {3, 3, 0}, {4, 3, 0}, {5, 3, 0},
                                         {6, 3, 0}, {7, 3, 0}, {0, 2, 0}}),
       kListSize, false},
  };
  fill(8);
  // This known list is compared after every refusal, and the counter is reset so only a refusal
  // could raise it.
  ASSERT_EQ(model_->setTodoList(todo({{2, 3, 0}})), 0);
  listener_->todo = 0;
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(model_->setTodoList(c.list), c.rc) << c.what;
    const std::string log = testing::internal::GetCapturedStdout();
    // The printout has a size line, one line per entry and an end line. Entry 1 is checked because
    // it is the offending entry in both printed cases.
    if (c.dumped) {
      EXPECT_NE(log.find("===== EseQavelToDoList (size=" + std::to_string(c.list.size()) + ") ===="),
                std::string::npos)
          << c.what << log;
      EXPECT_NE(log.find(" +- todo[1] : id=" + std::to_string(c.list[1].chunkId) + ", locus=" +
                         std::to_string(c.list[1].locus)),
                std::string::npos)
          << c.what << log;
      EXPECT_NE(log.find("===== EseQavelToDoList (end) ===="), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(log, "") << c.what;
    }
    // A failed check changes nothing.
    EXPECT_EQ(current(), "(2,3,0)") << c.what;
  }
  EXPECT_EQ(listener_->todo, 0);

  // Without a chunk list every list is refused.
  EseQavel fresh;
  EXPECT_EQ(fresh.setTodoList(todo({{0, 3, 0}})), kListSize);
  EXPECT_EQ(fresh.setTodoList(todo({})), kListSize);
}

TEST_F(QavelModelTest, AnEqualListIsNoChange) {
  fill(4);
  ASSERT_EQ(model_->setTodoList(todo({{1, 3, 0}, {2, 2, 0}})), 0);
  EXPECT_EQ(listener_->todo, 1);
  // Other reserved bytes only: no change, no call.
  ASSERT_EQ(model_->setTodoList(todo({{1, 3, 7}, {2, 2, 9}})), 0);
  EXPECT_EQ(listener_->todo, 1);
  // The stored list is still the first one, with its reserved bytes 0.
  EXPECT_EQ(current(), "(1,3,0)(2,2,0)");
  // Another target or order is a change.
  ASSERT_EQ(model_->setTodoList(todo({{2, 2, 0}, {1, 3, 0}})), 0);
  ASSERT_EQ(model_->setTodoList(todo({{2, 3, 0}, {1, 3, 0}})), 0);
  EXPECT_EQ(listener_->todo, 3);
  // Emptying a list that held entries counts as a change: the fourth notification.
  ASSERT_EQ(model_->setTodoList(todo({})), 0);
  EXPECT_EQ(listener_->todo, 4);
}

TEST_F(QavelModelTest, PrefetchPutsTheChunksBelowTheMinimumFirst) {
  fill(8);
  // Chunk 7 already stands at 3, so prefetching it with minimum 3 does nothing; chunk 2 is below
  // the minimum, and its entry moves to the front.
  ASSERT_EQ(model_->setLocusValue(7, 3), 0);
  ASSERT_EQ(model_->setTodoList(todo({{1, 3, 0}, {2, 3, 0}})), 0);
  ASSERT_EQ(model_->prefetch(EseQavelChunkIds{7, 2}, 3), 0);
  EXPECT_EQ(current(), "(2,3,0)(1,3,0)");
  // Minimum 2 with chunk 2 at 0: its entry now asks for 2.
  ASSERT_EQ(model_->prefetch(EseQavelChunkIds{1, 2}, 2), 0);
  // Both named entries move to the front in the order given, 1 then 2, and each now asks for the
  // minimum, 2.
  EXPECT_EQ(current(), "(1,2,0)(2,2,0)");

  struct Case {
    const char* what;
    EseQavelChunkIds ids;
    int8_t minimum;
    int32_t rc;
  };
  // Minimums other than 2 and 3 are refused, and the id and size rules are the same as
  // setTodoList's; none of these refusals changes the list.
  const Case cases[] = {
      {"minimum 1", {3}, 1, kLocus},
      {"minimum 0", {3}, 0, kLocus},
      {"minimum 4", {3}, 4, kLocus},
      {"repeated id", {3, 4, 3}, 3, kChunkId},
      {"id equal to the count", {8}, 3, kChunkId},
      {"more ids than chunks", {0, 1, 2, 3, 4, 5, 6, 7, 0}, 3, kListSize},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_->prefetch(c.ids, c.minimum), c.rc) << c.what;
    EXPECT_EQ(current(), "(1,2,0)(2,2,0)") << c.what;
  }
  EseQavel fresh;
  // With no chunk list, even an empty id list is refused by size.
  EXPECT_EQ(fresh.prefetch(EseQavelChunkIds{}, 3), kListSize);
}

TEST_F(QavelModelTest, PendingEntriesSkipOtherLanguagesAndReachedTargets) {
  ese::EseQavelChunkList list = chunks(6);
  // Chunk 1 is on language 2, outside mask 1, and chunk 4 is a placeholder; the loci put chunk 2
  // at 3 and chunk 3 at 2 already.
  list[1].language = 2;     // another language
  list[4].valid = false;    // a place holder
  ASSERT_EQ(model_->setChunkList(list), 0);
  ASSERT_EQ(model_->assignChunkStatus(EseQavelLocusList{0, 0, 3, 2, 0, 0}), 0);
  ASSERT_EQ(model_->setLanguageMask(1), 0);
  ASSERT_EQ(model_->setTodoList(todo({{1, 3, 0}, {4, 3, 0}, {2, 3, 0}, {3, 2, 0}, {0, 2, 0}, {5, 3, 0}})), 0);

  VykQavelToDo next{};
  // Entries for chunks 1 and 4 are passed over for language and validity, and those for chunks 2
  // and 3 because their loci already meet their targets, so the first pending entry is chunk 0
  // with target 2.
  ASSERT_TRUE(model_->PeekToDo(next));
  EXPECT_EQ(next.chunkId, 0);
  EXPECT_EQ(next.locus, 2);

  EseQavelToDoList out{{9, 9, 9}};
  // A limit above 1000 is refused, while a limit of 0 succeeds and adds nothing.
  EXPECT_EQ(model_->getTodoList(out, 1001), kListSize);
  EXPECT_EQ(model_->getTodoList(out, 0), 0);
  EXPECT_EQ(text(out), "(9,9,9)");  // appended to, never emptied
  out.clear();
  // Only pending entries are returned: chunks 0 and 5.
  ASSERT_EQ(model_->getTodoList(out, 1000), 0);
  EXPECT_EQ(text(out), "(0,2,0)(5,3,0)");
  out.clear();
  ASSERT_EQ(model_->getTodoList(out, 1), 0);
  EXPECT_EQ(text(out), "(0,2,0)");
  // Wanted entries, pending or not.
  ASSERT_EQ(model_->GetToDoList(out), 0);
  // Chunks 2 and 3 come back while 1 and 4 are still left out. The earlier (0,2,0) in out is gone,
  // so this query replaces the contents instead of adding to them.
  EXPECT_EQ(text(out), "(2,3,0)(3,2,0)(0,2,0)(5,3,0)");
  // An entry counts as skipped once its chunk's locus meets the target, and chunk 3 stands at 2.
  EXPECT_TRUE(model_->isSkipped(VykQavelToDo{3, 2, 0}));
  EXPECT_FALSE(model_->isSkipped(VykQavelToDo{3, 3, 0}));

  // The language of chunk 1 taken in: it comes first.
  ASSERT_EQ(model_->setLanguageMask(3), 0);
  ASSERT_TRUE(model_->PeekToDo(next));
  EXPECT_EQ(next.chunkId, 1);
  ASSERT_EQ(model_->setLocusValue(1, 3), 0);
  ASSERT_EQ(model_->setLocusValue(0, 2), 0);
  ASSERT_EQ(model_->setLocusValue(5, 3), 0);
  // With chunks 1, 0 and 5 raised to their targets, nothing is pending.
  EXPECT_FALSE(model_->PeekToDo(next));
}

TEST_F(QavelModelTest, ChangesNotifyOnceAndRefusalsNotAtAll) {
  fill(3);
  listener_->mask = 0;
  // A zero mask is refused, and setting the mask already held does not notify.
  EXPECT_EQ(model_->setLanguageMask(0), kInvalidArgument);
  ASSERT_EQ(model_->setLanguageMask(1), 0);  // the mask it has
  EXPECT_EQ(listener_->mask, 0);
  ASSERT_EQ(model_->setLanguageMask(1ull << 63), 0);
  ASSERT_EQ(model_->setLanguageMask(1ull << 63), 0);
  EXPECT_EQ(listener_->mask, 1);
  EXPECT_EQ(model_->getLanguageMask(), 1ull << 63);

  int32_t speed = -1;
  // The speed starts at 1; 3, -1 and the largest int32 are refused below, and 0, 1 and 2 are
  // accepted.
  ASSERT_EQ(model_->getInstallSpeed(speed), 0);
  EXPECT_EQ(speed, 1);
  for (int32_t bad : {3, -1, 0x7FFFFFFF}) EXPECT_EQ(model_->setInstallSpeed(bad), kInvalidArgument) << bad;
  ASSERT_EQ(model_->setInstallSpeed(1), 0);
  EXPECT_EQ(listener_->speed, 0);
  // The changes to 0 and then to 2 each notify; repeating 2 does not.
  ASSERT_EQ(model_->setInstallSpeed(0), 0);
  ASSERT_EQ(model_->setInstallSpeed(2), 0);
  ASSERT_EQ(model_->setInstallSpeed(2), 0);
  EXPECT_EQ(listener_->speed, 2);
  EXPECT_EQ(listener_->lastSpeed, 2);

  ASSERT_EQ(model_->setLocusValue(1, 3), 0);
  ASSERT_EQ(model_->setLocusValue(1, 3), 0);
  // The second, identical locus does not notify, and the listener receives the whole status
  // vector.
  EXPECT_EQ(listener_->status, 1);
  EXPECT_EQ(listener_->lastStatus, (EseQavelLocusList{0, 3, 0}));
  // Index 3 equals the chunk count.
  EXPECT_EQ(model_->setLocusValue(3, 3), kInvalidArgument);

  // A removed listener hears nothing more.
  const int before = listener_->total();
  model_->removeListener(listener_);
  ASSERT_EQ(model_->setLocusValue(2, 3), 0);
  ASSERT_EQ(model_->setInstallSpeed(1), 0);
  EXPECT_EQ(listener_->total(), before);
}

TEST_F(QavelModelTest, LociPastTheStatusVector) {
  ASSERT_EQ(model_->setChunkList(chunks(4)), 0);
  // There are four chunks but only two loci, so ids 2 and 3 lie past the status vector.
  ASSERT_EQ(model_->assignChunkStatus(EseQavelLocusList{3, 2}), 0);
  EseQavelLocusList loci;
  // Ids past the vector read 0 instead of failing, and the output follows the order of the ids
  // asked.
  ASSERT_EQ(model_->getLocus(EseQavelChunkIds{3, 1, 0, 2}, loci), 0);
  EXPECT_EQ(loci, (EseQavelLocusList{0, 2, 3, 0}));
  // Setting a locus past the vector is refused even though chunk 2 exists.
  EXPECT_EQ(model_->setLocusValue(2, 3), kInvalidArgument);
  EXPECT_EQ(model_->getLocusValue(3), 0);
  // close empties the status and the to-do list, the chunk list stays.
  ASSERT_EQ(model_->close(), 0);
  // After close the status is empty, so chunk 0 also reads 0.
  ASSERT_EQ(model_->getLocus(EseQavelChunkIds{0}, loci), 0);
  EXPECT_EQ(loci, (EseQavelLocusList{0}));
  EXPECT_EQ(model_->getChunkCount(), 4u);
  // Ids are still checked against the chunk count, and a repeated id is refused.
  EXPECT_EQ(model_->getLocus(EseQavelChunkIds{4}, loci), kChunkId);
  EXPECT_EQ(model_->getLocus(EseQavelChunkIds{0, 0}, loci), kChunkId);

  // A record that is not at its own position counts as not valid.
  ese::EseQavelChunkList odd = chunks(3);
  // Index 1 now holds id 2, so it is reported invalid but with the id asked for; index 2 holds id
  // 2 and stays valid, and index 3 is past the list.
  odd[1].id = 2;
  ASSERT_EQ(model_->setChunkList(odd), 0);
  EXPECT_FALSE(model_->getChunkInfo(1).valid);
  EXPECT_EQ(model_->getChunkInfo(1).id, 1);
  EXPECT_TRUE(model_->getChunkInfo(2).valid);
  EXPECT_FALSE(model_->getChunkInfo(3).valid);
  EXPECT_EQ(model_->getChunkInfo(3).id, 3);
}

TEST_F(QavelModelTest, EstimatesComeFromTheCalculator) {
  fill(3);
  int64_t eta = 0;
  // With no calculator, the estimate is the largest int64 and both transfer amounts are 0.
  uint64_t done = 7, total = 7;
  ASSERT_EQ(model_->getEta(EseQavelChunkIds{0, 1}, eta), 0);
  EXPECT_EQ(eta, 0x7FFFFFFFFFFFFFFFll);
  ASSERT_EQ(model_->GetTransferStatus(EseQavelChunkIds{0}, done, total), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(total, 0u);

  struct Calculator : ese::IEseQavelEtaCalculator {
    int32_t rc = 5;
    EseQavelChunkIds seen;
    int32_t GetTransferStatus(const EseQavelChunkIds& c, uint64_t& d, uint64_t& t) override {
      seen = c;
      d = 10;
      t = 20;
      return rc;
    }
    int32_t GetTransferStatusInToDoList(const EseQavelChunkIds&, uint64_t&, uint64_t&) override { return 0; }
    int32_t CalculateEta(const EseQavelChunkIds& c, int64_t& e) override {
      seen = c;
      e = 42;
      return rc;
    }
  } calculator;
  model_->setEtaCalculator(&calculator);
  // getEta returns the calculator's code unchanged, even a positive one, while GetTransferStatus
  // turns a positive code into 0.
  EXPECT_EQ(model_->getEta(EseQavelChunkIds{2}, eta), 5);
  EXPECT_EQ(eta, 42);
  ASSERT_EQ(model_->GetTransferStatus(EseQavelChunkIds{1, 2}, done, total), 0);  // positive folds to 0
  EXPECT_EQ(calculator.seen, (EseQavelChunkIds{1, 2}));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(total, 20u);
  // A negative code comes back as it is.
  calculator.rc = static_cast<int32_t>(0x80990004u);
  EXPECT_EQ(model_->GetTransferStatus(EseQavelChunkIds{1}, done, total), calculator.rc);
  // The id rule comes first.
  EXPECT_EQ(model_->getEta(EseQavelChunkIds{3}, eta), kChunkId);
  model_->setEtaCalculator(nullptr);
  // With the calculator removed, the model gives its own answers again, and an empty id list is
  // accepted.
  ASSERT_EQ(model_->getEta(EseQavelChunkIds{}, eta), 0);
  EXPECT_EQ(eta, 0x7FFFFFFFFFFFFFFFll);

  uint32_t queued = 77;
  // These calls succeed without writing queued, which keeps its 77.
  EXPECT_EQ(model_->RequestNextChunks(4, queued), 0);
  EXPECT_EQ(queued, 77u);
  EXPECT_EQ(model_->requestNextChunk(), 0);
  EXPECT_EQ(model_->setupChunkInfo("a", "b"), 0);
  EXPECT_EQ(model_->open(), 0);
  EXPECT_FALSE(model_->isEmulated());
}

// Listeners that change the set while a held notification walks it.
TEST_F(QavelModelTest, ListenersChangingTheSetFromTheirOwnNotification) {
  fill(2);
  struct Changer : ese::IEseQavelListener {
    EseQavel* model = nullptr;
    std::vector<ese::IEseQavelListener*> drop, add;
    int calls = 0;
    void onChunkStatusChanged(const EseQavelLocusList&) override { change(); }
    void onToDoListChanged() override { change(); }
    void onLanguageMaskChanged() override { change(); }
    void onInstallSpeedChanged(int32_t) override { change(); }
    void change() {
      ++calls;
      for (auto* l : drop) model->removeListener(l);
      for (auto* l : add) model->addListener(l);
    }
  };
  // Six changers, each of which removes all six, itself included, and then adds them all back from
  // inside any notification.
  std::vector<Changer> set(6);
  for (Changer& c : set) c.model = model_;
  // Each removes every other one and itself, and adds them back.
  for (Changer& c : set) {
    for (Changer& o : set) c.drop.push_back(&o);
    for (Changer& o : set) c.add.push_back(&o);
    model_->addListener(&c);
  }
  // One change of each kind; every changer must still be called at least once while the set is
  // rebuilt during the walks.
  ASSERT_EQ(model_->setLanguageMask(2), 0);
  ASSERT_EQ(model_->setInstallSpeed(2), 0);
  ASSERT_EQ(model_->setLocusValue(0, 3), 0);
  ASSERT_EQ(model_->setTodoList(todo({{1, 3, 0}})), 0);
  for (Changer& c : set) {
    EXPECT_GE(c.calls, 1);
    // Each changer is removed before the vector is destroyed, since the model lives on until
    // TearDown.
    model_->removeListener(&c);
  }
}

// A listener is never called once its removal has returned, while other
// threads keep notifying; a listener may also remove itself from its own
// call without waiting for itself.
TEST_F(QavelModelTest, RemovalWaitsForCallsOnOtherThreads) {
  fill(4);
  struct Watched : ese::IEseQavelListener {
    std::atomic<bool> live{false};
    std::atomic<int> late{0}, calls{0};
    // A call made while live is false arrived after the main thread's removal had returned.
    void hear() {
      if (!live) ++late;
      ++calls;
    }
    void onChunkStatusChanged(const EseQavelLocusList&) override { hear(); }
    void onToDoListChanged() override { hear(); }
    void onLanguageMaskChanged() override { hear(); }
    void onInstallSpeedChanged(int32_t) override { hear(); }
  } watched;
  struct SelfRemoving : ese::IEseQavelListener {
    EseQavel* model = nullptr;
    std::atomic<int> calls{0};
    // Removes itself from its own notification, so the removal must not wait for this same call to
    // finish.
    void gone() {
      ++calls;
      model->removeListener(this);
    }
    void onChunkStatusChanged(const EseQavelLocusList&) override { gone(); }
    void onToDoListChanged() override { gone(); }
    void onLanguageMaskChanged() override { gone(); }
    void onInstallSpeedChanged(int32_t) override { gone(); }
  } self;
  self.model = model_;

  std::atomic<bool> stop{false};
  std::vector<std::thread> notifiers;
  for (int t = 0; t < 2; ++t) {
    // Each notifier moves its own chunk, 0 or 1, between 3 and 0, alternates the to-do list and
    // cycles the speed through 0, 1 and 2, so nearly every round notifies.
    notifiers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        model_->setLocusValue(static_cast<uint16_t>(t), static_cast<int8_t>(i % 2 ? 3 : 0));
        model_->setTodoList(i % 2 ? todo({{2, 3, 0}}) : todo({{3, 2, 0}}));
        model_->setInstallSpeed(i % 3);
      }
    });
  }
  // At least 2000 rounds, and on until a notifier got a turn to call in:
  // under load the notifiers may not be scheduled during the first ones.
  for (int round = 0; round < 2000 || watched.calls + self.calls == 0; ++round) {
    // live turns true before watched is added and false only after its removal returns, so any
    // call counted late came after removal. self is added again each round and removes itself on
    // its next call.
    watched.live = true;
    model_->addListener(&watched);
    model_->addListener(&self);
    model_->removeListener(&watched);
    watched.live = false;
  }
  // The count is read before stopping, so it reflects the calls made during the rounds.
  const int calls = watched.calls;
  stop = true;
  for (std::thread& t : notifiers) t.join();
  // self may still be registered if no call reached it after it was last added.
  model_->removeListener(&self);
  EXPECT_EQ(watched.late, 0);
  // The loop's condition guarantees that at least one call reached a test listener.
  EXPECT_GT(calls + self.calls, 0);
}

}  // namespace
}  // namespace vyk::test::qavel
