// Push wake-ups with doubles of the dispatcher and the manager's look-ups:
// remote download in the dispatcher's thread, remote play through the
// receiver thread, and the receiver's debug printer and event flag.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "platform/coproc_sim.h"
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv.h"
#include "shell/xom_core/ozm_push_rcv/ozm_push_rcv_sync.h"
#include "shell/xom_core/remote_download.h"
#include "support/data_root.h"
#include "support/ozm_service_doubles.h"
#include "support/wait.h"

namespace {

// Remote play registers this exact data type, while remote download registers the prefix below.
constexpr char kSarlink[] = "ozm:service:wakeup:Sarlink";
constexpr char kDownloadPrefix[] = "ozm:service:remoteDownload:";

class PushWakeup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before each test and removed in TearDown, so the coprocessor simulation's behaviour for
    // boot requests is the same in every test.
    setenv("VYK_COPROC_BOOT_RETURNS", "1", 1);
    vyk::coproc::reset();
    ozmdouble::reset();
    // The doubles' lookup table from user id to online id; any other online id, such as "mallory",
    // fails the lookup.
    ozmdouble::state().onlineIdOfUser[0x10000001] = "alice";
    ozmdouble::state().onlineIdOfUser[0x10000002] = "bob";
  }
  void TearDown() override {
    unsetenv("VYK_COPROC_BOOT_RETURNS");
    vyk::coproc::reset();
  }
  // Each boot request the simulation receives appears as one line in this file under the temporary
  // root.
  std::string boots() const { return root.read("/coproc/boot_requests"); }
  // Waits (bounded) until the boot record file holds `lines` lines.
  std::string bootsAfter(size_t lines) const {
    // Counts newline characters, so a partly written line does not satisfy the wait; gives up
    // after the helper's bound.
    vyk::test::waitUntil([&] {
      const std::string b = boots();
      return static_cast<size_t>(std::count(b.begin(), b.end(), '\n')) >= lines;
    });
    return boots();
  }
  vyk::test::TempRoot root;
};

// Two lowercase hex digits per byte, e.g. "\x01\x10" becomes "0110", matching the data= field of
// the boot records.
std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Four header bytes followed by the operation text padded with NULs to 32 bytes, 36 in all, which
// matches size=36. The header bytes equal alice's user id 0x10000001 in little-endian order.
std::string downloadRecord(const char* op) {
  std::string r("\x01\x00\x00\x10", 4);
  std::string text(op);
  text.resize(32, '\0');
  return hex(r + text);
}

// ---- Remote download ----

