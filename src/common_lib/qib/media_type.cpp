/*
 * Translates media type ids to MIME types and extensions, and MIME types back to ids, through two
 * maps built from kRows. Each lookup that misses prints an error and answers
 * kResultMediaTypeUnsupported, leaving its output untouched.
 */
#include "common_lib/qib/media_type.h"

#include <cstdio>
#include <map>

#include "common_lib/qib/qib_result.h"

namespace {

struct Row {
  uint32_t id;
  const char* mimeType;
  const char* extension;
};

constexpr Row kRows[] = {
    {0x20001, "image/jpeg", "jpeg"},
    {0x4000b, "video/mp4", "mp4"},
};

// Each map is filled once, on its first use.
const std::map<uint32_t, vykMediaType::StringDatas>& byId() {
  // A function-local static is built once, and C++ makes that first build thread-safe.
  static const std::map<uint32_t, vykMediaType::StringDatas> map = [] {
    std::map<uint32_t, vykMediaType::StringDatas> m;
    for (const Row& r : kRows) m[r.id] = {r.mimeType, r.extension};
    return m;
  }();
  return map;
}

const std::map<std::string, uint32_t>& byMimeType() {
  static const std::map<std::string, uint32_t> map = [] {
    std::map<std::string, uint32_t> m;
    // A MIME type listed twice keeps the later row's id, since the assignment overwrites.
    for (const Row& r : kRows) m[r.mimeType] = r.id;
    return m;
  }();
  return map;
}

// Prints to standard output, the id in eight hex digits.
void logUnsupportedId(const char* signature, int line, uint32_t id) {
  std::printf("ERROR MetadataReaderWriter(%s %d):\n\t", signature, line);
  std::printf("mimeType(0x%08x) is unsupported.\n", id);
}

}  // namespace

int32_t vykMediaType::getString(uint32_t id, std::string& mimeType) {
  auto it = byId().find(id);
  if (it == byId().end()) {
    logUnsupportedId(__PRETTY_FUNCTION__, __LINE__, id);
    return qib::kResultMediaTypeUnsupported;
  }
  // The pointer's text is copied into the caller's string.
  mimeType = it->second.mimeType;
  return 0;
}

int32_t vykMediaType::getExtension(uint32_t id, std::string& extension) {
  auto it = byId().find(id);
  if (it == byId().end()) {
    logUnsupportedId(__PRETTY_FUNCTION__, __LINE__, id);
    return qib::kResultMediaTypeUnsupported;
  }
  extension = it->second.extension;
  return 0;
}

int32_t vykMediaType::getInt(const std::string& mimeType, uint32_t& id) {
  auto it = byMimeType().find(mimeType);
  if (it == byMimeType().end()) {
    // Misses print the MIME text itself rather than an id.
    std::printf("ERROR MetadataReaderWriter(%s %d):\n\t", __PRETTY_FUNCTION__, __LINE__);
    std::printf("mimeType(%s) is unsupported.\n", mimeType.c_str());
    return qib::kResultMediaTypeUnsupported;
  }
  id = it->second;
  return 0;
}
