// Blocks of one client; shared by its source files only.
#pragma once

#include <cstdint>

#include "net/vyk_net_ctl.h"
#include "ozm/libsrc/ozm_common/ozmext/xml/ozm_xml.h"
#include "updater/game_update/game_update.h"

// One package record from the version document, chained through next; endPackage keeps the chain
// in ascending version order with no two records of the same version.
struct VykGameUpdatePackage {
  VykGameUpdatePackage* next;
  uint16_t major, minor;
  int64_t size;
  uint8_t digest[32];
  char manifestUrl[256];
  char changeInfoUrl[256];
  char contentId[48];
  int32_t packageType;
  char title[128];
  uint32_t systemVersion;
};

// The lock guards state and the package chain for readers. Records are kept only when both
// allocate and free are set. latestMajor, latestMinor and requiredSystemVersion only ever rise as
// qualifying packages arrive.
struct VykGameUpdateContext {
  VykPthreadMutex lock;
  void* (*allocate)(size_t);
  void (*free)(void*);
  int32_t state;
  char titleId[13];
  uint16_t curMajor, curMinor;
  uint32_t systemVersion;
  char contentId[48];
  char tagName[17];
  uint32_t flags;
  uint16_t latestMajor, latestMinor;
  uint32_t requiredSystemVersion;
  VykGameUpdatePackage* packages;
};

struct VykGameUpdateHttp {
  int32_t poolId, sslId, httpId, templateId, connectionId, requestId;
  bool netStarted;
  int32_t status;
  int64_t contentLength;
  uint8_t buffer[2048];
  char proxyUser[65];
  char proxyPassword[65];
  char envName[17];
};

// Parse state of one run: position is the node of the position machine, seen collects attribute
// marks, package is the record being filled, and the hybrid fields hold the best hybrid package
// seen so far.
struct VykGameUpdateParse {
  VykOzmXmlParseContext xml;
  // Per-client element tables: the language names follow this client's
  // system language, whatever other clients were set up with.
  char langChange[16];
  char langTitle[16];
  VykOzmXmlTag level0[2], level1[2], level2[2], level3[5], level4[3];
  // Each table in levels ends with a row whose name is empty. The level3 and level4 rows point
  // into langChange and langTitle, so those arrays must outlive the tables.
  const VykOzmXmlTag* levels[5];
  VykOzmXmlDef def;
  int32_t position;
  uint32_t seen;
  bool langTitleStored, langUrlStored;
  VykGameUpdatePackage package;
  uint16_t hybridMajor, hybridMinor;
  int64_t hybridSize;
  uint8_t hybridDigest[32];
  char hybridManifestUrl[256];
  char hybridContentId[48];
  bool hybridTaken;
};

namespace vyk::GameUpdate {

// A run must reach kStateDone before package information can be read; in kStateNone that read
// fails with kErrState.
constexpr int32_t kStateNone = 0;
constexpr int32_t kStateReady = 1;
constexpr int32_t kStateRunning = 2;
constexpr int32_t kStateAborting = 3;
constexpr int32_t kStateDone = 4;

int32_t httpInit(VykGameUpdateHandle* h);
int32_t httpCreateTemplate(VykGameUpdateHandle* h);
int32_t httpPrepareTransaction(VykGameUpdateHandle* h);
int32_t httpRunTransaction(VykGameUpdateHandle* h);
int32_t httpAbortTransaction(VykGameUpdateHandle* h);
void httpTerminateTransaction(VykGameUpdateHandle* h);
void httpDeleteTemplate(VykGameUpdateHandle* h);
void freePackages(VykGameUpdateContext* c);

// Maps one hex digit of either case to 0 to 15, for example 'B' to 11, and anything else to -1.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names that go into the address path and the digest: letters, digits,
// "_" and "-" only, and not empty.
inline bool nameSafe(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    const char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace vyk::GameUpdate
