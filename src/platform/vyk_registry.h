// Registry database: the console's settings file "/user/settings/system.xom",
// loaded once at start-up into two fixed areas and read by numeric key id.
// The daemon never writes it; every write or default operation is refused.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the registry facility.
constexpr int32_t kVykRegErrHeaderHash = static_cast<int32_t>(0x800d0003);
constexpr int32_t kVykRegErrRecordHash = static_cast<int32_t>(0x800d0004);
constexpr int32_t kVykRegErrItemHash = static_cast<int32_t>(0x800d0005);
constexpr int32_t kVykRegErrEmptyFile = static_cast<int32_t>(0x800d0102);
constexpr int32_t kVykRegErrNoKey = static_cast<int32_t>(0x800d0105);
constexpr int32_t kVykRegErrType = static_cast<int32_t>(0x800d0107);
constexpr int32_t kVykRegErrSize = static_cast<int32_t>(0x800d0108);
constexpr int32_t kVykRegErrParam = static_cast<int32_t>(0x800d0202);
constexpr int32_t kVykRegErrNotSupported = static_cast<int32_t>(0x800d0219);
constexpr int32_t kVykRegErrOpen = static_cast<int32_t>(0x800d0402);
constexpr int32_t kVykRegErrRead = static_cast<int32_t>(0x800d0482);
constexpr int32_t kVykRegErrNotLoaded = static_cast<int32_t>(0x800d0603);
// Set in the kept load error when a getter reports a failed load.
constexpr int32_t kVykRegLoadFailedBit = 0x8000;

// Classes answered by vykRegMgrCheckError.
constexpr int32_t kVykRegClassOk = 0;
constexpr int32_t kVykRegClassFile = 1;   // damaged or unreadable file
constexpr int32_t kVykRegClassValue = 2;  // key or value not as expected
constexpr int32_t kVykRegClassOther = 3;

// Key ids the daemon reads.
namespace vyk::regkey {
// Time.
constexpr uint32_t kTimeZone = 0x226d2dc4;           // int: zone index 0..119
constexpr uint32_t kSummerTimeAuto = 0x56e7241d;     // int: 1 automatic daylight saving
constexpr uint32_t kNetworkTimeOffset = 0xeb46e324;  // binary 8: signed seconds
// Power control.
constexpr uint32_t kUsbCharging = 0xc6ffa0f0;        // int
constexpr uint32_t kStandbyTestPattern = 0x5c5d256d; // int
constexpr uint32_t kStandbyTestSeconds = 0x65676e2f; // int
// System.
constexpr uint32_t kSystemSwVersion = 0xec5ae324;    // int
constexpr uint32_t kSystemLanguage = 0x256e2dc4;     // int
constexpr uint32_t kProductCode = 0x2f447ea1;        // int
constexpr uint32_t kBdCopyMode = 0xd45d21ea;         // int
// Companion devices.
constexpr uint32_t kHostName = 0x51e6241d;           // string 65
constexpr uint32_t kRemoteWakeEnable = 0x1fa56e2d;   // int; also a network-enable switch
constexpr uint32_t kRemoteWakeEnable2 = 0xecd1e024;  // int; also an access-point-enable switch
constexpr uint32_t kRemoteWakeEnableVr = 0x6c457da1; // int
// Online service.
constexpr uint32_t kOzmEnv = 0x3d9d276c;             // string 17
constexpr uint32_t kOzmTestPatch = 0x6423f0a5;       // int
constexpr uint32_t kOzmDebug = 0x75acc47d;           // int
constexpr uint32_t kFakeFinalized = 0x05e1f1a6;      // int
constexpr uint32_t kOzmProxyFlag = 0x396d53e3;       // int
constexpr uint32_t kOzmProxyServer = 0xfaa01d27;     // string 256
constexpr uint32_t kOzmProxyPort = 0x3ee92dc4;       // int
constexpr uint32_t kOzmProxyUser = 0xddfba1f0;       // string 65
constexpr uint32_t kOzmProxyPassword = 0x04a7ee53;   // string 65
// Updater.
constexpr uint32_t kIduMode = 0x2f427ca1;            // int
constexpr uint32_t kAutoDownload = 0x226e56e3;       // int
constexpr uint32_t kPatchCheck = 0x642ef0a5;         // int
constexpr uint32_t kUpdateCheck = 0xae9da1ee;        // int
constexpr uint32_t kUpdateListUrl = 0xe1a41c27;      // string 513
constexpr uint32_t kUpdateTimer = 0x5163a41d;        // int
}  // namespace vyk::regkey

