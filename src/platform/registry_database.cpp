// Registry database: load of "/user/settings/system.xom" into two fixed
// areas, typed getters by key id, and the refused write operations.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/vyk_kernel.h"
#include "platform/vyk_registry.h"

using namespace vyk::regfile;

namespace {

// state moves from kNotStarted to kLoading at module start, then to kLoaded or kFailed. Getters go
// ahead in every state except kNotStarted and kFailed.
enum LoadState : int32_t { kNotStarted = 0, kLoading = 1, kFailed = 2, kLoaded = 3 };

// Set fresh at each module start. plain and noPrefix are set together, and only when the header's
// first word lies in the plain version range.
struct RegState {
  uint8_t plain;     // no descrambling and no check values
  uint8_t noPrefix;  // items carry no check value prefix
  int32_t state;
  int32_t error;
  // Holds the header as loaded and descrambled, with its check field left zeroed by the header
  // check. Its words at offsets 0, 4 and 8 are read as version, key count and data count.
  uint8_t header[kHeaderSize];
};

// One row per loaded record; rows are adjacent, so loadRecords fills them all through the first
// row. A record holds the key id at 0, type at 4 and value size at 6; at 12 it holds the integer
// value or the item's offset in g_regBin.
uint8_t g_regKey[kMaxKeys][kRecordSize];
uint8_t g_regBin[kDataSize];
// Only the first g_regKeyCnt rows are searched, and it is 0 whenever a load failed.
size_t g_regKeyCnt;
RegState g_regState;
Integrity g_regIntegrity;

constexpr char kRevision[] = "$LastChangedRevision: 20525 $";
constexpr size_t kMaxBinary = 2047;
constexpr int kSeekSet = 0;
constexpr int kSeekCur = 1;

// Message numbers carried in the log prefix.
enum LogId : int {
  kLogRevision = 1, kLogFile, kLogOpen, kLogSeek, kLogHeadRead, kLogCheckScramble,
  kLogEmptyFile, kLogNotScramble, kLogHeadVersion, kLogHeadKeyCnt, kLogHeadBinCnt,
  kLogHeadHash, kLogHeadHashError, kLogTooManyKeys, kLogRecordRead, kLogRecordHashError,
  kLogSkipSeek, kLogDataOverflow, kLogItemRead, kLogClose, kLogNoBase, kLogNoHash,
  kLogNoHashSize, kLogParam, kLogRegId, kLogHash, kLogType, kLogSize, kLogSetting,
};

void regLog(int id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Each message goes to stdout behind a "**(id): " prefix and is flushed at once, so lines are not
// held back by buffering.
void regLog(int id, const char* fmt, ...) {
  std::printf("**(%d): ", id);
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

// File fields are little-endian and assembled byte by byte, independent of host byte order and
// alignment; bytes 0x34 0x12 read as 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void regMgrAnaScr(uint8_t* unit, size_t length) {
  if (g_regState.plain) return;
  scramble(g_regIntegrity, unit, length);
}

// 0 on a match, 1 on a mismatch, kVykRegErrParam on bad arguments.
int32_t regMgrCheckHashForXOM(const uint8_t* data, size_t length, const uint8_t* stored,
                              size_t checkSize) {
  // A plain file carries no check values, so every check passes.
  if (g_regState.plain) return 0;
  if (data == nullptr) {
    regLog(kLogNoBase, "No base addr... (0x%08x)\n", static_cast<uint32_t>(kVykRegErrParam));
    return kVykRegErrParam;
  }
  if (stored == nullptr) {
    regLog(kLogNoHash, "No hash addr... (0x%08x)\n", static_cast<uint32_t>(kVykRegErrParam));
    return kVykRegErrParam;
  }
  uint8_t computed[8];
  if (checkValue(g_regIntegrity, data, length, computed, checkSize) != 0) {
    regLog(kLogNoHashSize, "No hash size... (0x%08x)\n", static_cast<uint32_t>(kVykRegErrParam));
    return kVykRegErrParam;
  }
  // Only checkSize bytes are compared.
  return std::memcmp(computed, stored, checkSize) == 0 ? 0 : 1;
}

size_t regMgrXomDataSize(uint16_t valueSize) {
  return g_regState.noPrefix ? valueSize : scrambledItemSize(valueSize);
}

// Verifies a key record on a copy whose check field is zeroed.
bool recordHashOk(const uint8_t* record) {
  // The check value was computed with its own field zeroed. Zeroing a copy leaves the stored value
  // in the table for the check repeated at each read.
  uint8_t copy[kRecordSize];
  std::memcpy(copy, record, kRecordSize);
  std::memset(copy + kRecordHashOffset, 0, kRecordHashSize);
  return regMgrCheckHashForXOM(copy, kRecordSize, record + kRecordHashOffset, kRecordHashSize) ==
         0;
}

// Reads until length bytes or end of file; answers the count or a kernel code.
int64_t readFully(int32_t fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    int32_t n = vykKernelRead(fd, buffer + done, length - done);
    if (n < 0) return n;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int32_t loadHeader(int32_t fd) {
  uint8_t* head = g_regState.header;
  int64_t n = readFully(fd, head, kHeaderSize);
  if (n != static_cast<int64_t>(kHeaderSize)) {
    regLog(kLogHeadRead, "%s read error... (%08x)\n", kPath, static_cast<uint32_t>(n));
    return kVykRegErrRead;
  }
  // The first word is examined before descrambling to tell a plain file from a scrambled one.
  uint32_t first = le32(head);
  regLog(kLogCheckScramble, "XOM database Check Scramble.(%08x)\n", first);
  if (first == 0) {
    regLog(kLogEmptyFile, "%s read error... (%08x)\n", kPath,
           static_cast<uint32_t>(kVykRegErrEmptyFile));
    return kVykRegErrEmptyFile;
  }
  if (first >= kPlainVersionMin && first <= kPlainVersionMax) {
    g_regState.plain = 1;
    g_regState.noPrefix = 1;
    regLog(kLogNotScramble, "XOM database Not Scramble\n");
  }
  regMgrAnaScr(head, kHeaderSize);
  regLog(kLogHeadVersion, "XOM HEAD version: %08x\n", le32(head));
  regLog(kLogHeadKeyCnt, "XOM HEAD KeyCnt:  %8d (%d)\n", static_cast<int>(le32(head + 4)),
         static_cast<int>(kMaxKeys));
  regLog(kLogHeadBinCnt, "XOM HEAD BinCnt:  %8d (%d)\n", static_cast<int>(le32(head + 8)),
         static_cast<int>(kDataSize));
  regLog(kLogHeadHash, "XOM HEAD hash:    %08x\n", le32(head + kHeaderHashOffset));

  // The check value is saved and its field zeroed in the header itself, since the value was
  // computed with that field zero. The field stays zero afterwards.
  uint8_t stored[kHeaderHashSize];
  std::memcpy(stored, head + kHeaderHashOffset, kHeaderHashSize);
  std::memset(head + kHeaderHashOffset, 0, kHeaderHashSize);
  if (regMgrCheckHashForXOM(head, kHeaderSize, stored, kHeaderHashSize) != 0) {
    regLog(kLogHeadHashError, "%s hash error... (%08x)\n", kPath,
           static_cast<uint32_t>(kVykRegErrHeaderHash));
    return kVykRegErrHeaderHash;
  }
  return 0;
}

int32_t loadRecords(int32_t fd, size_t skip) {
  // The records lie back to back in the file and in the table: one read for
  // all of them, then each checked in turn.  A short read or an error is
  // reported at the record it cut, after the records before it were checked.
  const size_t want = g_regKeyCnt * kRecordSize;
  size_t got = 0;
  int32_t err = 0;
  while (got < want) {
    int32_t n = vykKernelRead(fd, g_regKey[0] + got, want - got);
    if (n < 0) {
      err = n;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < g_regKeyCnt; ++i) {
    uint8_t* rec = g_regKey[i];
    // For example, with 3 records and a read that stops after 2.5 records, records 0 and 1 are
    // descrambled and checked. Record 2 then logs the half record it got as its count.
    if (got < (i + 1) * kRecordSize) {
      int64_t n = err < 0 ? err : static_cast<int64_t>(got - i * kRecordSize);
      regLog(kLogRecordRead, "%s read error... (%08x)\n", kPath, static_cast<uint32_t>(n));
      return kVykRegErrRead;
    }
    regMgrAnaScr(rec, kRecordSize);
    if (!recordHashOk(rec)) {
      regLog(kLogRecordHashError, "%s hash error... (%08x)\n", kPath,
             static_cast<uint32_t>(kVykRegErrRecordHash));
      return kVykRegErrRecordHash;
    }
  }
  // skip counts the records beyond kMaxKeys. Seeking past them leaves the file after the last
  // record, where loadItems starts reading.
  if (skip == 0) return 0;
  // One seek over them all: the count was checked against the file size.
  int64_t pos = vykKernelLseek(fd, static_cast<int64_t>(skip * kRecordSize), kSeekCur);
  if (pos < 0) {
    regLog(kLogSkipSeek, "%s seek error... (%08x)\n", kPath, static_cast<uint32_t>(pos));
    return kVykRegErrOpen;
  }
  return 0;
}

int32_t loadItems(int32_t fd) {
  size_t count = g_regKeyCnt;
  // Items are read one after another, in record order, from the current file position, and each is
  // placed at its record's offset in g_regBin.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* rec = g_regKey[i];
    // Integer records keep their value in the record and have no item in the file.
    if (le16(rec + 4) == kTypeInt) continue;
    size_t length = regMgrXomDataSize(le16(rec + 6));
    size_t offset = le32(rec + 12);
    // Compared without a sum, so an offset near 2^32 cannot wrap into the area.
    if (offset >= kDataSize || length >= kDataSize - offset) {
      regLog(kLogDataOverflow, "%s read error... [%zd/%zd] (%d) -> (%d)\n", kPath,
             static_cast<ssize_t>(le32(g_regState.header + 8)), static_cast<ssize_t>(kDataSize),
             static_cast<int>(count), static_cast<int>(i));
      // An item that does not fit ends the load as a success. g_regKeyCnt is cut to i, so this
      // record and every one after it are never found by key.
      g_regKeyCnt = i;
      return 0;
    }
    int64_t n = readFully(fd, g_regBin + offset, length);
    if (n != static_cast<int64_t>(length)) {
      regLog(kLogItemRead, "%s read error... (%08x)\n", kPath, static_cast<uint32_t>(n));
      return kVykRegErrRead;
    }
    // The whole item, check prefix included, is descrambled in place.
    regMgrAnaScr(g_regBin + offset, length);
  }
  return 0;
}

int32_t loadFile() {
  int32_t fd = vykKernelOpen(kPath, VYK_KERNEL_O_RDONLY, 0);
  if (fd < 0) {
    regLog(kLogOpen, "%s open error... (%08x)\n", kPath, static_cast<uint32_t>(fd));
    return kVykRegErrOpen;
  }
  // Errors from here on are kept in err instead of being returned, so the descriptor is closed
  // below on every path after a successful open.
  int32_t err = 0;
  int64_t pos = vykKernelLseek(fd, 0, kSeekSet);
  if (pos < 0) {
    regLog(kLogSeek, "%s seek error... (%08x)\n", kPath, static_cast<uint32_t>(pos));
    err = kVykRegErrOpen;
  }
  if (err == 0) err = loadHeader(fd);
  if (err == 0) {
    size_t keyCnt = le32(g_regState.header + 4);
    size_t skip = 0;
    // A count the file cannot hold is a damaged file, not a long skip.
    struct stat st = {};
    // For example, a file with room after the header for 10 records but a count of 11 is refused
    // as damaged, and the count becomes 0 so nothing is loaded. If fstat fails, this check is
    // skipped.
    if (vykKernelFstat(fd, &st) == 0 && st.st_size >= 0 &&
        keyCnt > (static_cast<uint64_t>(st.st_size) - kHeaderSize) / kRecordSize) {
      regLog(kLogRecordRead, "%s read error... (%08x)\n", kPath,
             static_cast<uint32_t>(kVykRegErrRead));
      err = kVykRegErrRead;
      keyCnt = 0;
    }
    // For example, a count of kMaxKeys + 3 loads kMaxKeys records and skips the other 3.
    if (keyCnt > kMaxKeys) {
      regLog(kLogTooManyKeys, "%s read error... (%zd) -> (%zd)\n", kPath,
             static_cast<ssize_t>(keyCnt), static_cast<ssize_t>(kMaxKeys));
      skip = keyCnt - kMaxKeys;
      keyCnt = kMaxKeys;
    }
    // Set before loading because loadRecords and loadItems take it as their count.
    // vykRegMgrModuleStart sets it back to 0 on any error.
    g_regKeyCnt = keyCnt;
    if (err == 0 && keyCnt != 0) {
      err = loadRecords(fd, skip);
      if (err == 0) err = loadItems(fd);
    }
  }
  int32_t rc = vykKernelClose(fd);
  if (rc != 0) regLog(kLogClose, "%s close error... (%08x)\n", kPath, static_cast<uint32_t>(rc));
  return err;
}

// After a failed load every getter answers the stored load error with kVykRegLoadFailedBit set.
// kLoading and kLoaded both let the call go on.
int32_t regMgrComApiPrologue() {
  switch (g_regState.state) {
    case kNotStarted:
      return kVykRegErrNotLoaded;
    case kFailed:
      return g_regState.error | kVykRegLoadFailedBit;
    default:
      return 0;
  }
}

int32_t regMgrCheckAddr(const void* p, uint32_t keyId) {
  if (p != nullptr) return 0;
  regLog(kLogParam, "Invalied param %10u -> %08x\n", keyId, static_cast<uint32_t>(kVykRegErrParam));
  return kVykRegErrParam;
}

// Keys read by polls (every 100 ms, every second) would flood the log when
// missing: a missing key is logged when a read first finds it missing after
// a load, not at every read.  Beyond the table's size every miss is logged.
constexpr size_t kMaxMissing = 64;
std::mutex g_missingLock;
uint32_t g_missing[kMaxMissing];
size_t g_missingCount;

// Answers true the first time an id is seen missing. Once the table holds kMaxMissing ids, every
// new id answers true without being stored.
bool firstMiss(uint32_t keyId) {
  std::lock_guard<std::mutex> hold(g_missingLock);
  for (size_t i = 0; i < g_missingCount; ++i)
    if (g_missing[i] == keyId) return false;
  if (g_missingCount < kMaxMissing) g_missing[g_missingCount++] = keyId;
  return true;
}

void forgetMisses() {
  std::lock_guard<std::mutex> hold(g_missingLock);
  g_missingCount = 0;
}

// Load watchers; the lock is held while they run, so unwatch waits for a
// running one.
constexpr int32_t kMaxWatchers = 8;
// A slot's index is the id vykRegMgrWatchLoad returns, and a slot with a null fn is free.
struct LoadWatcher {
  void (*fn)(void*);
  void* arg;
};
std::mutex g_watchLock;
LoadWatcher g_watchers[kMaxWatchers];

// Watchers run under g_watchLock, so a watcher must not call vykRegMgrWatchLoad or
// vykRegMgrUnwatchLoad, since one thread cannot lock a std::mutex twice.
void notifyLoad() {
  std::lock_guard<std::mutex> hold(g_watchLock);
  for (const LoadWatcher& w : g_watchers)
    if (w.fn != nullptr) w.fn(w.arg);
}

// First loaded record with the key id, or -1.
int regMgrGetNo(uint32_t keyId) {
  for (size_t i = 0; i < g_regKeyCnt; ++i)
    if (le32(g_regKey[i]) == keyId) return static_cast<int>(i);
  return -1;
}

// Finds the record, verifies it and checks type and length.
int32_t regMgrCheckAttr(uint32_t keyId, uint16_t type, size_t length, const uint8_t** record) {
  int no = regMgrGetNo(keyId);
  if (no < 0) {
    if (firstMiss(keyId))
      regLog(kLogRegId, "Invalied regId %10u -> %08x\n", keyId,
             static_cast<uint32_t>(kVykRegErrNoKey));
    return kVykRegErrNoKey;
  }
  const uint8_t* rec = g_regKey[no];
  // The record is verified again at every read, not only at load.
  if (!recordHashOk(rec)) {
    regLog(kLogHash, "Invalied hash %10u %08x -> %08x\n", keyId,
           static_cast<uint32_t>(le16(rec + kRecordHashOffset)),
           static_cast<uint32_t>(kVykRegErrRecordHash));
    return kVykRegErrRecordHash;
  }
  uint16_t recType = le16(rec + 4);
  if (recType != type) {
    regLog(kLogType, "Invalied type %10u %d -> %08x\n", keyId, recType,
           static_cast<uint32_t>(kVykRegErrType));
    return kVykRegErrType;
  }
  size_t valueSize = le16(rec + 6);
  bool fits = false;
  // An int needs a buffer of exactly four bytes, and a string needs room for its stored size. A
  // binary must match its stored size exactly and lie between 1 and kMaxBinary. A string of size
  // 16 accepts a 16- or 32-byte buffer, not a 15-byte one.
  switch (type) {
    case kTypeInt: fits = length == sizeof(int32_t); break;
    case kTypeString: fits = length >= valueSize; break;
    default: fits = length >= 1 && length <= kMaxBinary && length == valueSize; break;
  }
  if (!fits) {
    regLog(kLogSize, "Invalied size %10u %zd -> %08x\n", keyId, static_cast<ssize_t>(length),
           static_cast<uint32_t>(kVykRegErrSize));
    return kVykRegErrSize;
  }
  *record = rec;
  return 0;
}

// The value bytes of a string or binary record, after verifying its item.
int32_t itemValue(const uint8_t* rec, size_t checked, const uint8_t** value) {
  // The item starts at the offset held at byte 12 of the record. With prefixes its check value
  // comes first and the value follows.
  const uint8_t* item = g_regBin + le32(rec + 12);
  if (g_regState.noPrefix) {
    *value = item;
    return 0;
  }
  // A result of 1 is a mismatch and becomes kVykRegErrItemHash; other non-zero results are
  // parameter errors passed on.
  int32_t rc = regMgrCheckHashForXOM(item + kItemHashSize, checked, item, kItemHashSize);
  if (rc == 1) return kVykRegErrItemHash;
  if (rc != 0) return rc;
  *value = item + kItemHashSize;
  return 0;
}

}  // namespace

int32_t vykRegMgrModuleStart() {
  // Everything is reset before loading, so a repeated start keeps nothing from an earlier file.
  g_regState = RegState{};
  g_regState.state = kLoading;
  g_regKeyCnt = 0;
  forgetMisses();
  std::memset(g_regKey, 0, sizeof(g_regKey));
  std::memset(g_regBin, 0, sizeof(g_regBin));
  regLog(kLogRevision, "XOM %s\n", kRevision);
  regLog(kLogFile, "XOM database file = %s\n", kPath);
  const char* bad = nullptr;
  if (integrityFromEnvironment(&g_regIntegrity, &bad) != 0)
    regLog(kLogSetting, "XOM setting %s is malformed, its default is used\n", bad);

  // The call answers 0 even when the load fails. The error is kept in g_regState and returned by
  // every later getter through regMgrComApiPrologue.
  int32_t err = loadFile();
  if (err == 0) {
    g_regState.state = kLoaded;
  } else {
    g_regKeyCnt = 0;
    g_regState.error = err;
    g_regState.state = kFailed;
  }
  // Watchers run after the state is final, so a getter called from a watcher sees the outcome of
  // this load.
  notifyLoad();
  return 0;
}

int32_t vykRegMgrWatchLoad(void (*fn)(void*), void* arg) {
  if (fn == nullptr) return kVykRegErrParam;
  std::lock_guard<std::mutex> hold(g_watchLock);
  // Answers the free slot's index as the watcher id, or kVykRegErrParam when all kMaxWatchers
  // slots are taken.
  for (int32_t i = 0; i < kMaxWatchers; ++i) {
    if (g_watchers[i].fn != nullptr) continue;
    g_watchers[i] = {fn, arg};
    return i;
  }
  return kVykRegErrParam;
}

void vykRegMgrUnwatchLoad(int32_t id) {
  // Out-of-range ids are ignored. Clearing under the lock means that once this returns, the
  // watcher is not running and will not run again.
  if (id < 0 || id >= kMaxWatchers) return;
  std::lock_guard<std::mutex> hold(g_watchLock);
  g_watchers[id] = {nullptr, nullptr};
}

int32_t vykRegMgrGetInt(uint32_t keyId, int32_t* value) {
  int32_t rc = regMgrComApiPrologue();
  if (rc != 0) return rc;
  if ((rc = regMgrCheckAddr(value, keyId)) != 0) return rc;
  const uint8_t* rec = nullptr;
  rc = regMgrCheckAttr(keyId, kTypeInt, sizeof(int32_t), &rec);
  if (rc != 0) {
    // A missing key has had its one line already.
    if (rc != kVykRegErrNoKey)
      regLog(kLogRegId, "Invalied regId %10u -> %08x\n", keyId, static_cast<uint32_t>(rc));
    return rc;
  }
  *value = static_cast<int32_t>(le32(rec + 12));
  return 0;
}

int32_t vykRegMgrGetStr(uint32_t keyId, char* buffer, size_t length) {
  int32_t rc = regMgrComApiPrologue();
  if (rc != 0) return rc;
  if ((rc = regMgrCheckAddr(buffer, keyId)) != 0) return rc;
  const uint8_t* rec = nullptr;
  if ((rc = regMgrCheckAttr(keyId, kTypeString, length, &rec)) != 0) return rc;
  size_t valueSize = le16(rec + 6);
  const uint8_t* value = nullptr;
  if ((rc = itemValue(rec, valueSize, &value)) != 0) return rc;
  // Never reads past the stored value; the buffer always ends terminated.
  size_t n = strnlen(reinterpret_cast<const char*>(value), valueSize);
  std::memcpy(buffer, value, n);
  std::memset(buffer + n, 0, length - n);
  if (n == length && length > 0) buffer[length - 1] = '\0';
  return 0;
}

int32_t vykRegMgrGetBin(uint32_t keyId, void* buffer, size_t length) {
  int32_t rc = regMgrComApiPrologue();
  if (rc != 0) return rc;
  if ((rc = regMgrCheckAddr(buffer, keyId)) != 0) return rc;
  const uint8_t* rec = nullptr;
  if ((rc = regMgrCheckAttr(keyId, kTypeBinary, length, &rec)) != 0) return rc;
  const uint8_t* value = nullptr;
  // The item check covers exactly length bytes, which regMgrCheckAttr has made equal to the stored
  // size.
  if ((rc = itemValue(rec, length, &value)) != 0) return rc;
  std::memcpy(buffer, value, length);
  return 0;
}

int32_t vykRegMgrGetVersion() {
  int32_t rc = regMgrComApiPrologue();
  if (rc != 0) return rc;
  // The version is the header's first word after descrambling.
  return static_cast<int32_t>(le32(g_regState.header));
}

int32_t vykRegMgrCheckError(int32_t result) {
  // After a failed load any result is replaced by the load error, so the class always reflects the
  // failed load.
  if (g_regState.state == kFailed) result = regMgrComApiPrologue();
  if (result == 0) return kVykRegClassOk;
  uint32_t code = static_cast<uint32_t>(result);
  // For codes whose top 16 bits are 0x800d, kVykRegLoadFailedBit is cleared before the range
  // tests, so a failed-load code classes like the load error it carries.
  if ((code & 0xffff0000u) == 0x800d0000u) code &= ~static_cast<uint32_t>(kVykRegLoadFailedBit);
  if ((code >= 0x800d0000u && code <= 0x800d0006u) || (code >= 0x800d0400u && code <= 0x800d0486u))
    return kVykRegClassFile;
  if ((code >= 0x800d0100u && code <= 0x800d0115u) || (code >= 0x800d0500u && code <= 0x800d0501u))
    return kVykRegClassValue;
  return kVykRegClassOther;
}

// Writes and initial-value operations answer kVykRegErrNotSupported whatever their arguments.
int32_t vykRegMgrSetInt(uint32_t, int32_t) { return kVykRegErrNotSupported; }
int32_t vykRegMgrSetStr(uint32_t, const char*, size_t) { return kVykRegErrNotSupported; }
int32_t vykRegMgrSetBin(uint32_t, const void*, size_t) { return kVykRegErrNotSupported; }
int32_t vykRegMgrGetIntInitVal(uint32_t, int32_t*) { return kVykRegErrNotSupported; }
int32_t vykRegMgrGetStrInitVal(uint32_t, char*, size_t) { return kVykRegErrNotSupported; }
int32_t vykRegMgrGetBinInitVal(uint32_t, void*, size_t) { return kVykRegErrNotSupported; }
int32_t vykRegMgrSetInitLevel(int32_t) { return kVykRegErrNotSupported; }
int32_t vykRegMgrResetVal(uint32_t) { return kVykRegErrNotSupported; }
