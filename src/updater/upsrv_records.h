// Records of the update service's function interface.  Their layouts are
// shared with callers outside the updater: every size and offset is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque check handle.
struct UpsrvUpdateChecker;

using VykUpsrvUpdateCheckForceLevel = int32_t;  // 0..4 forced levels, 5 the normal check

// A system-software check request.
struct VykUpsrvUpdateCheckParam {
  VykUpsrvUpdateCheckForceLevel level;
  int32_t mode;       // 0 fetch, 1 cache else fetch, 2 cache only, 3 clear the cache
  char titleId[16];   // NUL-terminated; read by the levels that name a title
  uint32_t flags;     // bit 0: download even with automatic download off; bit 1: ignore the region gate
};
static_assert(sizeof(VykUpsrvUpdateCheckParam) == 28);
static_assert(offsetof(VykUpsrvUpdateCheckParam, mode) == 4);
static_assert(offsetof(VykUpsrvUpdateCheckParam, titleId) == 8);
static_assert(offsetof(VykUpsrvUpdateCheckParam, flags) == 24);

constexpr uint32_t kVykUpsrvCheckFlagAutoDownload = 0x1;
constexpr uint32_t kVykUpsrvCheckFlagNoRegionGate = 0x2;

// The verdict: 0 none needed, 1 needed, 2 needed but denied in IDU mode;
// the core writes -1 after clearing the cache and -2 for an empty cache.
struct VykUpsrvUpdateCheckResult {
  int32_t state;
};
static_assert(sizeof(VykUpsrvUpdateCheckResult) == 4);

// A game-patch check request.
struct VykUpsrvUpdateCheckGameUpdateParam {
  uint8_t origin;        // 1 when the recent-title trigger made it
  char titleId[13];
  char appVersion[6];    // "DD.DD" or empty
  char contentId[48];
  char titleId2[13];     // addresses the version document when not empty
  uint8_t pad[3];
  int32_t callerWord;
  uint32_t flags;        // 0x1 automatic check, 0x2 check despite the skip setting
  int32_t mode;          // 0 fetch, 1 cache else fetch, 2 cache only, 3 clear, 4 dump
};
static_assert(sizeof(VykUpsrvUpdateCheckGameUpdateParam) == 96);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateParam, titleId) == 1);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateParam, appVersion) == 14);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateParam, contentId) == 20);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateParam, titleId2) == 68);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateParam, callerWord) == 84);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateParam, flags) == 88);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateParam, mode) == 92);

struct VykUpsrvUpdateCheckGameUpdateResult {
  int32_t kind;          // 0 no newer patch, 1 newer, 2 newer but needs newer system software
  char version[6];
  char tagName[17];
  char title[128];
  char changeInfoUrl[256];
  uint8_t pad;
  int32_t packageCount;
  uint32_t flags;
  uint32_t requiredSystemVersion;
  int32_t checkResult;
};
static_assert(sizeof(VykUpsrvUpdateCheckGameUpdateResult) == 428);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateResult, version) == 4);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateResult, tagName) == 10);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateResult, title) == 27);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateResult, changeInfoUrl) == 155);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateResult, packageCount) == 412);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdateResult, checkResult) == 424);

struct VykUpsrvUpdateCheckGameUpdatePackageInfo {
  int64_t size;
  uint8_t digest[32];
  char manifestUrl[256];
  uint8_t reserved[12];
  int32_t packageType;   // 0 cumulative, 1 incremental
};
static_assert(sizeof(VykUpsrvUpdateCheckGameUpdatePackageInfo) == 312);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdatePackageInfo, manifestUrl) == 40);
static_assert(offsetof(VykUpsrvUpdateCheckGameUpdatePackageInfo, packageType) == 308);

// One event; zero-filled by its raiser, so fields its type does not use are 0.
struct VykUpsrvUpdateCheckCallbackEvent {
  uint32_t type;        // 1 next check time, 2 system check result, 3 game-patch check result
  int32_t code;         // the fetch's (2) or the patch check's (3) result
  uint32_t available;   // type 2: the normal-check verdict of the fetched list
  VykUpsrvUpdateCheckGameUpdateParam gameParam;    // type 3
  VykUpsrvUpdateCheckGameUpdateResult gameResult;  // type 3
  uint64_t nextCheckTick;  // type 1: UTC tick
};
static_assert(sizeof(VykUpsrvUpdateCheckCallbackEvent) == 544);
static_assert(offsetof(VykUpsrvUpdateCheckCallbackEvent, code) == 4);
static_assert(offsetof(VykUpsrvUpdateCheckCallbackEvent, available) == 8);
static_assert(offsetof(VykUpsrvUpdateCheckCallbackEvent, gameParam) == 12);
static_assert(offsetof(VykUpsrvUpdateCheckCallbackEvent, gameParam.titleId) == 13);
static_assert(offsetof(VykUpsrvUpdateCheckCallbackEvent, gameParam.appVersion) == 26);
static_assert(offsetof(VykUpsrvUpdateCheckCallbackEvent, gameResult) == 108);
static_assert(offsetof(VykUpsrvUpdateCheckCallbackEvent, nextCheckTick) == 536);

using VykUpsrvUpdateCheckCallback = void (*)(const VykUpsrvUpdateCheckCallbackEvent* event, void* arg);

// The task manager's current task and its number of tasks.
struct VykUpsrvUpdateTaskMgrInfo {
  int32_t currentTaskId;  // -1 when there is none
  int32_t numTasks;
};
static_assert(sizeof(VykUpsrvUpdateTaskMgrInfo) == 8);

using VykUpsrvUpdateTaskState = int32_t;     // the task phases 0 (Created) .. 9 (FatalError)
using VykUpsrvUpdateDownloadType = int32_t;  // 0 network, 1 disc, 2 USB storage, 3 other

struct VykUpsrvUpdateTaskInfo {
  int32_t taskId;
  VykUpsrvUpdateTaskState state;
  VykUpsrvUpdateDownloadType downloadType;
  char versionLabel[11];
  uint8_t forced;
  uint8_t cancelRequested;
  char downloadUrl[1025];
};
static_assert(offsetof(VykUpsrvUpdateTaskInfo, versionLabel) == 12);
static_assert(offsetof(VykUpsrvUpdateTaskInfo, forced) == 23);
static_assert(offsetof(VykUpsrvUpdateTaskInfo, cancelRequested) == 24);
static_assert(offsetof(VykUpsrvUpdateTaskInfo, downloadUrl) == 25);
static_assert(sizeof(VykUpsrvUpdateTaskInfo) == 1052);

// A local update package for the core's own update path.
struct VykUpsrvInternalZubInfo {
  uint64_t size;
  char source[1025];
  char versionLabel[11];
  uint32_t version;
};
static_assert(offsetof(VykUpsrvInternalZubInfo, source) == 8);
static_assert(offsetof(VykUpsrvInternalZubInfo, versionLabel) == 1033);
static_assert(offsetof(VykUpsrvInternalZubInfo, version) == 1044);
static_assert(sizeof(VykUpsrvInternalZubInfo) == 1048);
