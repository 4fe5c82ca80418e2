// Blocking requests: one event-flag bit per live request id, and a count
// of the callers inside a blocking call so that a delete never frees a
// record someone still waits on.  The lock is never held across a call
// into the sign-in service: a completion may run on the calling thread
// and come back through SetEventFlag.
#include <cstdio>
#include <vector>

#include "ozm/wyx_core/ozm_manager/login_svc.h"
#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace VykOzmManager {

BlockingRequestMgr::~BlockingRequestMgr() {
  if (m_eventFlag != nullptr) delete m_eventFlag;
  m_eventFlag = nullptr;
}

int32_t BlockingRequestMgr::Init() {
  if (m_initialized) return kManagerErrorInvalidArgument;
  std::snprintf(m_name, 31, "%s", "VykOzmMgrJaqBlkReqMgr");
  VykOzmAllocator* allocator = _vykOzmManagerGetOzmMemAllocator(0);
  EventFlag* flag = allocator != nullptr ? new (*allocator) EventFlag() : nullptr;
  if (flag == nullptr) return kManagerErrorOutOfMemory;
  int32_t ret = flag->Create(m_name, 0);
  if (ret < 0) {
    std::printf("[%s\t] %s() EventFlag create failed. ret = 0x%08x", "OzmMgrJaqBlkReq", "Init",
                static_cast<uint32_t>(ret));
    delete flag;
    return ret;
  }
  m_eventFlag = flag;
  m_initialized = 1;
  return 0;
}

int32_t BlockingRequestMgr::reserveUnusedBit(uint64_t* out) {
  for (int i = 0; i < 64; ++i) {
    uint64_t bit = uint64_t{1} << i;
    if ((m_usedBits & bit) == 0) {
      m_usedBits |= bit;
      *out = bit;
      return 0;
    }
  }
  return kBlockingErrorNoFreeBit;
}

void BlockingRequestMgr::releaseUsedBit(uint64_t bit) { m_usedBits &= ~bit; }

int32_t BlockingRequestMgr::addRequest(int32_t id, uint64_t bit) {
  auto* record = static_cast<Record*>(_vykOzmManagerDefaultMallocImpl(sizeof(Record)));
  if (record == nullptr) return kManagerErrorOutOfMemory;
  *record = Record{id, 0, 0, bit, nullptr, m_tail};
  if (m_tail != nullptr) {
    m_tail->next = record;
  } else {
    m_head = record;
  }
  m_tail = record;
  return 0;
}

