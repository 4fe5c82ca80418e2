// The disc-copy front and its scheduler: one table of what each front
// operation answers while no copier is seated, the checks before a path
// is made, the ownership rules of the scheduler, the disc-copy mode's log
// line, and a second thread controlling the copier while the first opens
// and aborts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "bd_copy_fixture.h"

namespace vyk::test::qavel {
namespace {

TEST_F(BdCopyTest, WhatTheFrontAnswersWithoutACopier) {
  ASSERT_EQ(EseBdCopy::GetInstance(), nullptr);
  ASSERT_EQ(EseBdCopy::Initialize(), 0);
  EseBdCopy* first = EseBdCopy::GetInstance();
  EXPECT_EQ(EseBdCopy::Initialize(), kAlready);
  EXPECT_EQ(EseBdCopy::GetInstance(), first) << "the first instance is kept";
  insertDisc();

  ese::EseBdCopyIoRequestList requests(2);
  int32_t count = kUntouched;
  uint32_t state = 0xABCDu;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t rc;
  };
  const Case cases[] = {
      {"Open of a readable disc", [&] { return front().Open(kTitle); }, kNotSupported},
      {"Close", [&] { return front().Close(); }, kNotAllowed},
      {"StartRipping", [&] { return front().StartRipping(); }, kNotAllowed},
      {"StartGameCopy", [&] { return front().StartGameCopy(); }, kNotAllowed},
      {"Stop", [&] { return front().Stop(); }, kNotAllowed},
      {"Request", [&] { return front().Request(requests); }, kNotAllowed},
      {"GetRequestLeft", [&] { return front().GetRequestLeft(1, count); }, kNotAllowed},
      {"CancelRequest", [&] { return front().CancelRequest(); }, kNotAllowed},
      {"PrioritizedRequest", [&] { return front().PrioritizedRequest(requests); }, kNotAllowed},
      {"GetPrioritizedRequestLeft", [&] { return front().GetPrioritizedRequestLeft(count); }, kNotAllowed},
      {"CancelPrioritizedRequest", [&] { return front().CancelPrioritizedRequest(); }, kNotAllowed},
      {"GetState", [&] { return front().GetState(state); }, kNotAllowed},
      {"Abort of a title", [&] { return front().Abort(kTitle); }, kNotAllowed},
      {"Abort", [&] { return front().Abort(); }, kNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.rc);
    EXPECT_FALSE(front().isOwner());
  }
  EXPECT_EQ(count, kUntouched);
  EXPECT_EQ(state, 0xABCDu);

