// The update-list check: URL choice, download in 512-byte chunks into the
// parser, and the verdicts on the records it filled.
#include "updater/checker/update_checker.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/vyk_registry.h"
#include "updater/checker/checker_log.h"

namespace vyk::Updater::Checker {

namespace {

constexpr size_t kChunk = 512;
constexpr size_t kUrlBound = 1024;

// A null source stays null, and the nothrow copy can also come back null.
template <class T>
T* copyOf(const T* from) {
  return from == nullptr ? nullptr : new (std::nothrow) T(*from);
}

// Copies only when both objects exist; a missing side leaves the target as it was.
template <class T>
void assign(T* to, const T* from) {
  if (to != nullptr && from != nullptr) *to = *from;
}

// Swaps in a default-constructed object; a null pointer stays null.
template <class T>
void renew(T*& p) {
  if (p == nullptr) return;
  delete p;
  p = new (std::nothrow) T();
}

// The update server's host: a setting, "%s" standing for the region string.
// No built-in value; the first miss is logged once.
const char* hostPattern() {
  const char* v = std::getenv("VYK_UPDATE_HOST");
  if (v != nullptr && *v != '\0') return v;
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) logError("update server host not set: VYK_UPDATE_HOST\n");
  return nullptr;
}

// Only the exact value "http" selects http; an unset or any other value gives https.
const char* scheme() {
  const char* v = std::getenv("VYK_UPDATE_SCHEME");
  return v != nullptr && std::strcmp(v, "http") == 0 ? "http" : "https";
}

// A package named by a list from the network comes from the network too,
// over https when the list came over https: a local path would make it a
// disc or USB download, and the engine fetches no other scheme.
bool packageUrlAllowed(const char* url, bool secureList) {
  if (std::strncmp(url, "https://", 8) == 0) return true;
  return !secureList && std::strncmp(url, "http://", 7) == 0;
}

// A URL that cannot be read is skipped, not refused, and the first refused URL ends the scan.
int32_t checkZubUrl(const BaseZub* zub, const char* name, bool secureList) {
  for (const UpdateData& data : zub->m_updateData) {
    char url[kTextSize];
    if (data.GetUrl(url) < 0 || packageUrlAllowed(url, secureList)) continue;
    // The URL itself is the server's text: not copied into the log.
    logError("[UpdateChecker::%s] %s ZUB URL is not %s\n", "checkZubUrl", name, secureList ? "https" : "http(s)");
    return kErrNoData;
  }
  return 0;
}

}  // namespace

// Any of the four can come back null from nothrow new; ParseUpdateList checks all four and answers
// kErrNoMemory.
UpdateChecker::UpdateChecker()
    : system_(new (std::nothrow) SystemZub()),
      systemEx_(new (std::nothrow) SystemExZub()),
      recovery_(new (std::nothrow) RecoveryZub()),
      force_(new (std::nothrow) ForceUpdate()) {}

// Deep copy: each object is duplicated, so both checkers own separate ones.
UpdateChecker::UpdateChecker(const UpdateChecker& other)
    : system_(copyOf(other.system_)),
      systemEx_(copyOf(other.systemEx_)),
      recovery_(copyOf(other.recovery_)),
      force_(copyOf(other.force_)),
      parsed_(other.parsed_),
      skipped_(other.skipped_) {}

// Copies into the objects that already exist instead of reallocating, so a null member on either
// side keeps its old contents.
UpdateChecker& UpdateChecker::operator=(const UpdateChecker& other) {
  if (this == &other) return *this;
  parsed_ = other.parsed_;
  skipped_ = other.skipped_;
  assign(system_, other.system_);
  assign(systemEx_, other.systemEx_);
  assign(recovery_, other.recovery_);
  assign(force_, other.force_);
  return *this;
}

UpdateChecker::~UpdateChecker() {
  delete system_;
  delete systemEx_;
  delete recovery_;
  delete force_;
}

