// Cancellation of blocking calls from another thread.  A caller owns a
// Handle; for the length of one blocking call a CancelableScope that knows
// how to abort that call is attached to it, so cancelling the handle aborts
// exactly the call in flight, and the call answers the cancel code.
#pragma once

#include <atomic>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm {

class Cancelable {
 public:
  Cancelable() = default;
  Cancelable(const Cancelable&) = delete;
  Cancelable& operator=(const Cancelable&) = delete;

  // Stores the code (not 0), forwards it to the attached sub-cancelable and
  // runs this object's CancelImpl unless cancelling is off or locked.
  virtual void Cancel(int32_t code);
  virtual ~Cancelable();

  int32_t Init();
  int32_t Destroy();
  bool IsInit() const { return m_mutex.IsInit(); }

  void SetCancelErrorCode(int32_t code);
  bool IsCanceled() const { return m_cancelErrcode.load() != 0; }
  bool IsCancelable() const { return m_cancelable.load() && m_lockCount.load() == 0; }
  // The stored code while cancelable and unlocked, else 0.  The Impl form
  // is for callers that hold the mutex already.
  int32_t CheckCancel(const char* file, int line, const char* function);
  int32_t CheckCancelImpl(const char* file, int line, const char* function) const;

  // A cancel that came before answers its code and attaches nothing;
  // 0x80559e0f while another is attached.
  int32_t SetupSubCancel(Cancelable* sub, const char* file, int line, const char* function);
  // Detaches `sub`, or whatever is attached when `sub` is null.
  void CleanupSubCancel(Cancelable* sub);
  // Down the chain of sub-cancelables; answers this object's previous flag.
  bool SetCancelable(bool cancelable);
  void LockCancel(const char* file, int line, const char* function);
  void UnlockCancel(const char* file, int line, const char* function);

 protected:
  virtual void CancelImpl(int32_t code) = 0;

 private:
  Mutex m_mutex;
  std::atomic<int32_t> m_cancelErrcode{0};
  std::atomic<bool> m_cancelable{true};
  std::atomic<int32_t> m_lockCount{0};
  Cancelable* m_subCancel = nullptr;
};

class Handle : public Object, public Cancelable {
 public:
  Handle() = default;
  ~Handle() override;

  int32_t Init();
  int32_t Destroy();
  bool IsInit() const { return Cancelable::IsInit(); }

 protected:
  void CancelImpl(int32_t) override {}

 private:
  int32_t m_refCount = 0;
};

class CancelableScope : private Cancelable {
 public:
  CancelableScope() = default;
  ~CancelableScope() override;

  // Attaches to the handle for one call; the handle's cancel code when it
  // was cancelled already, 0x80559e0f when another scope is attached.
  int32_t Begin(Handle* handle, const char* file, int line, const char* function);
  // Detaches; the cancel code when the handle was cancelled meanwhile,
  // else `result`.
  int32_t End(int32_t result, const char* file, int line, const char* function);

 protected:
  void CancelImpl(int32_t code) override = 0;

 private:
  Handle* m_handle = nullptr;
};

// Aborts a blocking manager request.
class OzmManagerCancelableScope : public CancelableScope {
 public:
  explicit OzmManagerCancelableScope(int32_t requestId) : m_requestId(requestId) {}

 protected:
  void CancelImpl(int32_t code) override;

 private:
  int32_t m_requestId;
};

}  // namespace vyk::ozm
