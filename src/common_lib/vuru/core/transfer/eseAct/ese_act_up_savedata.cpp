// The save-data upload: the signed request prepared elsewhere (its XML
// text and signature, from the upload-parameter file) with the icon and
// the save data streamed in the same body, in one attempt from the first
// byte.  The server's answer decides the outcome: a request it refuses
// fails the task.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/qib/local_file.h"
#include "common_lib/vuru/core/task/ese_net_check.h"
#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"
#include "http/vyk_http.h"
#include "ozm/libsrc/ozm_common/ozmext/http_xml/ozm_http_xml.h"
#include "ozm/wyx_core/ozm_manager/wyx_core.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {

// Code passed to EseErrorTrace for this action.
constexpr uint32_t kTraceCode = 0x1023;
// Run states: a new task, a finished upload, and an upload under way.
constexpr int32_t kRunNew = 0, kRunUploaded = 4, kRunUploading = 5;
constexpr int32_t kSaveDataSubType = 10;
// Number of polls passed to waitIpObtained while waiting for an IP address.
constexpr int32_t kIpWaitPolls = 60;
constexpr uint32_t kFileMode = 0770;

// Zeroes every character through a volatile pointer so the writes are not dropped as dead stores,
// then empties the string. The signatures are wiped this way after the upload.
void wipe(esestring& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

EseActUpSavedata::EseActUpSavedata(EseTask* task) : EseAct(task) {}

EseActUpSavedata::~EseActUpSavedata() = default;

// The buffer is the block sendFile reads and sends on each pass.
int32_t EseActUpSavedata::preProcess() {
  // Without the buffer the task goes back to waiting.
  return m_buffer.resize(kUploadBlockSize) == 0 ? 0 : kEseErrOutOfMemory;
}

// Only a new task or one already uploading runs the upload, and it always starts again from the
// first byte. String allocation exceptions become out-of-memory. A non-negative result is returned
// as is; every failure, and every other run state, calls setRetryBlocked(false) first.
int32_t EseActUpSavedata::mainProcess() {
  int32_t rc = 0;
  const int32_t state = m_task->getRunStatus();
  if (state == kRunNew || state == kRunUploading) {
    try {
      rc = uploadToSavedata();
    } catch (const std::bad_alloc&) {
      rc = kEseErrOutOfMemory;
    } catch (const std::length_error&) {
      rc = kEseErrOutOfMemory;
    }
    if (rc >= 0) return rc;
  } else {
    EseErrorTrace(kTraceCode, 59, "\n");
    rc = kEseErrRefused;
  }
  setRetryBlocked(false);
  return rc;
}

// Deleting is always refused for this action.
int32_t EseActUpSavedata::deleteFile() { return kEseErrRefused; }

int32_t EseActUpSavedata::initProgress(uint64_t total, uint64_t& step) {
  step = uploadProgressStep(total);
  return 0;
}

// Reports progress on every call but stores the transferred count only when done passes the next
// multiple of step. With step 1000: done 2500 after lastQuotient 1 gives quotient 2 and is stored,
// while done 2900 gives 2 again and is not.
int32_t EseActUpSavedata::updateProgress(uint64_t done, uint64_t total, uint64_t step,
                                         uint64_t& lastQuotient) {
  transferProgressed(EseTaskProgressEx{total, done, total, done, 0, 1});
  if (done / step <= lastQuotient) return 0;
  lastQuotient = done / step;
  return setValue(ESE_PARAM_KEY_PKG_TRANSFERRED, done);
}

// Reads the upload parameters from the task record and waits for an IP address. It then looks up
// the user's id, reads the signed-request records, sizes the files and uploads with the first
// record. The run state moves to uploading at the start and to uploaded only on success.
int32_t EseActUpSavedata::uploadToSavedata() {
  setRunState(kRunUploading);
  EseActUploadDataInfo info;
  esestring paramPath;
  int32_t userId = 0;
  {
    EseParamExtraction record(m_task->getTaskId());
    int32_t rc = record.open();
    if (rc != 0) return rc;
    int32_t subType = 0;
    esestring paramName;
    if ((rc = record.get(ESE_PARAM_KEY_SUB_TYPE, subType)) != 0) return rc;
    if ((rc = record.get(ESE_PARAM_KEY_USER_ID, userId)) != 0) return rc;
    if ((rc = record.get(ESE_PARAM_KEY_PKG_SOURCE, info.savedataPath)) != 0) return rc;
    // The icon is optional: a task registered without one has no key.
    rc = record.get(ESE_PARAM_KEY_ICON_PATH, info.iconPath);
    if (rc == kEseErrKeyAbsent) info.iconPath.clear();
    else if (rc != 0) return rc;
    if ((rc = record.get(ESE_PARAM_KEY_METADATA_FILE, paramName)) != 0) return rc;
    char folder[40];
    // The prefix is 16 characters, the id 8 hex digits and a slash, which gives 25 characters plus
    // the terminator within 40. For example, task 0x1f gives "/user/vuru/task/0000001f/".
    std::snprintf(folder, sizeof folder, "/user/vuru/task/%08x/", static_cast<uint32_t>(m_task->getTaskId()));
    paramPath = folder;
    paramPath += paramName;
  }
  if (m_cancel.isCancelled()) return kEseErrCancelled;
  int32_t rc = util::EseNetCheck::waitIpObtained(&m_cancel, kIpWaitPolls);
  if (rc != 0) return rc;
  VykOzmId ozmId{};
  // Only a negative result fails the look-up.
  if ((rc = vykOzmManagerJaqGetOzmId(userId, &ozmId)) < 0) return rc;
  MetaList records;
  if ((rc = getMetadata(paramPath.c_str(), records)) != 0) return rc;
  if ((rc = getTargetSize(info)) != 0) return rc;
  // Only the first record is sent; getMetadata guarantees there is one. Every record's signature
  // is wiped afterwards, whatever the outcome.
  rc = ubsUpload(ozmId.onlineId, info, records.front());
  for (EseActUpSaveDataMetaInfo& r : records) wipe(r.signature);
  if (rc == 0) setRunState(kRunUploaded);
  return rc;
}

// Parses the upload-parameter file and turns each element of the non-empty "meta" array into a
// record. A null element rejects the whole list. A field that is not a string leaves that part of
// the record empty.
int32_t EseActUpSavedata::getMetadata(const char* path, MetaList& records) {
  vyk::Json::Value root;
  int32_t rc = readUploadParamFile(path, m_buffer, root);
  if (rc != 0) return rc;
  vyk::Json::Value* meta = root.referValue("meta");
  // No member, not an array, or an empty one: there is no first record.
  if (meta == nullptr || meta->getType() != vyk::Json::ValueType::Array || meta->count() == 0)
    return kEseErrInvalidArgument;
  try {
    records.clear();
    records.reserve(meta->count());
    for (const vyk::Json::Value& element : meta->getArray()) {
      if (element.getType() == vyk::Json::ValueType::Null) {
        records.clear();
        return kEseErrInvalidArgument;
      }
      EseActUpSaveDataMetaInfo r;
      const vyk::Json::Value& xml = element["request_xml"];
      const vyk::Json::Value& signature = element["signature"];
      if (xml.getType() == vyk::Json::ValueType::String) r.requestXml.assign(xml.getString().data(), xml.getString().size());
      if (signature.getType() == vyk::Json::ValueType::String)
        r.signature.assign(signature.getString().data(), signature.getString().size());
      records.push_back(std::move(r));
    }
  } catch (const std::bad_alloc&) {
    records.clear();
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    records.clear();
    return kEseErrNoMemory;
  }
  return 0;
}

// The save data must be a regular file with a positive size. The icon is optional: a missing path,
// a non-file or a non-positive size just leaves it out with size 0.
int32_t EseActUpSavedata::getTargetSize(EseActUploadDataInfo& info) {
  info.savedataPresent = qib::LocalFile::IsFile(info.savedataPath.c_str());
  if (!info.savedataPresent) return kEseErrNotAFile;
  const int64_t size = qib::LocalFile::GetFileSize(info.savedataPath.c_str());
  if (size <= 0) return kEseErrEndOfPackage;
  info.savedataSize = static_cast<uint64_t>(size);
  info.iconPresent = !info.iconPath.empty() && qib::LocalFile::IsFile(info.iconPath.c_str());
  info.iconSize = 0;
  if (!info.iconPresent) return 0;
  const int64_t icon = qib::LocalFile::GetFileSize(info.iconPath.c_str());
  if (icon <= 0) {
    info.iconPresent = false;
    return 0;
  }
  info.iconSize = static_cast<uint64_t>(icon);
  return 0;
}

// The body size is save data plus icon, for example 1,048,576 + 16,384 = 1,064,960. The function
// creates the transaction, attaches the signed request and both sizes, and sends the icon and then
// the save data. It then checks the HTTP status, reports the rate and stores the full total as
// transferred.
int32_t EseActUpSavedata::ubsUpload(const VykOzmOnlineId&, const EseActUploadDataInfo& info,
                                    const EseActUpSaveDataMetaInfo& record) {
  const uint64_t total = info.savedataSize + info.iconSize;
  uint64_t step = 0;
  initProgress(total, step);
  transferStarted(EseTaskProgressEx{total, 0, total, 0, 0, 1});
  // The client takes no part of the identity; the look-up made sure the
  // user is signed in.
  const int32_t request = vykNetHttpXmlCreateTransaction(0, 31, 0);
  // A negative transaction handle becomes the result, and every later step is skipped.
  int32_t rc = request;
  if (request >= 0) {
    rc = vykNetHttpXmlUbsSetSaveDataBySignedRequest(request, record.requestXml.c_str(), record.signature.c_str(),
                                                    info.iconSize, info.savedataSize);
  }
  if (rc >= 0) {
    m_meter.StartLog();
    rc = thumbnailUbsUpload(request, info, step);
    if (rc >= 0) rc = savedataUbsUpload(request, info, step);
    m_meter.EndLog();
  }
  if (rc >= 0) {
    // The upload counts only once the server has taken it.
    int32_t status = 0;
    rc = vykHttpGetStatusCode(request, &status);
    // Any status outside 200 to 299 fails the upload. For example, 204 is accepted and 403 becomes
    // kEseErrHttpStatus.
    if (rc >= 0 && (status < 200 || status > 299)) {
      std::printf("[VURU] save-data upload refused: HTTP status %d\n", static_cast<int>(status));
      rc = kEseErrHttpStatus;
    }
  }
  if (rc >= 0) {
    const uint32_t rate = m_meter.GetKbps();
    EseSystemLogger::ReportBandwidthUploadData(rate, kSaveDataSubType, 0);
    std::printf("averageRate : %d Kbps\n", static_cast<int32_t>(rate));
    // Both transferred counters are set to the full total only after the server has accepted the
    // upload.
    rc = setValue(ESE_PARAM_KEY_PKG_TRANSFERRED, total);
    if (rc == 0) rc = setValue(ESE_PARAM_KEY_TRANSFERRED_TOTAL, total);
  }
  // A cancelled transaction is aborted before it is deleted.
  if (rc == kEseErrCancelled && request >= 0) vykNetHttpXmlAbortTransaction(request);
  if (request > 0) vykNetHttpXmlDeleteTransaction(request);
  // Positive results collapse to 0.
  return rc > 0 ? 0 : rc;
}

// An absent icon sends nothing and succeeds.
int32_t EseActUpSavedata::thumbnailUbsUpload(int32_t request, const EseActUploadDataInfo& info, uint64_t step) {
  if (!info.iconPresent) return 0;
  return sendFile(request, info.iconPath, info.iconSize, info.savedataSize + info.iconSize, step, true);
}

int32_t EseActUpSavedata::savedataUbsUpload(int32_t request, const EseActUploadDataInfo& info, uint64_t step) {
  return sendFile(request, info.savedataPath, info.savedataSize, info.savedataSize + info.iconSize, step, false);
}

// Reads the file one buffer at a time and sends each block as icon or save data, reporting
// progress and metering bytes after each send. A short read, a failed send, cancellation or a
// failed progress store returns at once.
int32_t EseActUpSavedata::sendFile(int32_t request, const esestring& path, uint64_t size, uint64_t total,
                                   uint64_t step, bool icon) {
  int32_t result = 0;
  auto file = qib::LocalFile::Open(path.c_str(), VYK_KERNEL_O_RDONLY, kFileMode, &result);
  if (!file) return kEseErrEndOfPackage;
  uint64_t done = 0, lastQuotient = 0;
  int32_t rc = 0;
  while (done < size) {
    if (m_cancel.isCancelled()) return kEseErrCancelled;
    // Each block is the smaller of the bytes remaining and the buffer size. For example, 150,000
    // bytes with a 65,536-byte buffer go as 65,536, 65,536 and 18,928.
    const size_t want = static_cast<size_t>(size - done < m_buffer.size() ? size - done : m_buffer.size());
    if (file->Read(m_buffer.begin(), want) != static_cast<int64_t>(want)) return kEseErrEndOfPackage;
    rc = icon ? vykNetHttpXmlUbsSendIconData(request, m_buffer.begin(), want)
              : vykNetHttpXmlUbsSendSaveData(request, m_buffer.begin(), want);
    if (rc < 0) return rc;
    done += want;
    const int32_t stored = updateProgress(done, total, step, lastQuotient);
    if (stored != 0) return stored;
    m_meter.TransferLog(want);
  }
  file->Close();
  // Returns the last send result; an empty file sends nothing and returns 0.
  return rc;
}

}  // namespace ese
