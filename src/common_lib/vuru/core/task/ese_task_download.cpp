/*
 * Answers the download task's content-id and title-id matching, picks its transfer action by sub
 * type, and rebuilds its ids and parameter-word bits from a saved record. On restore, postrestore
 * reads the sub type from the word it is given. Package sub types then read their ids, flag 22 and
 * the user id. System update and patch read flag 20. System update also reads its source type into
 * the ext-param bits. Allocation failures become an out-of-memory result instead of escaping.
 */
#include "common_lib/vuru/core/task/ese_task_download.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_download.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_trace.h"

namespace ese {

namespace P = vyk::vuru::param;

namespace {
constexpr uint32_t kTraceCode = 0x1015;
}

// Compares length before bytes, so a prefix never matches: stored "ABCD1234" against "ABCD" gives
// 8 != 4, false.
bool EseTaskTitleIdEquals(const esestring& stored, const char* titleId) {
  if (titleId == nullptr) return false;
  size_t n = std::strlen(titleId);
  return n == stored.size() && std::memcmp(stored.data(), titleId, n) == 0;
}

// Stops at the first failing read or Assign and returns its code, so contentId may already be set
// when the title read fails. titleId takes the text by swap before validation, so a refused id is
// still left in titleId.
int32_t EseTaskRestoreIds(EseParamExtraction& reader, EseTaskContentId& contentId,
                          esestring& titleId, uint32_t traceCode, int32_t traceLine) {
  esestring text;
  int32_t rc = reader.get(ESE_PARAM_KEY_CONTENT_ID, text);
  if (rc != 0) return rc;
  if ((rc = contentId.Assign(text)) != 0) return rc;
  if ((rc = reader.get(ESE_PARAM_KEY_TITLE_ID, text)) != 0) return rc;
  titleId.swap(text);
  if (!EseTaskValueValidator::isValidTitleId(titleId.c_str())) {
    EseErrorTrace(traceCode, traceLine, "\n");
    return kEseErrRefused;
  }
  return 0;
}

// System update is not listed, so system-update tasks never match a content id or title id.
bool EseTaskDownload::isPackageSubType(int32_t subType) {
  return subType == VYK_VURU_TASK_SUB_TYPE_GAME || subType == VYK_VURU_TASK_SUB_TYPE_GAME_AC ||
         subType == VYK_VURU_TASK_SUB_TYPE_GAME_PATCH || subType == VYK_VURU_TASK_SUB_TYPE_PKG_AUTO;
}

bool EseTaskDownload::IsEqualContentID(const EseTaskContentId& contentId) const {
  return isPackageSubType(getSubType()) && m_content_id.IsEqual(contentId);
}

bool EseTaskDownload::IsEqualTitleID(const char* titleId) const {
  return isPackageSubType(getSubType()) && EseTaskTitleIdEquals(m_title_id, titleId);
}

// An unknown sub type and a failed nothrow allocation both come back as null.
EseAct* EseTaskDownload::createNewActor() {
  switch (getSubType()) {
    case VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE: return new (std::nothrow) EseActDlZub(this);
    case VYK_VURU_TASK_SUB_TYPE_GAME: return new (std::nothrow) EseActDlPkgGame(this);
    case VYK_VURU_TASK_SUB_TYPE_GAME_AC: return new (std::nothrow) EseActDlPkgGameAc(this);
    case VYK_VURU_TASK_SUB_TYPE_GAME_PATCH: return new (std::nothrow) EseActDlPkgGamePatch(this);
    case VYK_VURU_TASK_SUB_TYPE_PKG_AUTO: return new (std::nothrow) EseActDlPkgAuto(this);
    default: return nullptr;
  }
}

int32_t EseTaskDownload::postrestore(EseParamExtraction& reader, VykVuruTaskParam& param) {
  int32_t subType = static_cast<int32_t>(P::get(param, P::kSubTypeShift, P::kSubTypeMask));
  try {
    if (isPackageSubType(subType)) {
      int32_t rc = EseTaskRestoreIds(reader, m_content_id, m_title_id, kTraceCode, 91);
      if (rc != 0) return rc;
      int32_t flag = 0;
      // The bit is cleared before the read, so a missing key or a stored value other than 1 (say 0
      // or 2) leaves flag 22 off rather than keeping an old bit.
      param &= ~P::kFlag22;
      if (reader.get(ESE_PARAM_KEY_KIND_FLAG_22, flag) == 0 && flag == 1) param |= P::kFlag22;
      int32_t userId = 0;
      // A missing user id is not an error; the task keeps its current user.
      if (reader.get(ESE_PARAM_KEY_USER_ID, userId) == 0) setUserId(userId);
    }
    // A patch passes through both this block and the package block, so it restores ids, flag 22
    // and flag 20.
    if (subType == VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE ||
        subType == VYK_VURU_TASK_SUB_TYPE_GAME_PATCH) {
      int32_t flag = 0;
      param &= ~P::kFlag20;
      if (reader.get(ESE_PARAM_KEY_KIND_FLAG_20, flag) == 0 && flag == 1) param |= P::kFlag20;
    }
    if (subType == VYK_VURU_TASK_SUB_TYPE_SYSTEM_UPDATE) {
      uint32_t source = 0;
      // Unlike the flags, a missing source type fails the whole restore.
      int32_t rc = reader.get(ESE_PARAM_KEY_SOURCE_TYPE, source);
      if (rc != 0) return rc;
      if (!EseTaskValueValidator::isValid(source)) {
        EseErrorTrace(kTraceCode, 126, "\n");
        return kEseErrRefused;
      }
      param = P::put(param, P::kExtParamShift, P::kExtParamMask, source);
    }
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

}  // namespace ese
