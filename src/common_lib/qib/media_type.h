// Media type ids of the storage services' metadata, with their MIME type
// strings and file extensions.  Matching is exact and case-sensitive.
#pragma once

#include <cstdint>
#include <string>

class vykMediaType {
 public:
  struct StringDatas {
    const char* mimeType;
    const char* extension;
  };

  // 0 and the text, or kResultMediaTypeUnsupported with the output unchanged.
  static int32_t getString(uint32_t id, std::string& mimeType);
  static int32_t getExtension(uint32_t id, std::string& extension);
  static int32_t getInt(const std::string& mimeType, uint32_t& id);
};