BlockingRequestMgr::Record* BlockingRequestMgr::getRequestStruct(int32_t id) {
  for (Record* r = m_head; r != nullptr; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

void BlockingRequestMgr::removeRequest(Record* record) {
  if (record->prev != nullptr) {
    record->prev->next = record->next;
  } else {
    m_head = record->next;
  }
  if (record->next != nullptr) {
    record->next->prev = record->prev;
  } else {
    m_tail = record->prev;
  }
  releaseUsedBit(record->bit);
  _vykOzmManagerDefaultFreeImpl(record);
}

int32_t BlockingRequestMgr::CreateRequest() {
  if (!isInit()) return kManagerErrorNotInitialized;
  uint64_t bit = 0;
  {
    ScopedLock lock(*m_lock);
    int32_t ret = reserveUnusedBit(&bit);
    if (ret < 0) return ret;
  }
  int32_t id = LoginSvc::CreateRequest();
  if (id <= 0) {
    ScopedLock lock(*m_lock);
    releaseUsedBit(bit);
    return id;
  }
  bool added = false;
  {
    ScopedLock lock(*m_lock);
    if (getRequestStruct(id) == nullptr && addRequest(id, bit) == 0) {
      added = true;
    } else {
      releaseUsedBit(bit);
    }
  }
  if (!added) {
    LoginSvc::DeleteRequest(id);
    return kBlockingErrorNotHeld;
  }
  return id;
}

int32_t BlockingRequestMgr::DeleteRequest(int32_t id) {
  if (!isInit()) return kManagerErrorNotInitialized;
  bool found = false, removed = false;
  {
    ScopedLock lock(*m_lock);
    Record* record = getRequestStruct(id);
    if (record != nullptr) {
      found = true;
      record->deleted = 1;
      if (record->beginCount == 0) {
        removeRequest(record);
        removed = true;
      }
    }
  }
  // The id is given back only after its record is gone, so that a create
  // on another thread that gets the same id finds no record in its way.
  int32_t ret = LoginSvc::DeleteRequest(id);
  if (!found) return kManagerErrorNotInitialized;
  return removed ? 0 : ret;
}

int32_t BlockingRequestMgr::AbortRequest(int32_t id) {
  if (!isInit()) return kManagerErrorNotInitialized;
  { ScopedLock lock(*m_lock); }
  return LoginSvc::AbortRequest(id);
}

// A caller this manager could not wake is refused instead of left to wait
// for ever: a second one on an id another caller waits on (the id has one
// bit, and one completion sets it once), and one on a manager worker,
// whose command may be queued behind the very item it runs in, or wait on
// a worker that waits on it.
int32_t BlockingRequestMgr::BeginRequest(int32_t id) {
  if (!isInit()) return kManagerErrorNotInitialized;
  if (WorkerThreadPool::OnWorkerThread()) return kBlockingErrorNotHeld;
  ScopedLock lock(*m_lock);
  Record* record = getRequestStruct(id);
  if (record == nullptr) return kManagerErrorNotInitialized;
  if (record->beginCount > 0) return kBlockingErrorNotHeld;
  ++record->beginCount;
  return 0;
}

int32_t BlockingRequestMgr::WaitRequest(int32_t id) {
  if (!isInit()) return kManagerErrorNotInitialized;
  int32_t beginCount = 0;
  uint64_t bit = 0;
  {
    ScopedLock lock(*m_lock);
    Record* record = getRequestStruct(id);
    if (record == nullptr) return kBlockingErrorNotHeld;
    beginCount = record->beginCount;
    bit = record->bit;
  }
  // Only a caller between Begin and End may wait: its record and bit stay.
  if (beginCount == 0) return kBlockingErrorNotHeld;
  return m_eventFlag->Wait(bit, 0, nullptr, 0);
}

int32_t BlockingRequestMgr::EndRequest(int32_t id) {
  if (!isInit()) return kManagerErrorNotInitialized;
  ScopedLock lock(*m_lock);
  Record* record = getRequestStruct(id);
  if (record == nullptr) return kManagerErrorNotInitialized;
  if (record->beginCount > 0) --record->beginCount;
  if (record->beginCount == 0 && record->deleted) removeRequest(record);
  return 0;
}

int32_t BlockingRequestMgr::SetEventFlag(int32_t id) {
  if (!isInit()) return kManagerErrorNotInitialized;
  uint64_t bit = 0;
  {
    ScopedLock lock(*m_lock);
    Record* record = getRequestStruct(id);
    if (record == nullptr) return kManagerErrorNotInitialized;
    bit = record->bit;
  }
  return m_eventFlag->Set(bit);
}

int32_t BlockingRequestMgr::AbortRequests() {
  if (m_lock == nullptr) return 0;
  std::vector<int32_t> ids;
  {
    ScopedLock lock(*m_lock);
    for (Record* r = m_head; r != nullptr; r = r->next) ids.push_back(r->id);
  }
  for (int32_t id : ids) LoginSvc::AbortRequest(id);
  return 0;
}

int32_t BlockingRequestMgr::DestroyRequests() {
  if (m_lock == nullptr) return 0;
  ScopedLock lock(*m_lock);
  for (Record* r = m_head; r != nullptr;) {
    Record* next = r->next;
    r->deleted = 1;
    if (r->beginCount == 0) removeRequest(r);
    r = next;
  }
  return 0;
}

}  // namespace VykOzmManager
