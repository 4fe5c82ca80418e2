// Shared values and plain utilities of the online-service libraries: user
// identities, communication and title ids, the online-service settings of
// the registry, number and text conversions, hexadecimal text, UTF-8
// character counting and the library's version strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ozm/libsrc/ozm_common/ozmext/memory/ozm_memory.h"

// Up to 16 characters of online id, a terminating zero, three reserved bytes.
struct VykOzmOnlineId {
  char data[20];
};
static_assert(sizeof(VykOzmOnlineId) == 20);

constexpr size_t kVykOzmOnlineIdChars = 16;

// A user identity.  An id without platform matches the same user on any.
struct VykOzmId {
  VykOzmOnlineId onlineId;
  uint8_t opt[4];      // compared as a whole
  char platform[4];    // "qz5", "qzv2" (no terminator), "qz7" or four zeros
  uint8_t marker;      // 1 in every valid id
  uint8_t reserved[7];
};
static_assert(sizeof(VykOzmId) == 36);

// Platform type numbers.
constexpr int32_t kVykOzmPlatformNone = 0;
constexpr int32_t kVykOzmPlatformQz5 = 1;
constexpr int32_t kVykOzmPlatformQzv2 = 2;
constexpr int32_t kVykOzmPlatformQz7 = 3;

// Nine characters, a terminator, a number 0-99; its text (title id) is the
// nine characters, "_" and the number in two digits.
struct VykOzmCommunicationId {
  char data[9];
  char term;
  uint8_t num;
  uint8_t reserved;
};
static_assert(sizeof(VykOzmCommunicationId) == 12);

int32_t vykOzmCmpOnlineId(const VykOzmOnlineId* a, const VykOzmOnlineId* b);
int32_t vykOzmCmpOzmId(const VykOzmId* a, const VykOzmId* b);
int32_t vykOzmCmpOzmIdInOrder(const VykOzmId* a, const VykOzmId* b, int32_t* order);
int32_t vykOzmUtilCanonicalizeOzmIdForQzv2(VykOzmId* id, int32_t clear);
int32_t vykOzmUtilCanonicalizeOzmIdForQz7(VykOzmId* id, int32_t clear);
int32_t vykOzmGetPlatformType(const VykOzmId* id);
int32_t vykOzmSetPlatformType(VykOzmId* id, int32_t type);

int32_t vykOzmUtilParseTitleId(VykOzmCommunicationId* commId, const char* text);
int32_t vykOzmUtilBuildTitleId(const VykOzmCommunicationId* commId, char* buffer, size_t size);

// Registry settings; failures are logged with an "[ozmregistry]:" line.
// The environment name is read once and kept (16 bytes copied out).
int32_t vykOzmUtilGetEnv(char* destination);
int32_t vykOzmUtilGetOzmDebug();
int32_t vykOzmUtilGetOzmTestPatch();
int32_t vykOzmUtilGetSystemLanguage(int32_t* language);
int32_t vykOzmUtilGetDbgCommerce(int32_t* mode);
int32_t vykOzmUtilGetDateSetAuto();

// Text to number by the C library's rules (base 0 or 2-36); 0x8055800e when
// no digit is found or the value is out of the type's range.
int32_t vykOzmStrToInt32(const char* text, int32_t* value, int32_t base, size_t* consumed);
int32_t vykOzmStrToUInt32(const char* text, uint32_t* value, int32_t base, size_t* consumed);
int32_t vykOzmStrToInt64(const char* text, int64_t* value, int32_t base, size_t* consumed);
int32_t vykOzmStrToUInt64(const char* text, uint64_t* value, int32_t base, size_t* consumed);

// Number to text.  Flags: upper-case digits and "0X"; a base prefix ("0",
// "0x"); "+" before a positive value.  A null buffer only counts.
constexpr uint32_t kVykOzmToStrUpper = 1;
constexpr uint32_t kVykOzmToStrPrefix = 2;
constexpr uint32_t kVykOzmToStrPlus = 4;
int32_t vykOzmInt32ToStr(char* buffer, size_t size, int32_t value, int32_t base, uint32_t flags,
                         size_t* length);
int32_t vykOzmUInt32ToStr(char* buffer, size_t size, uint32_t value, int32_t base, uint32_t flags,
                          size_t* length);
int32_t vykOzmInt64ToStr(char* buffer, size_t size, int64_t value, int32_t base, uint32_t flags,
                         size_t* length);
int32_t vykOzmUInt64ToStr(char* buffer, size_t size, uint64_t value, int32_t base, uint32_t flags,
                          size_t* length);

int32_t vykOzmHexToInt(int32_t character);
char vykOzmIntToHex(int32_t value, int32_t upper);
int32_t vykOzmStrBuildHex(char* buffer, size_t size, const uint8_t* bytes, size_t count,
                          int32_t upper);
int32_t vykOzmStrnParseHex(const char* text, size_t length, uint8_t* bytes, size_t size);
int32_t vykOzmStrParseHex(const char* text, uint8_t* bytes, size_t size);

