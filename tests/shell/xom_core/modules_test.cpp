// The daemon's module functions and monitor listeners, with test doubles of
// their neighbours: the transfer engine, the storage manager, the console,
// connection control's listener entries and the updater adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abstract_storage/storage_manager.h"
#include "common_lib/vuru/core/vuru_init.h"
#include "net/vyk_netctl.h"
#include "shell/xom_core/libvzq/libvzq.h"
#include "shell/xom_core/modules.h"
#include "shell/xom_core/remote_download.h"
#include "shell/xom_core/updater_adapter.h"

namespace {

std::vector<std::string> gCalls;
// Answers of the doubles, by call name; 0 when not set.
struct Answers {
  int32_t vuruInit = 0, vuruTerm = 0, pushRegister = 0, pushUnregister = 0;
  int32_t storageInit = 0, storageTerm = 0;
  int32_t vzqInit = 0, vzqTerm = 0, vzqStart = 0, vzqStop = 0, vzqReport = 0;
  int32_t netRegister = 0, netUnregister = 0;
  int32_t updRegister = 0, updUnregister = 0;
} gAnswer;

const VykVuruInitParam* gVuruParam = nullptr;
AbstractStorage::MemAllocator* gStorageAllocator = nullptr;
// Starts non-null so that the check after the storage cases proves GetInstance really stored the
// null user data it was given.
void* gStorageUserData = reinterpret_cast<void*>(1);
VykVzqCallback gVzqCallback = nullptr;
void* gVzqContext = nullptr;
VykNetCtlXomCallback gNetListener = nullptr;
VykUpdaterXomCallback gUpdListener = nullptr;
struct Report {
  uint32_t type;
  std::string bytes;
};
std::vector<Report> gReports;

void reset() {
  gCalls.clear();
  gAnswer = Answers{};
  gReports.clear();
}

}  // namespace

// ---- Transfer engine ----
int32_t vykVuruInit(const VykVuruInitParam* param) {
  gCalls.push_back("vykVuruInit");
  gVuruParam = param;
  if (param) {
    // The daemon must hand the transfer engine a record whose two reserved fields are zero; this
    // check runs inside every init case.
    EXPECT_EQ(param->reserved0 | param->reserved1, 0u);
  }
  return gAnswer.vuruInit;
}
int32_t vykVuruTerm() {
  gCalls.push_back("vykVuruTerm");
  return gAnswer.vuruTerm;
}
int32_t vykVuruRegisterPushNotificationCallback() {
  gCalls.push_back("register");
  return gAnswer.pushRegister;
}
int32_t vykVuruUnregisterPushNotificationCallback() {
  gCalls.push_back("unregister");
  return gAnswer.pushUnregister;
}

// ---- Storage manager ----
namespace AbstractStorage {
namespace {
// Raw, suitably aligned storage that is never constructed; GetInstance hands out its address, and
// the member doubles below use no member state.
alignas(StorageManager) unsigned char gManager[sizeof(StorageManager)];
}
StorageManager* StorageManager::GetInstance(MemAllocator* allocator, void* userData) {
  gCalls.push_back("GetInstance(allocator)");
  gStorageAllocator = allocator;
  gStorageUserData = userData;
  return reinterpret_cast<StorageManager*>(gManager);
}
StorageManager* StorageManager::GetInstance() {
  gCalls.push_back("GetInstance()");
  return reinterpret_cast<StorageManager*>(gManager);
}
int32_t StorageManager::Initialize() {
  gCalls.push_back("Initialize");
  return gAnswer.storageInit;
}
int32_t StorageManager::Terminate() {
  gCalls.push_back("Terminate");
  return gAnswer.storageTerm;
}
}  // namespace AbstractStorage

// ---- Console ----
int32_t vykVzqInit(VykVzqCallback callback, void* context) {
  gCalls.push_back("vykVzqInit");
  gVzqCallback = callback;
  gVzqContext = context;
  return gAnswer.vzqInit;
}
int32_t vykVzqTerm() {
  gCalls.push_back("vykVzqTerm");
  return gAnswer.vzqTerm;
}
int32_t vykVzqStart() {
  gCalls.push_back("vykVzqStart");
  return gAnswer.vzqStart;
}
int32_t vykVzqStop() {
  gCalls.push_back("vykVzqStop");
  return gAnswer.vzqStop;
}
int32_t vykVzqReport(uint32_t type, const void* data, size_t length) {
  gReports.push_back({type, std::string(static_cast<const char*>(data), length)});
  return gAnswer.vzqReport;
}

