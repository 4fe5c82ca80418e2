/*
 * Keeps one process-wide front to the disc-copy scheduler in an atomic pointer, created by
 * Initialize and destroyed by Terminate. Open builds the title's copy configuration from its disc
 * and install paths, reports the disc to the scheduler and takes ownership, keeping the returned
 * token in m_token. Every copy control passes that token on, and the scheduler refuses it unless
 * it is the owner's. Close, giveUp and both Abort calls release the ownership and report the disc
 * ejected.
 */
#include "common_lib/vuru/core/qavel/ese_bd_copy.h"

#include <cstring>
#include <exception>
#include <new>

#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

// Set only by Initialize's compare-exchange and cleared by Terminate's exchange.
std::atomic<EseBdCopy*> g_instance{nullptr};

// Four upper-case letters and five digits, so that no other text becomes
// part of a path.
bool titleIdForm(const char* titleId) {
  if (titleId == nullptr || std::strlen(titleId) != 9) return false;
  for (int i = 0; i < 4; ++i)
    if (titleId[i] < 'A' || titleId[i] > 'Z') return false;
  for (int i = 4; i < 9; ++i)
    if (titleId[i] < '0' || titleId[i] > '9') return false;
  return true;
}

// folderOf picks the directory, either on the disc or the installed one; the package file name is
// the same for both.
int32_t packagePath(int32_t (*folderOf)(const esestring&, esestring&), const esestring& titleId,
                    esestring& out) {
  esestring folder, name;
  int32_t rc = folderOf(titleId, folder);
  if (rc != 0) return rc;
  EseTaskPathUtil::GetAppPkgFileName(name);
  return EseTaskPathUtil::CombinePath(folder, name, out);
}

}  // namespace

EseBdCopy* EseBdCopy::GetInstance() { return g_instance.load(); }

int32_t EseBdCopy::Initialize() {
  // This check is only a quick refusal. The compare-exchange below settles two callers that race
  // past it, and the loser deletes its own front.
  if (g_instance.load() != nullptr) return kEseErrAlreadyInitialized;
  EseBdCopy* front = new (std::nothrow) EseBdCopy();
  if (front == nullptr) return kEseErrOutOfMemory;
  EseBdCopy* expected = nullptr;
  if (!g_instance.compare_exchange_strong(expected, front)) {
    delete front;
    return kEseErrAlreadyInitialized;
  }
  return 0;
}

int32_t EseBdCopy::Terminate() {
  // The exchange hands the front to one caller only, and GetInstance answers null from here on.
  EseBdCopy* front = g_instance.exchange(nullptr);
  if (front == nullptr) return 0;
  if (front->isOwner()) front->giveUp();
  delete front;
  return 0;
}

