// Sign-in events: the sign-in service only queues a small record; the
// events are handed to the registered callbacks later, on the thread that
// calls NotifyEvents, from a copy of the table so that no lock is held
// while foreign code runs.  The two mutexes are never held together.
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace VykOzmManager {

namespace {

#define CB_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrJaqCbMgr", name, ##__VA_ARGS__)

// Token copies carry secrets: wiped before their block goes back.
void freeToken(VykOzmAccessToken* token) {
  // A null token is accepted, since events without one still pass through clearHeap and queue
  // teardown.
  if (token == nullptr) return;
  // Writes go through a volatile pointer, so the zeroing of the whole token buffer is not dropped
  // as a dead store before the free.
  volatile char* p = token->token;
  for (size_t i = 0; i < sizeof token->token; ++i) p[i] = 0;
  _vykOzmManagerDefaultFreeImpl(token);
}

Mutex* newMutex(const char* name) {
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  Mutex* m = allocator != nullptr ? new (*allocator) Mutex() : nullptr;
  if (m == nullptr) return nullptr;
  // A mutex whose Init fails is deleted here, so callers only ever get null or a ready mutex.
  if (m->Init(name, 0) < 0) {
    delete m;
    return nullptr;
  }
  return m;
}

}  // namespace

JaqCbMgr* JaqCbMgr::s_instance = nullptr;

JaqCbMgr* JaqCbMgr::GetInstance() {
  if (s_instance == nullptr) {
    VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
    if (allocator == nullptr) return nullptr;
    // Created on first call with the manager allocator; if that allocator is missing, null is
    // returned and a later call tries again.
    s_instance = new (*allocator) JaqCbMgr();
  }
  return s_instance;
}

void JaqCbMgr::DeleteInstance() {
  // Deleting runs Term through the destructor, and clearing the pointer lets GetInstance build a
  // fresh instance.
  delete s_instance;
  s_instance = nullptr;
}

JaqCbMgr::~JaqCbMgr() { Term(); }

int32_t JaqCbMgr::Init() {
  if (isInit()) return kManagerErrorAlreadyInitialized;
  Mutex* event = newMutex("VykOzmMgrJaqCbMgrEvent");
  // The callback mutex is only made once the event mutex exists; on failure the event mutex,
  // possibly null, is deleted so nothing leaks.
  Mutex* cb = event != nullptr ? newMutex("VykOzmMgrJaqCbMgrCb") : nullptr;
  if (cb == nullptr) {
    CB_LOG("Init", "malloc mutex failed\n");
    delete event;
    return kManagerErrorOutOfMemory;
  }
  m_head = m_tail = nullptr;
  std::memset(m_signinTable, 0, sizeof m_signinTable);
  std::memset(m_activeTable, 0, sizeof m_activeTable);
  std::memset(m_userStateTable, 0, sizeof m_userStateTable);
  std::memset(m_beforeSignoutTable, 0, sizeof m_beforeSignoutTable);
  m_cbMutex = cb;
  m_eventMutex.store(event);
  // Stored last: the queue functions take a non-null m_eventMutex as the sign of a live manager,
  // so it must not appear before the tables and the queue are reset.
  return 0;
}

// The caller holds the event mutex. Each queued event owns its access token block, so the token is
// wiped and freed with its node.
void JaqCbMgr::freeQueueLocked() {
  while (m_head != nullptr) {
    JaqEvent* node = m_head;
    m_head = node->next;
    freeToken(node->info.accessToken);
    _vykOzmManagerDefaultFreeImpl(node);
  }
  m_tail = nullptr;
}

int32_t JaqCbMgr::Term() {
  // A second Term finds the pointer null and returns not initialized.
  Mutex* event = m_eventMutex.load();
  if (event == nullptr) return kManagerErrorNotInitialized;
  {
    ScopedLock held(*event);
    freeQueueLocked();
  }
  delete m_cbMutex;
  m_cbMutex = nullptr;
  // The pointer is cleared before the mutex is freed, so queue calls that load it afterwards
  // return not initialized.
  m_eventMutex.store(nullptr);
  delete event;
  return 0;
}

// Takes the first slot with a null callback; the handle is the slot index plus one, e.g. slot 0
// gives handle 1, so 0 and negatives are never handles. A userId of -1 makes the dispatchers call
// the entry for every user.
int32_t JaqCbMgr::addUserEntry(UserEntry* table, int32_t userId, AnyCallback cb, void* arg) {
  if (!isInit()) return kManagerErrorNotInitialized;
  if (cb == nullptr) return kManagerErrorInvalidArgument;
  ScopedLock held(*m_cbMutex);
  for (int i = 0; i < kTableSize; ++i) {
    if (table[i].callback == nullptr) {
      table[i] = UserEntry{cb, userId, arg};
      return i + 1;
    }
  }
  return kRequestErrorNoFreeId;
}

int32_t JaqCbMgr::removeUserEntry(UserEntry* table, int32_t handle) {
  if (!isInit()) return kManagerErrorNotInitialized;
  // Only handles 1 to kTableSize map to a slot, and an empty slot is refused, so removing the same
  // handle twice fails the second time.
  if (handle < 1 || handle > kTableSize) return kManagerErrorInvalidArgument;
  ScopedLock held(*m_cbMutex);
  if (table[handle - 1].callback == nullptr) return kManagerErrorInvalidArgument;
  table[handle - 1] = UserEntry{};
  return 0;
}

int32_t JaqCbMgr::AddSigninStateCallback(int32_t userId, VykOzmManagerSigninStateCallback cb, void* arg) {
  return addUserEntry(m_signinTable, userId, reinterpret_cast<AnyCallback>(cb), arg);
}

int32_t JaqCbMgr::AddActiveSigninStateCallback(int32_t userId, VykOzmManagerActiveSigninStateCallback cb,
                                               void* arg) {
  return addUserEntry(m_activeTable, userId, reinterpret_cast<AnyCallback>(cb), arg);
}

int32_t JaqCbMgr::AddBeforeSignoutCallback(int32_t userId, VykOzmManagerBeforeSignoutCallback cb,
                                           void* arg) {
  return addUserEntry(m_beforeSignoutTable, userId, reinterpret_cast<AnyCallback>(cb), arg);
}

int32_t JaqCbMgr::AddUserStateCallback(const VykOzmOnlineId* onlineId, VykOzmManagerUserStateCallback cb,
                                       void* arg) {
  if (!isInit()) return kManagerErrorNotInitialized;
  if (cb == nullptr) return kManagerErrorInvalidArgument;
  ScopedLock held(*m_cbMutex);
  for (int i = 0; i < kTableSize; ++i) {
    OnlineIdEntry& e = m_userStateTable[i];
    if (e.callback != nullptr) continue;
    e = OnlineIdEntry{};
    e.callback = cb;
    // A null onlineId registers for every user; otherwise the id is copied, so the caller's struct
    // need not outlive the call.
    e.allUsers = onlineId == nullptr ? 1 : 0;
    if (onlineId != nullptr) e.onlineId = *onlineId;
    e.arg = arg;
    return i + 1;
  }
  return kRequestErrorNoFreeId;
}

int32_t JaqCbMgr::RemoveSigninStateCallback(int32_t handle) { return removeUserEntry(m_signinTable, handle); }

int32_t JaqCbMgr::RemoveActiveSigninStateCallback(int32_t handle) {
  return removeUserEntry(m_activeTable, handle);
}

int32_t JaqCbMgr::RemoveBeforeSignoutCallback(int32_t handle) {
  return removeUserEntry(m_beforeSignoutTable, handle);
}

int32_t JaqCbMgr::RemoveUserStateCallback(int32_t handle) {
  if (!isInit()) return kManagerErrorNotInitialized;
  if (handle < 1 || handle > kTableSize) return kManagerErrorInvalidArgument;
  ScopedLock held(*m_cbMutex);
  if (m_userStateTable[handle - 1].callback == nullptr) return kManagerErrorInvalidArgument;
  m_userStateTable[handle - 1] = OnlineIdEntry{};
  return 0;
}

// The event is copied by value, access token pointer included: from here the queue owns that token
// block and frees it when the event is dropped, torn down or handled.
int32_t JaqCbMgr::EnqueueEvent(const JaqEventInfo* event, int32_t* overflow) {
  Mutex* mutex = m_eventMutex.load();
  if (mutex == nullptr) return kManagerErrorNotInitialized;
  if (event == nullptr) return kManagerErrorInvalidArgument;
  ScopedLock held(*mutex);
  if (overflow != nullptr) *overflow = 0;
  int32_t num = 0;
  for (JaqEvent* n = m_head; n != nullptr; n = n->next) ++num;
  // When the queue is full, the oldest event and its token are freed to make room, and overflow
  // tells the caller an event was lost; the queue never grows past kQueueLimit.
  if (num >= kQueueLimit) {
    CB_LOG("EnqueueEvent", "Event queue overflow. num = %d\n", num);
    if (overflow != nullptr) *overflow = 1;
    JaqEvent* oldest = m_head;
    m_head = oldest->next;
    if (m_head != nullptr) {
      m_head->prev = nullptr;
    } else {
      m_tail = nullptr;
    }
    freeToken(oldest->info.accessToken);
    _vykOzmManagerDefaultFreeImpl(oldest);
  }
  auto* node = static_cast<JaqEvent*>(_vykOzmManagerDefaultMallocImpl(sizeof(JaqEvent)));
  if (node == nullptr) return kManagerErrorOutOfMemory;
  node->info = *event;
  node->next = nullptr;
  node->prev = m_tail;
  if (m_tail != nullptr) {
    m_tail->next = node;
  } else {
    m_head = node;
  }
  m_tail = node;
  return 0;
}

int32_t JaqCbMgr::getRestNum() {
  Mutex* mutex = m_eventMutex.load();
  if (mutex == nullptr) return 0;
  ScopedLock held(*mutex);
  int32_t num = 0;
  for (JaqEvent* n = m_head; n != nullptr; n = n->next) ++num;
  return num;
}

// Returns 1 when empty or not initialized, 0 with an event. The node is unlinked and the rest
// counted under the lock, and copied and freed after it; the token pointer moves into *out, so the
// caller must release it with clearHeap.
int32_t JaqCbMgr::dequeueEvent(JaqEventInfo* out, int32_t* remaining) {
  Mutex* mutex = m_eventMutex.load();
  *remaining = 0;
  if (mutex == nullptr) return 1;
  JaqEvent* node = nullptr;
  {
    ScopedLock held(*mutex);
    node = m_head;
    if (node == nullptr) return 1;
    m_head = node->next;
    if (m_head != nullptr) {
      m_head->prev = nullptr;
    } else {
      m_tail = nullptr;
    }
    for (JaqEvent* n = m_head; n != nullptr; n = n->next) ++*remaining;
  }
  *out = node->info;
  _vykOzmManagerDefaultFreeImpl(node);
  return 0;
}

void JaqCbMgr::clearHeap(JaqEventInfo* event) {
  freeToken(event->accessToken);
  event->accessToken = nullptr;
}

int32_t JaqCbMgr::NotifyEvents() {
  if (!isInit()) return kManagerErrorNotInitialized;
  // The count taken here bounds the loop, so events that callbacks enqueue meanwhile wait for the
  // next call, and a queue drained by another thread ends the loop early.
  const int32_t n = getRestNum();
  for (int32_t i = 0; i < n; ++i) {
    JaqEventInfo event;
    int32_t remaining = 0;
    if (dequeueEvent(&event, &remaining) != 0) break;
    // Every event goes to all four dispatchers; each returns at once unless the event type is its
    // own.
    callJaqSigninStateCallback(&event);
    callJaqActiveSigninStateCallback(&event);
    callJaqUserStateCallback(&event);
    callJaqBeforeSignoutCallback(&event);
    // Runs after every dispatcher, so the before-signout callbacks still see a live token.
    clearHeap(&event);
  }
  return 0;
}

// The copy is made under the callback mutex and used without it, so a callback can add or remove
// entries without deadlock; an entry removed during dispatch may still be called once from the
// copy.
void JaqCbMgr::copyTable(const UserEntry* table, UserEntry* out) {
  ScopedLock held(*m_cbMutex);
  std::memcpy(out, table, sizeof(UserEntry) * kTableSize);
}

void JaqCbMgr::callJaqSigninStateCallback(const JaqEventInfo* event) {
  if (event->type != kEventSigninState || !isInit()) return;
  UserEntry copy[kTableSize];
  copyTable(m_signinTable, copy);
  for (const UserEntry& e : copy) {
    // An entry fires for its own user, or for all users when its userId is -1.
    if (e.callback == nullptr || (e.userId != -1 && e.userId != event->userId)) continue;
    reinterpret_cast<VykOzmManagerSigninStateCallback>(e.callback)(event->userId, event->signinState, e.arg);
  }
}

void JaqCbMgr::callJaqActiveSigninStateCallback(const JaqEventInfo* event) {
  if (event->type != kEventActiveSigninState || !isInit()) return;
  UserEntry copy[kTableSize];
  copyTable(m_activeTable, copy);
  for (const UserEntry& e : copy) {
    if (e.callback == nullptr || (e.userId != -1 && e.userId != event->userId)) continue;
    reinterpret_cast<VykOzmManagerActiveSigninStateCallback>(e.callback)(event->userId,
                                                                         event->activeSigninState, e.arg);
  }
}

void JaqCbMgr::callJaqUserStateCallback(const JaqEventInfo* event) {
  // Events whose state is not-signed-up reach no user-state callback.
  if (event->type != kEventUserState || event->activeSigninState == kVykOzmActiveSigninStateNotSignedUp ||
      !isInit())
    return;
  OnlineIdEntry copy[kTableSize];
  {
    ScopedLock held(*m_cbMutex);
    std::memcpy(copy, m_userStateTable, sizeof copy);
  }
  for (const OnlineIdEntry& e : copy) {
    if (e.callback == nullptr) continue;
    // Entries registered with an online id fire only when vykOzmCmpOnlineId reports the ids equal.
    if (e.allUsers == 0 && vykOzmCmpOnlineId(&e.onlineId, &event->onlineId) != 0) continue;
    e.callback(&event->onlineId, event->activeSigninState, e.arg);
  }
}

void JaqCbMgr::callJaqBeforeSignoutCallback(const JaqEventInfo* event) {
  if (event->type != kEventBeforeSignout || !isInit()) return;
  UserEntry copy[kTableSize];
  copyTable(m_beforeSignoutTable, copy);
  VykOzmManagerBeforeSignoutArg info{};
  info.onlineId = event->onlineId;
  // The callbacks get a pointer to the event's token, which NotifyEvents frees after dispatch, so
  // it is valid only during the call.
  info.accessToken = event->accessToken;
  for (const UserEntry& e : copy) {
    if (e.callback == nullptr || (e.userId != -1 && e.userId != event->userId)) continue;
    reinterpret_cast<VykOzmManagerBeforeSignoutCallback>(e.callback)(event->userId, &info, e.arg);
  }
}

}  // namespace VykOzmManager
