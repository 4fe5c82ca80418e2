// One outgoing push packet run through a push session.  Transactions and
// query requests carry a transaction id, a time-out and a result handler;
// the other two types are sent and forgotten.  The session's recursive
// mutex guards every request's state, links, handler and packets.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/handle/ozm_handle.h"
#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"

namespace vyk::ozm::push {

class Session;

typedef void (*QueryCallback)(int, VykOzmPushAddress*, VykOzmPushAddress*, VykOzmPushAddressOzmId*,
                              VykOzmCommunicationId*, VykOzmPushQueryType, int,
                              VykOzmPushErrorSource, int, VykOzmPushDataType*, char*, unsigned int,
                              void*);

class Request : public RefObject, public Callout::Handler {
 public:
  enum Type : int32_t {
    TYPE_REQUEST_TRANSACTION = 0,
    TYPE_REQUEST_NO_RESPONSE = 1,
    TYPE_QUERY_REQUEST = 2,
    TYPE_QUERY_RESPONSE = 3,
  };
  enum State : int32_t { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_FINISHED = 2 };

  class ResultHandler {
   public:
    virtual void onRequestResult(int requestId, Request::Type type, int result,
                                 IntrusivePtr<PushPacket> response, QueryCallback callback,
                                 void* callbackArg) = 0;

   protected:
    ~ResultHandler() = default;
  };

  Request(Type type, const OzmOnlineId& onlineId, bool needAccessToken);
  ~Request() override;

  int32_t Start(const IntrusivePtr<PushPacket>& packet, Session* session);
  int32_t Start(const IntrusivePtr<PushPacket>& packet, Session* session, uint32_t timeoutUsec,
                ResultHandler* handler);
  int32_t Start(const IntrusivePtr<PushPacket>& packet, Session* session, uint32_t timeoutUsec,
                ResultHandler* handler, QueryCallback callback, void* callbackArg);
  // Undoes a start whose send command was not queued.  False when the
  // session has ended the request meanwhile: its result then reaches the
  // handler as usual.
  bool Cancel();

  void SetResultError(int32_t code);
  void SetResultErrorImpl(int32_t code);
  void SetResultReceivedReqTransResponse(const IntrusivePtr<PushPacket>& response);
  void SetResultReceivedQueryResponse(const IntrusivePtr<PushPacket>& response);
  void onCallout() override;

  IntrusivePtr<Request> Finished();
  int32_t PrepareRequestPacket(Handle* handle, IntrusivePtr<PushPacket>* packet);
  void CallFinishCallback();

  // With the session's mutex held.
  int32_t Register(Session* session);
  IntrusivePtr<Request> Unregister();
  void SetStateIdle();
  void SetStateRunning();
  void SetStateFinished();

  int32_t GetId() const { return m_id; }
  Type GetType() const { return m_type; }
  const TranId& GetTranId() const { return m_tranId; }
  State GetState() const { return m_state; }
  bool HasAnswer() const { return m_type == TYPE_REQUEST_TRANSACTION || m_type == TYPE_QUERY_REQUEST; }

  static int32_t AssignRequestId();

  // Links in the session's running or finished list.
  Request* m_next = nullptr;
  Request* m_prev = nullptr;

 private:
  int32_t StartCommon(const IntrusivePtr<PushPacket>& packet, Session* session,
                      uint32_t timeoutUsec, ResultHandler* handler, QueryCallback callback,
                      void* callbackArg);

  Session* m_session = nullptr;
  Type m_type;
  OzmOnlineId m_onlineId;
  bool m_needAccessToken;
  int32_t m_id;
  TranId m_tranId;
  State m_state = STATE_IDLE;
  Callout m_callout;
  int32_t m_result;
  ResultHandler* m_handler = nullptr;
  int32_t m_method = -1;
  IntrusivePtr<PushPacket> m_reqPacket;
  IntrusivePtr<PushPacket> m_resPacket;
  QueryCallback m_queryCallback = nullptr;
  void* m_queryCallbackArg = nullptr;
};

// A server return code from 0 to 0xBFFFFF as this client reports it.
int32_t ServerResultCode(int32_t returnCode);

}  // namespace vyk::ozm::push
