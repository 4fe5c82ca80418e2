// The login service's life cycle and its user list: one sign-in context per
// registered local user, added and removed as the user service changes.
#include "ozm/wyx_core/ozm_manager/login_svc.h"

#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/login_svc_internal.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_context.h"
#include "platform/vyk_user_service.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

// The number of workers handed to the worker thread pool's object pool.
constexpr int32_t kWorkerCount = 5;
// Length of the user service's registered-id array; the assert pins it to 20 so the loops over
// list.userId stay in bounds.
constexpr int kRegisteredIds = kVykUserServiceMaxUsers;
static_assert(kRegisteredIds == 20);
// At most 32 vanished users are removed per sync; any beyond that stay listed until the next one.
constexpr int kGoneTable = 32;

}  // namespace

LoginSvc* LoginSvc::m_pInstance = nullptr;

// The list head gets user id -1, which addUserWithoutLock refuses, so no real user can share its
// id.
LoginSvc::LoginSvc() : m_systemUser(-1) {}

LoginSvc::~LoginSvc() = default;

// The instance is created without any lock, using heap 0 of the manager.
LoginSvc* LoginSvc::GetInstance() {
  if (m_pInstance == nullptr) {
    VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
    if (allocator == nullptr) return nullptr;
    m_pInstance = new (*allocator) LoginSvc();
  }
  return m_pInstance;
}

// Term runs only while a mutex exists, which is only between a successful Init and the next Term.
void LoginSvc::DeleteInstance() {
  if (m_pInstance != nullptr && m_pInstance->m_mutex != nullptr) m_pInstance->Term();
  delete m_pInstance;
  m_pInstance = nullptr;
}

// Does nothing when the callback manager has no instance.
void notifyLoginEvents() {
  JaqCbMgr* cb = JaqCbMgr::GetInstance();
  if (cb != nullptr) cb->NotifyEvents();
}

int32_t LoginSvc::Init(int32_t poolId, int32_t sslCtxId, int32_t httpCtxId, int32_t templateId) {
  int32_t ret = UserContext::SystemInit();
  if (ret < 0) {
    LOGIN_LOG("Init", "UserContext::SystemInit() failed. ret = 0x%08x \n", static_cast<uint32_t>(ret));
    return ret;
  }
  // Every later failure undoes the earlier steps: a system list left set up
  // would refuse the next start.
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  Mutex* mutex = allocator != nullptr ? new (*allocator) Mutex() : nullptr;
  if (mutex == nullptr) {
    LOGIN_LOG("Init", "Create mutex failed.\n");
    UserContext::SystemTerm();
    return kManagerErrorOutOfMemory;
  }
  ret = mutex->Init("VykOzmLoginSvc", kVykOzmMutexRecursive);
  if (ret < 0) {
    // A mutex that failed to start would stop the program at its first lock.
    LOGIN_LOG("Init", "Init mutex failed. ret = 0x%08x \n", static_cast<uint32_t>(ret));
    delete mutex;
    UserContext::SystemTerm();
    return ret;
  }
  m_mutex = mutex;
  // On a pool failure the mutex is destroyed and m_mutex reset, so a later DeleteInstance does not
  // run Term on a half-started service.
  WorkerThreadPool* pool = WorkerThreadPool::GetInstance();
  ret = pool != nullptr ? pool->InitObjectPool(kWorkerCount, poolId, sslCtxId, httpCtxId, templateId)
                        : kManagerErrorOutOfMemory;
  if (ret < 0) {
    m_mutex->Destroy();
    delete m_mutex;
    m_mutex = nullptr;
    UserContext::SystemTerm();
  }
  return ret;
}

// Init's steps are undone in reverse. The users are torn down with TermInternal while the lock is
// held, then the pool, the mutex and the system list go.
int32_t LoginSvc::Term() {
  if (m_mutex == nullptr) return kManagerErrorNotInitialized;
  m_mutex->Lock();
  // Only next links are updated, because each unlinked user is deleted at once.
  while (UserContext* user = m_systemUser.next) {
    m_systemUser.next = user->next;
    user->TermInternal();
    delete user;
  }
  m_mutex->Unlock();
  WorkerThreadPool* pool = WorkerThreadPool::GetInstance();
  if (pool != nullptr) pool->TermObjectPool();
  m_mutex->Destroy();
  delete m_mutex;
  m_mutex = nullptr;
  UserContext::SystemTerm();
  return 0;
}

void LoginSvc::lockUserMutex() { m_mutex->Lock(); }

void LoginSvc::unlockUserMutex() { m_mutex->Unlock(); }

UserContext* LoginSvc::getUser(int32_t userId) {
  for (UserContext* u = m_systemUser.next; u != nullptr; u = u->next)
    if (u->userId() == userId) return u;
  return nullptr;
}

