// The core and its check handles when allocations fail: a core built
// without one of its components answers kErrorNotExists from every
// operation that needs it, a check handle that cannot be allocated comes
// back null and is refused, and nothing crashes or leaks.  The refusals
// come from this program's own non-throwing operator new.
#include <atomic>
#include <new>
#include <set>

#include "common_lib/qib/job_queue.h"
#include "core_fixture.h"
#include "updater/checker/patch_check_cache.h"
#include "updater/checker/update_checker.h"
#include "updater/checker/update_task_dispatcher.h"
#include "updater/core/upsrv_service.h"
#include "updater/update/task_manager.h"

namespace {

// Armed on one thread: the n-th non-throwing allocation there fails.
thread_local long tArmed = 0;
thread_local size_t tRefusedSize = 0;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (tArmed > 0 && --tArmed == 0) {
    tRefusedSize = size;
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace vyk::test::upsrv {
namespace {

using vyk::Updater::UpsrvCore;

// Arms the n-th allocation of the calling thread; disarmed when it goes.
struct Refuse {
  explicit Refuse(long n) {
    tArmed = n;
    tRefusedSize = 0;
  }
  ~Refuse() { tArmed = 0; }
  bool happened() const { return tArmed == 0; }
};

using AllocFaults = CoreTest;

TEST_F(AllocFaults, EveryComponentMissingInTurnIsReportedNotUsed) {
  const size_t taskManager = sizeof(vyk::Updater::Update::TaskManager);
  const size_t dispatcher = sizeof(vyk::Updater::Checker::UpdateTaskDispatcher);
  const size_t listCache = sizeof(vyk::Updater::Checker::Cache);
  const size_t patchCache = sizeof(vyk::Updater::Checker::PatchCheckCache);
  const size_t jobQueue = sizeof(qib::job::JobQueue);
  const size_t core = sizeof(UpsrvCore);
  size_t seen = 0;
  bool seenPatchCache = false, seenListCache = false;
  std::set<size_t> sizes;  // a component is the first allocation of its size
  for (long n = 1; n < 10000; ++n) {
    SCOPED_TRACE(n);
    int32_t ret = 0;
    size_t refused = 0;
    {
      Refuse refuse(n);
      ret = vykUpsrvInitializeInt(nullptr);
      if (!refuse.happened()) {
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(vykUpsrvTerminateInt(), 0);
        break;  // every allocation of the creation has been refused once
      }
      refused = tRefusedSize;
    }
    const bool first = sizes.insert(refused).second;
    if (first && refused == core) {
      EXPECT_EQ(hex(ret), hex(static_cast<int32_t>(0x80182503)));
      EXPECT_EQ(hex(vykUpsrvTerminateInt()), hex(kNotExists));
      ++seen;
      continue;
    }
    ASSERT_EQ(ret, 0);
    // Every operation answers a code whatever went missing.
    int32_t state = 5;
    const int32_t checked = check(0, &state);
    int32_t id = 0, version = 0;
    VykUpsrvUpdateTaskMgrInfo mgr{};
    const int32_t created = vykUpsrvUpdateCreateUpdateTaskInt(&id);
    const int32_t info = vykUpsrvUpdateGetUpdateTaskMgrInfoInt(&mgr);
    const int32_t update = vykUpsrvUpdateDoUpdate(0, 0, &version);
    EXPECT_LT(checked, 0);  // no update server is set
    EXPECT_EQ(vykUpsrvGetRebootFlagInt(), 0);
    if (first && refused == taskManager) {
      for (int32_t r : {checked, created, info, update}) EXPECT_EQ(hex(r), hex(kNotExists));
      EXPECT_EQ(vykUpsrvIsBusyInt(), 0);
      ++seen;
    } else if (first && refused == dispatcher) {
      EXPECT_EQ(hex(checked), hex(kNotExists));
      ++seen;
    } else if (refused == listCache || refused == patchCache) {
      // Both caches have one size: told apart by which checks lose theirs
      // (a refused thread of the patch cache leaves both in place).
      UpsrvUpdateChecker* h = nullptr;
      ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
      VykUpsrvUpdateCheckGameUpdateParam game{};
      VykUpsrvUpdateCheckGameUpdateResult result{};
      game.mode = 2;
      const bool noPatchCache = vykUpsrvUpdateCheckDoCheckGameInt(h, &game, &result) == kNotExists;
      if (noPatchCache && !seenPatchCache) {
        for (int32_t mode = 0; mode <= 4; ++mode) {
          game.mode = mode;
          EXPECT_EQ(hex(vykUpsrvUpdateCheckDoCheckGameInt(h, &game, &result)), hex(kNotExists)) << mode;
        }
        EXPECT_EQ(hex(vykUpsrvUpdateCheckRequestCheckGameInt(&game)), hex(kNotExists));
        EXPECT_NE(hex(checked), hex(kNotExists));
        seenPatchCache = true;
        ++seen;
      } else if (checked == kNotExists && !seenListCache) {
        seenListCache = true;
        ++seen;
      }
      EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
    } else if (first && refused == jobQueue) {
      UpsrvCore* c = UpsrvCore::GetInstance();
      EXPECT_EQ(hex(c->Enqueue(qib::common::SharedPtr<qib::job::JobItem>())), hex(kNotExists));
      ++seen;
    }
    EXPECT_EQ(vykUpsrvTerminateInt(), 0);
  }
  EXPECT_GE(seen, 6u);  // the core and each of its five components
}

TEST_F(AllocFaults, HandleThatCannotBeAllocatedComesBackNullAndIsRefused) {
  ASSERT_EQ(vykUpsrvInitializeInt(nullptr), 0);
  UpsrvUpdateChecker* h = reinterpret_cast<UpsrvUpdateChecker*>(0x1);
  {
    Refuse refuse(1);
    EXPECT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
    EXPECT_TRUE(refuse.happened());
  }
  EXPECT_EQ(h, nullptr);
  VykUpsrvUpdateCheckParam param{5, 0, {}, 0};
  VykUpsrvUpdateCheckResult r{};
  EXPECT_EQ(hex(vykUpsrvUpdateCheckDoCheckSystemInt(h, &param, &r)), hex(kInvalid));
  EXPECT_EQ(hex(vykUpsrvUpdateCheckCancelInt(h)), hex(kInvalid));
  EXPECT_EQ(hex(vykUpsrvUpdateCheckDestroyHandlerInt(h)), hex(kInvalid));
}

}  // namespace
}  // namespace vyk::test::upsrv
