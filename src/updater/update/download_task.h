// What one update download fetches: a system-software package or a game
// patch, its files, where each comes from and goes, sizes and versions, and
// the transfer engine's registration records built from it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common_lib/vuru/core/vyk_vuru.h"

namespace vyk::Updater::Update {

// The engine's item record of a registration.
using VykVuruDownloadItemParam = VykVuruDownloadZubItem;

// Views of the stored sub type and source type.
enum TaskFileType : int32_t {
  TASK_FILE_TYPE_NONE = 0,
  TASK_FILE_TYPE_SYSTEM = 1,  // sub type 5
  TASK_FILE_TYPE_PATCH = 2,   // sub type 8
};

enum TaskSrcType : int32_t {
  TASK_SRC_TYPE_NONE = 0,
  TASK_SRC_TYPE_NETWORK = 1,  // source type 0
  TASK_SRC_TYPE_DISC = 2,     // source type 1
  TASK_SRC_TYPE_USB = 3,      // source type 2
};

constexpr size_t kPatchVersionSize = 6;  // "NN.NN" and its NUL

// The digits of a version text's first `length` characters as one decimal
// number, points skipped ("01.05" gives 105).
uint32_t patchVersionNumber(const char* text, size_t length);

class DownloadItem {
 public:
  DownloadItem() = default;
  DownloadItem(const char* url, const char* savePath, uint64_t size, uint32_t sdkVersion, uint32_t version);
  DownloadItem(const DownloadItem& other) = default;
  DownloadItem& operator=(const DownloadItem& other) = default;
  virtual ~DownloadItem() = default;

  // Null texts are taken as empty.
  void Set(const char* url, const char* savePath, uint64_t size, uint32_t sdkVersion, uint32_t version);
  // URL, save path (null when empty), size, version, system software version.
  int32_t Get(VykVuruDownloadItemParam* out) const;

  bool operator==(const DownloadItem& other) const;
  // Compare the system software versions only.
  bool operator<(const DownloadItem& other) const { return sdkVersion_ < other.sdkVersion_; }
  bool operator>(const DownloadItem& other) const { return sdkVersion_ > other.sdkVersion_; }
  void Dump() const {}

  const std::string& GetUrl() const { return url_; }
  const std::string& GetSavePath() const { return savePath_; }
  uint64_t GetSize() const { return size_; }
  uint32_t GetSdkVersion() const { return sdkVersion_; }
  uint32_t GetVersion() const { return version_; }

 private:
  std::string url_;
  std::string savePath_;
  uint64_t size_ = 0;
  uint32_t sdkVersion_ = 0;
  uint32_t version_ = 0;
};

class DownloadTask {
 public:
  static const char s_empty_str[];

  DownloadTask() = default;
  explicit DownloadTask(int32_t subType) : subType_(subType) {}
  DownloadTask(int32_t subType, int32_t sourceType, const char* title, const char* iconPath);
  DownloadTask(const DownloadTask& other);
  DownloadTask& operator=(const DownloadTask& other);
  virtual ~DownloadTask() = default;

  // Replaces title and icon path (null is empty); 0 or kErrorNoMemory.
  int32_t Set(const char* title, const char* iconPath);
  // Source type from the URL's prefix ("http", "/mnt/disc", "/mnt/usb");
  // another prefix: kErrorInvalidParam and nothing changes.
  int32_t AddItem(const DownloadItem& item);
  // Copies of the items in order; 0 or kErrorNoMemory.
  int32_t GetItems(std::vector<DownloadItem>& out) const;
  bool HasItem(const DownloadItem& item) const;
  // The first item's system software version; 0 without items.
  uint32_t GetSdkVersion() const;

  TaskFileType GetFileType() const;
  void SetFileType(TaskFileType type);
  TaskSrcType GetSrcType() const;
  void SetSrcType(TaskSrcType type);

  // Copy exactly 6 bytes; null changes nothing.
  void SetCurrentPatchVersion(const char* version);
  void SetDownloadPatchVersion(const char* version);

  // Registration records; their texts point into this description, which
  // must outlive their use.  kErrorInvalidArgument for a null record or a
  // description of another sub type.
  int32_t Get(VykVuruDownloadZubParam* out) const;
  int32_t Get(VykVuruDownloadPatchParam* out) const;

  // The transfer task id is not compared.
  bool operator==(const DownloadTask& other) const;
  bool operator!=(const DownloadTask& other) const { return !(*this == other); }
  bool operator<(const DownloadTask& other) const;
  bool operator>(const DownloadTask& other) const;

  // Digits of a version text (up to its NUL, at most 6 characters) as one
  // decimal number, points skipped: "01.05" gives 105.
  static uint32_t convertPatchVersionStrToUint32(const char version[kPatchVersionSize]);
  void Dump() const {}

  int32_t GetVuruTaskId() const { return vuruTaskId_; }
  void SetVuruTaskId(int32_t id) { vuruTaskId_ = id; }
  int32_t GetSubType() const { return subType_; }
  int32_t GetSourceType() const { return sourceType_; }
  const std::string& GetTitle() const { return title_; }
  const std::string& GetIconPath() const { return iconPath_; }
  uint64_t GetTotalSize() const { return totalSize_; }
  uint32_t GetNumOfItems() const { return static_cast<uint32_t>(items_.size()); }
  bool IsForcedUpdate() const { return forcedUpdate_; }
  void SetForcedUpdate(bool forced) { forcedUpdate_ = forced; }
  const char* GetCurrentPatchVersion() const { return currentPatchVersion_; }
  const char* GetDownloadPatchVersion() const { return downloadPatchVersion_; }
  uint32_t GetPatchPackageKind() const { return patchPackageKind_; }
  const std::string& GetTitleId() const { return titleId_; }
  const std::string& GetContentId() const { return contentId_; }
  // 0 or kErrorNoMemory; null is empty.
  int32_t SetTitleId(const char* titleId);
  int32_t SetContentId(const char* contentId);

 private:
  // Appends the parameters of a stored item (its texts stay put: the
  // items live in a deque, which never moves an element it appends after).
  void addVuruDownloadItemParam(const DownloadItem& item);
  void assign(const DownloadTask& other);

  int32_t vuruTaskId_ = -1;
  int32_t subType_ = 0;
  int32_t sourceType_ = 0;
  std::string title_;
  std::string iconPath_;
  uint64_t totalSize_ = 0;
  std::deque<DownloadItem> items_;
  std::vector<VykVuruDownloadItemParam> itemParams_;
  std::vector<VykVuruDownloadPatchItem> patchItemParams_;  // the patch record's view of the same items
  bool forcedUpdate_ = false;
  char currentPatchVersion_[kPatchVersionSize] = {};
  char downloadPatchVersion_[kPatchVersionSize] = {};
  uint32_t patchPackageKind_ = 0;
  std::string titleId_;
  std::string contentId_;
};

}  // namespace vyk::Updater::Update
