// The push packet: one JSON object per WebSocket text message, with typed
// accessors for the members the client reads and writes, the predicates
// that classify a received packet and the constructors of the packets the
// client sends; the transaction id that pairs a request with its response;
// and the protocol version value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"
#include "ozm/libsrc/ozm_common/ozmext/time/ozm_time.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "ozm/wyx_core/ozm_push/push_notification.h"

namespace vyk::ozm::push {

class OzmAccessToken;

// Methods.
constexpr int32_t kMethodBindUser = 1001;
constexpr int32_t kMethodUnbindUser = 1002;
constexpr int32_t kMethodChangeStatus = 1003;
constexpr int32_t kMethodCommunication = 2001;
constexpr int32_t kMethodNotification = 3001;

// Query types and error sources.
constexpr VykOzmPushQueryType kQueryNone = 0;
constexpr VykOzmPushQueryType kQueryGet = 1;
constexpr VykOzmPushQueryType kQuerySet = 2;
constexpr VykOzmPushQueryType kQueryResult = 3;
constexpr VykOzmPushQueryType kQueryError = 4;
constexpr VykOzmPushErrorSource kErrorSourceNone = 0;
constexpr VykOzmPushErrorSource kErrorSourceClient = 1;
constexpr VykOzmPushErrorSource kErrorSourceServer = 2;

// A protocol version: major in the upper 16 bits, minor in the lower.
class Version : public Object {
 public:
  Version();
  explicit Version(uint32_t value);
  Version(uint32_t major, uint32_t minor);
  Version(const Version& other);
  Version& operator=(const Version& other);
  ~Version() override = default;

  uint32_t GetValue() const { return m_value; }
  // "%d.%d" of major and minor, at most 7 characters.
  const char* GetStr() const { return m_text; }

  friend bool operator==(const Version& a, const Version& b) { return a.m_value == b.m_value; }
  friend bool operator!=(const Version& a, const Version& b) { return a.m_value != b.m_value; }
  friend bool operator<(const Version& a, const Version& b) { return a.m_value < b.m_value; }
  friend bool operator<=(const Version& a, const Version& b) { return a.m_value <= b.m_value; }
  friend bool operator>(const Version& a, const Version& b) { return a.m_value > b.m_value; }
  friend bool operator>=(const Version& a, const Version& b) { return a.m_value >= b.m_value; }
  friend bool operator==(const Version& a, uint32_t b) { return a.m_value == b; }
  friend bool operator!=(const Version& a, uint32_t b) { return a.m_value != b; }
  friend bool operator<(const Version& a, uint32_t b) { return a.m_value < b; }
  friend bool operator<=(const Version& a, uint32_t b) { return a.m_value <= b; }
  friend bool operator>(const Version& a, uint32_t b) { return a.m_value > b; }
  friend bool operator>=(const Version& a, uint32_t b) { return a.m_value >= b; }
  friend bool operator==(uint32_t a, const Version& b) { return a == b.m_value; }
  friend bool operator!=(uint32_t a, const Version& b) { return a != b.m_value; }
  friend bool operator<(uint32_t a, const Version& b) { return a < b.m_value; }
  friend bool operator<=(uint32_t a, const Version& b) { return a <= b.m_value; }
  friend bool operator>(uint32_t a, const Version& b) { return a > b.m_value; }
  friend bool operator>=(uint32_t a, const Version& b) { return a >= b.m_value; }

 private:
  void WriteText(uint32_t major, uint32_t minor);

  uint32_t m_value = 0;
  char m_text[8] = {};
};

// A transaction id: "qz7-" and a signed decimal number, at most 31
// characters in a zero-filled 32-character field.
class TranId {
 public:
  static constexpr size_t kSize = 32;

  TranId();
  TranId(const TranId& other);
  TranId& operator=(const TranId& other);

  friend bool operator==(const TranId& a, const TranId& b);
  friend bool operator!=(const TranId& a, const TranId& b) { return !(a == b); }

  const char* GetStr() const { return m_text; }

  // The next number of the process-wide counter (never 0).
  static int32_t AssignId();
  // Takes the next number and writes the id.
  static void Assign(TranId* id);
  // Checks a received text ("qz7-" and a number; more may follow) and
  // copies its first 31 characters.
  static int32_t Parse(TranId* id, const char* text);

 private:
  char m_text[kSize];
};

class PushPacket : public RefObject {
 public:
  using PacketType = int32_t;