void UpdateChecker::Reset() {
  parsed_ = false;
  skipped_ = false;
  renew(system_);
  renew(systemEx_);
  renew(recovery_);
  renew(force_);
}

int32_t UpdateChecker::changeState(ParseState state) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  // Once Canceled, only a move to Idle is accepted; this is how ParseUpdateList leaves the cancel
  // behind.
  if (state_ == Canceled && state != Idle) return kErrNoRequest;
  state_ = state;
  return 0;
}

void UpdateChecker::setDownloader(Download* download) {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  current_ = download;
}

bool UpdateChecker::doSkipUpdateCheck() const {
  int32_t region = Util::GetRegion();
  // Only product codes 385 and 386 can skip. For those, an unreadable setting or a value of 0
  // skips the check.
  if (region != 385 && region != 386) return false;
  int32_t permit = 0;
  return vykRegMgrGetInt(vyk::regkey::kUpdateCheck, &permit) < 0 || permit == 0;
}

int32_t UpdateChecker::Cancel() {
  qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
  // Accepted only while a parse is running; the download in progress, if any, is aborted under the
  // same lock that runCheck uses to publish it.
  if (state_ != Parsing) return kErrNoRequest;
  if (current_ != nullptr) current_->Abort();
  state_ = Canceled;
  return 0;
}

int32_t UpdateChecker::getCdnUrl(char* buffer, size_t size, bool forCheck) {
  if (buffer == nullptr || size == 0) return kErrInvalidArgument;
  int32_t code = 0;
  int32_t ret = vykRegMgrGetInt(vyk::regkey::kProductCode, &code);
  if (ret < 0) {
    logError("vykRegMgrGetInt() : %x\n", static_cast<unsigned>(ret));
    return ret;
  }
  static const char* const kRegions[] = {"jp", "jp", "jp", "us", "eu", "kr", "uk", "mx",
                                         "au", "sa", "tw", "ru", "jp", "jp", "br"};
  // Codes 387 to 399 index the table at code - 385, so 388 gives index 3, "us". Codes 385 and 386
  // keep "jp" for the connect test but are refused for the list check. Any other code is logged
  // and falls back to "jp".
  char region[3] = "jp";
  if (code == 385 || code == 386) {
    if (forCheck) {
      logError("CDN URL qzcode : %x\n", static_cast<unsigned>(code));
      return kErrRegionNotAllowed;
    }
  } else if (code >= 387 && code <= 399) {
    std::memcpy(region, kRegions[code - 385], sizeof region);
  } else {
    logError("unknown qzcode : %x\n", static_cast<unsigned>(code));
  }
  const char* pattern = hostPattern();
  if (pattern == nullptr) return kErrInvalidArgument;
  // The pattern is outside text: only its own "%s" is expanded.
  std::string host;
  // Example: pattern "a%s.b" with region "eu" gives "aeu.b". A lone '%', or '%' followed by any
  // other letter, is copied as it is.
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      host += region;
      ++p;
    } else {
      host += *p;
    }
  }
  // The URL is built in a 512-byte buffer; a longer result is refused rather than cut short.
  char url[kChunk];
  int n = std::snprintf(url, sizeof url, "%s://%s/update/qz7/list/%s/qz7-updatelist.xml", scheme(), host.c_str(),
                        region);
  // Written only when it fits the caller's buffer whole.
  if (n < 0 || static_cast<size_t>(n) >= sizeof url || static_cast<size_t>(n) >= size) return kErrInvalidArgument;
  std::memcpy(buffer, url, static_cast<size_t>(n) + 1);
  return 0;
}

int32_t UpdateChecker::GetInternetConnectTestPath(char* buffer, size_t size) {
  return getCdnUrl(buffer, size, false);
}

