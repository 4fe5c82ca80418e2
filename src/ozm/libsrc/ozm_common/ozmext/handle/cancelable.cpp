/*
 * Stores a cancel code under a recursive mutex and lets it act only while the cancelable flag is
 * set and the lock count is 0. Cancel, SetCancelable, LockCancel and UnlockCancel are all passed
 * on to the one attached sub-cancelable. A CancelableScope initialises its own state in Begin and
 * attaches itself to a Handle through SetupSubCancel, then detaches in End or in its destructor. A
 * Cancel on the handle therefore reaches the CancelImpl of the scope for the call in flight.
 * Destroy expects no lock held and nothing attached.
 */
#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"

namespace vyk::ozm {

namespace {

constexpr char kMutexName[] = "VykOzmHandle";

}  // namespace

Cancelable::~Cancelable() {
  VYK_OZM_ASSERT(m_lockCount == 0);
  VYK_OZM_ASSERT(m_subCancel == 0);
}

int32_t Cancelable::Init() {
  int32_t ret = m_mutex.Init(kMutexName, kVykOzmMutexRecursive);
  if (ret < 0) return ret;
  VYK_OZM_ASSERT(m_lockCount == 0);
  VYK_OZM_ASSERT(m_cancelErrcode == 0);
  VYK_OZM_ASSERT(m_cancelable == true);
  VYK_OZM_ASSERT(m_subCancel == 0);
  return 0;
}

int32_t Cancelable::Destroy() {
  VYK_OZM_ASSERT(m_lockCount == 0);
  VYK_OZM_ASSERT(m_subCancel == 0);
  return m_mutex.Destroy();
}

void Cancelable::Cancel(int32_t errcode) {
  ScopedLock held(m_mutex);
  VYK_OZM_ASSERT(errcode != 0);
  // The code is stored even while cancelling is off or locked. A later CheckCancel, once
  // cancelling is back on, or a later SetupSubCancel still sees it.
  m_cancelErrcode = errcode;
  // The sub-cancelable is told first and applies its own flag and lock count, which SetCancelable
  // and LockCancel keep in step. Only then does this object's CancelImpl run.
  if (m_subCancel != nullptr) m_subCancel->Cancel(errcode);
  if (IsCancelable()) CancelImpl(errcode);
}

void Cancelable::SetCancelErrorCode(int32_t errcode) {
  VYK_OZM_ASSERT(errcode != 0);
  m_cancelErrcode = errcode;
}

int32_t Cancelable::CheckCancel(const char* file, int line, const char* function) {
  ScopedLock held(m_mutex);
  return CheckCancelImpl(file, line, function);
}

int32_t Cancelable::CheckCancelImpl(const char*, int, const char*) const {
  // Answers 0 while cancelling is off or locked even when a code is stored, so a call guarded by
  // LockCancel ends with its own result.
  return IsCancelable() ? m_cancelErrcode.load() : 0;
}

int32_t Cancelable::SetupSubCancel(Cancelable* sub, const char*, int, const char*) {
  ScopedLock held(m_mutex);
  // Only a negative stored code blocks the attach; it is answered so the new call never starts.
  if (IsCancelable() && m_cancelErrcode < 0) return m_cancelErrcode;
  if (m_subCancel != nullptr) return kObjectErrorScopeAttached;
  m_subCancel = sub;
  return 0;
}

void Cancelable::CleanupSubCancel(Cancelable* sub) {
  ScopedLock held(m_mutex);
  if (sub == nullptr || sub == m_subCancel) m_subCancel = nullptr;
}

bool Cancelable::SetCancelable(bool cancelable) {
  ScopedLock held(m_mutex);
  bool previous = m_cancelable.exchange(cancelable);
  // Only a sub-cancelable attached now gets the new flag; one attached later keeps its own default
  // of true.
  if (m_subCancel != nullptr) m_subCancel->SetCancelable(cancelable);
  return previous;
}

void Cancelable::LockCancel(const char* file, int line, const char* function) {
  ScopedLock held(m_mutex);
  ++m_lockCount;
  if (m_subCancel != nullptr) m_subCancel->LockCancel(file, line, function);
}

void Cancelable::UnlockCancel(const char* file, int line, const char* function) {
  ScopedLock held(m_mutex);
  if (m_subCancel != nullptr) m_subCancel->UnlockCancel(file, line, function);
  // A sub-cancelable attached after the lock was taken never counted it;
  // going below 0 would leave it uncancellable and fail its Destroy.
  if (m_lockCount > 0) --m_lockCount;
}

Handle::~Handle() { VYK_OZM_ASSERT(m_refCount == 0); }

int32_t Handle::Init() {
  VYK_OZM_ASSERT(m_refCount == 0);
  return Cancelable::Init();
}

int32_t Handle::Destroy() {
  VYK_OZM_ASSERT(m_refCount == 0);
  return Cancelable::Destroy();
}

CancelableScope::~CancelableScope() {
  if (m_handle != nullptr) m_handle->CleanupSubCancel(this);
  m_handle = nullptr;
}

int32_t CancelableScope::Begin(Handle* handle, const char* file, int line, const char* function) {
  VYK_OZM_ASSERT(m_handle == 0);
  int32_t ret = Cancelable::Init();
  if (ret < 0) return ret;
  ret = handle->SetupSubCancel(this, file, line, function);
  if (ret != 0) {
    Cancelable::Destroy();
    return ret;
  }
  m_handle = handle;
  return 0;
}

int32_t CancelableScope::End(int32_t result, const char* file, int line, const char* function) {
  if (m_handle != nullptr) {
    m_handle->CleanupSubCancel(this);
    m_handle = nullptr;
  }
  if (!Cancelable::IsInit()) return result;
  int32_t code = CheckCancel(file, line, function);
  Cancelable::Destroy();
  // A negative cancel code seen at the end replaces the call's own result, even a successful one.
  return code < 0 ? code : result;
}

}  // namespace vyk::ozm