// Characters of a terminated UTF-8 text, or 0x80550608 at the first
// invalid sequence (control characters other than tab, LF and CR count).
int32_t vykOzmUtilNumChars(const char* text);
int32_t vykOzmUtilGetNthChar(size_t n, const char* text, const char** position);

// "%d.%02d" of the system software version, and the fixed "00.82".
constexpr size_t kVykOzmSdkVersionSize = 8;
int32_t vykOzmGetSdkVersion(char* buffer);
int32_t vykOzmGetNavSdkVersion(char* buffer);

namespace vyk::ozm {

class OzmCommId : public Object {
 public:
  OzmCommId() = default;
  OzmCommId(const OzmCommId& other) : Object(), m_id(other.m_id) {}
  explicit OzmCommId(const VykOzmCommunicationId& id) : m_id(id) {}
  OzmCommId& operator=(const OzmCommId& other) {
    m_id = other.m_id;
    return *this;
  }

  bool IsEmpty() const { return m_id.data[0] == '\0' && m_id.num == 0; }
  void Clear() { m_id = {}; }
  const VykOzmCommunicationId& Get() const { return m_id; }

  // Exactly 12 characters with "_" as the tenth, else 0x80559e11.
  static int32_t Parse(VykOzmCommunicationId* id, const char* text);
  static int32_t Parse(VykOzmCommunicationId* id, const char* text, size_t length);
  static int32_t Build(const VykOzmCommunicationId* id, char* buffer, size_t size);

  friend bool operator==(const OzmCommId& a, const OzmCommId& b) { return Same(a.m_id, b.m_id); }
  friend bool operator==(const OzmCommId& a, const VykOzmCommunicationId& b) {
    return Same(a.m_id, b);
  }
  friend bool operator==(const VykOzmCommunicationId& a, const OzmCommId& b) {
    return Same(a, b.m_id);
  }
  friend bool operator!=(const OzmCommId& a, const OzmCommId& b) { return !(a == b); }
  friend bool operator!=(const OzmCommId& a, const VykOzmCommunicationId& b) { return !(a == b); }
  friend bool operator!=(const VykOzmCommunicationId& a, const OzmCommId& b) { return !(a == b); }

 private:
  static bool Same(const VykOzmCommunicationId& a, const VykOzmCommunicationId& b);

  VykOzmCommunicationId m_id{};
};

// The online-service environment name, terminated.
struct OzmEnv {
  char name[17];
  static int32_t GetOzmEnv(OzmEnv* env);
};

}  // namespace vyk::ozm

// Base64 of RFC 4648, standard ("=" pads) and URL-safe (no pads written).
// The encoders take no output size: 4 * ceil(n / 3) bytes are enough.  No
// output is terminated.  Decoders answer the byte count or a negative code.
uint32_t vykOzmBase64Encoder(const uint8_t* data, char* output, uint32_t length);
uint32_t vykOzmBase64UrlEncoder(const uint8_t* data, char* output, uint32_t length);
int32_t vykOzmBase64Decoder(const char* text, uint32_t length, uint8_t* output,
                            uint32_t outputSize);
int32_t vykOzmBase64GetDecodeSize(const char* text, uint32_t length);
int32_t vykOzmBase64UrlDecoder(const char* text, uint32_t length, uint8_t* output,
                               uint32_t outputSize);
int32_t vykOzmBase64UrlGetDecodeSize(const char* text, uint32_t length);

// A messaging address user@domain/resource; the texts live in a buffer the
// caller owns.
struct VykOzmJid {
  const char* user;
  const char* domain;
  const char* resource;
  void* reserved;
};

// Without record and buffer only measures (needs `used`).
int32_t vykOzmUtilParseJid(VykOzmJid* jid, const char* text, char* buffer, size_t size,
                           size_t* used);
int32_t vykOzmUtilSerializeJid(const VykOzmJid* jid, char* buffer, size_t size, size_t* needed);
// Both need the messaging-domain suffix of the setting VYK_OZM_MSG_DOMAIN.
int32_t vykOzmUtilJidToOzmId(VykOzmId* id, const VykOzmJid* jid);
int32_t vykOzmUtilOzmIdToJid(VykOzmJid* jid, const VykOzmId* id, char* buffer, size_t size,
                             size_t* needed);

namespace vyk::ozm {

// A local user of the console and look-ups of the user's account id.
class User : public Object {
 public:
  User() = default;
  explicit User(int32_t userId) : m_userId(userId) {}
  User(const User& other) : Object(), m_userId(other.m_userId) {}
  User& operator=(const User& other) {
    m_userId = other.m_userId;
    return *this;
  }

  int32_t GetUserId() const { return m_userId; }
  // 0x80559e2a when the id is not a registered user.
  static int32_t GetUser(int32_t userId, User* user);
  int32_t GetAccountIdFromRegistory(uint64_t* accountId) const;
  // 0x80559e2b when the user has none.
  int32_t GetAccountId(uint64_t* accountId) const;
  int32_t HasAccountId(bool* has) const;

 private:
  int32_t m_userId = -1;
};

}  // namespace vyk::ozm
