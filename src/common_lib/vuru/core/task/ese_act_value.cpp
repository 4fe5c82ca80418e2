// An action's one-shot access to its task's record.
#include <exception>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"

namespace ese {

namespace {

// Each read keys the task's record by its task id through EseParamExtraction. Each call fetches
// one value.
template <typename T>
int32_t readKey(const EseTask* task, EseParamKey key, T& value) {
  return EseParamExtraction::get(task->getTaskId(), key, value);
}

// Writes go through EseParamTransaction under the same task id that readKey uses.
template <typename T>
int32_t writeKey(const EseTask* task, EseParamKey key, const T& value) {
  return EseParamTransaction::set(task->getTaskId(), key, value);
}

}  // namespace

// The extraction result code is returned unchanged; what value holds after a failed read is
// decided by EseParamExtraction.
int32_t EseAct::getValue(EseParamKey key, EseBuffer& value) const { return readKey(m_task, key, value); }
int32_t EseAct::getValue(EseParamKey key, esestring& value) const { return readKey(m_task, key, value); }
int32_t EseAct::getValue(EseParamKey key, bool& value) const { return readKey(m_task, key, value); }
// The default is passed on to extraction, which decides when it applies.
int32_t EseAct::getValue(EseParamKey key, bool& value, bool defaultValue) const {
  return EseParamExtraction::get(m_task->getTaskId(), key, value, defaultValue);
}
int32_t EseAct::getValue(EseParamKey key, int32_t& value) const { return readKey(m_task, key, value); }
int32_t EseAct::getValue(EseParamKey key, uint32_t& value) const { return readKey(m_task, key, value); }
int32_t EseAct::getValue(EseParamKey key, int64_t& value) const { return readKey(m_task, key, value); }
int32_t EseAct::getValue(EseParamKey key, uint64_t& value) const { return readKey(m_task, key, value); }
int32_t EseAct::getValue(EseParamKey key, uint64_t& value, uint64_t defaultValue) const {
  return EseParamExtraction::get(m_task->getTaskId(), key, value, defaultValue);
}
int32_t EseAct::getValue(EseParamKey key, EseParamBytes& value) const { return readKey(m_task, key, value); }
int32_t EseAct::getValue(EseParamKey key, EseParamToDoList& value) const { return readKey(m_task, key, value); }

// A content id is stored as a string. A failed read returns before value is touched, and on
// success the result of Assign's parse is returned.
int32_t EseAct::getValue(EseParamKey key, EseTaskContentId& value) const {
  try {
    esestring text;
    int32_t rc = readKey(m_task, key, text);
    if (rc != 0) return rc;
    return value.Assign(text);
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseAct::setValue(EseParamKey key, const EseBuffer& value) const { return writeKey(m_task, key, value); }
int32_t EseAct::setValue(EseParamKey key, const esestring& value) const { return writeKey(m_task, key, value); }
// The scalar setters call EseParamTransaction::set directly with the value passed by value; the
// effect is the same as going through writeKey.
int32_t EseAct::setValue(EseParamKey key, bool value) const {
  return EseParamTransaction::set(m_task->getTaskId(), key, value);
}
int32_t EseAct::setValue(EseParamKey key, int32_t value) const {
  return EseParamTransaction::set(m_task->getTaskId(), key, value);
}
int32_t EseAct::setValue(EseParamKey key, uint32_t value) const {
  return EseParamTransaction::set(m_task->getTaskId(), key, value);
}
int32_t EseAct::setValue(EseParamKey key, int64_t value) const {
  return EseParamTransaction::set(m_task->getTaskId(), key, value);
}
int32_t EseAct::setValue(EseParamKey key, uint64_t value) const {
  return EseParamTransaction::set(m_task->getTaskId(), key, value);
}
int32_t EseAct::setValue(EseParamKey key, const EseParamBytes& value) const { return writeKey(m_task, key, value); }
int32_t EseAct::setValue(EseParamKey key, const EseParamToDoList& value) const {
  return writeKey(m_task, key, value);
}
// Writes the content id's string form from get(), which matches the string that the reading
// overload parses.
int32_t EseAct::setValue(EseParamKey key, const EseTaskContentId& value) const {
  return writeKey(m_task, key, value.get());
}

}  // namespace ese
