/*
 * Builds and compares update download descriptions: a DownloadItem holds one file's URL, save
 * path, size and versions, and a DownloadTask gathers items with a title, icon, ids and patch
 * versions. AddItem derives the task's source type from each item's URL and keeps three lists in
 * step: the stored items, the engine item records and the patch item records, whose text pointers
 * point into the stored items. The two Get overloads fill a system-update or patch registration
 * record from that storage. Copying rebuilds the lists through AddItem so that a copy's records
 * point at its own strings.
 */
#include "updater/update/download_task.h"

#include <cstring>
#include <new>

#include "updater/updater_result.h"

namespace vyk::Updater::Update {

using vyk::updater::kErrorInvalidArgument;
using vyk::updater::kErrorInvalidParam;
using vyk::updater::kErrorNoMemory;

namespace {

// Handed to the engine as the title whenever title_ is empty, in both registration records.
constexpr const char* kNoTitle = "NO TITLE";
// Bits of the system-update record's option field: 0x2 is set for any source other than network,
// 0x8 for a forced update.
constexpr uint32_t kOptionNotNetwork = 0x2;
constexpr uint32_t kOptionForced = 0x8;

// Where an item comes from, by the prefix of its URL, searched in order.
struct SrcTypeRow {
  int32_t sourceType;
  const char* prefix;
};
constexpr SrcTypeRow srctype_table[] = {
    {0, "http"},
    {1, "/mnt/disc"},
    {2, "/mnt/usb"},
};

// Texts of at most 6 bytes, up to the first NUL.
bool sameVersionText(const char* a, const char* b) {
  // strnlen is bounded because a version array filled with all 6 bytes has no NUL; bytes after a
  // NUL are ignored, so "1.0\0ab" equals "1.0\0xy".
  size_t la = strnlen(a, kPatchVersionSize), lb = strnlen(b, kPatchVersionSize);
  return la == lb && std::memcmp(a, b, la) == 0;
}

}  // namespace

// Gives the patch record a non-null content id when contentId_ is empty.
const char DownloadTask::s_empty_str[] = "";

DownloadItem::DownloadItem(const char* url, const char* savePath, uint64_t size, uint32_t sdkVersion,
                           uint32_t version) {
  Set(url, savePath, size, sdkVersion, version);
}

void DownloadItem::Set(const char* url, const char* savePath, uint64_t size, uint32_t sdkVersion,
                       uint32_t version) {
  // If either copy fails to allocate, both texts end up empty while the numbers are still stored;
  // Set reports no error either way.
  try {
    url_ = url != nullptr ? url : "";
    savePath_ = savePath != nullptr ? savePath : "";
  } catch (const std::bad_alloc&) {
    url_.clear();
    savePath_.clear();
  }
  size_ = size;
  sdkVersion_ = sdkVersion;
  version_ = version;
}

// The texts handed out point into this item's strings and stay valid only while it lives
// unchanged.
int32_t DownloadItem::Get(VykVuruDownloadItemParam* out) const {
  if (out == nullptr) return kErrorInvalidArgument;
  out->url = url_.c_str();
  out->savePath = savePath_.empty() ? nullptr : savePath_.c_str();
  out->size = size_;
  out->version = version_;
  out->sdkVersion = sdkVersion_;
  return 0;
}

// All five fields must match; HasItem and task equality rely on this.
bool DownloadItem::operator==(const DownloadItem& other) const {
  return url_ == other.url_ && savePath_ == other.savePath_ && size_ == other.size_ &&
         sdkVersion_ == other.sdkVersion_ && version_ == other.version_;
}

DownloadTask::DownloadTask(int32_t subType, int32_t sourceType, const char* title, const char* iconPath)
    : subType_(subType), sourceType_(sourceType) {
  Set(title, iconPath);
}

// Goes through assign rather than member copies so the record pointers are rebuilt against this
// task's own strings.
DownloadTask::DownloadTask(const DownloadTask& other) { assign(other); }

DownloadTask& DownloadTask::operator=(const DownloadTask& other) {
  // assign clears items_ before reading other.items_, so assigning a task to itself would lose its
  // items without this check.
  if (this != &other) assign(other);
  return *this;
}

// totalSize_ is zeroed and summed again by each AddItem; sourceType_ is copied, then overwritten
// by AddItem with the last item's prefix row, which gives the same value the other task holds.
void DownloadTask::assign(const DownloadTask& other) {
  vuruTaskId_ = other.vuruTaskId_;
  subType_ = other.subType_;
  sourceType_ = other.sourceType_;
  Set(other.title_.c_str(), other.iconPath_.c_str());
  totalSize_ = 0;
  forcedUpdate_ = other.forcedUpdate_;
  patchPackageKind_ = other.patchPackageKind_;
  SetTitleId(other.titleId_.c_str());
  SetContentId(other.contentId_.c_str());
  items_.clear();
  itemParams_.clear();
  patchItemParams_.clear();
  // Every stored item passed AddItem once, so none is refused here.
  for (const DownloadItem& item : other.items_) AddItem(item);
  std::memcpy(currentPatchVersion_, other.currentPatchVersion_, kPatchVersionSize);
  std::memcpy(downloadPatchVersion_, other.downloadPatchVersion_, kPatchVersionSize);
}

int32_t DownloadTask::Set(const char* title, const char* iconPath) {
  try {
    title_ = title != nullptr ? title : "";
    iconPath_ = iconPath != nullptr ? iconPath : "";
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

int32_t DownloadTask::SetTitleId(const char* titleId) {
  try {
    titleId_ = titleId != nullptr ? titleId : "";
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

int32_t DownloadTask::SetContentId(const char* contentId) {
  try {
    contentId_ = contentId != nullptr ? contentId : "";
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

// Each accepted item overwrites sourceType_, so the last item added decides the task's source.
// Example: "/mnt/usb0/a.pkg" fails "http" and "/mnt/disc", matches "/mnt/usb", and sets source
// type 2. A URL shorter than a prefix never matches it.
int32_t DownloadTask::AddItem(const DownloadItem& item) {
  const SrcTypeRow* match = nullptr;
  for (const SrcTypeRow& row : srctype_table) {
    if (item.GetUrl().compare(0, std::strlen(row.prefix), row.prefix) == 0) {
      match = &row;
      break;
    }
  }
  if (match == nullptr) return kErrorInvalidParam;
  try {
    // Room first, so a refused allocation leaves the three lists alike.
    if (itemParams_.size() == itemParams_.capacity()) itemParams_.reserve(2 * itemParams_.size() + 1);
    if (patchItemParams_.size() == patchItemParams_.capacity()) patchItemParams_.reserve(2 * patchItemParams_.size() + 1);
    items_.push_back(item);
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  // Runs after push_back so the records point at the deque's copy, not the caller's item; with
  // capacity already reserved its push_backs cannot throw.
  addVuruDownloadItemParam(items_.back());
  sourceType_ = match->sourceType;
  // Sizes add up across items; an item refused above adds nothing.
  totalSize_ += item.GetSize();
  return 0;
}

void DownloadTask::addVuruDownloadItemParam(const DownloadItem& item) {
  // Zero-initialised so any field Get does not set reaches the engine as zero.
  VykVuruDownloadItemParam param{};
  item.Get(&param);
  itemParams_.push_back(param);
  VykVuruDownloadPatchItem patch{};
  // The patch record carries only the URL of each item.
  patch.url = item.GetUrl().c_str();
  patchItemParams_.push_back(patch);
}

// out is cleared first; if an allocation fails it may hold only the items copied so far.
int32_t DownloadTask::GetItems(std::vector<DownloadItem>& out) const {
  try {
    out.clear();
    for (const DownloadItem& item : items_) out.push_back(item);
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return 0;
}

// Linear search using full DownloadItem equality.
bool DownloadTask::HasItem(const DownloadItem& item) const {
  for (const DownloadItem& own : items_)
    if (own == item) return true;
  return false;
}

uint32_t DownloadTask::GetSdkVersion() const { return items_.empty() ? 0 : items_.front().GetSdkVersion(); }

TaskFileType DownloadTask::GetFileType() const {
  switch (subType_) {
    case VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE: return TASK_FILE_TYPE_SYSTEM;
    case VYK_VURU_TASK_SUB_TYPE_GAME_PATCH: return TASK_FILE_TYPE_PATCH;
    default: return TASK_FILE_TYPE_NONE;
  }
}

// TASK_FILE_TYPE_NONE or any other value leaves subType_ unchanged.
void DownloadTask::SetFileType(TaskFileType type) {
  if (type == TASK_FILE_TYPE_SYSTEM) subType_ = VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE;
  if (type == TASK_FILE_TYPE_PATCH) subType_ = VYK_VURU_TASK_SUB_TYPE_GAME_PATCH;
}

TaskSrcType DownloadTask::GetSrcType() const {
  switch (sourceType_) {
    case 0: return TASK_SRC_TYPE_NETWORK;
    case 1: return TASK_SRC_TYPE_DISC;
    case 2: return TASK_SRC_TYPE_USB;
    default: return TASK_SRC_TYPE_NONE;
  }
}

// TaskSrcType values are one above the stored source type: TASK_SRC_TYPE_USB (3) stores 2; NONE or
// a value outside 1 to 3 changes nothing.
void DownloadTask::SetSrcType(TaskSrcType type) {
  if (type >= TASK_SRC_TYPE_NETWORK && type <= TASK_SRC_TYPE_USB) sourceType_ = type - 1;
}

void DownloadTask::SetCurrentPatchVersion(const char* version) {
  // No terminator is added, so a 6-character text leaves the array without a NUL; the readers
  // bound their length by strnlen.
  if (version != nullptr) std::memcpy(currentPatchVersion_, version, kPatchVersionSize);
}

void DownloadTask::SetDownloadPatchVersion(const char* version) {
  if (version != nullptr) std::memcpy(downloadPatchVersion_, version, kPatchVersionSize);
}

int32_t DownloadTask::Get(VykVuruDownloadZubParam* out) const {
  if (out == nullptr || subType_ != VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE) return kErrorInvalidArgument;
  out->subType = VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE;
  out->sourceType = static_cast<uint32_t>(sourceType_);
  out->title = title_.empty() ? kNoTitle : title_.c_str();
  out->iconPath = iconPath_.c_str();
  out->totalSize = totalSize_;
  // With no items the record gets a null list and a count of 0.
  out->items = itemParams_.empty() ? nullptr : itemParams_.data();
  out->itemCount = static_cast<uint32_t>(itemParams_.size());
  // Example: a disc task marked forced gets 0x2 | 0x8 = 0xA; an unforced network task gets 0.
  out->option = (sourceType_ != 0 ? kOptionNotNetwork : 0) | (forcedUpdate_ ? kOptionForced : 0);
  return 0;
}

int32_t DownloadTask::Get(VykVuruDownloadPatchParam* out) const {
  if (out == nullptr || subType_ != VYK_VURU_TASK_SUB_TYPE_GAME_PATCH) return kErrorInvalidArgument;
  // Zeroed first so every field not written below, including the rest of the reserved words,
  // reaches the engine as zero.
  std::memset(out, 0, sizeof *out);
  // The four leading words the engine does not read carry the sub type,
  // the source type and the total size.
  out->reserved0[0] = static_cast<uint32_t>(subType_);
  out->reserved0[1] = static_cast<uint32_t>(sourceType_);
  // The 64-bit size is copied bytewise into reserved0[2] and reserved0[3], in host byte order.
  std::memcpy(&out->reserved0[2], &totalSize_, sizeof totalSize_);
  out->contentName = title_.empty() ? kNoTitle : title_.c_str();
  out->iconPath = iconPath_.c_str();
  out->items = patchItemParams_.empty() ? nullptr : patchItemParams_.data();
  out->itemCount = static_cast<uint32_t>(patchItemParams_.size());
  out->option = 0;
  out->contentId = contentId_.empty() ? s_empty_str : contentId_.c_str();
  // The current patch version travels in reserved1, the version to download in patchVersion.
  std::memcpy(out->reserved1, currentPatchVersion_, kPatchVersionSize);
  std::memcpy(out->patchVersion, downloadPatchVersion_, kPatchVersionSize);
  out->packageType = patchPackageKind_;
  return 0;
}

bool DownloadTask::operator==(const DownloadTask& other) const {
  // Checks run from cheap scalars to strings to items; vuruTaskId_ takes no part.
  if (subType_ != other.subType_ || sourceType_ != other.sourceType_) return false;
  if (title_ != other.title_ || iconPath_ != other.iconPath_) return false;
  if (totalSize_ != other.totalSize_ || forcedUpdate_ != other.forcedUpdate_) return false;
  if (patchPackageKind_ != other.patchPackageKind_) return false;
  if (titleId_ != other.titleId_ || contentId_ != other.contentId_) return false;
  if (!sameVersionText(currentPatchVersion_, other.currentPatchVersion_)) return false;
  if (!sameVersionText(downloadPatchVersion_, other.downloadPatchVersion_)) return false;
  // Items are compared position by position, so the same items in another order make the tasks
  // differ.
  if (items_.size() != other.items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!(items_[i] == other.items_[i])) return false;
  return true;
}

bool DownloadTask::operator<(const DownloadTask& other) const {
  // Tasks with different item counts or sub types are neither less nor greater; other sub types
  // also give false.
  if (items_.size() != other.items_.size() || subType_ != other.subType_) return false;
  if (subType_ == VYK_VURU_TASK_SUB_TYPE_GAME_PATCH)
    return convertPatchVersionStrToUint32(downloadPatchVersion_) <
           convertPatchVersionStrToUint32(other.downloadPatchVersion_);
  if (subType_ == VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE) {
    // True as soon as any position has a lower system software version, whatever the other
    // positions hold.
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i] < other.items_[i]) return true;
  }
  return false;
}

bool DownloadTask::operator>(const DownloadTask& other) const {
  if (items_.size() != other.items_.size() || subType_ != other.subType_) return false;
  if (subType_ == VYK_VURU_TASK_SUB_TYPE_GAME_PATCH)
    return convertPatchVersionStrToUint32(downloadPatchVersion_) >
           convertPatchVersionStrToUint32(other.downloadPatchVersion_);
  if (subType_ == VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE) {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i] > other.items_[i]) return true;
  }
  return false;
}

uint32_t DownloadTask::convertPatchVersionStrToUint32(const char version[kPatchVersionSize]) {
  // A null pointer gives 0; otherwise at most 6 characters are read, stopping at a NUL.
  return version == nullptr ? 0 : patchVersionNumber(version, strnlen(version, kPatchVersionSize));
}

uint32_t patchVersionNumber(const char* text, size_t length) {
  // Walks from the last character, each non-point character taking the next power of ten; "2.10"
  // gives 0×1 + 1×10 + 2×100 = 210.
  uint32_t value = 0, place = 1;
  for (size_t i = length; i-- > 0;) {
    if (text[i] == '.') continue;
    // Any character counts by its distance from '0', as the stored form
    // has always been read.
    value += static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0') * place;
    // Unsigned arithmetic, so a long text wraps modulo 2^32 instead of failing.
    place *= 10;
  }
  return value;
}

}  // namespace vyk::Updater::Update
