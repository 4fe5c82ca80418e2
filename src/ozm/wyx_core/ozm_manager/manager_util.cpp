// The manager's small utilities: a user id to and from its messaging
// address, the system identity's scope, and the system-message
// entries, which have nothing to do on this console.
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/manager_core.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// The only text vykOzmManagerUtilGetJaqXomScopeList writes.
constexpr char kXomScope[] = "wyx:xom";


}  // namespace

// Works in two passes: a size query with null buffers gives the work size, then the real
// conversion, then a length query for the serialised text; the work buffer is freed on every path
// after its allocation.
int32_t vykOzmManagerUtilConvertOzmIdToJid(const VykOzmId* ozmId, char* text, size_t size) {
  if (ozmId == nullptr || text == nullptr) return kManagerErrorInvalidArgument;
  size_t workSize = 0;
  if (vykOzmUtilOzmIdToJid(nullptr, ozmId, nullptr, 0, &workSize) < 0 || workSize == 0)
    return kManagerErrorInvalidArgument;
  char* work = static_cast<char*>(_vykOzmManagerDefaultMallocImpl(workSize));
  if (work == nullptr) return kManagerErrorOutOfMemory;
  VykOzmJid jid{};
  int32_t ret = vykOzmUtilOzmIdToJid(&jid, ozmId, work, workSize, &workSize);
  if (ret < 0) {
    _vykOzmManagerDefaultFreeImpl(work);
    return ret;
  }
  size_t length = 0;
  // A failed length query is reported as out of memory.
  if (vykOzmUtilSerializeJid(&jid, nullptr, 0, &length) < 0) {
    _vykOzmManagerDefaultFreeImpl(work);
    return kManagerErrorOutOfMemory;
  }
  // The caller's buffer must hold the full length; with a length of 40 and a size of 32 the answer
  // is invalid argument and text is left unwritten.
  if (size < length) {
    _vykOzmManagerDefaultFreeImpl(work);
    return kManagerErrorInvalidArgument;
  }
  ret = vykOzmUtilSerializeJid(&jid, text, length, &length);
  _vykOzmManagerDefaultFreeImpl(work);
  return ret < 0 ? kManagerErrorInvalidArgument : ret;
}

// Parses the same two-pass way as the conversion above; any parse or conversion failure becomes
// invalid argument.
int32_t vykOzmManagerUtilConvertJidToOzmId(const char* text, VykOzmId* ozmId) {
  if (text == nullptr || ozmId == nullptr) return kManagerErrorInvalidArgument;
  size_t workSize = 0;
  if (vykOzmUtilParseJid(nullptr, text, nullptr, 0, &workSize) < 0 || workSize == 0)
    return kManagerErrorInvalidArgument;
  char* work = static_cast<char*>(_vykOzmManagerDefaultMallocImpl(workSize));
  if (work == nullptr) return kManagerErrorOutOfMemory;
  VykOzmJid jid{};
  if (vykOzmUtilParseJid(&jid, text, work, workSize, &workSize) < 0) {
    _vykOzmManagerDefaultFreeImpl(work);
    return kManagerErrorInvalidArgument;
  }
  const int32_t ret = vykOzmUtilJidToOzmId(ozmId, &jid);
  _vykOzmManagerDefaultFreeImpl(work);
  return ret < 0 ? kManagerErrorInvalidArgument : ret;
}

int32_t vykOzmManagerUtilGetJaqXomScopeList(char* buffer, size_t size) {
  // A null buffer or a size of zero writes nothing and still answers 0.
  if (buffer == nullptr || size == 0) return 0;
  std::memset(buffer, 0, size);
  // snprintf cuts the scope to size - 1 characters, so a short buffer gets a truncated, terminated
  // scope.
  std::snprintf(buffer, size, "%s", kXomScope);
  return 0;
}

// Both system-message entries do nothing and answer success.
int32_t vykOzmManagerUtilSystemMessage() { return 0; }

int32_t vykOzmManagerUtilSystemMessageWithUserId() { return 0; }
