// Presence requests: a requester asks for one local user's presence to be
// online and learns through its callback when that happened or why not.
// The controller registers each request in its list; the request then waits
// in the user's context until the user is online, and the controller's
// thread delivers it, exactly once, oldest first.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_list.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"

namespace vyk::ozm::push {

class UserContext;
class UserRequestList;

typedef void (*UserRequestCallback)(const VykOzmOnlineId* onlineId, int32_t requestId,
                                    int32_t result, void* arg);

class UserRequest : public RefObject {
 public:
  enum Type : int32_t { TYPE_SET_PRESENCE_ONLINE = 0 };
  enum State : int32_t { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_FINISHED = 2 };

  struct Entry {
    UserRequest* next = nullptr;
    UserRequest* prev = nullptr;
  };
  struct Chain {
    UserRequest* head = nullptr;
    UserRequest* tail = nullptr;
  };

  // `mutex` is the owner's and must be the list's.
  UserRequest(Mutex* mutex, Type type, const OzmOnlineId& onlineId, UserRequestCallback callback,
              void* arg);
  ~UserRequest() override;

  // An idle request starts running and waits in `userCtx`; others are left alone.
  void Start(UserContext* userCtx);
  // Finishes the request (a finished one keeps its first result) and takes
  // it out of its user context.
  void SetResult(int32_t result);
  void Abort();
  // Takes it out of its user context only.
  void Finished();

  int32_t GetId() const { return m_id; }
  Type GetType() const { return m_type; }
  const OzmOnlineId& GetOnlineId() const { return m_onlineId; }
  // Read under the owner's mutex.
  State GetState() const { return m_state; }
  int32_t GetResult() const { return m_result; }
  UserContext* GetUserContext() const { return m_userCtx; }

  static int32_t AssignRequestId();

 private:
  friend class UserRequestList;
  friend class UserContext;

  void UnlinkFromUserContext();
  void CallCallback() const;

  Mutex* m_mutex;
  Type m_type;
  OzmOnlineId m_onlineId;
  int32_t m_id;
  State m_state = STATE_IDLE;
  int32_t m_result;
  UserRequestCallback m_callback;
  void* m_callbackArg;
  Entry m_reqEnt;
  UserRequestList* m_list = nullptr;
  Entry m_ctxEnt;
  UserContext* m_userCtx = nullptr;
};

// The owner's registry of presence requests, over the owner's recursive mutex.
class UserRequestList {
 public:
  explicit UserRequestList(Mutex* mutex);
  ~UserRequestList();
  UserRequestList(const UserRequestList&) = delete;
  UserRequestList& operator=(const UserRequestList&) = delete;

  // 0, or 0x8055a004 when the entry cannot be taken.
  int32_t Register(UserRequest* req);
  void Unregister(UserRequest* req);
  IntrusivePtr<UserRequest> Find(int32_t requestId);
  // 1 when the request changed, else 0.
  int32_t SetRunning(UserRequest* req);
  int32_t SetFinished(UserRequest* req, int32_t result);
  int32_t SetFinishedImpl(UserRequest* req, int32_t result);
  void SetFinishedAll(int32_t result);
  void ClearState(UserRequest* req);
  IntrusivePtr<UserRequest> GetFinished();
  // Calls back every finished request, oldest first, without the mutex.
  void ProcessFinishedRequest();

  size_t RegisteredCount();

 private:
  static void Append(UserRequest::Chain* chain, UserRequest* req);
  static void Remove(UserRequest::Chain* chain, UserRequest* req);

  Mutex* m_mutex;
  List<IntrusivePtr<UserRequest>> m_registered;
  UserRequest::Chain m_running;
  UserRequest::Chain m_finished;
};

}  // namespace vyk::ozm::push
