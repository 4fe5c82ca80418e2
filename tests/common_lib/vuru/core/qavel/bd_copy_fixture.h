// The disc-copy front on a record-store root: the registry's disc-copy
// mode, a title's package on the disc with its disc-copy bitmap, and the
// front's codes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../task/record_fixture.h"
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"
#include "support/pkg_fixture.h"
#include "support/registry_fixture.h"

namespace vyk::test::qavel {

using ese::EseBdCopy;
using ese::EseBdScheduler;

constexpr int32_t kAlready = static_cast<int32_t>(0x80990001u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80990004u);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80990006u);
constexpr int32_t kNotAllowed = static_cast<int32_t>(0x80990007u);
constexpr int32_t kNoFile = static_cast<int32_t>(0x80990008u);
constexpr char kTitle[] = "ABCD12345";
constexpr int32_t kUntouched = -77;

class BdCopyTest : public RecordStoreTest {
 public:
  using RecordStoreTest::root_;

 protected:
  void SetUp() override {
    RecordStoreTest::SetUp();
    loadRegistry("0xd45d21ea int 0\n");
  }
  void TearDown() override {
    EseBdCopy::Terminate();
    RecordStoreTest::TearDown();
  }

 public:
  // The title's package on the disc and its disc-copy bitmap.
  std::string insertDisc(const char* title = kTitle) {
    pkg::Blueprint b;
    b.contentId = std::string("UP0001-") + title + "_00-DISCPACKAGE00001";
    const std::string bytes = pkg::build(b);
    root_.write(std::string("/mnt/disc/app/") + title + "/app.pkg", bytes);
    root_.write(std::string("/system_data/qavel/") + title + "/bdcopy.pbm", std::string(0x123, '\0'));
    return bytes;
  }

 protected:
  static EseBdCopy& front() {
    EXPECT_NE(EseBdCopy::GetInstance(), nullptr);
    return *EseBdCopy::GetInstance();
  }
};

}  // namespace vyk::test::qavel