TEST_F(PushWakeup, RemoteDownloadOperationsByDataType) {
  // Remote download registers a prefix match on kDownloadPrefix, so any data type starting with it
  // reaches the callback.
  ASSERT_EQ(vykVuruRegisterPushNotificationCallback(), 0);
  ASSERT_TRUE(ozmdouble::registered(kDownloadPrefix, kVykOzmPushMatchPrefix));
  const VykOzmPushAddress alice = ozmdouble::address("alice");
  struct Case {
    const char* dataType;
    const char* expected;  // boot record line, or "" for none
  };
  const std::string add = "kind=1 cause=0x10 size=36 data=" + downloadRecord("add") + "\n";
  const std::string cancel = "kind=1 cause=0x10 size=36 data=" + downloadRecord("cancel") + "\n";
  // "new" and "newer" both request add, since a data type that begins with the whole "new" text
  // counts. A shorter "ne", an unknown "pause" or an empty suffix still reach the callback but
  // request no boot.
  const Case cases[] = {
      {"ozm:service:remoteDownload:new", add.c_str()},
      {"ozm:service:remoteDownload:cancel", cancel.c_str()},
      {"ozm:service:remoteDownload:newer", add.c_str()},  // begins with the whole text
      {"ozm:service:remoteDownload:ne", ""},
      {"ozm:service:remoteDownload:pause", ""},
      {"ozm:service:remoteDownload:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataType);
    vyk::coproc::reset();
    // Emptied per case so each case sees only its own boot record.
    root.write("/coproc/boot_requests", "");
    EXPECT_EQ(ozmdouble::deliver(&alice, c.dataType), 1);
    EXPECT_EQ(boots(), c.expected);
  }
  // Other prefixes never reach it.
  EXPECT_EQ(ozmdouble::deliver(&alice, "ozm:service:remoteDownloadX"), 0);
  ASSERT_EQ(vykVuruUnregisterPushNotificationCallback(), 0);
  EXPECT_FALSE(ozmdouble::registered(kDownloadPrefix, kVykOzmPushMatchPrefix));
}

TEST_F(PushWakeup, RemoteDownloadForAnUnknownOnlineIdRequestsNothing) {
  ASSERT_EQ(vykVuruRegisterPushNotificationCallback(), 0);
  const VykOzmPushAddress stranger = ozmdouble::address("mallory");
  testing::internal::CaptureStdout();
  ozmdouble::deliver(&stranger, "ozm:service:remoteDownload:new");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[VykXomCore] vykOzmManagerJaqOnlineId2UserId: 0x80559b01\n");
  // No recipient or no data type: nothing at all.
  ozmdouble::deliver(nullptr, "ozm:service:remoteDownload:new");
  const VykOzmPushAddress alice = ozmdouble::address("alice");
  // Calls the registered callback directly so that a null data type can be delivered.
  ozmdouble::state().registrations.at(0).callback(&alice, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(boots(), "");
  ASSERT_EQ(vykVuruUnregisterPushNotificationCallback(), 0);
}

// A refused registration or unregistration is printed with its code and returned unchanged to the
// caller.
TEST_F(PushWakeup, RemoteDownloadRegistrationFailuresAreLoggedAndReturned) {
  ozmdouble::state().registerAnswer = static_cast<int32_t>(0x8055a002);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykVuruRegisterPushNotificationCallback(), static_cast<int32_t>(0x8055a002));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[VykXomCore] vykOzmPushJaqRegisterNotificationPacketCallback: 0x8055a002\n");

  ozmdouble::state().registerAnswer = 0;
  ASSERT_EQ(vykVuruRegisterPushNotificationCallback(), 0);
  ozmdouble::state().unregisterAnswer = static_cast<int32_t>(0x8055a009);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vykVuruUnregisterPushNotificationCallback(), static_cast<int32_t>(0x8055a009));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[VykXomCore] vykOzmPushJaqUnregisterNotificationPacketCallback: 0x8055a009\n");
  ozmdouble::state().unregisterAnswer = 0;
  ASSERT_EQ(vykVuruUnregisterPushNotificationCallback(), 0);
}

// ---- Remote play ----

bool waitRegistered() {
  // Remote play registers from its receiver thread after init returns, so tests must wait before
  // delivering.
  return vyk::test::waitUntil([] { return ozmdouble::registered(kSarlink, kVykOzmPushMatchExact); });
}