// Skips users whose OzmId cannot be read, whose online id differs or whose environment check
// fails; the first remaining match wins.
UserContext* LoginSvc::getUser(const VykOzmOnlineId* onlineId) {
  if (onlineId == nullptr) return nullptr;
  for (UserContext* u = m_systemUser.next; u != nullptr; u = u->next) {
    VykOzmId ozmId{};
    if (u->GetOzmId(&ozmId) != 0) continue;
    if (vykOzmCmpOnlineId(onlineId, &ozmId.onlineId) != 0) continue;
    if (u->CheckOzmEnv() != 0) continue;
    return u;
  }
  return nullptr;
}

// Rejects -1 and ids already listed. A user whose Init fails is deleted and the list is unchanged;
// otherwise the user is appended at the tail and Init's result is returned.
int32_t LoginSvc::addUserWithoutLock(int32_t userId) {
  if (userId == -1 || getUser(userId) != nullptr) return kManagerErrorInvalidArgument;
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  UserContext* user = allocator != nullptr ? new (*allocator) UserContext(userId) : nullptr;
  if (user == nullptr) return kManagerErrorOutOfMemory;
  const int32_t ret = user->Init();
  if (ret < 0) {
    delete user;
    return ret;
  }
  UserContext* last = &m_systemUser;
  while (last->next != nullptr) last = last->next;
  user->prev = last;
  user->next = nullptr;
  last->next = user;
  return ret;
}

// prev is never null here, since the head precedes every user.
int32_t LoginSvc::removeUserWithoutLock(int32_t userId) {
  UserContext* user = getUser(userId);
  if (user == nullptr) return kSigninErrorUnknownUser;
  user->prev->next = user->next;
  if (user->next != nullptr) user->next->prev = user->prev;
  user->next = user->prev = nullptr;
  user->Term();
  delete user;
  return 0;
}

// Same teardown as Term, but the mutex and pool stay up.
int32_t LoginSvc::removeAllUsers() {
  m_mutex->Lock();
  while (UserContext* user = m_systemUser.next) {
    m_systemUser.next = user->next;
    user->TermInternal();
    delete user;
  }
  m_mutex->Unlock();
  return 0;
}

// Example: registered ids {3, 7, -1, …} against a list of 7 and 9. The first pass adds 3; the
// second finds 9 unlisted and removes it.
int32_t LoginSvc::checkLocalUserState() {
  VykUserServiceRegisteredUserIdList list{};
  int32_t ret = vykUserServiceGetRegisteredUserIdList(&list);
  const int32_t* ids = list.userId;
  // When the registered list cannot be read, the user list is left untouched, but queued events
  // are still delivered.
  if (ret < 0) {
    notifyLoginEvents();
    return ret;
  }
  ret = 0;
  m_mutex->Lock();
  for (int i = 0; i < kRegisteredIds; ++i) {
    const int32_t id = ids[i];
    if (id == -1 || getUser(id) != nullptr) continue;
    // Only the last add's result survives in ret.
    ret = addUserWithoutLock(id);
  }
  m_mutex->Unlock();

  m_mutex->Lock();
  int32_t gone[kGoneTable];
  int goneCount = 0;
  for (UserContext* u = m_systemUser.next; u != nullptr && goneCount < kGoneTable; u = u->next) {
    bool listed = false;
    for (int i = 0; i < kRegisteredIds; ++i) listed = listed || (ids[i] != -1 && ids[i] == u->userId());
    if (!listed) gone[goneCount++] = u->userId();
  }
  for (int i = 0; i < goneCount; ++i) {
    removeUserWithoutLock(gone[i]);
    // Any removal resets ret to 0, discarding an earlier add failure.
    ret = 0;
  }
  m_mutex->Unlock();
  notifyLoginEvents();
  return ret;
}

// The local users count as initialised even when the sync fails, and a negative result becomes 0.
int32_t LoginSvc::InitLocalUsers() {
  if (m_localUsers != 0) {
    LOGIN_LOG("InitLocalUsers", "Already initialized local user\n");
    return kManagerErrorAlreadyInitialized;
  }
  const int32_t ret = checkLocalUserState();
  m_localUsers = 1;
  // The manager's start goes on with whatever users were added.
  return ret < 0 ? 0 : ret;
}

int32_t LoginSvc::SyncLocalUsers() {
  if (m_localUsers == 0) return kManagerErrorNotInitialized;
  return checkLocalUserState();
}

// The bits are ORed. Example: filter 0x05 matches state 2; filter 0x10 matches any state once
// loggedIn is nonzero.
bool LoginSvc::filterState(int32_t filter, int32_t loggedIn, VykOzmActiveSigninState state) {
  if ((filter & kFilterActive) != 0 && state == 3) return true;
  if ((filter & kFilterBackground) != 0 && state == 4) return true;
  if ((filter & kFilterSignedOut) != 0 && state == 2) return true;
  if ((filter & kFilterNotSignedUp) != 0 && state == 1) return true;
  return (filter & kFilterLoggedIn) != 0 && loggedIn != 0;
}

}  // namespace VykOzmManager
