#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <thread>

#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "record_fixture.h"

namespace {

using ese::EseParamBase;
using ese::EseParamExtraction;
using ese::EseParamTransaction;
using namespace std::chrono_literals;

class Locks : public vyk::test::RecordStoreTest {
 protected:
  static int32_t holders(int32_t taskId) {
    qib::thread::ScopedLock<qib::thread::Mutex> guard(EseParamBase::m_rw_lock_map_mutex);
    auto found = EseParamBase::m_rw_lock_map->find(taskId);
    return found == EseParamBase::m_rw_lock_map->end() ? 0 : found->second->count;
  }
  // Waits (bounded) until `count` objects of the task exist.
  static bool waitForHolders(int32_t taskId, int32_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (holders(taskId) != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

TEST_F(Locks, ReadersOfOneTaskRunTogether) {
  ASSERT_EQ(EseParamTransaction::set(1, 100, static_cast<int32_t>(1)), 0);
  std::latch bothInside(2);
  auto reader = [&bothInside] {
    EseParamExtraction r(1);
    if (r.open() != 0) return -1;
    int32_t value = 0;
    int32_t rc = r.get(100, value);
    // Neither leaves before the other has its lock: with readers that
    // excluded each other the latch would never open.
    bothInside.count_down();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!bothInside.try_wait()) {
      if (std::chrono::steady_clock::now() > deadline) return -2;
      std::this_thread::yield();
    }
    return rc == 0 ? value : -1;
  };
  auto a = std::async(std::launch::async, reader);
  auto b = std::async(std::launch::async, reader);
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(a.get(), 1);
  EXPECT_EQ(b.get(), 1);
  EXPECT_EQ(holders(1), 0);
}

TEST_F(Locks, AWriterExcludesItsTaskOnly) {
  ASSERT_EQ(EseParamTransaction::set(1, 100, static_cast<int32_t>(1)), 0);
  ASSERT_EQ(EseParamTransaction::set(2, 100, static_cast<int32_t>(20)), 0);
  auto writer = std::make_unique<EseParamTransaction>(1);
  ASSERT_EQ(writer->open(), 0);
  ASSERT_EQ(writer->set(100, static_cast<int32_t>(2)), 0);

  // Another task is not held up.
  auto other = std::async(std::launch::async, [] {
    int32_t value = 0;
    int32_t rc = EseParamTransaction::set(2, 100, static_cast<int32_t>(21));
    if (rc == 0) rc = EseParamExtraction::get(2, 100, value);
    return rc == 0 ? value : rc;
  });
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), 21);

  // A reader and a writer of the same task wait for the writer.
  auto reader = std::async(std::launch::async, [] {
    int32_t value = 0;
    int32_t rc = EseParamExtraction::get(1, 100, value);
    return rc == 0 ? value : rc;
  });
  auto second = std::async(std::launch::async, [] {
    return EseParamTransaction::set(1, 101, static_cast<int32_t>(5));
  });
  ASSERT_TRUE(waitForHolders(1, 3));
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);

  ASSERT_EQ(writer->commit(), 0);
  writer.reset();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  // The reader ran after the commit, not during the transaction.
  EXPECT_EQ(reader.get(), 2);
  EXPECT_EQ(second.get(), 0);
  int32_t value = 0;
  ASSERT_EQ(EseParamExtraction::get(1, 101, value), 0);
  EXPECT_EQ(value, 5);
  ASSERT_EQ(EseParamExtraction::get(1, 100, value), 0);
  EXPECT_EQ(value, 2);
}

TEST_F(Locks, TheMapEntryLivesExactlyAsLongAsItsHolders) {
  EXPECT_EQ(holders(7), 0);
  ese::EseRWLock* first = nullptr;
  {
    EseParamExtraction a(7);
    EXPECT_EQ(holders(7), 1);
    {
      EseParamExtraction b(7);
      EXPECT_EQ(holders(7), 2);
    }
    EXPECT_EQ(holders(7), 1);
    first = EseParamBase::acquireRWLock(7);
    EXPECT_EQ(holders(7), 2);
    EseParamBase::releaseRWLock(7);
  }
  EXPECT_EQ(holders(7), 0);
  EXPECT_EQ(EseParamBase::m_rw_lock_map->count(7), 0u);
  // A new object makes a new entry, which again goes with it.
  {
    EseParamTransaction w(7);
    EXPECT_EQ(holders(7), 1);
  }
  EXPECT_EQ(EseParamBase::m_rw_lock_map->size(), 0u);
  EXPECT_NE(first, nullptr);
}

TEST_F(Locks, StoreWithoutMapAnswersNotInitialisedAndTermWaitsForHolders) {
  auto reader = std::make_unique<EseParamExtraction>(8);
  // The engine terminates the store while an object still lives: the map
  // goes, the object's lock stays valid until the object goes.
  ASSERT_EQ(EseParamBase::term(), 0);
  EXPECT_EQ(EseParamBase::m_rw_lock_map, nullptr);
  reader.reset();

  int32_t value = 0;
  EXPECT_EQ(EseParamExtraction::get(8, 100, value), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseParamTransaction::set(8, 100, value), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseParamBase::acquireRWLock(8), nullptr);
  EseParamBase::releaseRWLock(8);
  ASSERT_EQ(EseParamBase::init(false), 0);
  ASSERT_EQ(EseParamBase::init(false), 0);  // a second init keeps the map
  EXPECT_EQ(EseParamTransaction::set(8, 100, value), 0);
}

}  // namespace
