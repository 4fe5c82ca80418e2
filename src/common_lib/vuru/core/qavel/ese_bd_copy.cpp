#include "common_lib/vuru/core/qavel/ese_bd_copy.h"

#include <atomic>

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {
namespace {

std::atomic<EseBdCopy*> g_instance{nullptr};

}  // namespace

EseBdCopy* EseBdCopy::GetInstance() { return g_instance.load(); }

int32_t EseBdCopy::Initialize() {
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
  EseBdCopy* front = g_instance.exchange(nullptr);
  if (front == nullptr) return 0;
  front->Abort();
  delete front;
  return 0;
}

int32_t EseBdCopy::Open(const char*) {
  // The scheduler of this system refuses every disc report, so the front
  // never takes ownership.
  return kEseErrNotSupported;
}

int32_t EseBdCopy::StartRipping() { return kEseErrNotAllowed; }
int32_t EseBdCopy::StartGameCopy() { return kEseErrNotAllowed; }
int32_t EseBdCopy::Stop() { return kEseErrNotAllowed; }

int32_t EseBdCopy::Close() {
  m_owner = false;
  m_title_id.clear();
  return 0;
}

void EseBdCopy::Abort() { Close(); }

void EseBdCopy::Abort(const char* titleId) {
  if (titleId != nullptr && m_owner && m_title_id == titleId) Close();
}

}  // namespace ese
