// The notification history beside the real task manager: the manager's
// listener entries go to the history manager, events are raised through
// the manager's broadcaster, and the task records the history reads are
// written here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_history_manager.h"
#include "common_lib/vuru/core/task/ese_param_base.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "support/data_root.h"

namespace vyk::test {

// Brings up the heap, the parameter store and the task manager in that order, then routes the
// history manager's listener registration to the task manager; TearDown undoes these steps in
// reverse, clearing the routing after the history manager is termed.
class ManagerHarness : public testing::Test {
 public:
  // The fields a test compares for one history record; reservedZero is true only when both
  // reserved words are 0.
  struct Record {
    int32_t taskId;
    int32_t userId;
    uint32_t type;
    uint32_t flags;
    bool reservedZero;
    bool operator==(const Record& o) const {
      return taskId == o.taskId && userId == o.userId && type == o.type && flags == o.flags &&
             reservedZero == o.reservedZero;
    }
  };

 protected:
  void SetUp() override {
    root_.mkdirs("/user/vuru/task");
    ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
    ASSERT_EQ(ese::EseParamBase::init(false), 0);
    ASSERT_EQ(ese::EseTaskManager::initialize(false), 0);
    ese::EseHistoryManager::setListenerRegistration(&registerListener, &unregisterListener);
  }
  void TearDown() override {
    ese::EseHistoryManager::term();
    ese::EseHistoryManager::setListenerRegistration(nullptr, nullptr);
    ese::EseTaskManager::shutdown();
    ese::EseParamBase::term();
    ese::EseHeap::term();
  }

  // Forwards to the task manager, so events raised through its broadcaster reach the history
  // manager's listener.
  static int32_t registerListener(VykVuruTaskEventCallback callback, void* arg) {
    return ese::EseTaskManager::register_listener(callback, arg);
  }
  static int32_t unregisterListener(VykVuruTaskEventCallback callback, void* arg) {
    return ese::EseTaskManager::unregister_listener(callback, arg);
  }

  // The packed parameter word.
  static VykVuruTaskParam word(uint32_t type, uint32_t subType, uint32_t state, uint32_t runState,
                               bool error = false, bool hidden = false) {
    // Type sits in bits 0 to 3, subType from bit 4, state from bit 8, runState from bit 14, hidden
    // at bit 21 and error at bit 26; word(1, 2, 3, 0) = 1 | 0x20 | 0x300 = 0x321. Values are not
    // masked, so each must fit its field.
    return type | subType << 4 | state << 8 | runState << 14 | (hidden ? 1u << 21 : 0u) |
           (error ? 1u << 26 : 0u);
  }

  // A task record with a user id (none for -1) and key 129 (none for -1).
  static void writeTask(int32_t taskId, int32_t userId, int32_t key129 = -1) {
    // The task type is always 1, and user id and key 129 are set only when they are not -1; a
    // failed step ends the helper through ASSERT, and nothing is committed in that case.
    ese::EseParamTransaction writer(taskId);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.set(ese::ESE_PARAM_KEY_TASK_TYPE, static_cast<int32_t>(1)), 0);
    if (userId != -1) {
      ASSERT_EQ(writer.set(ese::ESE_PARAM_KEY_USER_ID, userId), 0);
    }
    if (key129 != -1) {
      ASSERT_EQ(writer.set(ese::ESE_PARAM_KEY_KIND_FLAG_20, key129), 0);
    }
    ASSERT_EQ(writer.commit(), 0);
  }

  void broadcast(VykVuruTaskEventMsg event, int32_t taskId, VykVuruTaskParam param) {
    // Raises the event through the live task manager instance, which passes it to every registered
    // listener.
    ese::EseTaskManager::getInstance()->notifyListener(event, taskId, param);
  }

  // The records of a history's current generation.
  std::vector<Record> records(const char* folder) const {
    std::string dir = std::string(folder) + "/";
    // The current generation is chosen by the f0.pdb marker, as the store does.
    std::string data = root_.read(dir + (root_.exists(dir + "f0.pdb") ? "d1.pdb" : "d0.pdb"));
    // Assembles four bytes little-endian, highest byte first: the bytes 04 03 02 01 give
    // 0x01020304.
    auto le32 = [&](size_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[at + i]);
      return v;
    };
    std::vector<Record> out;
    // Skips the 8-byte header and reads whole 32-byte records, so a short tail is ignored. Offsets
    // are 0 task, 4 user, 8 type, 12 reserved, 24 flags and 28 reserved; the tick at 16 is not
    // compared.
    for (size_t at = 8; at + 32 <= data.size(); at += 32)
      out.push_back({static_cast<int32_t>(le32(at)), static_cast<int32_t>(le32(at + 4)),
                     le32(at + 8), le32(at + 24), le32(at + 12) == 0 && le32(at + 28) == 0});
    return out;
  }
  // Reads the current generation in the history manager's download or upload folder.
  std::vector<Record> downloads() const { return records(ese::EseHistoryManager::kDownloadFolder); }
  std::vector<Record> uploads() const { return records(ese::EseHistoryManager::kUploadFolder); }

  TempRoot root_;
};

// Lets gtest print a mismatched Record field by field instead of as raw bytes.
inline void PrintTo(const ManagerHarness::Record& r, std::ostream* os) {
  *os << "{task " << r.taskId << ", user " << r.userId << ", type " << r.type << ", flags "
      << r.flags << (r.reservedZero ? "" : ", reserved words set") << "}";
}

}  // namespace vyk::test