  EXPECT_EQ(EseBdCopy::Terminate(), 0);
  EXPECT_EQ(EseBdCopy::GetInstance(), nullptr);
  EXPECT_EQ(EseBdCopy::Terminate(), 0) << "a second end finds nothing";
  ASSERT_EQ(EseBdCopy::Initialize(), 0) << "a new front after the end";
}

TEST_F(BdCopyTest, OpenRefusesBeforeItOwnsAnything) {
  ASSERT_EQ(EseBdCopy::Initialize(), 0);
  struct Case {
    const char* what;
    const char* title;
    std::function<void(BdCopyTest&)> arrange;
    int32_t rc;  // 1: some failure code
  };
  const Case cases[] = {
      {"no disc package", kTitle, [](BdCopyTest&) {}, 1},
      {"a disc package that is no package", kTitle,
       [](BdCopyTest& t) { t.root_.write("/mnt/disc/app/ABCD12345/app.pkg", std::string(100, 'x')); }, 1},
      {"no disc-copy bitmap", kTitle,
       [](BdCopyTest& t) {
         t.insertDisc();
         std::remove(t.root_.host("/system_data/qavel/ABCD12345/bdcopy.pbm").c_str());
       },
       kNoFile},
      {"null title", nullptr, [](BdCopyTest& t) { t.insertDisc(); }, kInvalid},
      {"lower-case title", "abcd12345", [](BdCopyTest& t) { t.insertDisc("abcd12345"); }, kInvalid},
      {"title climbing out", "../../..", [](BdCopyTest&) {}, kInvalid},
      {"title with a slash", "ABCD/1234", [](BdCopyTest&) {}, kInvalid},
      {"ten characters", "ABCD123456", [](BdCopyTest& t) { t.insertDisc("ABCD123456"); }, kInvalid},
      {"letters where digits go", "ABCDE2345", [](BdCopyTest& t) { t.insertDisc("ABCDE2345"); }, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeTree(root_.host("/mnt"));
    removeTree(root_.host("/system_data"));
    c.arrange(*this);
    const int32_t rc = front().Open(c.title);
    if (c.rc == 1) {
      EXPECT_LT(rc, 0);
      EXPECT_NE(rc, kNotSupported);
    } else {
      EXPECT_EQ(rc, c.rc);
    }
    EXPECT_FALSE(front().isOwner());
    EXPECT_EQ(front().Abort(c.title), c.title == nullptr || c.rc == kInvalid ? kInvalid : kNotAllowed);
  }
}

TEST_F(BdCopyTest, SchedulerOwnershipRules) {
  EseBdScheduler scheduler;
  EseBdScheduler::Token none = nullptr, first = nullptr, second = nullptr;
  ese::esestring title = "untouched";
  EXPECT_EQ(scheduler.GetTitleId(none, title), kNotAllowed);
  EXPECT_EQ(scheduler.ReleaseOwnership(none), kNotAllowed);
  EXPECT_EQ(scheduler.InsertedDisc(ese::EseBdCopyConfiguration{}), kNotSupported);
  EXPECT_EQ(scheduler.EjectedDisc(), kNotSupported);

  ASSERT_EQ(scheduler.AcquireOwnership(kTitle, first), 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(scheduler.GetTitleId(first, title), 0);
  EXPECT_EQ(title, kTitle);
  EXPECT_EQ(scheduler.AcquireOwnership("EFGH67890", second), kNotAllowed);
  EXPECT_EQ(scheduler.AcquireOwnership(kTitle, second), kNotAllowed) << "the same title too";
  EXPECT_EQ(second, nullptr);

  // The owner reaches the current controller, which refuses; a forged
  // token never does.
  const ese::esestring forged = kTitle;
  int32_t count = kUntouched;
  EXPECT_EQ(scheduler.StartRipping(first), kNotAllowed);
  EXPECT_EQ(scheduler.GetRequestLeft(first, 0, count), kNotAllowed);
  EXPECT_EQ(scheduler.StartRipping(&forged), kNotAllowed);
  EXPECT_EQ(scheduler.GetTitleId(&forged, title), kNotAllowed);
  EXPECT_EQ(scheduler.ReleaseOwnership(&forged), kNotAllowed);
  EXPECT_EQ(count, kUntouched);

  // The controller's Stop fails, so the release fails and the owner stays.
  EXPECT_EQ(scheduler.ReleaseOwnership(first), kNotAllowed);
  ASSERT_EQ(scheduler.GetTitleId(first, title), 0);
  EXPECT_EQ(title, kTitle);
  EXPECT_EQ(scheduler.AcquireOwnership("EFGH67890", second), kNotAllowed);
}

TEST_F(BdCopyTest, ControllersAnswerTheirOwnCodes) {
  EseBdScheduler::BdCopyController copier;
  EseBdScheduler::NullController null;
  ese::EseBdCopyIoRequestList list;
  for (auto [controller, rc] : {std::pair<EseBdScheduler::IBdCopyController*, int32_t>{&copier, kNotSupported},
                                {&null, kNotAllowed}}) {
    int32_t count = kUntouched;
    uint32_t state = 5;
    EXPECT_EQ(controller->StartRipping(), rc);
    EXPECT_EQ(controller->StartGameCopy(), rc);
    EXPECT_EQ(controller->Stop(), rc);
    EXPECT_EQ(controller->Request(list), rc);
    EXPECT_EQ(controller->GetRequestLeft(2, count), rc);
    EXPECT_EQ(controller->CancelRequest(), rc);
    EXPECT_EQ(controller->PrioritizedRequest(list), rc);
    EXPECT_EQ(controller->GetPrioritizedRequestLeft(count), rc);
    EXPECT_EQ(controller->CancelPrioritizedRequest(), rc);
    EXPECT_EQ(controller->GetState(state), rc);
    EXPECT_EQ(count, kUntouched);
    EXPECT_EQ(state, 5u);
  }
}

TEST_F(BdCopyTest, TheDiscCopyModeIsLoggedUpToSeven) {
  struct Case {
    const char* registry;
    const char* line;
  };
  const Case cases[] = {
      {"0xd45d21ea int 7\n", "BD Copy : 0x7\n"},
      {"0xd45d21ea int 0\n", "BD Copy : 0x0\n"},
      {"0xd45d21ea int 8\n", ""},
      {"0xd45d21ea int 0x7fffffff\n", ""},
      {"0x3004216c int 0\n", "BD Copy : 0x0\n"},  // missing: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    loadRegistry(c.registry);
    testing::internal::CaptureStdout();
    { EseBdScheduler scheduler; }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = c.line;
    // The registry logs a missing key itself, before.
    EXPECT_EQ(out.find("BD Copy"), line.empty() ? std::string::npos : out.size() - line.size()) << out;
  }
}

// The disc-install action cancels requests from the listener thread while
// the task manager's thread opens, closes and aborts.
TEST_F(BdCopyTest, ControlsFromTwoThreads) {
  ASSERT_EQ(EseBdCopy::Initialize(), 0);
  insertDisc();
  std::atomic<bool> done{false};
  std::thread listener([&] {
    while (!done.load()) {
      EXPECT_EQ(front().CancelRequest(), kNotAllowed);
      EXPECT_EQ(front().CancelPrioritizedRequest(), kNotAllowed);
    }
  });
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(front().Open(kTitle), kNotSupported);
    EXPECT_EQ(front().Close(), kNotAllowed);
    EXPECT_EQ(front().Abort(kTitle), kNotAllowed);
    EXPECT_EQ(front().Abort(), kNotSupported);
  }
  done.store(true);
  listener.join();
}

}  // namespace
}  // namespace vyk::test::qavel
