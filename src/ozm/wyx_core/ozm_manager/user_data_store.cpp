// The user's stored files: "token.dat" and "account.dat" in the home
// directory, read whole under the hard-disk holder "OzmManager", their
// digest and version checked.  Another component writes them; here every
// write does nothing and the authentication data is not kept.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/server_ops.h"
#include "ozm/wyx_core/ozm_manager/user_data.h"
#include "platform/disk_holder.h"
#include "platform/vyk_digest.h"
#include "platform/vyk_kernel.h"
#include "platform/vyk_user_service.h"

using namespace vyk::ozm;

namespace VykOzmManager {

using ops::wipe;

namespace {

// The function name is an argument rather than taken from the context, which is why the line
// printed from integrityKey carries getHmacMd5HexDigest.
#define STORE_LOG(name, fmt, ...) std::printf("[%s\t] %s() " fmt, "OzmMgrUser", name, ##__VA_ARGS__)

// readFile passes this same name to the acquire at its start and the release at its end.
constexpr char kHddHolder[] = "OzmManager";
// Joined straight between a home directory and a file name, with no separator of its own, so a
// home of "/h" gives "/h/ozm/token.dat".
constexpr char kOzmFolder[] = "/ozm/";
constexpr char kTokenFile[] = "token.dat";
constexpr char kAccountFile[] = "account.dat";
constexpr char kAuthFile[] = "auth.dat";
// Read with getenv on each digest; its 32 hex digits become the 16 key bytes.
constexpr char kKeySetting[] = "VYK_OZM_USER_FILE_KEY";
constexpr size_t kKeyBytes = 16;
// Fits the longest path built here: a home directory of at most 31 characters, 5 for the folder
// and 11 for "account.dat" make 47.
constexpr size_t kPathSize = 128;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// exchange returns the old value, so only the first failed key lookup in the process prints,
// whichever thread gets there first.
std::atomic<bool> g_keyReported{false};

// Either case of hex digit is accepted; -1 marks anything else.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The integrity key from its setting; false (one line naming the setting,
// never its value) when it is unset or not 32 hex digits.
bool integrityKey(uint8_t key[kKeyBytes]) {
  const char* v = std::getenv(kKeySetting);
  // The length is checked first, so the loop never indexes past the string's end.
  bool ok = v != nullptr && std::strlen(v) == kKeyBytes * 2;
  for (size_t i = 0; ok && i < kKeyBytes; ++i) {
    const int hi = hexValue(v[2 * i]);
    const int lo = hexValue(v[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    // High digit first: "a5" gives 0xa5.
    if (ok) key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (!ok) {
    // A bad digit can stop the loop part way, so the bytes already filled are cleared.
    wipe(key, kKeyBytes);
    if (!g_keyReported.exchange(true))
      STORE_LOG("getHmacMd5HexDigest", "%s is %s; stored user files are not read\n", kKeySetting,
                v == nullptr ? "not set" : "not 32 hex digits");
  }
  return ok;
}

// Little-endian, whatever the host: bytes 01 00 00 00 give 1, the only version readFile accepts.
uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// HMAC-MD5 under the key; a missing key gives the digest call's own
// refusal of a null key.
int32_t hmacMd5(const void* data, size_t length, uint8_t digest[16]) {
  uint8_t key[kKeyBytes] = {};
  const bool haveKey = integrityKey(key);
  // Without a key, a null pointer and length 0 go to the digest call, and its own result becomes
  // readFile's failure.
  const int32_t ret = vykHmacMd5Digest(haveKey ? key : nullptr, haveKey ? sizeof key : 0, data, length, digest);
  wipe(key, sizeof key);
  return ret;
}

// Reads the whole size, however the reads are cut.
int32_t readWhole(int32_t fd, uint8_t* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    // Each call may return fewer bytes than asked; the loop resumes at the offset reached.
    const int32_t n = _vykOzmManagerUserFileRead(fd, bytes + got, size - got);
    if (n < 0) return n;
    // The file ended before the size its status gave: the read failed.
    if (n == 0) return VYK_KERNEL_ERROR_EIO;
    got += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

// m_userId stays -1 and the directories empty until Init succeeds.
UserDataStore::UserDataStore() : m_userId(-1), m_secureHomeDirectory{}, m_homeDirectory{}, m_xomHomeDirectory{} {}

UserDataStore::~UserDataStore() = default;

int32_t UserDataStore::Init(int32_t userId) {
  m_userId = userId;
  // The secure home is fetched before the home; a failure returns its code with m_userId already
  // set and any later directory left empty.
  int32_t ret = vykUserServiceGetSecureHomeDirectory(userId, m_secureHomeDirectory, sizeof m_secureHomeDirectory);
  if (ret < 0) return ret;
  ret = vykUserServiceGetHomeDirectory(userId, m_homeDirectory, sizeof m_homeDirectory);
  if (ret < 0) return ret;
  // Its result is ignored: it refuses only a null buffer or size 0, and this buffer is neither.
  getXomHomeDirectory(userId, m_xomHomeDirectory, sizeof m_xomHomeDirectory);
  return 0;
}

int32_t UserDataStore::Term() { return 0; }

int32_t UserDataStore::getXomHomeDirectory(int32_t userId, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return kManagerErrorInvalidArgument;
  // The user id is printed as eight hex digits: user 0x1f gives "/xom_user/home/0000001f", 23
  // characters within the 32.
  std::snprintf(buffer, size, "/%s/%s/%08x", "xom_user", "home", static_cast<unsigned>(userId));
  return 0;
}

void UserDataStore::LoadAccountId(uint64_t* out) {
  if (out == nullptr) return;
  // Any failure of the service reads as account id 0.
  if (vykUserServiceGetOzmAccountId(m_userId, out) < 0) *out = 0;
}

int32_t UserDataStore::StoreAccountId(uint64_t accountId) {
  const int32_t ret = vykUserServiceSetOzmAccountId(m_userId, accountId);
  // Positive results of the service collapse to 0.
  return ret < 0 ? ret : 0;
}

// Layout of both files: the digested bytes, 8 more bytes, then 32 digest characters; for the token
// file, bytes 0 to 327 are digested and the digest text sits at 336 to 367.
int32_t UserDataStore::readFile(const char* name, size_t fileSize, size_t digested, uint8_t* bytes) {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s%s%s", m_homeDirectory, kOzmFolder, name);
  // From here every exit passes through releaseHdd at the end, including failures.
  int32_t ret = acquireHdd();
  if (ret < 0) return ret;
  int32_t fd = -1;
  struct stat st {};
  ret = vykKernelStat(path, &st);
  // A wrong size from the path's status stops the read before any open.
  if (ret >= 0 && static_cast<uint64_t>(st.st_size) != fileSize) ret = kUserFileErrorSize;
  // What the status saw may be swapped before the open: the open takes no
  // link and waits for no FIFO's writer, and what it opened must be the
  // regular file of the right size.
  if (ret >= 0) {
    fd = vykKernelOpen(path, VYK_KERNEL_O_RDONLY | VYK_KERNEL_O_NOFOLLOW | VYK_KERNEL_O_NONBLOCK, 0);
    if (fd < 0) ret = fd;
  }
  if (ret >= 0) ret = vykKernelFstat(fd, &st);
  // The checks are repeated on the opened descriptor, since the path may name something else by
  // now.
  if (ret >= 0 && (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != fileSize)) ret = kUserFileErrorSize;
  if (ret >= 0) ret = readWhole(fd, bytes, fileSize);
  if (ret >= 0) {
    char text[kFileDigestChars];
    ret = getHmacMd5HexDigest(bytes, digested, text, sizeof text);
    // The computed text is upper-case hex, so stored digest text in lower case does not match.
    if (ret >= 0 && std::memcmp(text, bytes + fileSize - kFileDigestChars, kFileDigestChars) != 0)
      ret = kUserFileErrorDigest;
  }
  // The version is checked only on bytes whose digest has matched.
  if (ret >= 0 && readLe32(bytes) != 1) ret = kUserFileErrorVersion;
  if (fd >= 0) vykKernelClose(fd);
  releaseHdd();
  // Any positive code collapses to 0.
  return ret < 0 ? ret : 0;
}

int32_t UserDataStore::readRefreshTokenData(VykOzmManagerRefreshTokenData* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  // Cleared first, so a failed read leaves the caller all zeros.
  std::memset(out, 0, sizeof *out);
  uint8_t bytes[kTokenFileSize];
  const int32_t ret = readFile(kTokenFile, kTokenFileSize, kTokenFileDigested, bytes);
  if (ret == 0) {
    // Offsets 8, 32 and 296 are those the struct's static_asserts fix; the 8 spare bytes and the
    // digest are not copied.
    out->version = readLe32(bytes);
    out->reserved0 = readLe32(bytes + 4);
    std::memcpy(&out->ozmEnv, bytes + 8, sizeof out->ozmEnv);
    std::memcpy(&out->refreshToken, bytes + 32, sizeof out->refreshToken);
    std::memcpy(out->reserved1, bytes + 296, sizeof out->reserved1);
  }
  // The raw copy held the refresh token, so it is wiped before return.
  wipe(bytes, sizeof bytes);
  return ret;
}

int32_t UserDataStore::readAccountData(VykOzmManagerAccountData* out) {
  if (out == nullptr) return kManagerErrorInvalidArgument;
  std::memset(out, 0, sizeof *out);
  uint8_t bytes[kAccountFileSize];
  // For the account file, bytes 0 to 183 are digested and the digest text sits at 192 to 223.
  const int32_t ret = readFile(kAccountFile, kAccountFileSize, kAccountFileDigested, bytes);
  if (ret == 0) {
    out->version = readLe32(bytes);
    out->reserved0 = readLe32(bytes + 4);
    std::memcpy(&out->fixedAccountInfo, bytes + 8, sizeof out->fixedAccountInfo);
    std::memcpy(&out->language, bytes + 128, sizeof out->language);
    std::memcpy(out->reserved1, bytes + 144, sizeof out->reserved1);
  }
  return ret;
}

int32_t UserDataStore::LoadRefreshTokenData(VykOzmAccessToken* token, VykOzmManagerOzmEnv* env) {
  VykOzmManagerRefreshTokenData record;
  const int32_t ret = readRefreshTokenData(&record);
  if (ret == 0) {
    if (token != nullptr) *token = record.refreshToken;
    if (env != nullptr) *env = record.ozmEnv;
  }
  // Wiped whether or not the read succeeded, since it may hold the token.
  wipe(&record, sizeof record);
  return ret;
}

int32_t UserDataStore::StoreRefreshTokenData(const VykOzmAccessToken* token, const VykOzmManagerOzmEnv* env) {
  VykOzmManagerRefreshTokenData stored;
  const int32_t ret = readRefreshTokenData(&stored);
  // A failed read counts as different, and a null argument is not compared at all.
  const bool differs = ret < 0 || (token != nullptr && std::memcmp(token, &stored.refreshToken, sizeof *token) != 0) ||
                       (env != nullptr && std::memcmp(env, &stored.ozmEnv, sizeof *env) != 0);
  if (differs) {
    // A null argument leaves its field zero in the new record, with version 1.
    VykOzmManagerRefreshTokenData record{};
    record.version = 1;
    if (token != nullptr) record.refreshToken = *token;
    if (env != nullptr) record.ozmEnv = *env;
    writeRefreshTokenData(&record);
    wipe(&record, sizeof record);
  }
  wipe(&stored, sizeof stored);
  // 0 in every case, whatever the read or the write gave.
  return 0;
}

int32_t UserDataStore::LoadAccountData(VykOzmFixedAccountInfo* fixed, VykOzmLanguageCode* language) {
  VykOzmManagerAccountData record;
  const int32_t ret = readAccountData(&record);
  if (ret == 0) {
    if (fixed != nullptr) *fixed = record.fixedAccountInfo;
    if (language != nullptr) *language = record.language;
  }
  return ret;
}

// Each write and create returns 0 without touching the disk.
int32_t UserDataStore::StoreAccountData(const VykOzmFixedAccountInfo*, const VykOzmLanguageCode*) { return 0; }
int32_t UserDataStore::writeAccountData(const VykOzmManagerAccountData*) { return 0; }
int32_t UserDataStore::writeRefreshTokenData(const VykOzmManagerRefreshTokenData*) { return 0; }
int32_t UserDataStore::recreateAccountData() { return 0; }
int32_t UserDataStore::recreateRefreshTokenData() { return 0; }
int32_t UserDataStore::createSecureOzmDirectory() { return 0; }
int32_t UserDataStore::createOzmDirectory() { return 0; }
int32_t UserDataStore::createXomOzmDirectory() { return 0; }

// Every authentication-data call answers kRequestErrorNoResult and does nothing.
int32_t UserDataStore::LoadAuthData(VykOzmManagerAuthData*) { return kRequestErrorNoResult; }
int32_t UserDataStore::readAuthData(VykOzmManagerAuthData*) { return kRequestErrorNoResult; }
int32_t UserDataStore::recreateAuthData() { return kRequestErrorNoResult; }
int32_t UserDataStore::StoreAuthData(const VykOzmSsoToken*, const VykOzmId*, const VykOzmManagerOzmEnv*) {
  return kRequestErrorNoResult;
}
int32_t UserDataStore::writeAuthData(const VykOzmManagerAuthData*) { return kRequestErrorNoResult; }
int32_t UserDataStore::StoreSsoToken(const VykOzmSsoToken*) { return kRequestErrorNoResult; }
int32_t UserDataStore::StoreOzmId(const VykOzmId*, const VykOzmManagerOzmEnv*) { return kRequestErrorNoResult; }
int32_t UserDataStore::StoreAuthServerErrorFlag(uint32_t) { return kRequestErrorNoResult; }

int32_t UserDataStore::getPathAuthData(char* buffer, size_t size) {
  if (buffer == nullptr) return kManagerErrorInvalidArgument;
  // Unlike the other two paths, this one sits under the secure home; the result is snprintf's
  // count, so a value of size or more means the path was cut.
  return std::snprintf(buffer, size, "%s%s%s", m_secureHomeDirectory, kOzmFolder, kAuthFile);
}

int32_t UserDataStore::getPathAccountData(char* buffer, size_t size) {
  if (buffer == nullptr) return kManagerErrorInvalidArgument;
  return std::snprintf(buffer, size, "%s%s%s", m_homeDirectory, kOzmFolder, kAccountFile);
}

int32_t UserDataStore::getPathTokenData(char* buffer, size_t size) {
  if (buffer == nullptr) return kManagerErrorInvalidArgument;
  return std::snprintf(buffer, size, "%s%s%s", m_homeDirectory, kOzmFolder, kTokenFile);
}

int32_t UserDataStore::acquireHdd() { return vykDiskAcquire(kHddHolder); }

int32_t UserDataStore::releaseHdd() { return vykDiskRelease(kHddHolder); }

// Sixteen digest bytes give at most 32 characters; with size 31 only 15 pairs (30 characters) are
// written and the rest of the text is left as it was.
int32_t UserDataStore::getHmacMd5HexDigest(const void* data, size_t length, char* text, size_t size) {
  uint8_t digest[16];
  const int32_t ret = hmacMd5(data, length, digest);
  if (ret < 0) return ret;
  size_t written = 0;
  for (size_t i = 0; i < sizeof digest && text != nullptr && written + 2 <= size; ++i) {
    text[written++] = kHexDigits[digest[i] >> 4];
    text[written++] = kHexDigits[digest[i] & 0x0f];
  }
  return ret;
}

}  // namespace VykOzmManager
