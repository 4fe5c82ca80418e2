/*
 * Keeps one process-wide set of the titles of running applications. A single mutex guards both the
 * instance pointer and its set. Initialize creates the instance and Terminate destroys it, and
 * outside that window the add, remove and query calls answer kEseErrNotInitialized. The
 * pre-installed check uses no instance at all: it only tests whether a file exists at a path built
 * from the title id.
 */
#include "common_lib/vuru/core/task/ese_app_ut.h"

#include <exception>
#include <new>
#include <string>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ut.h"

namespace ese {
namespace {

// g_lock is taken by every call below that touches g_instance, so a Terminate cannot delete the
// set while another thread is reading or changing it.
qib::thread::Mutex g_lock("VykVuruEseAppUTMutex");
EseAppUT* g_instance = nullptr;

}  // namespace

int32_t EseAppUT::Initialize() {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_lock);
  // A second Initialize is refused and leaves the existing set alone. Terminate may be called any
  // number of times, because deleting a null pointer does nothing.
  if (g_instance != nullptr) return kEseErrAlreadyInitialized;
  g_instance = new (std::nothrow) EseAppUT();
  return g_instance != nullptr ? 0 : kEseErrNoMemory;
}

int32_t EseAppUT::Terminate() {
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_lock);
  delete g_instance;
  g_instance = nullptr;
  return 0;
}

int32_t EseAppUT::AddLaunchedApplication(const char* titleId) {
  if (titleId == nullptr) return kEseErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_lock);
  if (g_instance == nullptr) return kEseErrNotInitialized;
  try {
    // The container is a set, so adding the same title twice keeps one entry, and a single remove
    // then clears it whatever the number of adds.
    g_instance->m_titles.insert(esestring(titleId));
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

int32_t EseAppUT::RemoveLaunchedApplication(const char* titleId) {
  if (titleId == nullptr) return kEseErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_lock);
  if (g_instance == nullptr) return kEseErrNotInitialized;
  try {
    // Erasing a title that was never added still answers 0.
    g_instance->m_titles.erase(esestring(titleId));
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

// The result is written only on success, so a caller's flag is left unchanged on any error return.
int32_t EseAppUT::IsApplicationRunning(const char* titleId, bool* running) {
  if (titleId == nullptr || running == nullptr) return kEseErrInvalidArgument;
  qib::thread::ScopedLock<qib::thread::Mutex> hold(g_lock);
  if (g_instance == nullptr) return kEseErrNotInitialized;
  try {
    *running = g_instance->m_titles.count(esestring(titleId)) != 0;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

int32_t EseAppUT::IsApplicationPreInstalled(const char* titleId, bool* preInstalled) {
  // No lock is taken here because no shared state is read.
  if (titleId == nullptr || preInstalled == nullptr) return kEseErrInvalidArgument;
  // On the general heap, so the answer needs no engine heap either.
  std::string path;
  try {
    path.append("/preinst2/app/").append(titleId).append("/app.pkg");
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  *preInstalled = EseFileUT::IsFileExists(path.c_str());
  return 0;
}

}  // namespace ese
