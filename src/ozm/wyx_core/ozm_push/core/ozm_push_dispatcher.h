// The notification dispatcher: the controller's consumer of received
// packets.  It turns each packet into plain records and calls the callbacks
// registered for it (system notifications by data type, by prefix or
// exactly; communication packets and query requests all), with its own
// recursive mutex held.
#pragma once

#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_list.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/thread/ozm_thread.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_ctl.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"

namespace vyk::ozm::push {

// (recipient, sender, recipient's communication id, data type, data, data
// length, argument)
typedef void (*CommunicationPacketCallback)(const VykOzmPushAddress* to, const VykOzmPushAddress* from,
                                            const VykOzmCommunicationId* toComId,
                                            const VykOzmPushDataType* dataType, const char* data,
                                            uint32_t dataLength, void* arg);
// (recipient, sender, sender's full id, recipient's communication id or
// null, transaction id, query type, data type, data, data length, argument)
typedef void (*QueryRequestPacketCallback)(const VykOzmPushAddress* to, const VykOzmPushAddress* from,
                                           const VykOzmPushAddressOzmId* fromOzmId,
                                           const VykOzmCommunicationId* toComId, const char* tranId,
                                           VykOzmPushQueryType queryType, const VykOzmPushDataType* dataType,
                                           const char* data, uint32_t dataLength, void* arg);

class Dispatcher : public Object, public Ctl::EventHandler {
 public:
  static constexpr uint32_t kPayloadBufferSize = 16384;
  static constexpr size_t kDataTypeMax = 64;

  struct NotificationJaqCbInfo {
    VykOzmPushNotificationPacketCallback callback;
    void* arg;
    char dataType[kDataTypeMax + 1];
    uint32_t flags;
    int32_t id;
  };
  struct CommunicationPacketServiceCbInfo {
    CommunicationPacketCallback callback;
    void* arg;
    int32_t id;
  };
  struct QueryRequestPacketServiceCbInfo {
    QueryRequestPacketCallback callback;
    void* arg;
    int32_t id;
  };

  Dispatcher();
  ~Dispatcher() override;

  static int32_t InitInstance();
  static void DestroyInstance();
  static Dispatcher* GetInstance() { return s_instance; }

  int32_t Init();

  int32_t RegisterJaqNotificationPacketCallback(const char* dataType, uint32_t flags,
                                                VykOzmPushNotificationPacketCallback callback, void* arg,
                                                int32_t* id);
  int32_t UnregisterJaqNotificationPacketCallback(int32_t id);
  int32_t RegisterServiceCommunicationPacketCallback(CommunicationPacketCallback callback, void* arg,
                                                     int32_t* id);
  int32_t UnregisterServiceCommunicationPacketCallback(int32_t id);
  int32_t RegisterServiceQueryRequestPacketCallback(QueryRequestPacketCallback callback, void* arg,
                                                    int32_t* id);
  int32_t UnregisterServiceQueryRequestPacketCallback(int32_t id);

  void onSessionEvent(int sessionId, Session::Event event) override;
  void onReceiveNotificationPacket(int sessionId, IntrusivePtr<PushPacket> packet) override;
  void onReceiveCommunicationPacket(int sessionId, IntrusivePtr<PushPacket> packet) override;
  void onReceiveQueryRequestPacket(int sessionId, IntrusivePtr<PushPacket> packet) override;
  void onReceiveQueryResponsePacket(int requestId, QueryCallback callback, void* callbackArg, int result,
                                    IntrusivePtr<PushPacket> packet) override;

 private:
  // The records one packet turns into.
  struct Parsed {
    VykOzmPushAddress to{};
    VykOzmPushAddress from{};
    VykOzmPushAddressOzmId fromOzmId{};
    VykOzmCommunicationId toComId{};
    bool hasComId = false;
    VykOzmPushQueryType queryType = 0;
    TranId tranId;
    VykOzmPushErrorSource errorSource = 0;
    int32_t returnCode = -1;
    VykOzmPushDataType dataType{};
    // The payload's text length and 1; 0 without body data.
    uint32_t payloadCount = 0;
  };
  enum Kind { KIND_NOTIFICATION, KIND_COMMUNICATION, KIND_QUERY_REQUEST, KIND_QUERY_RESPONSE };

  static int32_t Parse(Kind kind, const PushPacket& packet, char* buffer, Parsed* out);
  void ReceiveJaqNotificationPacket(const PushPacket& packet);
  void ReceiveServiceCommunicationPacket(const PushPacket& packet);
  void ReceiveServiceQueryRequestPacket(const PushPacket& packet);
  void ReceiveServiceQueryResponsePacket(int requestId, QueryCallback callback, void* callbackArg, int result,
                                         const PushPacket* packet);
  // Calls `call` for the entries of `list` in order, ending the walk when an
  // entry is removed meanwhile; entries added meanwhile wait for the next packet.
  template <class T, class F>
  void Walk(List<T>& list, F call);
  template <class T>
  int32_t RemoveById(List<T>& list, int32_t id);

  Mutex m_mutex;
  List<NotificationJaqCbInfo> m_jaqCbs;
  List<CommunicationPacketServiceCbInfo> m_commCbs;
  List<QueryRequestPacketServiceCbInfo> m_queryCbs;
  // Counts removals, so that a walk learns of one made by its callback.
  uint32_t m_removals = 0;

  static Dispatcher* s_instance;
};

}  // namespace vyk::ozm::push
