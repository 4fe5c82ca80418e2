/*
 * Builds the upload action of an upload task and restores its user and service type from the saved
 * record.
 */
#include "common_lib/vuru/core/task/ese_task_upload.h"

#include <new>

#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"

namespace ese {

namespace P = vyk::vuru::param;

namespace {
constexpr int32_t kServiceFacebook = 1;
constexpr int32_t kServiceTwitter = 3;
}  // namespace

EseAct* EseTaskUpload::createNewActor() {
  // Save-data uploads ignore the service type; otherwise an unknown service yields nullptr, the
  // same as a failed nothrow allocation.
  if (getSubType() == VYK_VURU_TASK_SUB_TYPE_SAVEDATA) return new (std::nothrow) EseActUpSavedata(this);
  switch (getExtParam()) {
    case kServiceTwitter: return new (std::nothrow) EseActUpStorageTwitter(this);
    case kServiceFacebook: return new (std::nothrow) EseActUpStorageFacebook(this);
    default: return nullptr;
  }
}

int32_t EseTaskUpload::postrestore(EseParamExtraction& reader, VykVuruTaskParam& param) {
  int32_t userId = 0;
  // An absent user id leaves the current one unchanged.
  if (reader.get(ESE_PARAM_KEY_USER_ID, userId) == 0) setUserId(userId);
  uint32_t service = 0;
  // A missing service type is stored as 0, which no case in createNewActor picks; put keeps only
  // the low 5 bits.
  if (reader.get(ESE_PARAM_KEY_SERVICE_TYPE, service) != 0) service = 0;
  param = P::put(param, P::kExtParamShift, P::kExtParamMask, service);
  return 0;
}

}  // namespace ese