// ---- Connection control's listener entries ----
int32_t vykNetCtlRegisterCallbackXom(VykNetCtlXomCallback callback, void*, int32_t* id) {
  gCalls.push_back("vykNetCtlRegisterCallbackXom");
  gNetListener = callback;
  *id = 1;
  return gAnswer.netRegister;
}
int32_t vykNetCtlUnregisterCallbackXom(int32_t id) {
  // The id is part of the recorded call, so the term test can check that the id written back at
  // registration (1) is the one that gets unregistered.
  gCalls.push_back("vykNetCtlUnregisterCallbackXom " + std::to_string(id));
  return gAnswer.netUnregister;
}

// ---- Updater adapter ----
int32_t vykUpdaterXomInit() { return 0; }
int32_t vykUpdaterXomTerm() { return 0; }
int32_t vykUpdaterXomRegisterCallback(VykUpdaterXomCallback callback, void*, int32_t* id) {
  gCalls.push_back("vykUpdaterXomRegisterCallback");
  gUpdListener = callback;
  *id = 1;
  return gAnswer.updRegister;
}
int32_t vykUpdaterXomUnregisterCallback(int32_t id) {
  gCalls.push_back("vykUpdaterXomUnregisterCallback " + std::to_string(id));
  return gAnswer.updUnregister;
}

