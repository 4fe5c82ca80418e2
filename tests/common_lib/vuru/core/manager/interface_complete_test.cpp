// The engine's two faces are complete: every function of the function
// interface exists with its signature, and every command id of the JSON
// command interface reaches a handler.
#include <string>
#include <vector>

#include "json_command_fixture.h"

namespace vyk::test::json_commands {
namespace {

// Taking each function's address checks that it is declared and built.
struct Function {
  const char* name;
  const void* address;
};
// Stringizing the argument gives each entry the name that a failed expectation prints, and taking
// the address makes the linker resolve the symbol, so a declared but unbuilt function fails the
// build of this test.
#define FN(f) Function{#f, reinterpret_cast<const void*>(&f)}

// The test passes once it compiles and links; the loop below only reports the list by name.
TEST(FunctionInterface, EveryFunctionIsBuilt) {
  // The list is written out by hand, so a function added to the interface is not covered until it
  // is added here and the count below is raised.
  const std::vector<Function> functions = {
      FN(vykVuruInit), FN(vykVuruTerm), FN(vykVuruAbortAllTask), FN(vykVuruGetActiveTaskCount),
      FN(vykVuruGetTaskCountInStandbyMode), FN(vykVuruSyncCall),
      FN(vykVuruDownloadRegisterTask), FN(vykVuruDownloadRegisterTaskAddcont),
      FN(vykVuruDownloadRegisterTaskPatch), FN(vykVuruDownloadRegisterTaskByStorage),
      FN(vykVuruDownloadRegisterTaskBDCopy), FN(vykVuruQavelRegisterTaskHost),
      FN(vykVuruDownloadRegisterTaskZub), FN(vykVuruDownloadRegisterTaskMediaContent),
      FN(vykVuruStartTask), FN(vykVuruStartTaskAll), FN(vykVuruStopTask), FN(vykVuruStopTaskAll),
      FN(vykVuruDownloadStartTask), FN(vykVuruDownloadStartTaskAll), FN(vykVuruDownloadStopTask),
      FN(vykVuruDownloadStopTaskAll), FN(vykVuruUnregisterTask), FN(vykVuruUnregisterTaskAll),
      FN(vykVuruDownloadUnregisterTask), FN(vykVuruDownloadUnregisterTaskAll),
      FN(vykVuruGetTaskProgress), FN(vykVuruDownloadGetProgress), FN(vykVuruGetTaskProgressByContentId),
      FN(vykVuruDownloadGetTaskInfo), FN(vykVuruDownloadQueryTask), FN(vykVuruDownloadFindTaskByContentId),
      FN(vykVuruGetTaskParam), FN(vykVuruDownloadIsFullQueue),
      FN(vykVuruGetTaskInfoValueInt), FN(vykVuruGetTaskInfoValueIntIndex), FN(vykVuruGetTaskInfoValueString),
      FN(vykVuruGetTaskInfoValueStringIndex), FN(vykVuruGetTaskUserId), FN(vykVuruRequestTaskLock),
      FN(vykVuruRequestTaskUnlock), FN(vykVuruDownloadProhibitRegisterTask),
      FN(vykVuruDownloadPermitRegisterTask), FN(vykVuruDownloadRecoveryQavelTask),
      FN(vykVuruDownloadRegisterEventCallback), FN(vykVuruDownloadUnregisterEventCallback),
      FN(vykVuruNotifyEvent), FN(vykVuruNotifyGameDiscInserted), FN(vykVuruNotifyGameDiscEjected),
      FN(vykVuruNotifyGameStartBoot), FN(vykVuruNotifyGameStopBoot), FN(vykVuruNotifyGameWillStart),
      FN(vykVuruNotifyGameStopped), FN(vykVuruNotifyGameWillResume), FN(vykVuruNotifyGameSuspended),
      FN(vykVuruNotifyGameWillDelete), FN(vykVuruNotifySystemReady),
      FN(vykVuruQavelSetupChunkInfo), FN(vykVuruQavelSnapshotByTitleId), FN(vykVuruQavelFindTask),
      FN(vykVuruQavelQueryTask), FN(vykVuruQavelGetPfsBitmapInfo), FN(vykVuruQavelGetPfsBitmapInfoToMountHdd),
      FN(vykVuruQavelGetPfsBitmapInfoToMountDisc),
      FN(vykVuruDownloadUpdateDLList), FN(vykVuruFsUtilTruncate), FN(vykVuruFsUtilCancel),
      FN(vykVuruFsUtilClose),
  };
  // Pinning the count at 68 makes a dropped or duplicated entry show up as a failure, even though
  // each remaining address would still pass.
  EXPECT_EQ(functions.size(), 68u);
  // A function's address is never null in C++, so this expectation holds for every entry that
  // links.
  for (const Function& f : functions) EXPECT_NE(f.address, nullptr) << f.name;
}

// Reusing the JSON fixture gives each command below an engine that is started and has the JSON
// library installed over its heap.
class CommandInterface : public JsonCommandTest {};

TEST_F(CommandInterface, EveryCommandReachesItsHandler) {
  // The ids include every value of the fixture's command enum plus ids the enum does not name. The
  // gaps probed after the loop, such as 0x40000104 between 0x40000103 and 0x40000105, sit beside
  // answered ids.
  const uint32_t ids[] = {
      0x40000100, 0x40000101, 0x40000102, 0x40000103, 0x40000105, 0x40000106, 0x40000107, 0x40000108,
      0x40000109, 0x4000010a, 0x4000010b, 0x4000010c, 0x4000010d, 0x4000010e, 0x4000010f, 0x40000110,
      0x40000111, 0x40000112, 0x40000113, 0x40000114, 0x40000115, 0x40000116, 0x40000117, 0x40000200,
      0x40000201, 0x40000202, 0x40000203, 0x40000204, 0x40000205, 0x40000206, 0x40000207, 0x40000208,
      0x40000209, 0x4000020a, 0x4000020b, 0x4000020c, 0x4000020d, 0x00000300, 0x00000301, 0x00000302,
      0x00000303, 0x00000304, 0x00000305, 0x00000306, 0x00000307, 0x00000308, 0x0000030a, 0x0000030b,
      0x80000309, 0x8000030c, 0x8000030d, 0x8000030e, 0x8000030f, 0x80000310, 0x80000311, 0x80000312,
      0x80000313, 0x00000314, 0x40000500, 0x40000501, 0x40000502, 0x40000503, 0x40000600,
  };
  // Counting the array the same way keeps a lost or repeated id from going unnoticed.
  EXPECT_EQ(sizeof ids / sizeof ids[0], 63u);
  // Builds the exact text a reply would hold if it carried the unknown-command code. For example,
  // a reply starting with "{\"code\":" followed by that number and a comma matches.
  const std::string unknown = "\"code\":" + std::to_string(kUnknownCommand) + ",";
  for (uint32_t id : ids) {
    // An empty "data" object is enough, because the test asks only whether a handler was reached,
    // not whether it accepted the request.
    Reply r = call(id, "{\"data\":{}}");
    // The text and the returned code are checked separately, so a handler that writes one but not
    // the other is still caught.
    EXPECT_EQ(r.text.find(unknown), std::string::npos) << std::hex << id << " " << r.text;
    EXPECT_NE(r.rc, kUnknownCommand) << std::hex << id;
  }
  // Beside them nothing answers.
  for (uint32_t id : {0x40000104u, 0x40000118u, 0x309u, 0x80000300u, 0x40000504u})
    EXPECT_EQ(call(id, "{\"data\":{}}").rc, kUnknownCommand) << std::hex << id;
}

}  // namespace
}  // namespace vyk::test::json_commands