// The caller's buffer must hold kListUrlSize bytes. The registry value wins when present. On a cex
// unit, an unreadable or empty value falls back to the CDN URL. On other units it is an error, yet
// the value read is still copied out.
int32_t UpdateChecker::getUrl(char* buffer) {
  char url[kListUrlSize] = {};
  int32_t readRet = vykRegMgrGetStr(vyk::regkey::kUpdateListUrl, url, sizeof url);
  url[kListUrlSize - 1] = '\0';
  bool cex = false;
  int32_t ret = Util::IsCex(&cex);
  if (ret < 0) return ret;
  if (cex) {
    if (readRet < 0 || url[0] == '\0') return getCdnUrl(buffer, kListUrlSize, true);
  } else if (readRet < 0) {
    logError("vykRegMgrGetStr() failed : %x\n", static_cast<unsigned>(readRet));
    ret = readRet;
  } else if (url[0] == '\0') {
    ret = kErrNoUrl;
  }
  std::memcpy(buffer, url, kListUrlSize);
  return ret;
}

int32_t UpdateChecker::checkZubSize() {
  // The System record is required. SystemEx and Recovery may be absent: kErrNoData from either is
  // accepted.
  if (!system_->IsValid()) {
    logError("[UpdateChecker::%s] System ZUB is invalid\n", "checkZubSize");
    return kErrNoData;
  }
  int32_t ret = system_->CheckZubSize();
  if (ret < 0) return ret;
  ret = systemEx_->CheckZubSize();
  if (ret < 0 && ret != kErrNoData) return ret;
  ret = recovery_->CheckZubSize();
  if (ret < 0 && ret != kErrNoData) return ret;
  return 0;
}

int32_t UpdateChecker::runCheck(bool noSkip, const char* given, Download& download, UpdateListParser& parser) {
  char url[kUrlBound] = {};
  int32_t ret = 0;
  if (given != nullptr) {
    // A given URL longer than 1023 characters is cut short, and the zeroed buffer keeps it
    // terminated.
    std::strncpy(url, given, sizeof url - 1);
  } else {
    ret = getUrl(url);
    if (ret < 0) return ret;
  }
  (void)noSkip;
  ret = parser.Initialize(system_, systemEx_, recovery_, force_);
  if (ret >= 0) ret = download.Initialize();
  if (ret >= 0) ret = download.Connect(url);
  if (ret >= 0) ret = download.CreateRequest(url, true);
  if (ret < 0) return ret;
  {
    qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
    // current_ is published before the cancel test, so a Cancel that comes later can abort this
    // download, and one that came earlier stops it before anything is sent.
    current_ = &download;
    if (state_ == Canceled) {
      current_ = nullptr;
      ret = kErrCanceled;
    }
  }
  // Sent outside the lock so that a cancel can abort it.
  if (ret >= 0) ret = download.SendRequest();
  if (ret >= 0) {
    char chunk[kChunk];
    size_t got = kChunk;
    // A short chunk ends the loop and reaches the parser marked as the last. A 1300-byte body goes
    // 512, 512, 276 (last). A 1024-byte body goes 512, 512, then 0 bytes marked last.
    while (got == kChunk) {
      if (state_ == Canceled) {
        ret = kErrCanceled;
        break;
      }
      got = 0;
      ret = download.Recv(chunk, sizeof chunk, &got);
      if (ret < 0) break;
      ret = parser.Parser(chunk, got, got < kChunk);
      if (ret < 0) break;
    }
  }
  {
    qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
    // current_ is cleared before DestroyRequest, so Cancel cannot abort a request that is being
    // destroyed.
    current_ = nullptr;
  }
  download.DestroyRequest();
  if (ret < 0) return ret;
  ret = parser.GetResult();
  if (ret < 0) return ret;
  if (state_ == Canceled) return kErrCanceled;
  // The scheme test ignores case and uses the URL actually fetched, whether it was given or read.
  const bool secureList = strncasecmp(url, "https:", 6) == 0;
  ret = checkZubUrl(system_, "System", secureList);
  if (ret >= 0) ret = checkZubUrl(systemEx_, "SystemEx", secureList);
  if (ret >= 0) ret = checkZubUrl(recovery_, "Recovery", secureList);
  if (ret < 0) return ret;
  ret = checkZubSize();
  if (ret < 0) return ret;
  // parsed_ is set only once the parse, URL and size checks have all passed.
  parsed_ = true;
  return 0;
}

