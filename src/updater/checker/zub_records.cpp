// Package records of a parsed list and the decisions taken on them.
#include <cstring>

#include "updater/checker/checker_log.h"
#include "updater/checker/update_checker.h"

namespace vyk::Updater::Checker {

namespace {
// Cut to the field, zero-filled after the text.
void copyText(char (&to)[kTextSize], const char* from) {
  // At most kTextSize - 1 characters are copied and the rest is zero-filled, so the field always
  // ends in a NUL and a longer source is cut.
  const size_t length = strnlen(from, kTextSize - 1);
  std::memcpy(to, from, length);
  std::memset(to + length, 0, kTextSize - length);
}
}  // namespace

// Each value has its own has-flag. A getter answers kErrNoData, leaving its output untouched,
// until the matching setter has run.
void UpdateData::SetUpdateType(int32_t type) {
  updateType_ = type;
  hasUpdateType_ = true;
}
int32_t UpdateData::GetUpdateType(int32_t* type) const {
  if (!hasUpdateType_) return kErrNoData;
  *type = updateType_;
  return 0;
}
void UpdateData::SetZubSize(uint64_t size) {
  size_ = size;
  hasSize_ = true;
}
int32_t UpdateData::GetZubSize(uint64_t* size) const {
  if (!hasSize_) return kErrNoData;
  *size = size_;
  return 0;
}
void UpdateData::SetUrl(const char* url) {
  copyText(url_, url);
  hasUrl_ = true;
}
int32_t UpdateData::GetUrl(char (&url)[kTextSize]) const {
  if (!hasUrl_) return kErrNoData;
  copyText(url, url_);
  return 0;
}

// A list without a size is asked for it with one HEAD request.
int32_t UpdateData::CheckZubSize() {
  // A size already known and non-zero skips the request. Each step runs only while the previous
  // ones succeeded, but the teardown calls always run, so a failed connect still releases the
  // download object.
  if (!hasUrl_) return kErrNoData;
  if (size_ != 0) return 0;
  Download download;
  int32_t ret = download.Initialize();
  if (ret >= 0) ret = download.Connect(url_);
  if (ret >= 0) ret = download.CreateRequest(url_, false);
  if (ret >= 0) ret = download.SendRequest();
  if (ret >= 0) ret = download.GetContentLength(&size_);
  download.DestroyRequest();
  download.Disconnect();
  download.Finalize();
  return ret < 0 ? ret : 0;
}

void BaseZub::SetUpdateData(int32_t type, uint64_t size, const char* url) {
  UpdateData data;
  data.SetUpdateType(type);
  data.SetZubSize(size);
  data.SetUrl(url);
  m_updateData.push_back(data);
}

int32_t BaseZub::CheckZubSize() {
  // The loop stops at the first record whose size query fails, and records before it keep the
  // sizes they got.
  if (m_updateData.empty()) return kErrNoData;
  for (UpdateData& d : m_updateData) {
    int32_t ret = d.CheckZubSize();
    if (ret < 0) return ret;
  }
  return 0;
}

int32_t BaseZub::CheckUpdate(bool* answer) const {
  if (m_updateData.empty()) return kErrNoData;
  uint32_t own = 0;
  bool cex = false;
  int32_t ret = Util::GetSdkVersion(&own);
  if (ret >= 0) ret = Util::IsCex(&cex);
  // A failure of either query answers false and returns its code.
  if (ret < 0) {
    *answer = false;
    return ret;
  }
  // When IsCex reports true, only a higher version is offered. Otherwise any non-zero version is
  // offered, even an equal or lower one. For example, own 0x500 and version 0x400 offer nothing in
  // the first case and an update in the second.
  bool offered = cex ? own < version : version != 0;
  *answer = offered;
  // Only an offered update is handed to Util::CheckIduUpdate, which receives the answer to revise.
  if (offered) Util::CheckIduUpdate(version, answer);
  return 0;
}

int32_t BaseZub::CheckIduPermission(bool* answer) const {
  *answer = true;
  Util::CheckIduUpdate(version, answer);
  return 0;
}

void SystemZub::SetLabel(const char* text) {
  copyText(label, text);
  m_labelFlag = true;
}

int32_t SystemZub::GetZubInfo(char (&outLabel)[kTextSize], uint32_t* outVersion, char (&url)[kTextSize],
                              uint64_t* size) const {
  // Both the records and the label are required. The URL and size come from the first record only.
  if (m_updateData.empty()) {
    logError("m_updateData.size() : %d\n", 0);
    return kErrNoData;
  }
  if (!m_labelFlag) {
    logError("m_labelFlag   : %d\n", 0);
    return kErrNoData;
  }
  // Label and version are written before the URL read, so they stay written even when that read or
  // the size read fails.
  copyText(outLabel, label);
  *outVersion = version;
  int32_t ret = m_updateData.front().GetUrl(url);
  if (ret >= 0) ret = m_updateData.front().GetZubSize(size);
  return ret;
}

void SystemExZub::SetLabel(const char* text) {
  copyText(label, text);
  m_labelFlag = true;
}
void SystemExZub::SetProductId(const char* text) {
  copyText(productId, text);
  m_prodeuctIdFlag = true;
}

int32_t SystemExZub::GetZubInfo(char (&outLabel)[kTextSize], char (&url)[kTextSize],
                                char (&outProductId)[kTextSize], uint64_t* size) const {
  if (m_updateData.empty()) {
    logError("m_updateData.size() : %d\n", 0);
    return kErrNoData;
  }
  // Both the label and the product id must have been set, and each flag is logged so the missing
  // one shows.
  if (!m_labelFlag || !m_prodeuctIdFlag) {
    logError("m_labelFlag      : %d\n", m_labelFlag ? 1 : 0);
    logError("m_prodeuctIdFlag : %d\n", m_prodeuctIdFlag ? 1 : 0);
    return kErrNoData;
  }
  copyText(outLabel, label);
  int32_t ret = m_updateData.front().GetUrl(url);
  // The product id is copied even when the URL read failed.
  copyText(outProductId, productId);
  if (ret >= 0) ret = m_updateData.front().GetZubSize(size);
  return ret;
}

void RecoveryZub::SetRecoveryType(const char* t) {
  copyText(recoveryType, t);
  recoveryTypeFlag = true;
}
void RecoveryZub::SetPreinstVersion(const char* t) {
  copyText(preinstVersion, t);
  m_preinstVersionFlag = true;
}
void RecoveryZub::SetSystemLabel(const char* t) {
  copyText(systemLabel, t);
  m_systemLabelFlag = true;
}
void RecoveryZub::SetSystemExVersion(const char* t) {
  copyText(systemExVersion, t);
  m_systemExVersionFlag = true;
}
void RecoveryZub::SetSystemExLabel(const char* t) {
  copyText(systemExLabel, t);
  m_systemExLabelFlag = true;
}
void RecoveryZub::SetSystemExProductId(const char* t) {
  copyText(systemExProductId, t);
  m_systemExProdeuctIdFlag = true;
}

int32_t RecoveryZub::GetZubInfo(char (&label)[kTextSize], uint32_t* outVersion, char (&url)[kTextSize],
                                char (&productId)[kTextSize], uint64_t* size) const {
  if (m_updateData.empty()) {
    logError("m_updateData.size() : %d\n", 0);
    return kErrNoData;
  }
  // Only the system label gates this call and the other flags are just logged. The product id is
  // taken from the systemEx field whether or not it was set.
  if (!m_systemLabelFlag) {
    logError("m_preinstVersionFlag     : %d\n", m_preinstVersionFlag ? 1 : 0);
    logError("m_systemLabelFlag        : %d\n", 0);
    logError("m_systemExVersionFlag    : %d\n", m_systemExVersionFlag ? 1 : 0);
    logError("m_systemExLabelFlag      : %d\n", m_systemExLabelFlag ? 1 : 0);
    logError("m_systemExProdeuctIdFlag : %d\n", m_systemExProdeuctIdFlag ? 1 : 0);
    return kErrNoData;
  }
  // The label given out is the system label, not the recovery type.
  copyText(label, systemLabel);
  *outVersion = version;
  int32_t ret = m_updateData.front().GetUrl(url);
  copyText(productId, systemExProductId);
  if (ret >= 0) ret = m_updateData.front().GetZubSize(size);
  return ret;
}

void ForceUpdate::SetSystemRequirement(uint32_t level1, uint32_t level2) {
  systemLevel1 = level1;
  systemLevel2 = level2;
}
void ForceUpdate::SetSystemExRequirement(uint32_t level1, uint32_t level2) {
  systemExLevel1 = level1;
  systemExLevel2 = level2;
}
void ForceUpdate::SetProductRequirement(const char* id, uint32_t level1, uint32_t level2) {
  TitleRequiredVersion r{};
  // All 13 characters of a longer id, then without a terminator.
  std::memcpy(r.productId, id, strnlen(id, sizeof r.productId));
  r.level1 = level1;
  r.level2 = level2;
  requirements.push_back(r);
}

int32_t ForceUpdate::CheckSystemUpdate(VykUpsrvUpdateCheckForceLevel level, const char* titleId,
                                       VykUpsrvUpdateCheckResult* result) const {
  uint32_t own = 0;
  // The SDK version read is not checked. A failed read leaves own at 0, so any non-zero
  // requirement yields state 1.
  Util::GetSdkVersion(&own);
  // Level 0 never forces, and levels 1 and 2 compare against the first and second system
  // requirement. Levels 3 and 4 first apply the second system requirement and only then a title's
  // own, and level 5 is refused.
  switch (level) {
    case 0:
      result->state = 0;
      return 0;
    case 1:
      result->state = own < systemLevel1 ? 1 : 0;
      return 0;
    case 2:
      result->state = own < systemLevel2 ? 1 : 0;
      return 0;
    case 3:
    case 4:
      if (own < systemLevel2) {
        result->state = 1;
        return 0;
      }
      result->state = 0;
      return checkTitleUpdate(level, titleId, result);
    case 5:
      return kErrInvalidArgument;
    default:
      return 0;  // undefined levels leave the state as it was
  }
}

int32_t ForceUpdate::checkSystemUpdate(VykUpsrvUpdateCheckForceLevel level, VykUpsrvUpdateCheckResult* result) const {
  uint32_t own = 0;
  Util::GetSdkVersion(&own);
  // Only levels 1 and 2 are answered, and any other level clears the state and fails.
  if (level == 1 || level == 2) {
    result->state = own < (level == 1 ? systemLevel1 : systemLevel2) ? 1 : 0;
    return 0;
  }
  result->state = 0;
  return kErrInvalidArgument;
}

int32_t ForceUpdate::checkTitleUpdate(VykUpsrvUpdateCheckForceLevel level, const char* titleId,
                                      VykUpsrvUpdateCheckResult* result) const {
  if (titleId == nullptr) {
    result->state = 0;
    return 0;
  }
  uint32_t own = 0;
  Util::GetSdkVersion(&own);
  // The first requirement whose id matches over the full field width decides. A title id longer
  // than the field therefore matches on its first characters.
  for (const TitleRequiredVersion& r : requirements) {
    if (std::strncmp(r.productId, titleId, sizeof r.productId) != 0) continue;
    if (level != 3 && level != 4) {
      result->state = 0;
      return kErrInvalidArgument;
    }
    // Level 4 compares against the requirement's second level and level 3 against its first. With
    // own 0x300, level1 0x200 and level2 0x400, level 3 gives 0 and level 4 gives 1.
    result->state = own < (level == 4 ? r.level2 : r.level1) ? 1 : 0;
    return 0;
  }
  // A title with no matching requirement is never forced.
  result->state = 0;
  return 0;
}

int32_t ForceUpdate::checkEmergencyUpdate(VykUpsrvUpdateCheckResult* result) const {
  // This always answers not needed.
  result->state = 0;
  return 0;
}

}  // namespace vyk::Updater::Checker
