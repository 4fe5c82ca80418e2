// The command table of the JSON command interface, and the commands whose
// result is brought into the play-while-installing code space.
#include "common_lib/vuru/core/manager/ese_task_json_facade.h"
#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"

namespace ese {

// Maps each JSON command id to the handler that serves it, one row per command. The rows are not
// in id order (0x40000115 comes right after 0x40000100), so a search over the table cannot rely on
// sorting. One handler can serve more than one id: registerJson_getProgress answers both
// 0x4000010c and 0x40000208.
const EseJsonCommand kEseJsonCommands[] = {
    {0x40000100, registerJson_registerTaskGame},
    {0x40000115, registerJson_registerTaskByStorage},
    {0x40000114, registerJson_registerTaskGameAc},
    {0x40000101, registerJson_registerTaskMediaContent},
    {0x40000102, registerJson_registerTaskZub},
    {0x40000103, registerJson_registerTaskGamePatch},
    {0x40000105, registerJson_unregisterDownloadTask},
    {0x40000106, registerJson_unregisterDownloadTaskAll},
    {0x40000107, registerJson_updateDlList},
    {0x40000108, registerJson_startDownloadTask},
    {0x40000109, registerJson_startTaskAll},
    {0x4000010a, registerJson_stopDownloadTask},
    {0x4000010b, registerJson_stopTaskAll},
    {0x4000010c, registerJson_getProgress},
    {0x4000010d, registerJson_registerEventCallback},
    {0x4000010e, registerJson_unregisterEventCallback},
    {0x4000010f, registerJson_queryTask},
    {0x40000110, registerJson_queryTaskBySkuId},
    {0x40000111, registerJson_getTaskInfo},
    {0x40000112, registerJson_isFullQueue},
    {0x40000113, registerJson_changeTaskPriority},
    {0x40000116, registerJson_findTaskByContentId},
    {0x40000117, registerJson_isDownloadTaskListUpdated},
    {0x40000200, registerJson_registerUpload},
    {0x40000201, registerJson_unregisterUploadTask},
    {0x40000202, registerJson_unregisterUploadTaskAll},
    {0x40000203, registerJson_startUploadTask},
    {0x40000204, registerJson_startUploadAll},
    {0x40000205, registerJson_stopUploadTask},
    {0x40000206, registerJson_stopUploadAll},
    {0x40000207, registerJson_queryUploadTask},
    {0x40000208, registerJson_getProgress},
    {0x40000209, registerJson_getUploadTaskInfo},
    {0x4000020a, registerJson_isUploadFullQueue},
    {0x4000020b, registerJson_registerUploadEventCallback},
    {0x4000020c, registerJson_unregisterUploadEventCallback},
    {0x4000020d, registerJson_isUploadTaskListUpdated},
    {0x00000300, registerJson_qaVelOpen},
    {0x00000301, registerJson_qaVelClose},
    {0x00000302, registerJson_qaVelGetLocus},
    {0x00000303, registerJson_qaVelSetToDoList},
    {0x00000304, registerJson_qaVelGetToDoList},
    {0x00000305, registerJson_qaVelPrefetch},
    {0x00000306, registerJson_qaVelGetEta},
    {0x00000307, registerJson_qaVelSetInstallSpeed},
    {0x00000308, registerJson_qaVelGetInstallSpeed},
    {0x0000030a, registerJson_qaVelSetLanguageMask},
    {0x0000030b, registerJson_qaVelGetLanguageMask},
    {0x80000309, registerJson_qaVelRequestNextChunk},
    {0x8000030c, registerJson_qaVelSnapshot},
    {0x8000030d, registerJson_qaVelRevertToInitialState},
    {0x8000030e, registerJson_qaVelRevertToSnapshot},
    {0x8000030f, registerJson_qaVelSuspend},
    {0x80000310, registerJson_qaVelResume},
    {0x80000311, registerJson_qaVelIsPaused},
    {0x80000312, registerJson_qaVelSnapshotByTitleId},
    {0x80000313, registerJson_qaVelRevertToFullState},
    {0x00000314, registerJson_qaVelGetProgress},
    {0x40000500, registerJson_getTaskInfoValueInt},
    {0x40000501, registerJson_getTaskInfoValueString},
    {0x40000502, registerJson_getTaskParam},
    {0x40000503, registerJson_getTaskProgressByContentId},
    {0x40000600, registerJson_getNotificationEvent},
};

// The count comes from the array itself, so code that walks the table never needs a separate
// length.
const size_t kEseJsonCommandCount = sizeof(kEseJsonCommands) / sizeof(kEseJsonCommands[0]);
// Pins the table at 63 rows. Adding or removing a row stops the build until this number is changed
// to match.
static_assert(sizeof(kEseJsonCommands) / sizeof(kEseJsonCommands[0]) == 63);

// Of the 21 play-while-installing rows in the table, this accepts 20. Some ids match only with
// their high bit set: 0x80000309 answers true, but 0x309 answers false. Likewise 0x8000030c
// through 0x80000313 answer true, while 0x30c through 0x313 answer false. The id 0x314 matches no
// range, so it answers false.
bool EseTaskJsonFacade::isQavelConversionCommand(VykVuruApiId id) {
  // Every play-while-installing command but 0x314, whose progress result
  // stays an engine code.
  return (id >= 0x300 && id <= 0x308) || id == 0x30a || id == 0x30b || id == 0x80000309 ||
         (id >= 0x8000030c && id <= 0x80000313);
}

}  // namespace ese
