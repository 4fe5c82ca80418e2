// The launched-application set and the pre-installed package lookup.
#include <gtest/gtest.h>

#include <string>

#include "common_lib/vuru/core/task/ese_app_ut.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "support/data_root.h"

namespace {

using ese::EseAppUT;

// The engine heap is set up before the set and torn down after it, in reverse order.
class AppSet : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    ASSERT_EQ(EseAppUT::Initialize(), 0);
  }
  void TearDown() override {
    EseAppUT::Terminate();
    ese::EseHeap::term();
  }
  // `flag` starts as true, so a false answer shows that the call wrote it. The helper also checks
  // that the call returned 0.
  static bool running(const char* title) {
    bool flag = true;
    EXPECT_EQ(EseAppUT::IsApplicationRunning(title, &flag), 0);
    return flag;
  }
};

// Adding a title twice and removing it once leaves it absent, so the set holds no count. A prefix
// of a stored title does not match. Removing a title that was never added still returns 0.
TEST_F(AppSet, ATitleIsInTheSetOrNotWithoutACount) {
  EXPECT_FALSE(running("CUSA00001"));
  EXPECT_EQ(EseAppUT::AddLaunchedApplication("CUSA00001"), 0);
  EXPECT_EQ(EseAppUT::AddLaunchedApplication("CUSA00001"), 0);
  EXPECT_EQ(EseAppUT::AddLaunchedApplication("CUSA00002"), 0);
  EXPECT_TRUE(running("CUSA00001"));
  EXPECT_FALSE(running("CUSA0000"));  // whole texts only
  EXPECT_EQ(EseAppUT::RemoveLaunchedApplication("CUSA00001"), 0);
  EXPECT_FALSE(running("CUSA00001"));
  EXPECT_TRUE(running("CUSA00002"));
  EXPECT_EQ(EseAppUT::RemoveLaunchedApplication("NEVER0001"), 0);
  EXPECT_TRUE(running("CUSA00002"));
}

// A second Initialize returns kEseErrAlreadyInitialized and keeps the contents. After Terminate,
// each call returns kEseErrNotInitialized and leaves its output alone, and a second Terminate
// still returns 0. A fresh Initialize starts empty.
TEST_F(AppSet, LifecycleAnswers) {
  EXPECT_EQ(EseAppUT::AddLaunchedApplication("CUSA00003"), 0);
  EXPECT_EQ(EseAppUT::Initialize(), ese::kEseErrAlreadyInitialized);
  EXPECT_TRUE(running("CUSA00003"));  // the second Initialize kept the set

  EXPECT_EQ(EseAppUT::Terminate(), 0);
  bool flag = true;
  EXPECT_EQ(EseAppUT::IsApplicationRunning("CUSA00003", &flag), ese::kEseErrNotInitialized);
  EXPECT_TRUE(flag);  // untouched
  EXPECT_EQ(EseAppUT::AddLaunchedApplication("CUSA00003"), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseAppUT::RemoveLaunchedApplication("CUSA00003"), ese::kEseErrNotInitialized);
  EXPECT_EQ(EseAppUT::Terminate(), 0);

  ASSERT_EQ(EseAppUT::Initialize(), 0);
  EXPECT_FALSE(running("CUSA00003"));
}

// Both queries return kEseErrNotSupported and leave their outputs as they were: the flag stays
// true and the content id stays "unchanged".
TEST_F(AppSet, UnsupportedQueriesLeaveTheirOutputs) {
  bool flag = true;
  EXPECT_EQ(EseAppUT::IsApplicationInstalled("CUSA00004", &flag), ese::kEseErrNotSupported);
  EXPECT_TRUE(flag);
  ese::esestring contentId("unchanged");
  EXPECT_EQ(EseAppUT::GetApplicationLaunchedContentId(&contentId), ese::kEseErrNotSupported);
  EXPECT_EQ(std::string(contentId.c_str()), "unchanged");
}

// Each null title or null output pointer is refused with kEseErrInvalidArgument. The call checks
// the flag output as well as the title.
TEST_F(AppSet, NullArgumentsAreRefused) {
  bool flag = false;
  EXPECT_EQ(EseAppUT::AddLaunchedApplication(nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(EseAppUT::RemoveLaunchedApplication(nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(EseAppUT::IsApplicationRunning(nullptr, &flag), ese::kEseErrInvalidArgument);
  EXPECT_EQ(EseAppUT::IsApplicationRunning("CUSA00005", nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(EseAppUT::IsApplicationPreInstalled(nullptr, &flag), ese::kEseErrInvalidArgument);
}

// Needs neither the set nor the engine heap.
TEST(AppPreInstalled, LooksForThePackageUnderTheDataRoot) {
  // Only a regular file named app.pkg in /preinst2/app/<title>/ under the data root counts. A
  // folder with that name, another file name, or no folder at all answers false, and each lookup
  // still returns 0.
  vyk::test::TempRoot root;
  root.write("/preinst2/app/CUSA00010/app.pkg", "pkg");
  root.mkdirs("/preinst2/app/CUSA00011/app.pkg");  // a folder is no package
  root.write("/preinst2/app/CUSA00012/other.pkg", "pkg");
  struct Case {
    const char* title;
    bool expected;
  } cases[] = {{"CUSA00010", true}, {"CUSA00011", false}, {"CUSA00012", false}, {"CUSA00013", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The flag starts as the opposite of the expected answer, so each case proves the call wrote
    // it.
    bool flag = !c.expected;
    EXPECT_EQ(EseAppUT::IsApplicationPreInstalled(c.title, &flag), 0);
    EXPECT_EQ(flag, c.expected);
  }
}

}  // namespace
