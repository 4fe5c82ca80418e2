// Encoder of registry database files: parses the text description used by
// vykregwrite and the tests, and writes the plain or scrambled file form
// with the same integrity constants the daemon's loader uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vyk_registry.h"

namespace vyk::regwriter {

constexpr int32_t kOk = 0;
constexpr int32_t kErrSyntax = -1;   // a description line is not understood
constexpr int32_t kErrEncode = -2;   // the entries cannot be stored in the file form
constexpr int32_t kErrIo = -3;       // the output file could not be written
constexpr int32_t kErrSetting = -4;  // a VYK_REG_* setting is malformed

// Inside the plain range, so the same description can be written in both forms.
constexpr uint32_t kDefaultVersion = 0x00090000;

struct Entry {
  uint32_t keyId = 0;
  uint16_t type = regfile::kTypeInt;
  int32_t intValue = 0;
  std::string value;  // stored bytes of a string or binary; the value size is its length
  // Written into the record in place of the item's real offset (for damaged files).
  std::optional<uint32_t> offset;
};

struct Description {
  uint32_t version = kDefaultVersion;
  std::vector<Entry> entries;
};

// Parses the text form (see tools/registry/default.txt).  On failure *error
// names the line.
int32_t parseDescription(std::string_view text, Description* out, std::string* error);

// Encodes the file.  Records and items keep the order of the entries.
int32_t encodeRegistry(const Description& description, bool scrambled, std::string* out,
                       std::string* error);

// Writes the bytes to a host path, creating its folders.
int32_t writeRegistryFile(const std::string& hostPath, const std::string& bytes,
                          std::string* error);

}  // namespace vyk::regwriter
