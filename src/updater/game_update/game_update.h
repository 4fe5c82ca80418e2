// Game-patch version client: asks the patch-information server whether a
// newer patch exists for one title, parsing the version document as it
// streams in.  All memory comes from the caller's allocator; all state
// lives in the handle, so clients may run side by side.
#pragma once

#include <cstddef>
#include <cstdint>

struct VykGameUpdateInitParamInternal {
  void* (*allocate)(size_t size);
  void (*free)(void* p);
  int32_t reserved;
  char titleId[16];
  char appVersion[8];
  char contentId[48];
  uint32_t systemVersion;
  char titleId2[16];
  int32_t callerWord;
  int32_t reserved2;
};

struct VykGameUpdateResultInternal {
  int32_t kind;  // 0 none newer, 1 newer, 2 newer but needs newer system software
  char version[6];
  uint32_t requiredSystemVersion;
  char tagName[20];
  char title[128];
  char changeInfoUrl[256];
  int32_t packageCount;
  uint32_t flags;
};
static_assert(sizeof(VykGameUpdateResultInternal) == 428);

struct VykGameUpdatePkgInfo {
  int64_t size;
  uint8_t digest[32];
  char manifestUrl[256];
  uint8_t reserved[12];
  int32_t packageType;  // 0 cumulative, 1 incremental
};
static_assert(sizeof(VykGameUpdatePkgInfo) == 312);

struct VykGameUpdateContext;
struct VykGameUpdateHttp;
struct VykGameUpdateParse;

struct VykGameUpdateHandle {
  VykGameUpdateContext* context;
  VykGameUpdateHttp* http;
  VykGameUpdateParse* parse;
};

// Version text forms accepted by GameUpdateParseVersionStr.
constexpr uint32_t kVykGameUpdateVersionDD_DD = 0x1;
constexpr uint32_t kVykGameUpdateVersionDD_DDDD = 0x4;
constexpr uint32_t kVykGameUpdateVersionD_DD = 0x8;

int32_t vykGameUpdateInitInternal(const VykGameUpdateInitParamInternal* param, VykGameUpdateHandle* handle);
int32_t vykGameUpdateRunInternal(VykGameUpdateHandle* handle, VykGameUpdateResultInternal* result);
int32_t vykGameUpdateGetPkgInfoInternal(VykGameUpdateHandle* handle, int32_t index, VykGameUpdatePkgInfo* info);
int32_t vykGameUpdateAbortInternal(VykGameUpdateHandle* handle);
int32_t vykGameUpdateTermInternal(VykGameUpdateHandle* handle);

int32_t GameUpdateParseVersionStr(const char* text, uint16_t* major, uint16_t* minor, uint32_t forms);
// Address digest as lower-case hex, no terminator written.  The key is the
// secret setting VYK_PATCH_DIGEST_KEY (64 hex digits).
int32_t GameUpdateGetHmacSha256Str(const char* envName, const char* titleId, char* out, size_t outLength);

// Document parsing, one chunk at a time (the transaction feeds it).
int32_t GameUpdateVersionFileParseInit(VykGameUpdateHandle* handle);
int32_t GameUpdateVersionFileParse(VykGameUpdateHandle* handle, const void* bytes, int64_t length);
int32_t GameUpdateVersionFileParseTerm(VykGameUpdateHandle* handle);
