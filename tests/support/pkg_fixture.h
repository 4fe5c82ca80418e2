// Package files for the transfer engine's tests: a header of any of the
// four content types with its entry table, entry digests, chunk-table
// entries, digest entry and package digest, followed by a body of any
// size; a mutation API that sets one header field; split pieces with
// their JSON manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test::pkg {

enum class Type { kApplication, kPatch, kAddon, kAddonNoImage };

struct Entry {
  uint32_t id = 0;
  uint32_t flags1 = 0;
  uint32_t flags2 = 0;  // low 6 bits: alignment exponent - 4
  std::string data;
};

struct Blueprint {
  Type type = Type::kApplication;
  std::string contentId = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
  uint32_t headerFlags = 0;
  uint32_t extraContentFlags = 0;  // or-ed into the flags the type sets
  uint64_t bodySize = 0x10000;     // bytes after the header area
  bool chunkTables = true;         // 0x1001 (and 0x1008 for a patch)
  std::string chunkTable;          // bytes of 0x1001; empty: 0x200 filler bytes
  bool digestEntry = true;         // entry 0x80
  uint8_t digestEntryFlags1E = 0x0C;  // digests B and C present
  uint8_t digestEntryFlags1F = 0x02;  // digest A present
  uint8_t digestA = 0xA0, digestB = 0xB0, digestC = 0xC0;  // fill bytes
  uint8_t packageDigest = 0x5D;
  std::vector<Entry> extraEntries;
};

// Offsets of the generated layout.
constexpr uint32_t kEntryTable = 0x1000;
constexpr uint32_t kEntryData = 0x2000;
constexpr uint32_t kHeaderArea = 0x8000;  // the body starts here

// The header's fields by name, for mutations.
enum class Field {
  kMagic,             // 0x000, 4
  kHeaderFlags,       // 0x004, 4
  kEntryCount,        // 0x010, 4
  kEntryTableOffset,  // 0x018, 4
  kRegionLength,      // 0x01C, 4
  kRegionOffset,      // 0x020, 8
  kSecondSizeTerm,    // 0x028, 8
  kDrmType,           // 0x070, 4
  kContentType,       // 0x074, 4
  kContentFlags,      // 0x078, 4
  kPackageValue,      // 0x07C, 4
  kImageCount,        // 0x400, 4
  kImageFlags,        // 0x404, 4
  kPackageSize,       // 0x430, 8
};
size_t fieldOffset(Field f);
size_t fieldWidth(Field f);

// Big-endian numbers in place.
void put(std::string& bytes, size_t offset, size_t width, uint64_t value);
uint64_t get(const std::string& bytes, size_t offset, size_t width);
void set(std::string& bytes, Field f, uint64_t value);

// The whole package: header area then body; the package size field holds
// its length.
std::string build(const Blueprint& blueprint);
// Position in the table of the entry with the id (or -1).
int entryIndex(const std::string& bytes, uint32_t id);
// Offset of a table entry.
inline size_t entryOffset(int index) { return kEntryTable + 32 * static_cast<size_t>(index); }

// Split pieces of a package (piece_<i>.pkg) and the manifest naming them
// as <urlBase><name>, with the given digest text.
struct Piece {
  std::string name;
  uint64_t offset;
  std::string bytes;
};
std::vector<Piece> split(const std::string& package, const std::vector<uint64_t>& sizes);
std::string manifest(const std::vector<Piece>& pieces, const std::string& urlBase,
                     const std::string& digest);
// The package digest field of a built package as 64 hex digits.
std::string digestText(const std::string& package);

}  // namespace vyk::test::pkg
