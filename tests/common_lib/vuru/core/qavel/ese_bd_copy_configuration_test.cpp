// The configuration of a title's copy, as a seated copier receives it with
// the disc report: the paths, the package's value and size, the unit and
// the bitmap's length; a title whose copy cannot be described is never
// reported.  The copier's disc reports are this program's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bd_copy_fixture.h"

namespace {

struct Reported {
  std::string source, destination, bitmap;
  uint64_t packageValue, packageSize, unit, bitmapLength;
};
std::vector<Reported> g_inserted;

}  // namespace

namespace ese {

int32_t EseBdScheduler::InsertedDisc(const EseBdCopyConfiguration& c) {
  g_inserted.push_back({c.sourcePath.c_str(), c.destinationPath.c_str(), c.bitmapPath.c_str(), c.packageValue,
                        c.packageSize, c.unit, c.bitmapLength});
  return 0;
}

int32_t EseBdScheduler::EjectedDisc() { return 0; }

}  // namespace ese

namespace vyk::test::qavel {
namespace {

class BdCopyConfiguration : public BdCopyTest {
 protected:
  void SetUp() override {
    BdCopyTest::SetUp();
    g_inserted.clear();
    ASSERT_EQ(EseBdCopy::Initialize(), 0);
  }
};

TEST_F(BdCopyConfiguration, TheDiscReportDescribesTheTitlesCopy) {
  const std::string package = insertDisc();
  ASSERT_EQ(front().Open(kTitle), 0);
  EXPECT_TRUE(front().isOwner());
  ASSERT_EQ(g_inserted.size(), 1u);
  const Reported& r = g_inserted[0];
  EXPECT_EQ(r.source, "/mnt/disc/app/ABCD12345/app.pkg");
  EXPECT_EQ(r.destination, "/user/app/ABCD12345/app.pkg");
  EXPECT_EQ(r.bitmap, "/system_data/qavel/ABCD12345/bdcopy.pbm");
  EXPECT_EQ(r.packageValue, pkg::get(package, 0x420, 8));
  EXPECT_EQ(r.packageSize, package.size());
  EXPECT_EQ(r.unit, 256u);
  EXPECT_EQ(r.bitmapLength, 0x123u);
}

TEST_F(BdCopyConfiguration, ATitleWithoutItsBitmapIsNotReported) {
  insertDisc();
  std::remove(root_.host("/system_data/qavel/ABCD12345/bdcopy.pbm").c_str());
  EXPECT_EQ(front().Open(kTitle), kNoFile);
  EXPECT_FALSE(front().isOwner());
  EXPECT_TRUE(g_inserted.empty());
}

}  // namespace
}  // namespace vyk::test::qavel
