// Creation records the task manager fills and the task factory reads, and
// the function interface's download and upload parameter records.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "common_lib/vuru/core/task/vyk_qavel_todo.h"

namespace ese {

struct EseTaskContextPkg {
  esestring contentId;
  int32_t userId = -1;
  esestring url;
  esestring title;
  esestring iconPath;
  int32_t source = 0;  // 0 network, 1 disc, 2 USB
  uint64_t registrationValue = 0;
  uint8_t hidden = 0;
  uint8_t scenarioGiven = 0;
  uint8_t kindFlag22 = 0;
  uint8_t noCdnQuery = 0;
  esestring scenarioId;
  uint8_t autoDelete = 0;
  int32_t subType = 6;
};

// An add-on download: the package fields up to the no-query flag.
struct EseTaskContextGameAc {
  esestring contentId;
  int32_t userId = -1;
  esestring url;
  esestring title;
  esestring iconPath;
  int32_t source = 0;
  uint64_t registrationValue = 0;
  uint8_t hidden = 0;
  uint8_t scenarioGiven = 0;
  uint8_t kindFlag22 = 0;
  uint8_t noCdnQuery = 0;
};

struct EseTaskContextGamePatch {
  esestring contentId;
  esestring title;
  esestring iconPath;
  EseTaskPatchVersion version;
  int32_t source = 0;
  eselist<esestring> urls;
  uint8_t kindFlag20 = 0;
  uint8_t hidden = 0;
  uint8_t scenarioGiven = 0;
  uint8_t kindFlag22 = 0;
  uint8_t noCdnQuery = 0;
};

// A play-while-installing task made from a download task.
struct EseTaskContextQavel {
  int32_t sourceTaskId = -1;
  int32_t qavelType = 0;
  esestring contentId;
};

struct EseTaskContextQavelBdCopy {
  esestring contentId;
  uint64_t packageSize = 0;
  esestring sourcePackagePath;
  esestring outputPackagePath;
  esestring qavelBitmapPath;  // not read by the factory
  esestring bdCopyBitmapPath;
  esestring furtherPath;
  esevector<int8_t> locus;
  esevector<VykQavelToDo> todo;
};

struct EseTaskContextQavelWithEmuFs {
  esestring contentId;
};

}  // namespace ese

// A game, add-on, storage or disc registration.  Texts are the caller's;
// registration copies what it keeps.
struct VykVuruDownloadParam {
  int32_t userId;           // -1 is no user
  int32_t entitlementType;  // not read
  const char* id;           // content id
  const char* contentUrl;   // package URL or local path
  const char* contentName;
  const char* iconPath;
  const char* skuId;  // not read
  int32_t option;     // VYK_VURU_DOWNLOAD_OPTION_*
  const char* qavelScenarioId;
};

// Option bits of VykVuruDownloadParam.
constexpr int32_t VYK_VURU_DOWNLOAD_OPTION_HIDDEN = 0x2;
constexpr int32_t VYK_VURU_DOWNLOAD_OPTION_QAVEL_SCENARIO = 0x4;
constexpr int32_t VYK_VURU_DOWNLOAD_OPTION_FLAG_22 = 0x10;
constexpr int32_t VYK_VURU_DOWNLOAD_OPTION_NO_CDN_QUERY = 0x10000;
// Option bits of the patch and system-update records.
constexpr int32_t VYK_VURU_DOWNLOAD_PATCH_OPTION_HIDDEN = 0x2;
constexpr int32_t VYK_VURU_DOWNLOAD_PATCH_OPTION_FLAG_20 = 0x8;

struct VykVuruDownloadPatchItem {
  const char* url;
  uint8_t reserved[20];  // not read
};

struct VykVuruDownloadPatchParam {
  uint32_t reserved0[4];  // not read
  const char* iconPath;   // null reads as ""
  const char* contentName;
  const VykVuruDownloadPatchItem* items;
  uint32_t itemCount;
  int32_t option;
  uint8_t reserved1[6];  // not read
  char patchVersion[6];  // "NN.NN" and its zero
  uint32_t packageType;  // 0 and 1 allow one item only
  const char* contentId;
};

// No registration accepts a media download; the record keeps its layout.
struct VykVuruDownloadMediaContentParam {
  const char* contentUrl;
  const char* texts[4];
};

struct VykVuruDownloadZubItem {
  const char* url;
  const char* savePath;
  uint64_t size;
  uint32_t version;
  uint32_t sdkVersion;
};

struct VykVuruDownloadZubParam {
  uint32_t subType;
  uint32_t sourceType;
  uint64_t totalSize;
  const char* iconPath;
  const char* title;
  const VykVuruDownloadZubItem* items;
  uint32_t itemCount;
  uint32_t option;
};

struct VykVuruUploadItem {
  const char* path;
  uint64_t size;
};

struct VykVuruUploadParam {
  int32_t subType;
  int32_t serviceType;
  uint64_t totalSize;
  const char* iconPath;
  const char* title;
  const VykVuruUploadItem* items;
  uint32_t itemCount;
  int32_t userId;
  const char* metadataPath;
  const char* mimeType;
  uint32_t option;
};
