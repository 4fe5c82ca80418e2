// The push packet as a JSON document on the push heap.  Its "auth" member
// carries a user's access token, so a packet's text is never logged.
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/push_result.h"

namespace vyk::ozm::push {

namespace {

// Eleven levels: the root's members, then members and array elements of
// any name below it.
constexpr JsonDefRow kRootRows[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
// Nested levels accept members of any name and array elements alike.
constexpr JsonDefRow kInnerRows[] = {{kJsonRowMember, nullptr, 1}, {kJsonRowElement, nullptr, 1}, {0, nullptr, 0}};
// One row table per nesting level: the root's, then ten inner levels.
constexpr const JsonDefRow* kPacketLevels[] = {kRootRows,  kInnerRows, kInnerRows, kInnerRows,
                                               kInnerRows, kInnerRows, kInnerRows, kInnerRows,
                                               kInnerRows, kInnerRows, kInnerRows};
constexpr JsonDef kPacketDef = {kPacketLevels, 11};

// Assign writes this prefix and Parse insists on it; its length must equal kTranIdPrefixLength.
constexpr char kTranIdPrefix[] = "qz7-";
constexpr size_t kTranIdPrefixLength = 4;
// GetDataType rejects longer types. A type of exactly 64 characters is copied without a terminator
// of its own, relying on the memset of the record.
constexpr size_t kDataTypeChars = 64;
// Sent as "ozmComId" when CreateCommunicationPacket gets no communication id; its 13 bytes, with
// the null, fit the 16-byte buffer.
constexpr char kNoCommId[] = "XXXX00000_00";

// Shared by all packets, so Assign may be called from any thread.
std::atomic<int32_t> s_tranIdCounter{0};

// Returns null for any other type, and CreateCommunicationPacket then leaves "query" out.
const char* QueryText(VykOzmPushQueryType type) {
  switch (type) {
    case kQueryGet: return "get";
    case kQuerySet: return "set";
    case kQueryResult: return "result";
    case kQueryError: return "error";
    default: return nullptr;
  }
}

// Tries each type from kQueryGet through kQueryError against QueryText. Unknown text gives
// kQueryNone, so "query" getters succeed even on unknown values.
VykOzmPushQueryType QueryType(const char* text) {
  for (VykOzmPushQueryType t = kQueryGet; t <= kQueryError; ++t)
    if (std::strcmp(text, QueryText(t)) == 0) return t;
  return kQueryNone;
}

// Two texts map to kVykOzmPlatformQz7; any other text, including a different case, gives
// kVykOzmPlatformNone.
int32_t PlatformCode(const char* text) {
  if (std::strcmp(text, "QUVIX") == 0 || std::strcmp(text, "QZ7") == 0) return kVykOzmPlatformQz7;
  if (std::strcmp(text, "QZ5") == 0) return kVykOzmPlatformQz5;
  if (std::strcmp(text, "QZV") == 0) return kVykOzmPlatformQzv2;
  return kVykOzmPlatformNone;
}

// The text for kVykOzmPlatformQz7 depends on the configured protocol version: only the value
// 0x00010000 selects "QUVIX". Unknown codes produce "unknown" rather than an error.
const char* PlatformText(int32_t code) {
  switch (code) {
    case kVykOzmPlatformQz5: return "QZ5";
    case kVykOzmPlatformQzv2: return "QZV";
    case kVykOzmPlatformQz7: {
      uint32_t version = 0;
      GetProtocolConfigPushConnection(&version, nullptr);
      return version == 0x00010000 ? "QUVIX" : "QZ7";
    }
    default: return "unknown";
  }
}

// A member of another type counts as absent. A null object gives null, so lookups can chain
// through missing parents.
const JsonValue* Member(const JsonObject* object, const char* name, JsonValue::ValueType type) {
  if (object == nullptr) return nullptr;
  const JsonValue* value = object->GetField(name);
  return value != nullptr && value->GetType() == type ? value : nullptr;
}

const JsonObject* ObjectMember(const JsonObject* object, const char* name) {
  const JsonValue* value = Member(object, name, JsonValue::TYPE_OBJECT);
  return value != nullptr ? value->GetObject() : nullptr;
}

const char* StringMember(const JsonObject* object, const char* name) {
  const JsonValue* value = Member(object, name, JsonValue::TYPE_STRING);
  return value != nullptr ? value->GetString()->GetStr() : nullptr;
}

// An online id member: at most 16 characters.  A longer one is no id at all,
// not the shorter one it begins with.
bool OnlineIdFits(const char* text) {
  // strnlen reads at most 17 characters. A 17-character text measures 17, which exceeds 16, so the
  // check fails without reading the rest.
  return text != nullptr && strnlen(text, kVykOzmOnlineIdChars + 1) <= kVykOzmOnlineIdChars;
}

// Callers check OnlineIdFits first. The memset leaves the bytes after the id zero.
void CopyOnlineId(VykOzmOnlineId* record, const char* text) {
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->data, text, strnlen(text, kVykOzmOnlineIdChars));
}

}  // namespace

// ---------------------------------------------------------------------------
// Version

Version::Version() = default;

// Packs the major version in the high 16 bits; for example, 0x00020005 reads as "2.5".
Version::Version(uint32_t value) : m_value(value) { WriteText(value >> 16, value & 0xffffu); }

// Major bits above 16 shift out of m_value, and the text uses the same low 16 bits. For example,
// major 0x10002 with minor 3 gives "2.3".
Version::Version(uint32_t major, uint32_t minor) : m_value(major << 16 | (minor & 0xffffu)) {
  WriteText(major & 0xffffu, minor & 0xffffu);
}

// The text is copied, not rebuilt, so the pair always matches.
Version::Version(const Version& other) : Object(), m_value(other.m_value) {
  std::memcpy(m_text, other.m_text, sizeof m_text);
}

Version& Version::operator=(const Version& other) {
  m_value = other.m_value;
  std::memcpy(m_text, other.m_text, sizeof m_text);
  return *this;
}

void Version::WriteText(uint32_t major, uint32_t minor) {
  // The whole text fits this buffer; the field keeps its first seven
  // characters ("65535.65535" becomes "65535.6").
  char whole[12] = {};
  // The 12-byte buffer holds the longest text, "65535.65535", with its null.
  std::snprintf(whole, sizeof whole, "%d.%d", static_cast<int>(major), static_cast<int>(minor));
  std::memset(m_text, 0, sizeof m_text);
  std::memcpy(m_text, whole, sizeof m_text - 1);
}

// ---------------------------------------------------------------------------
// TranId

TranId::TranId() { std::memset(m_text, 0, sizeof m_text); }

TranId::TranId(const TranId& other) { std::memcpy(m_text, other.m_text, sizeof m_text); }

TranId& TranId::operator=(const TranId& other) {
  // memmove keeps self-assignment well defined, since source and destination are then the same
  // buffer.
  std::memmove(m_text, other.m_text, sizeof m_text);
  return *this;
}

// Compares up to kSize characters, stopping at the first difference or terminator.
bool operator==(const TranId& a, const TranId& b) { return std::strncmp(a.m_text, b.m_text, TranId::kSize) == 0; }

int32_t TranId::AssignId() {
  int32_t id = s_tranIdCounter.fetch_add(1) + 1;
  // Skips 0 when the counter comes round to it.
  if (id == 0) id = s_tranIdCounter.fetch_add(1) + 1;
  return id;
}

void TranId::Assign(TranId* id) {
  if (id == nullptr) return;
  const int32_t number = AssignId();
  std::memset(id->m_text, 0, sizeof id->m_text);
  // For example, number 42 gives "qz7-42". The memset zero-fills the bytes after the text.
  std::snprintf(id->m_text, sizeof id->m_text, "%s%d", kTranIdPrefix, static_cast<int>(number));
}

// The prefix is checked before any digits, so a wrong prefix gives kPushErrorBadTranId, not a
// number error. id is written only after the number converts.
int32_t TranId::Parse(TranId* id, const char* text) {
  if (id == nullptr || text == nullptr) return kPushErrorInvalidArgument;
  if (std::strncmp(text, kTranIdPrefix, kTranIdPrefixLength) != 0) return kPushErrorBadTranId;
  // A sign or a digit must come first: the conversion would skip blanks.
  const char first = text[kTranIdPrefixLength];
  if (!(first == '-' || first == '+' || (first >= '0' && first <= '9'))) return kErrorNotANumber;
  int32_t number = 0;
  const int32_t ret = vykOzmStrToInt32(text + kTranIdPrefixLength, &number, 10, nullptr);
  if (ret < 0) return ret;
  std::memset(id->m_text, 0, sizeof id->m_text);
  // Keeps at most kSize - 1 characters of the original text, prefix included, so the stored id
  // always ends in a null.
  std::memcpy(id->m_text, text, strnlen(text, kSize - 1));
  return 0;
}

// ---------------------------------------------------------------------------
// PushPacket: life

PushPacket::~PushPacket() { delete m_doc; }

// A null text is accepted only together with length 0. The parsed tree comes from the push heap.
int32_t PushPacket::ParseJson(JsonValue** out, const char* text, uint32_t length) {
  if (out == nullptr || (text == nullptr && length != 0)) return kPushErrorInvalidArgument;
  JsonDocParser parser(vykOzmPushMemoryGetAllocator(), &kPacketDef);
  int32_t ret = parser.Parse(text, length);
  if (ret < 0) return ret;
  return parser.GetResult(out);
}

// A non-object root is freed and leaves the packet untouched. Otherwise the new document replaces
// the old one before "method" is read, so a missing or non-numeric "method" returns an error with
// the new document already installed and m_method unchanged.
int32_t PushPacket::Parse(PushPacket* packet, const char* text, uint32_t length) {
  if (packet == nullptr) return kPushErrorInvalidArgument;
  JsonValue* root = nullptr;
  int32_t ret = ParseJson(&root, text, length);
  if (ret < 0) return ret;
  if (root->GetType() != JsonValue::TYPE_OBJECT) {
    delete root;
    return kPushErrorBadPacket;
  }
  delete packet->m_doc;
  packet->m_doc = root;
  packet->m_root = root->GetObject();
  const JsonValue* method = Member(packet->m_root, "method", JsonValue::TYPE_NUMBER);
  if (method == nullptr) return kPushErrorBadPacket;
  int32_t number = 0;
  ret = method->GetNumber()->Get(&number);
  if (ret < 0) return ret;
  packet->m_method = number;
  return 0;
}

uint32_t PushPacket::BuildBufSize(const PushPacket* packet) {
  VYK_OZM_ASSERT(packet != nullptr && packet->m_doc != nullptr);
  return JsonDocBuilder(packet->m_doc).BuildBufSize();
}

// written is optional; on failure it is not written.
int32_t PushPacket::Build(const PushPacket* packet, char* buffer, uint32_t size, uint32_t* written) {
  VYK_OZM_ASSERT(packet != nullptr && packet->m_doc != nullptr);
  if (buffer == nullptr) return kPushErrorInvalidArgument;
  uint32_t length = 0;
  const int32_t ret = JsonDocBuilder(packet->m_doc).Build(buffer, size, &length);
  if (ret < 0) return ret;
  if (written != nullptr) *written = length;
  return 0;
}

// Writes "version" and then "method". On either failure the new root is deleted and the packet
// keeps no document.
int32_t PushPacket::InitRequest(int32_t method) {
  VYK_OZM_ASSERT(m_doc == nullptr);
  VykOzmAllocator* allocator = vykOzmPushMemoryGetAllocator();
  JsonObject* root = new (*allocator) JsonObject(allocator);
  if (root == nullptr) return kPushErrorOutOfMemory;
  Version version;
  GetProtocolConfigPushConnection(&version, nullptr);
  int32_t ret = root->SetField("version", version.GetStr());
  if (ret >= 0) ret = root->SetField("method", method);
  if (ret < 0) {
    delete root;
    return ret;
  }
  m_doc = root;
  m_root = root;
  m_method = method;
  return 0;
}

// Callers must have a document, from InitRequest or Parse.
JsonObject* PushPacket::Root() {
  VYK_OZM_ASSERT(m_root != nullptr);
  return m_root;
}

const JsonValue* PushPacket::Field(const char* name, JsonValue::ValueType type) const {
  VYK_OZM_ASSERT(m_root != nullptr);
  return Member(m_root, name, type);
}

// ---------------------------------------------------------------------------
// PushPacket: outgoing packets

namespace {

// A fresh request packet with "onlineId" set; handed over on success only.
int32_t NewRequest(IntrusivePtr<PushPacket>* packet, int32_t method, const OzmOnlineId& onlineId) {
  // held owns the packet from here on, so each early return releases it; *packet is assigned only
  // on success.
  PushPacket* fresh = new (*vykOzmPushMemoryGetAllocator()) PushPacket();
  if (fresh == nullptr) return kPushErrorOutOfMemory;
  IntrusivePtr<PushPacket> held(fresh);
  int32_t ret = fresh->InitRequest(method);
  if (ret < 0) return ret;
  ret = fresh->SetOnlineId(onlineId);
  if (ret < 0) return ret;
  *packet = held;
  return 0;
}

}  // namespace

// Adds the "guest" flag to the request carrying "version", "method" and "onlineId".
int32_t PushPacket::CreateBindUserRequest(IntrusivePtr<PushPacket>* out, const OzmOnlineId& onlineId,
                                          bool guest) {
  if (out == nullptr) return kPushErrorInvalidArgument;
  IntrusivePtr<PushPacket> packet;
  int32_t ret = NewRequest(&packet, kMethodBindUser, onlineId);
  if (ret >= 0) ret = packet->Root()->SetField("guest", guest);
  if (ret < 0) return ret;
  *out = packet;
  return 0;
}

int32_t PushPacket::CreateUnbindUserRequest(IntrusivePtr<PushPacket>* out, const OzmOnlineId& onlineId) {
  if (out == nullptr) return kPushErrorInvalidArgument;
  IntrusivePtr<PushPacket> packet;
  const int32_t ret = NewRequest(&packet, kMethodUnbindUser, onlineId);
  if (ret < 0) return ret;
  *out = packet;
  return 0;
}

// An active status needs a login time with a nonzero tick, sent as POSIX seconds. Every other
// status is sent as "sleep" without a login time.
int32_t PushPacket::CreateChangeStatusRequest(IntrusivePtr<PushPacket>* out, const OzmOnlineId& onlineId,
                                              VykOzmPushUserStatus status, const Time* loginTime) {
  if (out == nullptr) return kPushErrorInvalidArgument;
  if (status == kVykOzmPushUserStatusActive) {
    if (loginTime == nullptr) return kPushErrorInvalidArgument;
    if (loginTime->Tick() == 0) return kPushErrorNoLoginTime;
  }
  IntrusivePtr<PushPacket> packet;
  int32_t ret = NewRequest(&packet, kMethodChangeStatus, onlineId);
  if (ret < 0) return ret;
  if (status == kVykOzmPushUserStatusActive) {
    ret = packet->Root()->SetField("status", "active");
    if (ret >= 0) ret = packet->SetLoginTime(*loginTime);
  } else {
    ret = packet->Root()->SetField("status", "sleep");
  }
  if (ret < 0) return ret;
  *out = packet;
  return 0;
}

int32_t PushPacket::CreateCommunicationPacket(IntrusivePtr<PushPacket>* out, const OzmOnlineId& fromOnlineId,
                                              PacketType packetType, const char* dataType,
                                              bool errorResponse, VykOzmPushQueryType queryType,
                                              VykOzmPushErrorSource errorSource,
                                              const OzmOnlineId& toOnlineId, int32_t toPlatform,
                                              const OzmCommId* toCommId, const JsonObject* body) {
  // Root members are added in order: "query" when the type has text, "errorResponse" only when
  // set, "packetType", "errorSource" only for client errors, then "dataType".
  if (out == nullptr || dataType == nullptr || body == nullptr) return kPushErrorInvalidArgument;
  IntrusivePtr<PushPacket> packet;
  int32_t ret = NewRequest(&packet, kMethodCommunication, fromOnlineId);
  if (ret < 0) return ret;
  JsonObject* root = packet->Root();
  const char* query = QueryText(queryType);
  if (query != nullptr) ret = root->SetField("query", query);
  if (ret >= 0 && errorResponse) ret = root->SetField("errorResponse", true);
  if (ret >= 0) ret = root->SetField("packetType", static_cast<int32_t>(packetType));
  if (ret >= 0 && errorSource == kErrorSourceClient) ret = root->SetField("errorSource", "client");
  if (ret >= 0) ret = root->SetField("dataType", dataType);
  if (ret < 0) return ret;

  VykOzmAllocator* allocator = vykOzmPushMemoryGetAllocator();
  JsonObject to(allocator);
  // Zero-initialized, so an id cut to 16 characters still ends in a null.
  char toId[kVykOzmOnlineIdChars + 1] = {};
  std::memcpy(toId, toOnlineId.Get().data, strnlen(toOnlineId.Get().data, kVykOzmOnlineIdChars));
  char commId[16] = {};
  if (toCommId != nullptr) {
    ret = OzmCommId::Build(&toCommId->Get(), commId, sizeof commId);
    if (ret < 0) return ret;
  } else {
    std::memcpy(commId, kNoCommId, sizeof kNoCommId);
  }
  ret = to.SetField("onlineId", toId);
  if (ret >= 0) ret = to.SetField("platform", PlatformText(toPlatform));
  if (ret >= 0) ret = to.SetField("ozmComId", commId);
  // "to" carries the recipient's online id, platform text and communication id; the body goes in
  // as "body": {"data": body}.
  if (ret >= 0) ret = root->SetField("to", &to);
  if (ret < 0) return ret;
  JsonObject bodyObject(allocator);
  ret = bodyObject.SetField("data", body);
  if (ret >= 0) ret = root->SetField("body", &bodyObject);
  if (ret < 0) return ret;
  *out = packet;
  return 0;
}

// ---------------------------------------------------------------------------
// PushPacket: members

int32_t PushPacket::GetMethod(int32_t* method) const {
  // A missing member is reported before a null out-pointer. Most getters below keep this order, so
  // a bad packet is found even by a probe with null.
  const JsonValue* value = Field("method", JsonValue::TYPE_NUMBER);
  if (value == nullptr) return kPushErrorBadPacket;
  if (method == nullptr) return kPushErrorInvalidArgument;
  return value->GetNumber()->Get(method);
}

// m_method is updated only after the document accepted the value, so the cache and the document
// agree.
int32_t PushPacket::SetMethod(int32_t method) {
  const int32_t ret = Root()->SetField("method", method);
  if (ret < 0) return ret;
  m_method = method;
  return 0;
}

int32_t PushPacket::SetTranId(const TranId& id) {
  const int32_t ret = Root()->SetField("tranId", id.GetStr());
  return ret < 0 ? ret : 0;
}

int32_t PushPacket::GetTranId(TranId* id) const {
  const JsonValue* value = Field("tranId", JsonValue::TYPE_STRING);
  if (value == nullptr) return kPushErrorBadPacket;
  // The text must pass TranId::Parse, so a string without the prefix or number fails.
  return TranId::Parse(id, value->GetString()->GetStr());
}

bool PushPacket::HaveTranId() const { return Field("tranId", JsonValue::TYPE_STRING) != nullptr; }

int32_t PushPacket::SetAccountId(uint64_t accountId) {
  const int32_t ret = Root()->SetField("accountId", accountId);
  return ret < 0 ? ret : 0;
}

// Ids longer than 16 characters are cut, and the buffer keeps a terminator.
int32_t PushPacket::SetOnlineId(const OzmOnlineId& onlineId) {
  char text[kVykOzmOnlineIdChars + 1] = {};
  std::memcpy(text, onlineId.Get().data, strnlen(onlineId.Get().data, kVykOzmOnlineIdChars));
  const int32_t ret = Root()->SetField("onlineId", text);
  return ret < 0 ? ret : 0;
}

int32_t PushPacket::GetOnlineId(OzmOnlineId* onlineId) const {
  const JsonValue* value = Field("onlineId", JsonValue::TYPE_STRING);
  // An id over 16 characters counts as missing, not as an error of its own.
  if (value == nullptr || !OnlineIdFits(value->GetString()->GetStr())) return kPushErrorNoMember;
  if (onlineId == nullptr) return kPushErrorInvalidArgument;
  return onlineId->SetOzmOnlineIdStr(value->GetString()->GetStr());
}

int32_t PushPacket::SetAuthAccessToken(const OzmAccessToken& token) {
  VykOzmAllocator* allocator = vykOzmPushMemoryGetAllocator();
  JsonObject auth(allocator);
  int32_t ret = auth.SetField("accessToken", token.GetStr());
  if (ret >= 0) ret = Root()->SetField("auth", &auth);
  // The local copy held the token: wipe it before its blocks go back.
  auth.Clear();
  // Any SetField failure is returned after the local copy has been cleared.
  return ret < 0 ? ret : 0;
}

bool PushPacket::HaveReturnCode() const { return Field("returnCode", JsonValue::TYPE_NUMBER) != nullptr; }

int32_t PushPacket::GetReturnCode(int32_t* code) const {
  const JsonValue* value = Field("returnCode", JsonValue::TYPE_NUMBER);
  // Callers may test HaveReturnCode first to tell absence from failure.
  if (value == nullptr) return kPushErrorNoReturnCode;
  if (code == nullptr) return kPushErrorInvalidArgument;
  return value->GetNumber()->Get(code);
}

bool PushPacket::HaveRetryInterval() const { return Field("retryInterval", JsonValue::TYPE_NUMBER) != nullptr; }

int32_t PushPacket::GetRetryInterval(uint32_t* seconds) const {
  const JsonValue* value = Field("retryInterval", JsonValue::TYPE_NUMBER);
  if (value == nullptr) return kPushErrorNoRetryInterval;
  if (seconds == nullptr) return kPushErrorInvalidArgument;
  return value->GetNumber()->Get(seconds);
}

bool PushPacket::HaveErrorSource() const { return Field("errorSource", JsonValue::TYPE_STRING) != nullptr; }

// Any text other than "client" or "server" yields kErrorSourceNone and still succeeds.
int32_t PushPacket::GetErrorSource(VykOzmPushErrorSource* source) const {
  const JsonValue* value = Field("errorSource", JsonValue::TYPE_STRING);
  if (value == nullptr) return kPushErrorNoErrorSource;
  if (source == nullptr) return kPushErrorInvalidArgument;
  const char* text = value->GetString()->GetStr();
  *source = std::strcmp(text, "client") == 0   ? kErrorSourceClient
            : std::strcmp(text, "server") == 0 ? kErrorSourceServer
                                               : kErrorSourceNone;
  return 0;
}

bool PushPacket::HaveQuery() const { return Field("query", JsonValue::TYPE_STRING) != nullptr; }

// Unknown query text yields kQueryNone with success.
int32_t PushPacket::GetQueryType(VykOzmPushQueryType* type) const {
  const JsonValue* value = Field("query", JsonValue::TYPE_STRING);
  if (value == nullptr) return kPushErrorNoQuery;
  if (type == nullptr) return kPushErrorInvalidArgument;
  *type = QueryType(value->GetString()->GetStr());
  return 0;
}

bool PushPacket::HaveDataType() const { return Field("dataType", JsonValue::TYPE_STRING) != nullptr; }

int32_t PushPacket::GetDataType(VykOzmPushDataType* type) const {
  const JsonValue* value = Field("dataType", JsonValue::TYPE_STRING);
  if (value == nullptr) return kPushErrorNoMember;
  if (type == nullptr) return kPushErrorInvalidArgument;
  const char* text = value->GetString()->GetStr();
  const size_t length = std::strlen(text);
  // Longer types fail rather than being cut. For example, 65 characters gives
  // kPushErrorDataTypeTooLong, while 64 fits.
  if (length > kDataTypeChars) return kPushErrorDataTypeTooLong;
  std::memset(type, 0, sizeof *type);
  std::memcpy(type->data, text, length);
  return 0;
}

bool PushPacket::IsDataType(const char* text) const {
  const JsonValue* value = Field("dataType", JsonValue::TYPE_STRING);
  return value != nullptr && text != nullptr && std::strcmp(value->GetString()->GetStr(), text) == 0;
}

// An empty text compares zero characters and matches every data type.
bool PushPacket::StartWithDataType(const char* text) const {
  const JsonValue* value = Field("dataType", JsonValue::TYPE_STRING);
  return value != nullptr && text != nullptr &&
         std::strncmp(value->GetString()->GetStr(), text, std::strlen(text)) == 0;
}

// Needs the member object with a numeric "accountId" and an "onlineId" of at most 16 characters.
// "platform" is optional and gives kVykOzmPlatformNone when missing or unknown.
int32_t PushPacket::GetAddr(const char* member, VykOzmPushAddress* address) const {
  VYK_OZM_ASSERT(m_root != nullptr);
  const JsonObject* object = ObjectMember(m_root, member);
  const JsonValue* account = Member(object, "accountId", JsonValue::TYPE_NUMBER);
  const char* onlineId = StringMember(object, "onlineId");
  if (account == nullptr || !OnlineIdFits(onlineId)) return kPushErrorNoMember;
  if (address == nullptr) return kPushErrorInvalidArgument;
  const int32_t ret = account->GetNumber()->Get(&address->accountId);
  if (ret < 0) return ret;
  std::memset(address->onlineId, 0, sizeof address->onlineId);
  // strlen is bounded here because OnlineIdFits has already limited the id to 16 characters.
  std::memcpy(address->onlineId, onlineId, std::strlen(onlineId));
  const char* platform = StringMember(object, "platform");
  address->platform = platform != nullptr ? PlatformCode(platform) : kVykOzmPlatformNone;
  return 0;
}

int32_t PushPacket::GetToAddr(VykOzmPushAddress* address) const { return GetAddr("to", address); }

int32_t PushPacket::GetFromAddr(VykOzmPushAddress* address) const { return GetAddr("from", address); }

bool PushPacket::HaveFromAddr() const { return Field("from", JsonValue::TYPE_OBJECT) != nullptr; }

// The record is written in stages, so a later failure leaves accountId set and ozmId partly
// filled. "opt" must be exactly 4 characters and "platform" must be present. An unknown platform
// leaves the platform bytes zero and still succeeds.
int32_t PushPacket::GetFromAddrOzmId(VykOzmPushAddressOzmId* address) const {
  VYK_OZM_ASSERT(m_root != nullptr);
  if (address == nullptr) return kPushErrorInvalidArgument;
  const JsonObject* from = ObjectMember(m_root, "from");
  const JsonValue* account = Member(from, "accountId", JsonValue::TYPE_NUMBER);
  if (account == nullptr) return kPushErrorNoMember;
  int32_t ret = account->GetNumber()->Get(&address->accountId);
  if (ret < 0) return ret;
  VykOzmId* id = &address->ozmId;
  std::memset(id, 0, sizeof *id);
  const char* onlineId = StringMember(from, "onlineId");
  if (!OnlineIdFits(onlineId)) return kPushErrorNoMember;
  CopyOnlineId(&id->onlineId, onlineId);
  const char* opt = StringMember(from, "opt");
  if (opt == nullptr || std::strlen(opt) != 4) return kPushErrorNoMember;
  std::memcpy(id->opt, opt, 4);
  const char* platform = StringMember(from, "platform");
  if (platform == nullptr) return kPushErrorNoMember;
  switch (PlatformCode(platform)) {
    case kVykOzmPlatformQz7: std::memcpy(id->platform, "qz7", 4); break;
    case kVykOzmPlatformQz5: std::memcpy(id->platform, "qz5", 4); break;
    case kVykOzmPlatformQzv2: std::memcpy(id->platform, "qzv2", 4); break;
    default: break;
  }
  id->marker = 1;
  return 0;
}

int32_t PushPacket::GetFromOnlineId(OzmOnlineId* onlineId) const {
  VYK_OZM_ASSERT(m_root != nullptr);
  // Missing "from", a missing "onlineId" or one over 16 characters all give kPushErrorNoMember.
  const char* text = StringMember(ObjectMember(m_root, "from"), "onlineId");
  if (!OnlineIdFits(text)) return kPushErrorNoMember;
  if (onlineId == nullptr) return kPushErrorInvalidArgument;
  return onlineId->SetOzmOnlineIdStr(text);
}

bool PushPacket::HaveToCommId() const {
  VYK_OZM_ASSERT(m_root != nullptr);
  // True only for a string "ozmComId" inside an object "to".
  return StringMember(ObjectMember(m_root, "to"), "ozmComId") != nullptr;
}

int32_t PushPacket::GetToCommId(VykOzmCommunicationId* commId) const {
  VYK_OZM_ASSERT(m_root != nullptr);
  const char* text = StringMember(ObjectMember(m_root, "to"), "ozmComId");
  if (text == nullptr) return kPushErrorNoMember;
  if (commId == nullptr) return kPushErrorInvalidArgument;
  // The text must also pass OzmCommId::Parse, so a present but malformed id still fails.
  return OzmCommId::Parse(commId, text);
}

int32_t PushPacket::GetToCommId(OzmCommId* commId) const {
  if (commId == nullptr) return kPushErrorInvalidArgument;
  // Parsed into a zeroed record first, so *commId is replaced only on success.
  VykOzmCommunicationId record{};
  const int32_t ret = GetToCommId(&record);
  if (ret < 0) return ret;
  *commId = OzmCommId(record);
  return 0;
}

const JsonObject* PushPacket::GetBodyData() const {
  VYK_OZM_ASSERT(m_root != nullptr);
  // Null unless both "body" and its "data" are objects; this is what the dispatcher builds payload
  // text from.
  return ObjectMember(ObjectMember(m_root, "body"), "data");
}

int32_t PushPacket::SetPacketType(PacketType type) {
  const int32_t ret = Root()->SetField("packetType", static_cast<int32_t>(type));
  return ret < 0 ? ret : 0;
}

int32_t PushPacket::GetPacketType(PacketType* type) const {
  const JsonValue* value = Field("packetType", JsonValue::TYPE_NUMBER);
  if (value == nullptr) return kPushErrorNoMember;
  if (type == nullptr) return kPushErrorInvalidArgument;
  return value->GetNumber()->Get(type);
}

int32_t PushPacket::SetLoginTime(const Time& time) {
  int64_t seconds = 0;
  // The time goes out as POSIX seconds, and a failed conversion is returned before the document
  // changes.
  int32_t ret = time.ConvertToPosixTime(&seconds);
  if (ret < 0) return ret;
  ret = Root()->SetField("loginTime", seconds);
  return ret < 0 ? ret : 0;
}

// ---------------------------------------------------------------------------
// PushPacket: predicates

bool PushPacket::IsControlResponse() const {
  // Any method from 1000 to 1999 counts, but only with a numeric "returnCode".
  return m_method >= 1000 && m_method <= 1999 && HaveReturnCode();
}

bool PushPacket::IsNotificationPacket() const {
  VYK_OZM_ASSERT(m_root != nullptr);
  return m_method == kMethodNotification;
}

bool PushPacket::IsQueryRequest() const {
  if (m_method != kMethodCommunication || !HaveQuery()) return false;
  VykOzmPushQueryType type = kQueryNone;
  // An unknown query text leaves kQueryNone, which is neither a request nor a response.
  GetQueryType(&type);
  return type == kQueryGet || type == kQuerySet;
}

bool PushPacket::IsQueryResponse() const {
  if (m_method != kMethodCommunication || !HaveQuery()) return false;
  VykOzmPushQueryType type = kQueryNone;
  GetQueryType(&type);
  return type == kQueryResult || type == kQueryError;
}

// Communication packets without "query" split on "returnCode": without one it is a packet, with
// one a response.
bool PushPacket::IsCommunicationPacket() const {
  return m_method == kMethodCommunication && !HaveQuery() && !HaveReturnCode();
}

bool PushPacket::IsCommunicationResponse() const {
  return m_method == kMethodCommunication && !HaveQuery() && HaveReturnCode();
}

}  // namespace vyk::ozm::push