int32_t UpdateChecker::ParseUpdateList(bool noSkip, const char* url) {
  Download download;
  UpdateListParser parser;
  // The download and the parser live for one call and are torn down after runCheck whatever its
  // outcome.
  if (system_ == nullptr || systemEx_ == nullptr || recovery_ == nullptr || force_ == nullptr) return kErrNoMemory;
  {
    qib::thread::ScopedLock<qib::thread::Mutex> lock(mutex_);
    // A Canceled state is left as it is, so runCheck sees it and answers kErrCanceled.
    if (state_ != Canceled) state_ = Parsing;
  }
  // A skipped check sets skipped_ and leaves parsed_ as it was, and no download is made.
  if (!noSkip && doSkipUpdateCheck()) {
    skipped_ = true;
    changeState(Idle);
    return 0;
  }
  int32_t ret = runCheck(noSkip, url, download, parser);
  changeState(Idle);
  download.Disconnect();
  download.Finalize();
  parser.Finalize();
  return ret;
}

int32_t UpdateChecker::CheckSystemUpdate(bool* answer) const {
  if (system_ == nullptr) return kErrNoMemory;
  // When the check was skipped, this answers "no update" without needing a parse.
  if (skipped_) {
    *answer = false;
    return 0;
  }
  if (!parsed_) return kErrNotParsed;
  return system_->CheckUpdate(answer);
}

int32_t UpdateChecker::CheckRecoveryUpdate(bool* answer) const {
  if (recovery_ == nullptr) return kErrNoMemory;
  if (skipped_) {
    *answer = false;
    return 0;
  }
  if (!parsed_) return kErrNotParsed;
  return recovery_->CheckUpdate(answer);
}

int32_t UpdateChecker::GetSystemZubInfo(zubInfo_t* info) const {
  if (system_ == nullptr) return kErrNoMemory;
  // This ignores skipped_, so after a skipped check it answers kErrNotParsed unless an earlier
  // parse succeeded.
  if (!parsed_) return kErrNotParsed;
  return system_->GetZubInfo(info->label, &info->version, info->url, &info->size);
}

int32_t UpdateChecker::GetRecoveryZubInfo(zubInfo_t* info) const {
  if (recovery_ == nullptr) return kErrNoMemory;
  if (!parsed_) return kErrNotParsed;
  char scratch[kTextSize];
  // The Recovery record returns one more text field, which is read into scratch and dropped.
  return recovery_->GetZubInfo(info->label, &info->version, info->url, scratch, &info->size);
}

int32_t UpdateChecker::CheckForceSystemUpdate(VykUpsrvUpdateCheckForceLevel level, const char* titleId,
                                              VykUpsrvUpdateCheckResult* result) const {
  if (system_ == nullptr || force_ == nullptr) return kErrNoMemory;
  if (skipped_) {
    result->state = 0;
    return 0;
  }
  if (!parsed_) return kErrNotParsed;
  // Level 5 skips the force rules: the state is 1 exactly when the System record offers an update.
  if (level == 5) {
    bool offered = false;
    int32_t ret = system_->CheckUpdate(&offered);
    if (ret >= 0) result->state = offered ? 1 : 0;
    return ret;
  }
  int32_t ret = force_->CheckSystemUpdate(level, titleId, result);
  if (ret < 0) return ret;
  // For levels 0 to 4, a forced update (state 1) becomes state 2 when the IDU permission is
  // refused.
  if (level >= 0 && level <= 4 && result->state == 1) {
    bool permitted = true;
    system_->CheckIduPermission(&permitted);
    if (!permitted) result->state = 2;
  }
  return 0;
}

}  // namespace vyk::Updater::Checker
