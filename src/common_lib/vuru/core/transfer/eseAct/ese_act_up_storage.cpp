// The Facebook and Twitter uploads through the storage layer: bring the
// storage manager and the service up (remembering what this attempt
// brought up), create a content in the user's folder, hand it the
// credentials and the upload's fields as metadata, and write the media
// file to it 64 KiB at a time.  Credentials are never logged or stored.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/storage_manager.h"
#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_net_check.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "platform/link_stat.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {

namespace AS = AbstractStorage;
using vykMetadataReaderWriter::Metadata;
using vykMetadataReaderWriter::Value;

constexpr int32_t kRunNew = 0, kRunUploading = 5, kRunUploadedStopped = 6;
constexpr int32_t kServiceFacebook = 1, kServiceTwitter = 3;
constexpr int32_t kIpWaitPolls = 60;
constexpr uint32_t kFileMode = 0770;
constexpr int32_t kContentOpenFlags = 0x201;
constexpr int32_t kAlbumSubType = 1;
constexpr char kMediaArea[] = "/user/av_contents/";
constexpr char kShortMediaArea[] = "/av_contents/";

void wipe(esestring& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

AS::String asString(const esestring& text) { return AS::String(text.data(), text.size()); }

bool startsWith(const esestring& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void copyText(const vyk::Json::Value& element, const char* name, esestring& out) {
  const vyk::Json::Value& v = element[name];
  if (v.getType() == vyk::Json::ValueType::String) out.assign(v.getString().data(), v.getString().size());
}

// The records of "meta", each filled by `fill`; kEseErrNoMeta for a null
// element.
template <class Record, class Fill>
int32_t readRecords(const vyk::Json::Value& meta, esevector<Record>& out, Fill fill) {
  out.clear();
  out.reserve(meta.count());
  for (const vyk::Json::Value& element : meta.getArray()) {
    if (element.getType() == vyk::Json::ValueType::Null) {
      out.clear();
      return kEseErrNoMeta;
    }
    Record r;
    fill(element, r);
    out.push_back(std::move(r));
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The family.

EseActUpStorage::EseActUpStorage(EseTask* task, int32_t serviceType, uint32_t traceCode, int32_t traceLine)
    : EseAct(task), m_serviceType(serviceType), m_traceCode(traceCode), m_traceLine(traceLine) {}

EseActUpStorage::~EseActUpStorage() = default;

// Both the parameter-file read and every upload write go through m_buffer, so it is sized to
// kUploadBlockSize (64 KiB) here. A resize result other than 0 ends the action with
// kEseErrOutOfMemory.
int32_t EseActUpStorage::preProcess() {
  if (m_buffer.resize(kUploadBlockSize) == 0) return 0;
  setRetryBlocked(false);
  return kEseErrOutOfMemory;
}

// Only marks the run as uploaded-and-stopped. Neither the source file nor any created content is
// touched.
int32_t EseActUpStorage::deleteFile() {
  setRunState(kRunUploadedStopped);
  setRetryBlocked(false);
  return kEseStopWithoutError;
}

// Works on a copy and swaps it into `path` only at the end, so on every error return the caller's
// string is unchanged. Allocation failures while copying or inserting map to kEseErrOutOfMemory.
int32_t EseActUpStorage::toActualPath(esestring& path) {
  try {
    if (path.empty() || path[0] != '/') return kEseErrUnexpected;
    esestring normal = path;
    if (EseTaskPathUtil::normalize(normal) != 0) return kEseErrUnexpected;
    // The short form gains "/user", so "/av_contents/a.mp4" becomes "/user/av_contents/a.mp4" and
    // both forms go through one check.
    if (startsWith(normal, kShortMediaArea)) normal.insert(0, "/user");
    // The area root alone is refused: "/user/av_contents/" is 18 characters, equal to
    // sizeof(kMediaArea) - 1.
    if (!startsWith(normal, kMediaArea) || normal.size() == sizeof(kMediaArea) - 1) return kEseErrUnexpected;
    // A symbolic link on the way could lead anywhere: none is followed.
    for (size_t end = sizeof(kMediaArea) - 2;; end = normal.find('/', end + 1)) {
      const esestring part(normal, 0, end);
      struct stat st;
      if (vykKernelLinkStat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kEseErrUnexpected;
      if (end == esestring::npos) break;
    }
    path.swap(normal);
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

// m_size is the byte count without the terminator, narrowed to int32. m_data.string points at the
// caller's text.
void EseActUpStorage::set_meta(Metadata& metadata, const char* name, const esestring& value) {
  Value v;
  v.m_type = vykMetadataReaderWriter::TYPE_STRING;
  v.m_size = static_cast<int32_t>(value.size());
  v.m_data.string = value.c_str();
  metadata.setField(name, v);
}

void EseActUpStorage::set_meta(Metadata& metadata, const char* name, uint64_t value) {
  Value v;
  v.m_type = vykMetadataReaderWriter::TYPE_INTEGER;
  v.m_size = 8;
  v.m_data.integer = static_cast<int64_t>(value);
  metadata.setField(name, v);
}

// m_done records only what this call itself brought up. kErrorAlreadyDone counts as success but
// sets no bit, so termAbstractStorage leaves that step alone. If Initialize succeeds and Load
// fails, kDoneInit is already set, and teardown still terminates.
int32_t EseActUpStorage::initAbstractStorage() {
  AS::StorageManager* manager = AS::StorageManager::GetInstance();
  if (manager == nullptr) return kEseErrOutOfMemory;
  int32_t rc = manager->Initialize();
  if (rc == 0) m_done |= kDoneInit;
  else if (rc != AS::kErrorAlreadyDone) return rc;
  rc = manager->Load(static_cast<AS::ServiceType>(m_serviceType));
  if (rc == 0) m_done |= kDoneLoad;
  else if (rc != AS::kErrorAlreadyDone) return rc;
  return 0;
}

// Teardown runs in reverse order: unload before terminate. Clearing m_done makes a second call do
// nothing, but a null manager returns before clearing it.
int32_t EseActUpStorage::termAbstractStorage() {
  AS::StorageManager* manager = AS::StorageManager::GetInstance();
  if (manager == nullptr) return 0;
  if ((m_done & kDoneLoad) != 0) manager->Unload(static_cast<AS::ServiceType>(m_serviceType));
  if ((m_done & kDoneInit) != 0) manager->Terminate();
  m_done = 0;
  return 0;
}

// Depends on preProcess having sized m_buffer, since a zero-size buffer makes readUploadParamFile
// fail. Copying the records can throw, hence the catch clauses around takeRecords.
int32_t EseActUpStorage::getMetadata(const char* path) {
  vyk::Json::Value root;
  int32_t rc = readUploadParamFile(path, m_buffer, root);
  if (rc != 0) return rc;
  vyk::Json::Value* meta = root.referValue("meta");
  if (meta == nullptr || meta->getType() != vyk::Json::ValueType::Array) return kEseErrNoMeta;
  try {
    return takeRecords(*meta);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseActUpStorage::mainProcess() {
  int32_t state = m_task->getRunStatus();
  int32_t rc = 0;
  // A run already at kRunUploadedStopped skips the upload and goes straight to the stop tail. Only
  // new or uploading runs may upload; any other state is refused.
  if (state != kRunUploadedStopped) {
    if (state != kRunNew && state != kRunUploading) {
      EseErrorTrace(m_traceCode, m_traceLine, "\n");
      setRetryBlocked(false);
      return kEseErrRefused;
    }
    setRunState(kRunUploading);
    // The upload waits for an IP address before bringing up the storage layer, and the wait ends
    // early on cancellation.
    if ((rc = util::EseNetCheck::waitIpObtained(&m_cancel, kIpWaitPolls)) != 0) {
      setRetryBlocked(false);
      return rc;
    }
    try {
      rc = initAbstractStorage();
      if (rc >= 0) rc = upload();
    } catch (const std::bad_alloc&) {
      rc = kEseErrOutOfMemory;
    } catch (const std::length_error&) {
      rc = kEseErrOutOfMemory;
    }
    // Credentials are wiped and the storage layer torn down after every attempt, including failed
    // and out-of-memory ones, before rc is examined.
    forgetCredentials();
    termAbstractStorage();
    if (rc < 0) {
      setRetryBlocked(false);
      return rc;
    }
    // The state is read again after the upload. If it is still kRunUploading (set above), the run
    // is marked uploaded-and-stopped.
    state = m_task->getRunStatus();
  }
  if (state == kRunUploading || state == kRunUploadedStopped) {
    setRunState(kRunUploadedStopped);
    setRetryBlocked(false);
    return kEseStopWithoutError;
  }
  return rc;
}

// Reads the task record, maps and checks the source, and loads the parameter records and
// credentials before touching storage. It then creates the content, sets its metadata and streams
// the file. Finally it stores the transferred size and the uploaded id.
int32_t EseActUpStorage::upload() {
  int32_t subType = 0;
  uint64_t fileSize = 0;
  esestring source, contentType, paramName;
  {
    EseParamExtraction record(m_task->getTaskId());
    int32_t rc = record.open();
    if (rc != 0) return rc;
    if ((rc = record.get(ESE_PARAM_KEY_SUB_TYPE, subType)) != 0) return rc;
    if ((rc = record.get(ESE_PARAM_KEY_PKG_SOURCE, source)) != 0) return rc;
    // An absent content type is only an empty string at this point. It is rejected later, after
    // the content has been created.
    if ((rc = record.get(ESE_PARAM_KEY_CONTENT_TYPE, contentType)) == kEseErrKeyAbsent) contentType.clear();
    else if (rc != 0) return rc;
    if ((rc = record.get(ESE_PARAM_KEY_METADATA_FILE, paramName)) != 0) return rc;
    if ((rc = record.get(ESE_PARAM_KEY_PKG_SIZE, fileSize)) != 0) return rc;
  }
  int32_t rc = toActualPath(source);
  if (rc != 0) return rc;
  char folder[40];
  // "/user/vuru/task/" (16) plus 8 hex digits plus "/" makes 25 characters and fits in 40. Task id
  // 0x1a gives "/user/vuru/task/0000001a/".
  std::snprintf(folder, sizeof folder, "/user/vuru/task/%08x/", static_cast<uint32_t>(m_task->getTaskId()));
  esestring paramPath(folder);
  paramPath += paramName;

  if (!qib::LocalFile::IsFile(source.c_str())) return kEseErrNotAFile;
  if (m_cancel.isCancelled()) return kEseErrCancelled;
  if ((rc = getMetadata(paramPath.c_str())) != 0) return rc;
  if ((rc = getAccessToken()) != 0) return rc;

  AS::StorageManager* manager = AS::StorageManager::GetInstance();
  std::shared_ptr<AS::Storage> storage;
  if ((rc = manager->GetStorage(storageName(), &storage)) != 0) return rc;
  Metadata access;
  // Facebook puts its token on both the storage and the folder. Twitter returns false, so both
  // SetMetadata calls are skipped.
  const bool withAccess = setStorageMetadata(access);
  if (withAccess && (rc = storage->SetMetadata(&access)) != 0) return rc;
  esestring folderName;
  if ((rc = folderPath(subType, folderName)) != 0) return rc;
  std::shared_ptr<AS::Item> item;
  if ((rc = storage->GetItem(asString(folderName), &item)) != 0) return rc;
  // static_pointer_cast does not check the type, so the folder type is verified first.
  if (item == nullptr || item->GetType() != AS::ITEM_TYPE_FOLDER) return kEseErrUnexpected;
  auto folderItem = std::static_pointer_cast<AS::Folder>(item);
  if (withAccess && (rc = folderItem->SetMetadata(&access)) != 0) return rc;
  std::shared_ptr<AS::Content> content;
  if ((rc = folderItem->NewContent(AS::String(), &content)) != 0) return rc;
  if (content == nullptr) return kEseErrUnexpected;

  if (contentType.empty()) return kEseErrUnexpected;
  {
    Metadata fields;
    esestring fileName(EseUT::getFileBaseName(source.c_str()));
    contentMetadata(fields, fileName, fileSize, contentType);
    rc = content->SetMetadata(&fields);
    if (rc != 0) return rc;
  }
  int32_t opened = 0;
  auto file = qib::LocalFile::Open(source.c_str(), VYK_KERNEL_O_RDONLY, kFileMode, &opened);
  if (!file) return kEseErrEndOfPackage;
  if ((rc = content->Open(kContentOpenFlags, 0)) != 0) return rc;

  // A 300 MiB file gives a 3 MiB step, which sets how often the transferred size is saved to the
  // task record.
  const uint64_t step = uploadProgressStep(fileSize);
  EseTaskProgressEx progress{fileSize, 0, fileSize, 0, 0, 1};
  transferStarted(progress);
  m_meter.StartLog();
  uint64_t done = 0;
  while (done < fileSize) {
    if (m_cancel.isCancelled()) {
      rc = kEseErrCancelled;
      break;
    }
    // Each piece is min(remaining, buffer size). A 150 KiB file with the 64 KiB buffer is sent as
    // 64, 64 and 22 KiB.
    const size_t want = static_cast<size_t>(fileSize - done < m_buffer.size() ? fileSize - done : m_buffer.size());
    // A short read means the file ended before the recorded size, which ends the loop with
    // kEseErrEndOfPackage.
    if (file->Read(m_buffer.begin(), want) != static_cast<int64_t>(want)) {
      rc = kEseErrEndOfPackage;
      break;
    }
    int32_t written = 0;
    // Only a negative Write result stops the loop. A non-negative one stays in rc and is
    // overwritten later.
    if ((rc = content->Write(m_buffer.begin(), static_cast<int32_t>(want), &written)) < 0) break;
    const uint64_t before = done;
    done += want;
    progress.itemTransferred = progress.totalTransferred = done;
    transferProgressed(progress);
    // The size is saved only when done crosses into a new step. With a 1 MiB step, going from 960
    // KiB to 1024 KiB moves the quotient from 0 to 1 and stores it.
    if (done / step > before / step && (rc = setValue(ESE_PARAM_KEY_PKG_TRANSFERRED, done)) != 0) break;
    m_meter.TransferLog(want);
  }
  m_meter.EndLog();
  // Content and file are closed even after a break. A loop error takes precedence over a close
  // error.
  const int32_t closed = content->Close();
  file->Close();
  if (rc < 0) return rc;
  if (closed < 0) return closed;

  const uint32_t rate = m_meter.GetKbps();
  EseSystemLogger::ReportBandwidthUploadData(rate, subType, m_serviceType);
  std::printf("averageRate : %d Kbps\n", static_cast<int32_t>(rate));
  progress.itemTransferred = progress.totalTransferred = fileSize;
  transferProgressed(progress);
  if ((rc = setValue(ESE_PARAM_KEY_PKG_TRANSFERRED, fileSize)) != 0) return rc;
  if ((rc = setValue(ESE_PARAM_KEY_TRANSFERRED_TOTAL, fileSize)) != 0) return rc;
  // The uploaded id is the last component of the content's path name. An empty name yields
  // kEseErrNoHeaderValue.
  const AS::String pathName = content->GetPathName();
  if (pathName.empty()) return kEseErrNoHeaderValue;
  const char* base = EseUT::getFileBaseName(pathName.c_str());
  return setValue(ESE_PARAM_KEY_UPLOADED_ID, esestring(base));
}

// ---------------------------------------------------------------------------
// Facebook.

EseActUpStorageFacebook::EseActUpStorageFacebook(EseTask* task)
    : EseActUpStorage(task, kServiceFacebook, 0x1024, 242) {}

// The token is wiped on destruction as well as after each attempt.
EseActUpStorageFacebook::~EseActUpStorageFacebook() { forgetCredentials(); }

int32_t EseActUpStorageFacebook::takeRecords(const vyk::Json::Value& meta) {
  // Each element of "meta" supplies title, description, privacy and album_id. Members that are
  // missing or are not strings stay empty.
  return readRecords(meta, m_records, [](const vyk::Json::Value& e, EseActUploadMetadata& r) {
    copyText(e, "title", r.title);
    copyText(e, "description", r.description);
    copyText(e, "privacy", r.privacy);
    copyText(e, "album_id", r.albumId);
  });
}

int32_t EseActUpStorageFacebook::getAccessToken() {
  int32_t service = 0, userId = 0;
  int32_t rc = getValue(ESE_PARAM_KEY_SERVICE_TYPE, service);
  if (rc == 0) rc = getValue(ESE_PARAM_KEY_USER_ID, userId);
  if (rc != 0) return rc;
  EseOzmToken token;
  rc = EseOzmUtil::getFbToken(userId, token, &m_cancel);
  // After the swap, the local copy holds the previous m_token, so the wipe below clears both the
  // old token and any token from a failed call.
  if (rc == 0) m_token.swap(token.token);
  wipe(token.token);
  return rc;
}

void EseActUpStorageFacebook::forgetCredentials() { wipe(m_token); }

// The album is appended only for kAlbumSubType with a non-empty album_id in the first record.
// Album "123" gives "facebook:/me/123"; otherwise the path is "facebook:/me/".
int32_t EseActUpStorageFacebook::folderPath(int32_t subType, esestring& out) const {
  out = "facebook:/me/";
  if (!m_records.empty() && !m_records.front().albumId.empty() && subType == kAlbumSubType)
    out += m_records.front().albumId;
  return 0;
}

bool EseActUpStorageFacebook::setStorageMetadata(Metadata& metadata) const {
  set_meta(metadata, "access_token", m_token);
  return true;
}

// Only the first record is used. kNone stands in when there are none, so the optional fields are
// skipped. The token also goes into the content metadata.
int32_t EseActUpStorageFacebook::contentMetadata(Metadata& metadata, const esestring& fileName, uint64_t fileSize,
                                                 const esestring& contentType) const {
  static const EseActUploadMetadata kNone;
  const EseActUploadMetadata& r = m_records.empty() ? kNone : m_records.front();
  if (!r.title.empty()) set_meta(metadata, "title", r.title);
  if (!r.description.empty()) set_meta(metadata, "description", r.description);
  set_meta(metadata, "access_token", m_token);
  set_meta(metadata, "filename", fileName);
  set_meta(metadata, "filesize", fileSize);
  if (!r.privacy.empty()) set_meta(metadata, "privacy", r.privacy);
  set_meta(metadata, "content_type", contentType);
  return 0;
}

// ---------------------------------------------------------------------------
// Twitter.

EseActUpStorageTwitter::EseActUpStorageTwitter(EseTask* task) : EseActUpStorage(task, kServiceTwitter, 0x1025, 78) {}

EseActUpStorageTwitter::~EseActUpStorageTwitter() { forgetCredentials(); }

int32_t EseActUpStorageTwitter::takeRecords(const vyk::Json::Value& meta) {
  // Twitter records carry only the description.
  return readRecords(meta, m_records,
                     [](const vyk::Json::Value& e, EseActUploadMetadata& r) { copyText(e, "description", r.description); });
}

int32_t EseActUpStorageTwitter::getAccessToken() {
  int32_t userId = 0;
  int32_t rc = getValue(ESE_PARAM_KEY_USER_ID, userId);
  if (rc != 0) return rc;
  EseOzmTwAuthInfo info;
  rc = EseOzmUtil::getTwToken(userId, info, &m_cancel);
  // The four strings are swapped in only on success. Whatever is left in `info` (earlier values or
  // a partial result) is wiped either way.
  if (rc == 0) {
    m_auth.consumerKey.swap(info.consumerKey);
    m_auth.consumerSecret.swap(info.consumerSecret);
    m_auth.token.swap(info.token);
    m_auth.tokenSecret.swap(info.tokenSecret);
  }
  wipe(info.consumerKey);
  wipe(info.consumerSecret);
  wipe(info.token);
  wipe(info.tokenSecret);
  return rc;
}

void EseActUpStorageTwitter::forgetCredentials() {
  wipe(m_auth.consumerKey);
  wipe(m_auth.consumerSecret);
  wipe(m_auth.token);
  wipe(m_auth.tokenSecret);
}

// The sub type has no effect; every Twitter upload goes to "twitter:/me".
int32_t EseActUpStorageTwitter::folderPath(int32_t, esestring& out) const {
  out = "twitter:/me";
  return 0;
}

bool EseActUpStorageTwitter::setStorageMetadata(Metadata&) const { return false; }

// The four OAuth strings travel only in the content metadata, since the storage and folder get
// none.
int32_t EseActUpStorageTwitter::contentMetadata(Metadata& metadata, const esestring& fileName, uint64_t fileSize,
                                                const esestring& contentType) const {
  static const EseActUploadMetadata kNone;
  const EseActUploadMetadata& r = m_records.empty() ? kNone : m_records.front();
  set_meta(metadata, "oauth10_consumer_key", m_auth.consumerKey);
  set_meta(metadata, "oauth10_consumer_secret", m_auth.consumerSecret);
  set_meta(metadata, "oauth10_token", m_auth.token);
  set_meta(metadata, "oauth10_token_secret", m_auth.tokenSecret);
  set_meta(metadata, "filename", fileName);
  if (!r.description.empty()) set_meta(metadata, "description", r.description);
  set_meta(metadata, "filesize", fileSize);
  set_meta(metadata, "content_type", contentType);
  return 0;
}

}  // namespace ese
