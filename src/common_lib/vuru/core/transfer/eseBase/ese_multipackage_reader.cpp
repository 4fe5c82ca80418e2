/*
 * Presents a package split into pieces as one byte range read through a single inner reader.
 * SetHfsManifest fills the piece list from JSON and must run first: open and seekSet answer
 * kEseErrUnexpected on an empty list. m_current indexes the piece the inner reader has open, and
 * m_position is the offset in the package. seekSet maps a package offset to a piece and an offset
 * within it, and read moves to the next piece whenever one is used up. m_current equal to the
 * piece count means no piece is open, which isEof reports.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_buffer.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"
#include "json/json.h"

namespace ese {

namespace {

// Used to turn the manifest's digest text into bytes.
int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

EseMultipackageReader::EseMultipackageReader(EseReader& inner, const esestring& query)
    : m_inner(inner), m_query(query) {}

int32_t EseMultipackageReader::SetHfsManifest(const char* manifest) {
  if (manifest == nullptr) return kEseErrInvalidArgument;
  try {
    vyk::Json::Value root;
    int32_t rc = vyk::Json::Parser::parse(root, manifest, std::strlen(manifest));
    if (rc != 0) return rc;
    // A missing or zero count rejects the manifest; beyond that check, the count is never compared
    // with the list.
    if (EseJsonUT::ToUInteger32(root["numberOfSplitFiles"]) == 0) return kEseErrInvalidArgument;
    const vyk::Json::Value& digest = root["packageDigest"];
    // A non-string digest leaves m_packageDigest empty, which VerifyPkgDigest treats as nothing to
    // check.
    m_packageDigest.assign(digest.getType() == vyk::Json::ValueType::String
                               ? std::string_view(digest.getString().data(), digest.getString().size())
                               : std::string_view());
    // The list is sized by the pieces actually given, never by the count
    // the manifest claims.
    const vyk::Json::Value& list = root["pieces"];
    const size_t given = list.getType() == vyk::Json::ValueType::Array ? list.count() : 0;
    // The old list is dropped before any piece is read, so a rejected manifest leaves no pieces
    // rather than the old ones.
    m_pieces.clear();
    m_current = 0;
    if (given > m_pieces.get_allocator().max_size()) return kEseErrOutOfMemory;
    m_pieces.reserve(given);
    uint64_t end = 0;
    for (size_t i = 0; i < given; ++i) {
      const vyk::Json::Value& item = list[i];
      Source piece;
      const vyk::Json::Value& url = item["url"];
      if (url.getType() == vyk::Json::ValueType::String)
        piece.url.assign(url.getString().data(), url.getString().size());
      piece.size = EseJsonUT::ToUInteger64(item["fileSize"]);
      piece.offset = EseJsonUT::ToUInteger64(item["fileOffset"]);
      // Pieces must follow one another without gap or overlap from 0.
      if (piece.offset != end || piece.size > UINT64_MAX - end) {
        m_pieces.clear();
        m_current = 0;
        return kEseErrUnexpected;
      }
      end += piece.size;
      m_pieces.push_back(std::move(piece));
    }
    // No piece is open yet, so isEof stays true until open or a seek.
    m_current = m_pieces.size();
    return 0;
  } catch (const std::bad_alloc&) {
    m_pieces.clear();
    m_current = 0;
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    m_pieces.clear();
    m_current = 0;
    return kEseErrOutOfMemory;
  }
}

int32_t EseMultipackageReader::VerifyPkgDigest(const uint8_t (&digest)[32]) const {
  // An empty digest means there is nothing to check.
  if (m_packageDigest.empty()) return 0;
  // The digest text must be exactly 64 hex characters in either case, two per byte.
  if (m_packageDigest.size() != 64) return kEseErrDigestLength;
  uint8_t expected[32];
  for (size_t i = 0; i < 32; ++i) {
    int hi = hexValue(m_packageDigest[2 * i]), lo = hexValue(m_packageDigest[2 * i + 1]);
    if (hi < 0 || lo < 0) return kEseErrDigestText;
    expected[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return std::memcmp(expected, digest, sizeof expected) == 0 ? 0 : kEseErrDigestMismatch;
}

int32_t EseMultipackageReader::openPiece(size_t index, uint64_t offset) {
  esestring url;
  try {
    url = m_pieces[index].url;
    url += m_query;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
  // Offset 0 uses the plain open, so a piece's start never needs a ranged open.
  if (offset == 0) return m_inner.open(url.c_str());
  return m_inner.open(url.c_str(), static_cast<int64_t>(offset));
}

// The path is ignored because the pieces come from the manifest.
int32_t EseMultipackageReader::open(const char*) {
  if (m_pieces.empty()) return kEseErrUnexpected;
  m_current = 0;
  return openPiece(0, 0);
}

int32_t EseMultipackageReader::open(const char*, int64_t offset) {
  if (m_pieces.empty()) return kEseErrUnexpected;
  if (offset < 0) return kEseErrInvalidArgument;
  return seekSet(static_cast<uint64_t>(offset));
}

int32_t EseMultipackageReader::close() { return m_inner.close(); }

int32_t EseMultipackageReader::seek(int64_t offset, int32_t origin, int64_t* position) {
  // Only seeks from the start to a non-negative offset are accepted.
  if (origin != 0 || offset < 0) return kEseErrNotSupported;
  int32_t rc = seekSet(static_cast<uint64_t>(offset));
  if (rc == 0 && position != nullptr) *position = static_cast<int64_t>(m_position);
  return rc;
}

int32_t EseMultipackageReader::seekSet(uint64_t target) {
  if (m_pieces.empty()) return kEseErrUnexpected;
  bool changed = false;
  // After a manifest or at the end, nothing is open, so the search starts at piece 0 and the found
  // piece is reopened.
  if (m_current >= m_pieces.size()) {
    m_current = 0;
    changed = true;
  }
  for (;;) {
    // Pieces start at 0 and follow one another: this never passes the first.
    while (m_current > 0 && m_pieces[m_current].offset > target) {
      --m_current;
      changed = true;
    }
    const Source& piece = m_pieces[m_current];
    const uint64_t end = piece.offset + piece.size;
    // Example: pieces [0,100) and [100,150) with target 120. Piece 0 ends at 100, so the loop
    // moves to piece 1, which holds 120; within is then 20, and since the piece changed it is
    // opened at 20.
    if (target < end) break;
    m_position = end;
    ++m_current;
    changed = true;
    // A target at or past the total length closes the inner reader and leaves the package at its
    // end, with m_position at the total length.
    if (m_current >= m_pieces.size()) return m_inner.close();
  }
  m_position = target;
  const uint64_t within = target - m_pieces[m_current].offset;
  if (changed) return openPiece(m_current, within);
  // When the same piece is still open, a seek inside it is enough.
  return m_inner.seek(static_cast<int64_t>(within), 0, nullptr);
}

int32_t EseMultipackageReader::read(void* area, uint64_t size, uint64_t* count) {
  // count is written only when the call returns 0.
  if (area == nullptr || size == 0) return kEseErrInvalidArgument;
  if (isEof()) return kEseErrEndOfPackage;
  auto* out = static_cast<uint8_t*>(area);
  uint64_t total = 0;
  for (;;) {
    const uint64_t want = size - total;
    uint64_t n = 0;
    int32_t rc = m_inner.read(out + total, want, &n);
    if (rc != 0) return rc;
    // A reply longer than asked for is clamped to what fits.
    if (n > want) n = want;
    m_position += n;
    total += n;
    const Source& piece = m_pieces[m_current];
    const uint64_t end = piece.offset + piece.size;
    // Inside a piece, the inner reader must fill the whole request; a short read before the
    // piece's end is an error.
    if (m_position < end) {
      if (n == want) break;
      return kEseErrEndOfPackage;  // the piece ended before its size
    }
    // A piece that sends more than its size is cut at its end.
    if (m_position > end) {
      // Surplus bytes already in area now lie past total, and the next piece's read writes over
      // them.
      total -= m_position - end;
      m_position = end;
    }
    ++m_current;
    // At the package's end, the call returns 0 with total possibly below size.
    if (m_current >= m_pieces.size()) break;  // short, at the package's end
    // The next piece is opened at its start even when the request is already full, so a later read
    // continues from it.
    rc = openPiece(m_current, 0);
    if (rc != 0) return rc;
    if (total == size) break;
  }
  if (count != nullptr) *count = total;
  return 0;
}

int32_t EseMultipackageReader::read(EseBuffer& buffer, uint64_t* count) {
  return read(buffer.begin(), buffer.size(), count);
}

int32_t EseMultipackageReader::readOffset(void* area, uint64_t size, int64_t offset,
                                          uint64_t* count) {
  if (offset < 0) return kEseErrInvalidArgument;
  int32_t rc = seekSet(static_cast<uint64_t>(offset));
  if (rc != 0) return rc;
  return read(area, size, count);
}

int32_t EseMultipackageReader::readOffset(EseBuffer& buffer, int64_t offset, uint64_t* count) {
  return readOffset(buffer.begin(), buffer.size(), offset, count);
}

// The sum cannot overflow, because SetHfsManifest rejects any list whose end would pass 64 bits.
int32_t EseMultipackageReader::getLength(uint64_t* length) const {
  uint64_t sum = 0;
  for (const Source& p : m_pieces) sum += p.size;
  if (length != nullptr) *length = sum;
  return 0;
}

}  // namespace ese
