/*
 * Builds synthetic package images for tests from a Blueprint. build writes a zeroed header area:
 * big-endian fields at fixed offsets, an entry table whose first entry lists per-entry digests,
 * and the entries' data. It then appends a patterned body and sets the size fields. get/put/set
 * read and write those fields, and entryIndex finds an entry in a built image. split cuts an image
 * into named pieces, and manifest describes those pieces in JSON next to the digest from
 * digestText.
 */
#include "support/pkg_fixture.h"

#include <cstdio>

namespace vyk::test::pkg {

namespace {

// Offset and width of one header field; kFields is indexed by the Field value, so its rows must
// follow the enum's order.
struct FieldRow {
  size_t offset;
  size_t width;
};
constexpr FieldRow kFields[] = {
    {0x000, 4}, {0x004, 4}, {0x010, 4}, {0x018, 4}, {0x01C, 4}, {0x020, 8}, {0x028, 8},
    {0x070, 4}, {0x074, 4}, {0x078, 4}, {0x07C, 4}, {0x400, 4}, {0x404, 4}, {0x430, 8},
};

// The optional digest entry is 0x180 bytes. Its two flag bytes and three 32-byte runs, each filled
// with a single byte, come from the blueprint.
std::string digestEntryData(const Blueprint& s) {
  std::string d(0x180, '\0');
  d[0] = static_cast<char>(0xD2);
  d[1] = 0x56;
  d[2] = 1;
  d[0x1E] = static_cast<char>(s.digestEntryFlags1E);
  d[0x1F] = static_cast<char>(s.digestEntryFlags1F);
  d.replace(0x20, 32, std::string(32, static_cast<char>(s.digestA)));
  d.replace(0x140, 32, std::string(32, static_cast<char>(s.digestB)));
  d.replace(0x160, 32, std::string(32, static_cast<char>(s.digestC)));
  return d;
}

}  // namespace

size_t fieldOffset(Field f) { return kFields[static_cast<int>(f)].offset; }
size_t fieldWidth(Field f) { return kFields[static_cast<int>(f)].width; }

// Writes big-endian: put(b, 0, 4, 0x1A) leaves 00 00 00 1A. The string must already reach offset +
// width.
void put(std::string& bytes, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i)
    bytes[offset + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// The inverse of put; for example 00 00 10 00 reads as 0x1000.
uint64_t get(const std::string& bytes, size_t offset, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return v;
}

void set(std::string& bytes, Field f, uint64_t value) {
  put(bytes, fieldOffset(f), fieldWidth(f), value);
}

std::string build(const Blueprint& s) {
  std::string h(kHeaderArea, '\0');
  h[0] = 0x7F;
  h[1] = 'C';
  h[2] = 'N';
  h[3] = 'T';
  set(h, Field::kHeaderFlags, s.headerFlags);
  uint32_t type = 0x1A, flags = 0;
  // Applications keep the defaults, patches add bit 30 to the content flags, and add-ons change
  // only the type.
  switch (s.type) {
    case Type::kApplication: break;
    case Type::kPatch: flags = 1u << 30; break;
    case Type::kAddon: type = 0x1B; break;
    case Type::kAddonNoImage: type = 0x1C; break;
  }
  set(h, Field::kDrmType, 15);
  set(h, Field::kContentType, type);
  set(h, Field::kContentFlags, flags | s.extraContentFlags);
  set(h, Field::kPackageValue, 0x1234);
  // The content id is cut to 48 bytes, and a shorter one leaves the rest zero.
  h.replace(0x040, s.contentId.size() < 48 ? s.contentId.size() : 48, s.contentId.substr(0, 48));
  set(h, Field::kImageCount, s.type == Type::kAddonNoImage ? 0 : 1);
  set(h, Field::kImageFlags, s.type == Type::kAddonNoImage ? 0 : 1);
  // Writes four 8-byte values: 0x1000, 0x2000, 0x3000 and 0x4000.
  for (size_t i = 0; i < 4; ++i) put(h, 0x410 + 8 * i, 8, 0x1000 * (i + 1));
  // 32 copies of one byte; digestText reads these back.
  h.replace(0xFE0, 32, std::string(32, static_cast<char>(s.packageDigest)));

  // Entry 0 holds the entries' digests; the others follow.
  std::vector<Entry> entries(1);
  entries[0].id = 0x0001;
  if (s.digestEntry) entries.push_back({0x0080, 0, 0, digestEntryData(s)});
  if (s.chunkTables) {
    if (s.type == Type::kPatch) entries.push_back({0x1008, 0, 0, std::string(0x300, 'p')});
    if (s.type == Type::kApplication || s.type == Type::kPatch)
      entries.push_back({0x1001, 0, 0, s.chunkTable.empty() ? std::string(0x200, 'q') : s.chunkTable});
  }
  for (const Entry& e : s.extraEntries) entries.push_back(e);
  // Entry 0's size depends on the final count, so it is filled only after all entries are added.
  // It gets 32 bytes per entry, entry i's run filled with 0x40 + i: three entries give 96 bytes.
  entries[0].data.assign(32 * entries.size(), '\0');
  for (size_t i = 0; i < entries.size(); ++i)
    entries[0].data.replace(32 * i, 32, std::string(32, static_cast<char>(0x40 + i)));
  // Data starts at kEntryData. Each 32-byte table row holds the id at +0, the flags at +8 and +12,
  // and the data's offset and size at +16 and +20.
  size_t at = kEntryData;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    size_t o = kEntryTable + 32 * i;
    put(h, o, 4, e.id);
    put(h, o + 8, 4, e.flags1);
    put(h, o + 12, 4, e.flags2);
    put(h, o + 16, 4, at);
    put(h, o + 20, 4, e.data.size());
    h.replace(at, e.data.size(), e.data);
    // The next data starts on a 16-byte boundary: 20 bytes advance 32, while 96 bytes advance 96.
    at += (e.data.size() + 15) / 16 * 16;
  }
  set(h, Field::kEntryCount, entries.size());
  set(h, Field::kEntryTableOffset, kEntryTable);
  set(h, Field::kRegionOffset, kEntryTable);
  set(h, Field::kRegionLength, at - kEntryTable);
  set(h, Field::kSecondSizeTerm, kHeaderArea - kEntryTable + s.bodySize);
  std::string body(s.bodySize, '\0');
  // Byte i is (i*13 + i/509) & 0xff, so byte 509 is 6618 & 0xff = 218. The i/509 term keeps the
  // pattern from repeating every 256 bytes.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  set(h, Field::kPackageSize, kHeaderArea + s.bodySize);
  return h + body;
}

int entryIndex(const std::string& bytes, uint32_t id) {
  // The entry count is read from 0x010; -1 means no entry has the id.
  uint64_t count = get(bytes, 0x010, 4);
  for (uint64_t i = 0; i < count; ++i)
    if (get(bytes, kEntryTable + 32 * i, 4) == id) return static_cast<int>(i);
  return -1;
}

std::vector<Piece> split(const std::string& package, const std::vector<uint64_t>& sizes) {
  std::vector<Piece> out;
  uint64_t at = 0;
  // Pieces are consecutive and stop once the package is covered. A 100-byte package with sizes
  // {60, 60, 60} gives 60 bytes at 0, then 40 bytes at 60, and no third piece.
  for (size_t i = 0; i < sizes.size() && at < package.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "piece_%zu.pkg", i);
    out.push_back({name, at, package.substr(at, sizes[i])});
    at += sizes[i];
  }
  return out;
}

// The 32 bytes at 0xFE0 as 64 uppercase hex digits.
std::string digestText(const std::string& package) {
  std::string digest;
  for (size_t i = 0; i < 32; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(package[0xFE0 + i]));
    digest += hex;
  }
  return digest;
}

std::string manifest(const std::vector<Piece>& pieces, const std::string& urlBase,
                     const std::string& digest) {
  std::string m = "{\"packageDigest\":\"" + digest + "\",\"numberOfSplitFiles\":" +
                  std::to_string(pieces.size()) + ",\"pieces\":[";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) m += ",";
    // The URL is urlBase and the piece name joined with nothing in between, and no value is
    // escaped.
    m += "{\"url\":\"" + urlBase + pieces[i].name + "\",\"fileOffset\":" +
         std::to_string(pieces[i].offset) + ",\"fileSize\":" + std::to_string(pieces[i].bytes.size()) + "}";
  }
  return m + "]}";
}

}  // namespace vyk::test::pkg