  PushPacket() = default;
  ~PushPacket() override;

  // Parses `length` characters of JSON text into the packet's document.
  static int32_t Parse(PushPacket* packet, const char* text, uint32_t length);
  // The same parse; hands over the root value of any type.
  static int32_t ParseJson(JsonValue** out, const char* text, uint32_t length);
  // The compact text's length and 1 for its terminating zero.
  static uint32_t BuildBufSize(const PushPacket* packet);
  // Writes the compact text and its zero; `written` gets its length and 1.
  static int32_t Build(const PushPacket* packet, char* buffer, uint32_t size, uint32_t* written);

  // A new document with "version" and "method", for a packet without one.
  int32_t InitRequest(int32_t method);

  static int32_t CreateBindUserRequest(IntrusivePtr<PushPacket>* out, const OzmOnlineId& onlineId,
                                       bool guest);
  static int32_t CreateUnbindUserRequest(IntrusivePtr<PushPacket>* out, const OzmOnlineId& onlineId);
  static int32_t CreateChangeStatusRequest(IntrusivePtr<PushPacket>* out, const OzmOnlineId& onlineId,
                                           VykOzmPushUserStatus status, const Time* loginTime);
  static int32_t CreateCommunicationPacket(IntrusivePtr<PushPacket>* out, const OzmOnlineId& fromOnlineId,
                                           PacketType packetType, const char* dataType,
                                           bool errorResponse, VykOzmPushQueryType queryType,
                                           VykOzmPushErrorSource errorSource,
                                           const OzmOnlineId& toOnlineId, int32_t toPlatform,
                                           const OzmCommId* toCommId, const JsonObject* body);

  bool HasDocument() const { return m_doc != nullptr; }
  const JsonObject* GetRoot() const { return m_root; }

  // Member accessors; a member of the wrong JSON type counts as absent.
  int32_t GetMethod(int32_t* method) const;
  int32_t SetMethod(int32_t method);
  int32_t SetTranId(const TranId& id);
  int32_t GetTranId(TranId* id) const;
  bool HaveTranId() const;
  int32_t SetAccountId(uint64_t accountId);
  int32_t SetOnlineId(const OzmOnlineId& onlineId);
  int32_t GetOnlineId(OzmOnlineId* onlineId) const;
  int32_t SetAuthAccessToken(const OzmAccessToken& token);
  bool HaveReturnCode() const;
  int32_t GetReturnCode(int32_t* code) const;
  bool HaveRetryInterval() const;
  int32_t GetRetryInterval(uint32_t* seconds) const;
  bool HaveErrorSource() const;
  int32_t GetErrorSource(VykOzmPushErrorSource* source) const;
  bool HaveQuery() const;
  int32_t GetQueryType(VykOzmPushQueryType* type) const;
  bool HaveDataType() const;
  int32_t GetDataType(VykOzmPushDataType* type) const;
  bool IsDataType(const char* text) const;
  bool StartWithDataType(const char* text) const;
  int32_t GetToAddr(VykOzmPushAddress* address) const;
  int32_t GetFromAddr(VykOzmPushAddress* address) const;
  bool HaveFromAddr() const;
  int32_t GetFromAddrOzmId(VykOzmPushAddressOzmId* address) const;
  int32_t GetFromOnlineId(OzmOnlineId* onlineId) const;
  bool HaveToCommId() const;
  int32_t GetToCommId(OzmCommId* commId) const;
  int32_t GetToCommId(VykOzmCommunicationId* commId) const;
  // The "data" object of "body", or null.
  const JsonObject* GetBodyData() const;
  int32_t SetPacketType(PacketType type);
  int32_t GetPacketType(PacketType* type) const;
  int32_t SetLoginTime(const Time& time);

  // Predicates on the method taken at parse or initialisation.
  bool IsControlResponse() const;
  bool IsNotificationPacket() const;
  bool IsQueryRequest() const;
  bool IsQueryResponse() const;
  bool IsCommunicationPacket() const;
  bool IsCommunicationResponse() const;

 private:
  const JsonValue* Field(const char* name, JsonValue::ValueType type) const;
  int32_t GetAddr(const char* member, VykOzmPushAddress* address) const;
  JsonObject* Root();

  JsonValue* m_doc = nullptr;
  JsonObject* m_root = nullptr;
  int32_t m_method = 0;
};

}  // namespace vyk::ozm::push