namespace {

using Calls = std::vector<std::string>;

// Runs f under gtest's stdout capture and returns everything it printed, so each case can compare
// the daemon's exact result lines.
template <class F>
std::string stdoutOf(F f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

class ModuleFunctions : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
};

TEST_F(ModuleFunctions, VuruInitAndTerm) {
  const int32_t kAlready = static_cast<int32_t>(0x80990001);
  const int32_t kNotInit = static_cast<int32_t>(0x80990002);
  const int32_t kPushDown = static_cast<int32_t>(0x8055a002);
  // Each case drives either vuruInit or vuruTerm. It sets the engine's answer and the push
  // (un)registration answer, then checks the return value, the printed line and the ordered calls
  // made.
  const struct {
    const char* name;
    bool init;
    int32_t answer;
    int32_t pushAnswer;  // of the push (un)registration
    int32_t result;
    std::string out;
    Calls calls;
  } cases[] = {
      {"init ok", true, 0, 0, 0, "", {"vykVuruInit", "register"}},
      {"init positive", true, 3, 0, 0, "", {"vykVuruInit", "register"}},
      {"init fails", true, kAlready, 0, kAlready, "[VykXomCore] vykVuruInit: 0x80990001\n",
       {"vykVuruInit"}},
      {"push registration fails", true, 0, kPushDown, kPushDown,
       "[VykXomCore] vykVuruRegisterPushNotificationCallback: 0x8055a002\n",
       {"vykVuruInit", "register"}},
      {"term ok", false, 0, 0, 0, "", {"unregister", "vykVuruTerm"}},
      {"term fails", false, kNotInit, 0, kNotInit, "[VykXomCore] vykVuruTerm: 0x80990002\n",
       {"unregister", "vykVuruTerm"}},
      {"push unregistration fails", false, 0, kPushDown, kPushDown,
       "[VykXomCore] vykVuruUnregisterPushNotificationCallback: 0x8055a002\n", {"unregister"}},
  };
  // The cases show the rules: a positive answer (3) counts as success and returns 0, and a failing
  // init skips push registration. Term unregisters the push callback before vykVuruTerm, and stops
  // there if unregistration fails. A failure's code is printed in hex, e.g. 0x80990001.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    int32_t rc = 0;
    if (c.init) {
      gAnswer.vuruInit = c.answer;
      gAnswer.pushRegister = c.pushAnswer;
      // Cleared per case so that the following check proves this call passed a parameter record,
      // not an earlier one.
      gVuruParam = nullptr;
      const std::string out = stdoutOf([&] { rc = vuruInit(); });
      EXPECT_EQ(out, c.out);
      EXPECT_NE(gVuruParam, nullptr) << "a parameter record is passed";
    } else {
      gAnswer.vuruTerm = c.answer;
      gAnswer.pushUnregister = c.pushAnswer;
      const std::string out = stdoutOf([&] { rc = vuruTerm(); });
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(gCalls, c.calls);
    EXPECT_EQ(rc, c.result);
  }
}

// Storage init and term print their result line even on success (0x0), and on failure the same
// line appears twice. Init asks for the instance with the allocator; term uses the plain
// GetInstance.
TEST_F(ModuleFunctions, AbstractStorageResultLines) {
  const int32_t kState = static_cast<int32_t>(0x809e0003);
  const struct {
    const char* name;
    bool init;
    int32_t answer;
    std::string out;
    Calls calls;
  } cases[] = {
      {"init ok", true, 0, "[VykXomCore] AbstractStorage Initialize: 0x0\n",
       {"GetInstance(allocator)", "Initialize"}},
      {"init fails", true, kState,
       "[VykXomCore] AbstractStorage Initialize: 0x809e0003\n"
       "[VykXomCore] AbstractStorage Initialize: 0x809e0003\n",
       {"GetInstance(allocator)", "Initialize"}},
      {"term ok", false, 0, "[VykXomCore] AbstractStorage Terminate: 0x0\n",
       {"GetInstance()", "Terminate"}},
      {"term fails", false, kState,
       "[VykXomCore] AbstractStorage Terminate: 0x809e0003\n"
       "[VykXomCore] AbstractStorage Terminate: 0x809e0003\n",
       {"GetInstance()", "Terminate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Both answers are set because the case picks init or term only inside the lambda.
    gAnswer.storageInit = gAnswer.storageTerm = c.answer;
    int32_t rc = 0;
    const std::string out = stdoutOf([&] { rc = c.init ? abstractStorageInit() : abstractStorageTerm(); });
    EXPECT_EQ(rc, c.answer);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(gCalls, c.calls);
  }
  // The manager is created over the static storage allocator, no user data.
  EXPECT_EQ(gStorageAllocator, &absStorageAllocator());
  EXPECT_EQ(gStorageUserData, nullptr);
}

// vzqInit performs four steps in a fixed order and returns at the first failure without undoing
// earlier ones, so the call list is just the prefix up to the failing step.
TEST_F(ModuleFunctions, VzqInitStopsAtTheFirstFailingStepAndUndoesNothing) {
  const int32_t kErr = -3;
  const Calls all = {"vykVzqInit", "vykNetCtlRegisterCallbackXom", "vykUpdaterXomRegisterCallback",
                     "vykVzqStart"};
  const struct {
    const char* name;
    // A pointer to the Answers field of the failing step, so one loop can fail any step.
    int32_t Answers::*step;  // the failing step, or null
    size_t callsMade;
    std::string out;
  } cases[] = {
      {"all succeed", nullptr, 4, ""},
      {"console", &Answers::vzqInit, 1, "[VykXomCore] vykVzqInit: 0xfffffffd\n"},
      {"network listener", &Answers::netRegister, 2,
       "[VykXomCore] vykNetCtlRegisterCallbackXom: 0xfffffffd\n"},
      {"updater listener", &Answers::updRegister, 3,
       "[VykXomCore] vykUpdaterXomRegisterCallback: 0xfffffffd\n"},
      {"start", &Answers::vzqStart, 4, "[VykXomCore] vykStart: 0xfffffffd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Writes kErr into whichever field the case names; for example, &Answers::netRegister makes
    // the second step fail after two calls.
    if (c.step) gAnswer.*c.step = kErr;
    int32_t rc = 0;
    const std::string out = stdoutOf([&] { rc = vzqInit(); });
    // The failing step's code is returned unchanged. Here -3 is printed as 0xfffffffd, its 32-bit
    // two's-complement form.
    EXPECT_EQ(rc, c.step ? kErr : 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(gCalls, Calls(all.begin(), all.begin() + static_cast<long>(c.callsMade)));
  }
  // The console gets the command callback and a context; the listeners are
  // the daemon's own.
  EXPECT_EQ(gVzqCallback, vykVzqCbFunc);
  EXPECT_NE(gVzqContext, nullptr);
  EXPECT_EQ(gNetListener, _libnetctlEventCbFunc);
  EXPECT_EQ(gUpdListener, _updaterEventCbFunc);
}

// Term unregisters both listeners, then stops and terminates the console. A failing stop returns
// its code before vykVzqTerm is called; a failing term returns its own code.
TEST_F(ModuleFunctions, VzqTerm) {
  const struct {
    const char* name;
    int32_t stop, term;
    int32_t result;
    std::string out;
    size_t callsMade;
  } cases[] = {
      {"all succeed", 0, 0, 0, "", 4},
      {"stop fails", -2, 0, -2, "[VykXqmCore] vykVzqStop: 0xfffffffe\n", 3},
      {"term fails", 0, -2, -2, "[VykXomCore] vykVzqTerm: 0xfffffffe\n", 4},
  };
  const Calls all = {"vykNetCtlUnregisterCallbackXom 1", "vykUpdaterXomUnregisterCallback 1",
                     "vykVzqStop", "vykVzqTerm"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // A prior successful vzqInit gives the module the listener ids it unregisters; its output is
    // thrown away and its calls are cleared next.
    stdoutOf([] { vzqInit(); });  // keeps the listener ids
    gCalls.clear();
    gAnswer.vzqStop = c.stop;
    gAnswer.vzqTerm = c.term;
    // Failing unregistrations are ignored.
    gAnswer.netUnregister = gAnswer.updUnregister = -1;
    int32_t rc = 0;
    const std::string out = stdoutOf([&] { rc = vzqTerm(); });
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(gCalls, Calls(all.begin(), all.begin() + static_cast<long>(c.callsMade)));
  }
}

TEST_F(ModuleFunctions, CommandCallbackAnswersZero) {
  // The console command callback answers 0 whatever the type, including unknown and negative ones.
  for (int32_t type : {0, 1, 2, 3, 4, -1}) EXPECT_EQ(vykVzqCbFunc(type, 0, nullptr), 0);
}

// The network listener prints one line with the event fields and reports it to the console as type
// 5, carrying exactly the event's first 24 bytes.
TEST_F(ModuleFunctions, NetworkListenerReportsType5) {
  VykNetCtlXomCallbackEvent event;
  // Zeroing the whole event makes the 24-byte comparison independent of padding and of the unused
  // tail of the address text.
  std::memset(&event, 0, sizeof event);
  event.eventType = 3;
  std::strcpy(event.ipAddress, "192.168.0.10");
  std::string out = stdoutOf([&] { _libnetctlEventCbFunc(event, nullptr); });
  EXPECT_EQ(out, "[LibnetCallback] xom callback eventType=3, errorCode=0x0, ipAdderess=192.168.0.10\n");
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].type, 5u);
  ASSERT_EQ(gReports[0].bytes.size(), 24u);
  EXPECT_EQ(std::memcmp(gReports[0].bytes.data(), &event, 24), 0);

  // A full 16-character text has no terminator; a refused report is printed.
  event.eventType = 1;
  event.errorCode = static_cast<int32_t>(0x8041210e);
  // All 16 bytes are filled with no terminator; the expected line shows exactly these 16
  // characters, so the print is bounded by the field size.
  std::memcpy(event.ipAddress, "255.255.255.2551", 16);
  // When the console refuses the report, its code is printed in hex on its own line after the
  // event line.
  gAnswer.vzqReport = VYK_VZQ_ERROR_QUEUE_FULL;
  out = stdoutOf([&] { _libnetctlEventCbFunc(event, nullptr); });
  EXPECT_EQ(out,
            "[LibnetCallback] xom callback eventType=1, errorCode=0x8041210e, ipAdderess=255.255.255.2551\n"
            "vykVzqReport(0xfffffff8)\n");
}

// The updater listener prints its fields and reports the first 128 bytes as type 6. The zeroed
// datetime prints as empty, and the 13-character title with no terminator prints without running
// into the version.
TEST_F(ModuleFunctions, UpdaterListenerReportsType6) {
  VykUpdaterXomCallbackEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = 3;
  event.size = 128;
  event.errorCode = 0x20;
  event.result = 4;
  std::memcpy(event.titleId, "ABCD12345_001", 13);  // no terminator before the version
  std::memcpy(event.appVersion, "01.00", 5);
  gAnswer.vzqReport = VYK_VZQ_ERROR_INVALID_PARAM;
  const std::string out = stdoutOf([&] { _updaterEventCbFunc(event, nullptr); });
  EXPECT_EQ(out,
            "[UpdaterCallback] xom callback Type=3, size=128, error_code=0x20, result=4, "
            "datetime='', title_id='ABCD12345_001', app_ver='01.00'\n"
            "vykVzqReport(0xfffffffc)\n");
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].type, 6u);
  ASSERT_EQ(gReports[0].bytes.size(), 128u);
  EXPECT_EQ(std::memcmp(gReports[0].bytes.data(), &event, 128), 0);
}

// The storage allocator runs on a named heap of 1048576 bytes (1024 × 1024). A 1000-byte block
// lies inside that range, and freeing it restores the free size exactly. A 2 MiB request fails
// instead of growing the heap.
TEST_F(ModuleFunctions, StorageAllocatorIsAOneMebibyteHeap) {
  EseAbsStgAllocator& a = absStorageAllocator();
  EXPECT_STREQ(a.heap().GetName(), "VykXomCoreAbsStorage");
  void* base = nullptr;
  uint32_t size = 0;
  a.heap().GetRange(&base, &size);
  EXPECT_EQ(size, 1048576u);
  const uint32_t freeBefore = a.heap().GetFreeSize();
  void* p = a.allocate(1000, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(static_cast<char*>(p), static_cast<char*>(base));
  EXPECT_LT(static_cast<char*>(p), static_cast<char*>(base) + size);
  EXPECT_LT(a.heap().GetFreeSize(), freeBefore);
  a.deallocate(p, nullptr);
  EXPECT_EQ(a.heap().GetFreeSize(), freeBefore);
  EXPECT_EQ(a.allocate(2 * 1048576, nullptr), nullptr) << "the heap never grows";
}

}  // namespace