// Entries.  Every one answers 0 or a 0x800dxxxx code.
int32_t vykRegMgrModuleStart();
int32_t vykRegMgrGetInt(uint32_t keyId, int32_t* value);
int32_t vykRegMgrGetStr(uint32_t keyId, char* buffer, size_t length);
int32_t vykRegMgrGetBin(uint32_t keyId, void* buffer, size_t length);
int32_t vykRegMgrGetVersion();
int32_t vykRegMgrCheckError(int32_t result);
int32_t vykRegMgrSetInt(uint32_t keyId, int32_t value);
int32_t vykRegMgrSetStr(uint32_t keyId, const char* value, size_t length);
int32_t vykRegMgrSetBin(uint32_t keyId, const void* value, size_t length);
int32_t vykRegMgrGetIntInitVal(uint32_t keyId, int32_t* value);
int32_t vykRegMgrGetStrInitVal(uint32_t keyId, char* buffer, size_t length);
int32_t vykRegMgrGetBinInitVal(uint32_t keyId, void* buffer, size_t length);
int32_t vykRegMgrSetInitLevel(int32_t level);
int32_t vykRegMgrResetVal(uint32_t keyId);

// Load notices.  The values change only when the database is loaded, so a
// thread that follows a setting waits for the notice instead of reading
// the setting again and again: fn(arg) runs on the loading thread at the
// end of every vykRegMgrModuleStart (whether the load succeeded or not).
// It must only record the notice.  Watch answers an id >= 0, or
// kVykRegErrParam for a null fn or when every slot is taken; after unwatch
// returns, fn is neither running nor called again.
int32_t vykRegMgrWatchLoad(void (*fn)(void*), void* arg);
void vykRegMgrUnwatchLoad(int32_t id);

// The file format, shared with the writer tool so that both sides use the
// same integrity constants.
namespace vyk::regfile {

constexpr char kPath[] = "/user/settings/system.xom";
constexpr size_t kHeaderSize = 32;
constexpr size_t kRecordSize = 16;
constexpr size_t kMaxKeys = 500;
constexpr size_t kDataSize = 0x3000;
constexpr size_t kHeaderHashOffset = 12;
constexpr size_t kHeaderHashSize = 4;
constexpr size_t kRecordHashOffset = 10;
constexpr size_t kRecordHashSize = 2;
constexpr size_t kItemHashSize = 4;
// A first word in this range marks a plain file (no scrambling, no check values).
constexpr uint32_t kPlainVersionMin = 0x80000;
constexpr uint32_t kPlainVersionMax = 0x91520;

enum ValueType : uint16_t { kTypeInt = 0, kTypeString = 1, kTypeBinary = 2 };

// Integrity constants.  Their defaults can be replaced through the
// environment: VYK_REG_SCRAMBLE_KEY and VYK_REG_HASH_TABLE (16 hex digits,
// bytes in order), VYK_REG_HASH_INIT (a 64-bit number in hex) and
// VYK_REG_HASH_ZERO_MULT (1..255, decimal or 0x-hex).
struct Integrity {
  uint8_t scrambleKey[8];
  uint64_t hashInit;
  uint8_t hashTable[8];
  uint64_t zeroMultiplier;
};

// Reads the settings; a malformed one keeps its default and its variable
// name is written to *badSetting (when given).  Answers 0, or
// kVykRegErrParam when a setting was malformed.
int32_t integrityFromEnvironment(Integrity* out, const char** badSetting);

// XOR with the scramble key, counted from the unit's first byte (its own inverse).
void scramble(const Integrity& k, uint8_t* unit, size_t length);

// Check value over data: the state's top checkSize bytes, most significant
// first.  kVykRegErrParam for null pointers, a size outside 1..8 or no data.
int32_t checkValue(const Integrity& k, const uint8_t* data, size_t length, uint8_t* check,
                   size_t checkSize);

// Stored length of a value's item in a scrambled file: check value, value
// and padding.
constexpr size_t scrambledItemSize(size_t valueSize) { return (valueSize + 7) & ~size_t{3}; }

}  // namespace vyk::regfile