int32_t EseBdCopy::BuildConfiguration(const char* titleId, EseBdCopyConfiguration& out) {
  // The form is checked first, so a malformed id never reaches a path; e.g. "ABCD12345" passes,
  // while "ABCD1234" (8 characters) and "abcd12345" fail.
  if (!titleIdForm(titleId)) return kEseErrInvalidArgument;
  // Every std::exception, not only bad_alloc, is answered as kEseErrOutOfMemory.
  try {
    const esestring title(titleId);
    int32_t rc = packagePath(&EseTaskPathUtil::GetAppDirectoryNameOnDisc, title, out.sourcePath);
    if (rc != 0) return rc;
    // The disc package is opened only to read its package information; the reader closes with the
    // scope.
    EseFileReader reader(nullptr);
    if ((rc = reader.open(out.sourcePath.c_str())) != 0) return rc;
    EsePkgInformation info;
    if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
    if ((rc = packagePath(&EseTaskPathUtil::GetAppDirectoryName, title, out.destinationPath)) != 0) return rc;
    out.packageValue = info.layout[0];
    out.packageSize = info.packageSize;
    esestring folder, name;
    if ((rc = EseTaskPathUtil::GetQavelDirectoryName(title, folder)) != 0) return rc;
    EseTaskPathUtil::GetQavelBdCopyBitmapFileName(name);
    if ((rc = EseTaskPathUtil::CombinePath(folder, name, out.bitmapPath)) != 0) return rc;
    out.unit = 256;
    // The bitmap length is read last, and its failure becomes the result even though the other
    // fields are already filled.
    return EseFileUT::GetFileLength(out.bitmapPath.c_str(), &out.bitmapLength);
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseBdCopy::Open(const char* titleId) {
  EseBdCopyConfiguration configuration;
  int32_t rc = BuildConfiguration(titleId, configuration);
  if (rc != 0) return rc;
  // Only a negative answer stops Open; a positive one goes on to take ownership.
  if ((rc = m_scheduler.InsertedDisc(configuration)) < 0) return rc;
  EseBdScheduler::Token token = nullptr;
  rc = m_scheduler.AcquireOwnership(titleId, token);
  if (rc < 0) return rc;
  // The token is stored only after ownership is granted; an earlier failure leaves m_token as it
  // was.
  m_token.store(token);
  return 0;
}

int32_t EseBdCopy::Close() {
  // A failed release returns before the token is cleared, so the front still counts as owner.
  const int32_t rc = m_scheduler.ReleaseOwnership(m_token.load());
  if (rc < 0) return rc;
  m_token.store(nullptr);
  return m_scheduler.EjectedDisc();
}

// Each control reads the current token; once it is null the scheduler refuses the call.
int32_t EseBdCopy::StartRipping() { return m_scheduler.StartRipping(m_token.load()); }
int32_t EseBdCopy::StartGameCopy() { return m_scheduler.StartGameCopy(m_token.load()); }
int32_t EseBdCopy::Stop() { return m_scheduler.Stop(m_token.load()); }
int32_t EseBdCopy::Request(const EseBdCopyIoRequestList& requests) {
  return m_scheduler.Request(m_token.load(), requests);
}
int32_t EseBdCopy::GetRequestLeft(uint8_t kind, int32_t& count) {
  return m_scheduler.GetRequestLeft(m_token.load(), kind, count);
}
int32_t EseBdCopy::CancelRequest() { return m_scheduler.CancelRequest(m_token.load()); }
int32_t EseBdCopy::PrioritizedRequest(const EseBdCopyIoRequestList& requests) {
  return m_scheduler.PrioritizedRequest(m_token.load(), requests);
}
int32_t EseBdCopy::GetPrioritizedRequestLeft(int32_t& count) {
  return m_scheduler.GetPrioritizedRequestLeft(m_token.load(), count);
}
int32_t EseBdCopy::CancelPrioritizedRequest() { return m_scheduler.CancelPrioritizedRequest(m_token.load()); }
int32_t EseBdCopy::GetState(uint32_t& state) { return m_scheduler.GetState(m_token.load(), state); }

void EseBdCopy::giveUp() {
  // Only a successful release clears the token and reports the ejection; the ejection's result is
  // dropped.
  if (m_scheduler.ReleaseOwnership(m_token.load()) == 0) {
    m_token.store(nullptr);
    m_scheduler.EjectedDisc();
  }
}

int32_t EseBdCopy::Abort(const char* titleId) {
  if (!titleIdForm(titleId)) return kEseErrInvalidArgument;
  esestring owner;
  // Without ownership the token does not match, and the scheduler's refusal is returned.
  int32_t rc = m_scheduler.GetTitleId(m_token.load(), owner);
  if (rc != 0) return rc;
  // Another title's ownership is left alone and counts as success.
  if (owner != titleId) return 0;
  giveUp();
  rc = m_scheduler.EjectedDisc();
  return rc < 0 ? rc : 0;
}

int32_t EseBdCopy::Abort() {
  giveUp();
  return m_scheduler.EjectedDisc();
}

}  // namespace ese
