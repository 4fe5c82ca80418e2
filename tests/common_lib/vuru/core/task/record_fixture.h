// A fresh data root with the task root folder, the engine heap and the
// record store's lock map, plus helpers that read and build record files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "support/data_root.h"

namespace vyk::test {

class RecordStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    root_.mkdirs("/user/vuru/task");
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    ASSERT_EQ(ese::EseParamBase::init(false), 0);
  }
  void TearDown() override {
    ese::EseParamBase::term();
    ese::EseHeap::term();
  }

  static std::string folder(int32_t taskId) {
    char text[32];
    std::snprintf(text, sizeof(text), "/user/vuru/task/%08x", static_cast<uint32_t>(taskId));
    return text;
  }
  std::string file(int32_t taskId, const char* name) const {
    return root_.read(folder(taskId) + "/" + name);
  }
  bool exists(int32_t taskId, const char* name) const {
    return root_.exists(folder(taskId) + "/" + name);
  }
  // The generation readers use.
  std::string current(int32_t taskId) const {
    return file(taskId, exists(taskId, "f0.pdb") ? "d1.pdb" : "d0.pdb");
  }

  // Little-endian pieces of a record file.
  static std::string le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
  }
  static std::string chunk(int32_t key, uint32_t capacity, uint32_t length, const std::string& value) {
    return le32(static_cast<uint32_t>(key)) + le32(capacity) + le32(length) + value;
  }

  TempRoot root_;
};

}  // namespace vyk::test