// Only the first wake-up after init is stored and sent. Bob (0x10000002) yields data 02000010, his
// id in little-endian bytes.
TEST_F(PushWakeup, RemotePlayWakesOnceForTheFirstKnownRecipient) {
  ASSERT_EQ(ozmPushRcvInit(), 0);
  ASSERT_TRUE(waitRegistered());
  // An unknown recipient is logged and stores nothing; a null one is ignored.
  const VykOzmPushAddress stranger = ozmdouble::address("mallory");
  // Here failures are printed to stderr through the receiver's debug printer, which adds its
  // level, file and line prefix.
  testing::internal::CaptureStderr();
  ozmdouble::deliver(&stranger, kSarlink);
  ozmdouble::deliver(nullptr, kSarlink);
  ozmdouble::state().registrations.at(0).callback(&stranger, nullptr, nullptr, nullptr, 0, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\[ERROR\]\[ozm_push_rcv L\.\d+\]: vykOzmManagerJaqOnlineId2UserId\(\) failed\. ret = 0x80559b01\n)")))
      << err;

  const VykOzmPushAddress bob = ozmdouble::address("bob");
  const VykOzmPushAddress alice = ozmdouble::address("alice");
  ozmdouble::deliver(&bob, kSarlink);
  EXPECT_EQ(bootsAfter(1), "kind=1 cause=0x4 size=4 data=02000010\n");
  // The stored wake-up stays: a second notification changes nothing.
  ozmdouble::deliver(&alice, kSarlink);
  // A change that must not happen cannot be waited for, so a fixed pause lets the receiver thread
  // act if it would.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(boots(), "kind=1 cause=0x4 size=4 data=02000010\n");

  EXPECT_EQ(ozmPushRcvTerm(), 0);
  EXPECT_FALSE(ozmdouble::registered(kSarlink, kVykOzmPushMatchExact));
  // Initialised again, it starts from nothing stored.
  ASSERT_EQ(ozmPushRcvInit(), 0);
  ASSERT_TRUE(waitRegistered());
  ozmdouble::deliver(&alice, kSarlink);
  // The file is not cleared between init cycles, so bob's record stays first and alice's new one
  // follows it.
  EXPECT_EQ(bootsAfter(2),
            "kind=1 cause=0x4 size=4 data=02000010\nkind=1 cause=0x4 size=4 data=01000010\n");
  EXPECT_EQ(ozmPushRcvTerm(), 0);
}

TEST_F(PushWakeup, RemotePlayLifecycleCodes) {
  testing::internal::CaptureStdout();
  // Term before init, and a second init or term, return state codes instead of acting.
  EXPECT_EQ(ozmPushRcvTerm(), kOzmPushRcvErrNotInitialized);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[VykXomCore] OzmPushReceive has not been initialized yet\n");
  ASSERT_EQ(ozmPushRcvInit(), 0);
  EXPECT_EQ(ozmPushRcvInit(), kOzmPushRcvErrAlreadyInitialized);
  ASSERT_TRUE(waitRegistered());
  EXPECT_EQ(ozmPushRcvTerm(), 0);
  EXPECT_EQ(ozmPushRcvTerm(), kOzmPushRcvErrNotInitialized);
}

