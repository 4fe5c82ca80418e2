// Download task: content id and title id of package downloads, the
// download action by sub type.
#pragma once

#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_task_content_id.h"

namespace ese {

class EseTaskDownload : public EseTask {
 public:
  EseTaskDownload(int32_t taskId, EseTaskEventBroadcaster& broadcaster)
      : EseTask(taskId, broadcaster) {}

  int32_t getType() const override { return VYK_VURU_TASK_TYPE_DOWNLOAD; }
  void Accept(IEseTaskVisitor& visitor) override { visitor.Visit(this); }
  void WaitForNotRunning(IEseTaskVisitor& visitor) override { visitor.WaitForNotRunning(this); }
  using EseTask::WaitForNotRunning;
  bool IsEqualContentID(const EseTaskContentId& contentId) const override;
  bool IsEqualTitleID(const char* titleId) const override;
  EseAct* createNewActor() override;
  int32_t postrestore(EseParamExtraction& reader, VykVuruTaskParam& param) override;

  const EseTaskContentId& getContentId() const { return m_content_id; }
  const esestring& getTitleId() const { return m_title_id; }

  // Sub types that carry a content id: game, add-on, patch, package.
  static bool isPackageSubType(int32_t subType);

 private:
  EseTaskContentId m_content_id;
  esestring m_title_id;
};

// Reads keys 116 and 124 into the ids; an invalid title id is traced with
// the caller's code and line and refused.  Throws std::bad_alloc.
int32_t EseTaskRestoreIds(EseParamExtraction& reader, EseTaskContentId& contentId,
                          esestring& titleId, uint32_t traceCode, int32_t traceLine);

// Title ids match exactly; a missing text never matches.
bool EseTaskTitleIdEquals(const esestring& stored, const char* titleId);

}  // namespace ese