// A failed registration is only logged: init still succeeds, the thread runs, and term unregisters
// nothing since nothing was registered.
TEST_F(PushWakeup, RemotePlayWithoutRegistrationKeepsRunning) {
  ozmdouble::state().registerAnswer = static_cast<int32_t>(0x8055a002);
  testing::internal::CaptureStderr();
  ASSERT_EQ(ozmPushRcvInit(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ozmPushRcvTerm(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\[ERROR\]\[ozm_push_rcv L\.\d+\]: \[VykXomCore\] vykOzmPushJaqRegisterNotificationPacketCallback\(\) failed \(0x8055a002\)\n)")))
      << err;
  // It never held a registration, so it removes none (not someone else's).
  EXPECT_TRUE(ozmdouble::state().unregistered.empty());
}

// ---- Debug printer and event flag ----

TEST(OzmPushRcvDbgPrt, LineFormat) {
  // Printing before the printer is initialised returns the not-initialised code.
  EXPECT_EQ(ozmPushRcvDbgPrtPrintf(1, "a.cpp", 1, "x"), kOzmPushRcvErrNotInitialized);
  ASSERT_EQ(ozmPushRcvDbgPrtInit(), 0);
  EXPECT_EQ(ozmPushRcvDbgPrtInit(), kOzmPushRcvErrAlreadyInitialized);
  struct Case {
    int32_t level;
    const char* file;
    const char* line;
  };
  // Levels 1 to 3 map to ERROR, INFO and DEBUG, and any other level leaves the tag empty. The file
  // shown is the text after the last separator, so "a/b/" gives an empty name.
  const Case cases[] = {
      {1, "src/dir/ozm_push_rcv.cpp", "[ERROR][ozm_push_rcv.cpp L.42]: msg 7"},
      {2, "c:\\dir\\file.c", "[INFO][file.c L.42]: msg 7"},
      {3, "plain", "[DEBUG][plain L.42]: msg 7"},
      {9, "a/b/", "[ L.42]: msg 7"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const int32_t n = ozmPushRcvDbgPrtPrintf(c.level, c.file, 42, "msg %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.line) + "\n");
    // The return value is the line's length without its trailing newline.
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.line)));
  }
  testing::internal::CaptureStderr();
  // Level 0 prints nothing and returns 0, while an empty message at a printing level returns the
  // nothing-printed code.
  EXPECT_EQ(ozmPushRcvDbgPrtPrintf(0, "f", 1, "quiet"), 0);
  EXPECT_EQ(ozmPushRcvDbgPrtPrintf(1, "f", 1, "%s", ""), kOzmPushRcvErrNothingPrinted);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A long message is cut to the 2048-byte buffer.
  testing::internal::CaptureStderr();
  const std::string big(5000, 'z');
  // The 5000-byte message is cut: the call returns 2047 and exactly 2048 bytes reach stderr.
  EXPECT_EQ(ozmPushRcvDbgPrtPrintf(1, "f", 1, "%s", big.c_str()), 2047);
  EXPECT_EQ(testing::internal::GetCapturedStderr().size(), 2048u);
  // When a '/' is present the name is taken after it even if backslashes follow, so "x/y\\z" gives
  // "y\\z".
  EXPECT_STREQ(ozmPushRcvGetFileName("x/y\\z"), "y\\z");
  EXPECT_EQ(ozmPushRcvDbgPrtTerm(), 0);
}

// Waiting returns the bits that are set without clearing them; they stay until cleared, and
// clearing removes only the bits named.
TEST(OzmPushRcvEventFlag, WaitKeepsBitsUntilCleared) {
  OzmPushRcvEventFlag flag;
  ASSERT_EQ(ozmPushRcvCreateEventFlag(&flag), 0);
  uint32_t bits = 0;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ozmPushRcvSetEventFlag(&flag, kOzmPushRcvEventWakeup);
  });
  ASSERT_EQ(ozmPushRcvWaitEventFlag(&flag, &bits), 0);
  setter.join();
  EXPECT_EQ(bits, kOzmPushRcvEventWakeup);
  ozmPushRcvSetEventFlag(&flag, kOzmPushRcvEventEnd);
  ASSERT_EQ(ozmPushRcvWaitEventFlag(&flag, &bits), 0);
  EXPECT_EQ(bits, kOzmPushRcvEventWakeup | kOzmPushRcvEventEnd);
  ASSERT_EQ(ozmPushRcvClearEventFlag(&flag, kOzmPushRcvEventWakeup), 0);
  ASSERT_EQ(ozmPushRcvWaitEventFlag(&flag, &bits), 0);
  EXPECT_EQ(bits, kOzmPushRcvEventEnd);
  EXPECT_EQ(ozmPushRcvDeleteEventFlag(&flag), 0);

  EXPECT_EQ(ozmPushRcvCreateEventFlag(nullptr), kOzmPushRcvErrNoObject);
  EXPECT_EQ(ozmPushRcvSetEventFlag(nullptr, 1), kOzmPushRcvErrNoObject);
  EXPECT_EQ(ozmPushRcvWaitEventFlag(nullptr, &bits), kOzmPushRcvErrNoObject);
  // Clearing a null flag returns the clear error rather than the no-object code the other calls
  // give.
  EXPECT_EQ(ozmPushRcvClearEventFlag(nullptr, 1), kOzmPushRcvErrClear);
  EXPECT_EQ(ozmPushRcvCsInit(nullptr), kOzmPushRcvErrNoObject);
  EXPECT_EQ(ozmPushRcvCsLock(nullptr), kOzmPushRcvErrNoObject);
}

}  // namespace
