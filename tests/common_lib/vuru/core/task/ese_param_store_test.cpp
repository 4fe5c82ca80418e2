/*
 * Exercises the per-task record store through its reader, EseParamExtraction, and its writer,
 * EseParamTransaction. A writer copies the current generation file into the other one of d0.pdb
 * and d1.pdb, applies its sets and removes there, and commit switches generations by creating or
 * removing the empty f0.pdb marker: with the marker d1 is current, without it d0. The fixture's
 * file(), current(), chunk(), le32(), exists() and root_ let the cases inspect or forge those
 * files directly. The cases cover the byte layout, generation alternation, in-place rewrites and
 * appends, typed widths, and missing, damaged or unreadable files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common_lib/vuru/core/task/ese_param_extraction.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "record_fixture.h"

namespace {

using ese::EseParamExtraction;
using ese::EseParamTransaction;
using Store = vyk::test::RecordStoreTest;

// Other cases use bare numbers such as 100 to 111 or 999 as keys; they only need to differ from
// each other and from 0, which marks dead chunks.
constexpr int32_t kType = ese::ESE_PARAM_KEY_TASK_TYPE;
constexpr int32_t kTitle = ese::ESE_PARAM_KEY_CONTENT_TITLE;
constexpr int32_t kState = ese::ESE_PARAM_KEY_TASK_STATE;

// The task has no folder yet, so this first writer targets d1, and its commit makes d1 current by
// creating the marker.
TEST_F(Store, FirstTransactionWritesTheReservedWordAndChunksLittleEndian) {
  {
    EseParamTransaction writer(1);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.set(kType, static_cast<int32_t>(0x01020304)), 0);
    ASSERT_EQ(writer.set(kTitle, "abc"), 0);
    ASSERT_EQ(writer.commit(), 0);
  }
  // The image is built by hand rather than with chunk() and le32(), so the layout is checked
  // independently of the fixture helpers: a 4-byte zero word, a 16-byte piece (12-byte header plus
  // the int32) and a 15-byte piece (12-byte header plus "abc").
  std::string expected = std::string("\0\0\0\0", 4) +
                         std::string("\x64\0\0\0\x04\0\0\0\x04\0\0\0\x04\x03\x02\x01", 16) +
                         std::string("\x69\0\0\0\x03\0\0\0\x03\0\0\0" "abc", 15);
  EXPECT_EQ(file(1, "d1.pdb"), expected);
  EXPECT_TRUE(exists(1, "f0.pdb"));
  // Only the marker's existence carries meaning; it holds no bytes.
  EXPECT_EQ(file(1, "f0.pdb"), "");
  // The first commit never needs the other generation, so d0 is not created.
  EXPECT_FALSE(exists(1, "d0.pdb"));
}

// Trace: commit 1 writes d1 and creates the marker, commit 2 writes d0 and removes it, and commit
// 3 writes d1 and creates it again.
TEST_F(Store, CommitsAlternateGenerationsAndAnAbandonedWriterChangesNothing) {
  ASSERT_EQ(EseParamTransaction::set(1, kState, static_cast<int32_t>(1)), 0);
  EXPECT_TRUE(exists(1, "f0.pdb"));

  ASSERT_EQ(EseParamTransaction::set(1, kState, static_cast<int32_t>(2)), 0);
  EXPECT_FALSE(exists(1, "f0.pdb"));
  EXPECT_TRUE(exists(1, "d0.pdb"));
  int32_t state = 0;
  ASSERT_EQ(EseParamExtraction::get(1, kState, state), 0);
  EXPECT_EQ(state, 2);

  ASSERT_EQ(EseParamTransaction::set(1, kState, static_cast<int32_t>(3)), 0);
  EXPECT_TRUE(exists(1, "f0.pdb"));
  ASSERT_EQ(EseParamExtraction::get(1, kState, state), 0);
  EXPECT_EQ(state, 3);

  {
    // Destroyed without commit: its writes stay in the non-current file and the marker is
    // untouched, so readers still see state 3.
    EseParamTransaction abandoned(1);
    ASSERT_EQ(abandoned.open(), 0);
    ASSERT_EQ(abandoned.set(kState, static_cast<int32_t>(99)), 0);
    ASSERT_EQ(abandoned.set(kTitle, "lost"), 0);
  }
  EXPECT_TRUE(exists(1, "f0.pdb"));
  ASSERT_EQ(EseParamExtraction::get(1, kState, state), 0);
  EXPECT_EQ(state, 3);
  // The next transaction starts from the committed values, not the
  // abandoned ones.
  ASSERT_EQ(EseParamTransaction::set(1, kType, static_cast<int32_t>(1)), 0);
  // This writer copies the current generation over the abandoned target, so the 99 and "lost"
  // written there are gone.
  ASSERT_EQ(EseParamExtraction::get(1, kState, state), 0);
  EXPECT_EQ(state, 3);
  ese::esestring title;
  EXPECT_EQ(EseParamExtraction::get(1, kTitle, title), ese::kEseErrKeyAbsent);
}

TEST_F(Store, ValuesAreRewrittenInPlaceUnlessTheyOutgrowTheirChunk) {
  ASSERT_EQ(EseParamTransaction::set(1, kTitle, "a long title"), 0);
  ASSERT_EQ(EseParamTransaction::set(1, kType, static_cast<int32_t>(7)), 0);
  // 44 bytes: 4 for the zero word, 12 of header plus 12 for "a long title", and 12 of header plus
  // 4 for the int32.
  const std::string base = current(1);
  ASSERT_EQ(base.size(), 4u + 12 + 12 + 12 + 4);

  // Shorter text: capacity stays, length follows, stale bytes remain.
  ASSERT_EQ(EseParamTransaction::set(1, kTitle, "short"), 0);
  std::string shorter = current(1);
  // "short" overwrites the first five of the twelve bytes of "a long title", leaving "shortg
  // title"; capacity stays 12, length becomes 5, and the chunk keeps its place.
  EXPECT_EQ(shorter, std::string(4, '\0') + chunk(kTitle, 12, 5, "shortg title") +
                         chunk(kType, 4, 4, le32(7)));
  ese::esestring title;
  ASSERT_EQ(EseParamExtraction::get(1, kTitle, title), 0);
  EXPECT_EQ(title, "short");

  // Same size: only the value bytes change.
  ASSERT_EQ(EseParamTransaction::set(1, kType, static_cast<int32_t>(8)), 0);
  std::string same = current(1);
  // An int32 keeps its 4-byte width, so the file size cannot change.
  ASSERT_EQ(same.size(), shorter.size());
  for (size_t i = 0; i < same.size(); ++i) {
    if (i == same.size() - 4) continue;  // the value's low byte
    ASSERT_EQ(same[i], shorter[i]) << "byte " << i;
  }
  EXPECT_EQ(same.substr(same.size() - 4), le32(8));

  // Longer than the capacity: the old chunk dies, a new one is appended.
  ASSERT_EQ(EseParamTransaction::set(1, kTitle, "a title longer than before"), 0);
  std::string longer = current(1);
  // 26 bytes exceed the capacity of 12, so the old chunk is rekeyed to 0 in place with its bytes
  // intact, and a chunk with 12 bytes of header and capacity 26 is appended.
  EXPECT_EQ(longer.size(), same.size() + 12 + 26);
  EXPECT_EQ(longer, std::string(4, '\0') + chunk(0, 12, 5, "shortg title") +
                        chunk(kType, 4, 4, le32(8)) +
                        chunk(kTitle, 26, 26, "a title longer than before"));
  ASSERT_EQ(EseParamExtraction::get(1, kTitle, title), 0);
  EXPECT_EQ(title, "a title longer than before");
  int32_t type = 0;
  ASSERT_EQ(EseParamExtraction::get(1, kType, type), 0);
  EXPECT_EQ(type, 8);
}

// A removed value reads absent from the commit on; its chunk dies where it
// is, the others stay, and a later value of the key is appended anew.
TEST_F(Store, ARemovedValueReadsAbsentAndItsNeighboursStay) {
  ASSERT_EQ(EseParamTransaction::set(1, kTitle, "title"), 0);
  ASSERT_EQ(EseParamTransaction::set(1, kType, static_cast<int32_t>(7)), 0);
  {
    EseParamTransaction writer(1);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.remove(kTitle), 0);
    ASSERT_EQ(writer.remove(kState), 0) << "an absent key is no failure";
    ASSERT_EQ(writer.commit(), 0);
  }
  // Removal only rekeys the title chunk to 0; its capacity and bytes stay. Removing the absent
  // kState still succeeded.
  EXPECT_EQ(current(1), std::string(4, '\0') + chunk(0, 5, 5, "title") + chunk(kType, 4, 4, le32(7)));
  ese::esestring title;
  EXPECT_EQ(EseParamExtraction::get(1, kTitle, title), ese::kEseErrKeyAbsent);
  int32_t type = 0;
  ASSERT_EQ(EseParamExtraction::get(1, kType, type), 0);
  EXPECT_EQ(type, 7);
  ASSERT_EQ(EseParamTransaction::set(1, kTitle, "again"), 0);
  ASSERT_EQ(EseParamExtraction::get(1, kTitle, title), 0);
  EXPECT_EQ(title, "again");
  // 54 bytes: "again" fits the dead chunk's capacity of 5, yet a new 17-byte chunk is appended, so
  // dead space is never reused.
  EXPECT_EQ(current(1).size(), 4u + 17 + 16 + 17);
  EseParamTransaction closed(1);
  // Removal, like set, needs an open writer.
  EXPECT_EQ(closed.remove(kType), ese::kEseErrNotOpen);
}

TEST_F(Store, TypedValuesRoundTrip) {
  ese::EseParamBytes locus{1, -1, 3};
  ese::EseParamToDoList todo{{7, 3, 0}, {0x1234, 2, 9}};
  ese::EseBuffer buffer;
  ASSERT_EQ(buffer.assign("\x00\xff\x10", 3), 0);
  {
    EseParamTransaction writer(5);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.set(100, static_cast<int32_t>(-5)), 0);
    ASSERT_EQ(writer.set(101, static_cast<uint32_t>(0xfffffff0u)), 0);
    ASSERT_EQ(writer.set(102, static_cast<int64_t>(-7)), 0);
    ASSERT_EQ(writer.set(103, static_cast<uint64_t>(0x1122334455667788ull)), 0);
    ASSERT_EQ(writer.set(104, ese::esestring("text")), 0);
    ASSERT_EQ(writer.set(105, locus), 0);
    ASSERT_EQ(writer.set(106, todo), 0);
    ASSERT_EQ(writer.set(107, buffer), 0);
    // An empty string is a stored value; the read at 641 must replace "text" with "" rather than
    // report the key absent.
    ASSERT_EQ(writer.set(108, ""), 0);
    ASSERT_EQ(writer.commit(), 0);
  }
  ASSERT_EQ(EseParamTransaction::set(5, 110, true), 0);
  ASSERT_EQ(EseParamTransaction::set(5, 111, false), 0);

  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  ese::esestring text("old");
  ese::EseParamBytes bytes;
  ese::EseParamToDoList list;
  ese::EseBuffer raw;
  EXPECT_EQ(EseParamExtraction::get(5, 100, i32), 0);
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(EseParamExtraction::get(5, 101, u32), 0);
  EXPECT_EQ(u32, 0xfffffff0u);
  EXPECT_EQ(EseParamExtraction::get(5, 102, i64), 0);
  EXPECT_EQ(i64, -7);
  EXPECT_EQ(EseParamExtraction::get(5, 103, u64), 0);
  EXPECT_EQ(u64, 0x1122334455667788ull);
  EXPECT_EQ(EseParamExtraction::get(5, 104, text), 0);
  EXPECT_EQ(text, "text");
  EXPECT_EQ(EseParamExtraction::get(5, 105, bytes), 0);
  EXPECT_EQ(bytes, locus);
  ASSERT_EQ(EseParamExtraction::get(5, 106, list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].chunkId, 0x1234);
  EXPECT_EQ(list[1].locus, 2);
  EXPECT_EQ(list[1].reserved, 9);
  EXPECT_EQ(EseParamExtraction::get(5, 107, raw), 0);
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(std::memcmp(raw.begin(), "\x00\xff\x10", 3), 0);
  EXPECT_EQ(EseParamExtraction::get(5, 108, text), 0);
  EXPECT_EQ(text, "");
  bool flag = false;
  EXPECT_EQ(EseParamExtraction::get(5, 110, flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(EseParamExtraction::get(5, 111, flag), 0);
  EXPECT_FALSE(flag);
}

TEST_F(Store, TypedReadsFollowTheStoredWidth) {
  {
    EseParamTransaction writer(2);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.set(200, static_cast<uint64_t>(0x0102030405060708ull)), 0);
    ASSERT_EQ(writer.set(201, static_cast<int32_t>(7)), 0);
    ASSERT_EQ(writer.set(202, static_cast<int32_t>(2)), 0);       // a flag stored as 2
    // Ten raw bytes read back as two list entries, so the two bytes left over are ignored.
    ASSERT_EQ(writer.set(203, "0123456789", 10), 0);               // 2 entries and 2 bytes
    ASSERT_EQ(writer.commit(), 0);
  }

  int32_t narrow = 55;
  // An 8-byte value never fits a 4-byte destination; the read is refused and the destination left
  // as it was.
  EXPECT_EQ(EseParamExtraction::get(2, 200, narrow), ese::kEseErrValueTooLong);
  EXPECT_EQ(narrow, 55);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(EseParamExtraction::get(2, 200, small, sizeof(small)), ese::kEseErrValueTooLong);
  EXPECT_EQ(std::string(small, 4), "xxxx");

  uint64_t wide = 0xAAAAAAAAAAAAAAAAull;
  EXPECT_EQ(EseParamExtraction::get(2, 201, wide), 0);
  // A 4-byte stored value fills only four bytes of the wider destination; the other half keeps its
  // 0xAA bytes and is not zeroed.
  EXPECT_EQ(wide, 0xAAAAAAAA00000007ull);

  bool flag = true;
  EXPECT_EQ(EseParamExtraction::get(2, 202, flag), 0);
  // A stored 2 does not read as true; since the key is present, the defaulting form gives the same
  // result.
  EXPECT_FALSE(flag);
  flag = true;
  EXPECT_EQ(EseParamExtraction::get(2, 202, flag, true), 0);
  EXPECT_FALSE(flag);

  ese::EseParamToDoList list;
  ASSERT_EQ(EseParamExtraction::get(2, 203, list), 0);
  EXPECT_EQ(list.size(), 2u);

  // Absent keys: the code, or the default through the defaulting forms.
  int32_t untouched = 9;
  // Absent keys: the plain form returns the code and leaves the output alone, while the defaulting
  // forms return 0 and write the default.
  EXPECT_EQ(EseParamExtraction::get(2, 999, untouched), ese::kEseErrKeyAbsent);
  EXPECT_EQ(untouched, 9);
  flag = false;
  EXPECT_EQ(EseParamExtraction::get(2, 999, flag, true), 0);
  EXPECT_TRUE(flag);
  uint64_t value = 0;
  EXPECT_EQ(EseParamExtraction::get(2, 999, value, uint64_t{42}), 0);
  EXPECT_EQ(value, 42u);
  // A present key ignores the default.
  EXPECT_EQ(EseParamExtraction::get(2, 201, value, uint64_t{42}), 0);
  // Key 201 holds 4 bytes, so only the low half of `value` is written; the mask checks just that
  // half.
  EXPECT_EQ(value & 0xffffffffu, 7u);
}

TEST_F(Store, MissingFolderFailsReadersAndTheFirstWriterCreatesIt) {
  int32_t value = 0;
  // Readers never create the folder, and an open failure is returned even by the defaulting forms,
  // which then write no default.
  EXPECT_LT(EseParamExtraction::get(3, kType, value), 0);
  bool flag = true;
  EXPECT_LT(EseParamExtraction::get(3, kType, flag, false), 0);
  EXPECT_TRUE(flag);  // the open error leaves the flag alone
  uint64_t wide = 5;
  EXPECT_LT(EseParamExtraction::get(3, kType, wide, uint64_t{1}), 0);
  EXPECT_EQ(wide, 5u);
  EXPECT_FALSE(root_.exists(folder(3)));

  ASSERT_EQ(EseParamTransaction::set(3, kType, static_cast<int32_t>(2)), 0);
  EXPECT_TRUE(root_.exists(folder(3)));
  EXPECT_EQ(EseParamExtraction::get(3, kType, value), 0);
  EXPECT_EQ(value, 2);
}

// The marker names d1, which is missing, so reads fail and the planted d0 is disregarded; the
// writer starts from an empty store, writes d0 and removes the marker, which leaves kType absent.
TEST_F(Store, MarkerWithoutItsGenerationStartsAnEmptyStore) {
  root_.write(folder(4) + "/d0.pdb", std::string(4, '\0') + chunk(kType, 4, 4, le32(1)));
  root_.write(folder(4) + "/f0.pdb", "");
  int32_t value = 0;
  EXPECT_LT(EseParamExtraction::get(4, kType, value), 0);
  ASSERT_EQ(EseParamTransaction::set(4, kState, static_cast<int32_t>(6)), 0);
  EXPECT_FALSE(exists(4, "f0.pdb"));
  EXPECT_EQ(EseParamExtraction::get(4, kType, value), ese::kEseErrKeyAbsent);
  EXPECT_EQ(EseParamExtraction::get(4, kState, value), 0);
  EXPECT_EQ(value, 6);
}

TEST_F(Store, ObjectsAnswerNotOpenOutsideTheirOpenSpan) {
  EseParamTransaction writer(6);
  int32_t value = 0;
  // Before open, set and commit answer not-open; after commit the object is closed again, and a
  // second open is refused.
  EXPECT_EQ(writer.set(kType, value), ese::kEseErrNotOpen);
  EXPECT_EQ(writer.commit(), ese::kEseErrNotOpen);
  ASSERT_EQ(writer.open(), 0);
  EXPECT_EQ(writer.open(), ese::kEseErrNotAllowed);
  EXPECT_EQ(writer.set(0, value), ese::kEseErrInvalidArgument);  // key 0 marks dead chunks
  EXPECT_EQ(writer.set(kTitle, static_cast<const char*>(nullptr)), ese::kEseErrInvalidArgument);
  ASSERT_EQ(writer.set(kType, value), 0);
  ASSERT_EQ(writer.commit(), 0);
  EXPECT_EQ(writer.set(kType, value), ese::kEseErrNotOpen);
  EXPECT_EQ(writer.commit(), ese::kEseErrNotOpen);

  EseParamExtraction reader(6);
  EXPECT_EQ(reader.get(kType, value), ese::kEseErrNotOpen);
  ASSERT_EQ(reader.open(), 0);
  EXPECT_EQ(reader.get(kType, value), 0);
  // Key 0 is reserved for dead chunks, so reading it is refused like writing it.
  EXPECT_EQ(reader.get(0, value), ese::kEseErrInvalidArgument);
  EXPECT_EQ(reader.get(kType, nullptr, 4), ese::kEseErrInvalidArgument);
}

// Damaged record files, each the current generation of its task.
TEST_F(Store, DamagedFilesAnswerShortIoAndNeverGrow) {
  const std::string good = chunk(kType, 4, 4, le32(1));
  struct Case {
    const char* name;
    std::string bytes;
    // The type chunk comes before the damage, so a lookup that stops there succeeds; a lookup for
    // a later or absent key must scan on into the damage.
    bool typeReadable;  // the chunk before the damage is still found
  } cases[] = {
      {"empty file", "", false},
      {"reserved word cut", std::string(2, '\0'), false},
      {"last header cut", std::string(4, '\0') + good + std::string("\x69\0\0\0\x08\0", 6), true},
      {"capacity far past the end",
       std::string(4, '\0') + good + chunk(kTitle, 0x7ffffff0u, 3, "abc"), true},
      {"length above capacity", std::string(4, '\0') + good + chunk(kTitle, 2, 3, "ab"), true},
  };
  int32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No marker, so d0 is the current generation.
    root_.write(folder(id) + "/d0.pdb", c.bytes);
    int32_t value = 0;
    EXPECT_EQ(EseParamExtraction::get(id, kType, value), c.typeReadable ? 0 : ese::kEseErrShortIo);
    ese::esestring title;
    EXPECT_EQ(EseParamExtraction::get(id, kTitle, title), ese::kEseErrShortIo);
    EXPECT_EQ(EseParamExtraction::get(id, 999, value), ese::kEseErrShortIo);
    bool flag = false;
    EXPECT_EQ(EseParamExtraction::get(id, 999, flag, true), ese::kEseErrShortIo);

    {
      EseParamTransaction writer(id);
      ASSERT_EQ(writer.open(), 0);
      // open succeeded and made the copy, but each set has to scan to the damage first and fails
      // before anything is appended.
      EXPECT_EQ(writer.set(999, static_cast<int32_t>(1)), ese::kEseErrShortIo);
      EXPECT_EQ(writer.set(kTitle, "x"), ese::kEseErrShortIo);
      // The target holds the copy only: nothing was appended past the end.
      EXPECT_EQ(file(id, "d1.pdb"), c.bytes);
    }
    // The one-shot writer fails the same way, creates no marker and leaves the damaged current
    // file byte for byte as it was.
    EXPECT_EQ(EseParamTransaction::set(id, 999, static_cast<int32_t>(1)), ese::kEseErrShortIo);
    EXPECT_FALSE(exists(id, "f0.pdb"));
    EXPECT_EQ(file(id, "d0.pdb"), c.bytes);
    ++id;
  }
}

TEST_F(Store, UnreadableGenerationGivesCodesAndStaysCurrent) {
  // A folder where the generation should be: it opens but cannot be read.
  root_.mkdirs(folder(20) + "/d0.pdb");
  int32_t value = 0;
  EXPECT_LT(EseParamExtraction::get(20, kType, value), 0);
  EXPECT_LT(EseParamTransaction::set(20, kType, static_cast<int32_t>(1)), 0);
  EXPECT_FALSE(exists(20, "f0.pdb"));

  // A generation that cannot be opened as the writer's target.
  root_.write(folder(21) + "/d0.pdb", std::string(4, '\0') + chunk(kType, 4, 4, le32(3)));
  // A directory at d1, the writer's target, fails open; the object stays closed and d0 stays
  // current with 3.
  root_.mkdirs(folder(21) + "/d1.pdb");
  {
    EseParamTransaction writer(21);
    EXPECT_LT(writer.open(), 0);
    EXPECT_EQ(writer.set(kType, static_cast<int32_t>(4)), ese::kEseErrNotOpen);
    EXPECT_EQ(writer.commit(), ese::kEseErrNotOpen);
  }
  EXPECT_EQ(EseParamExtraction::get(21, kType, value), 0);
  EXPECT_EQ(value, 3);
}

TEST_F(Store, LargeGenerationsAreCopiedWhole) {
  // Several copy pieces, the last one partial.
  std::string big(3000, 'q');
  // The 3000-byte title makes the generation larger than one copy piece, so the copy at each later
  // commit takes several pieces, the last one partial.
  ASSERT_EQ(EseParamTransaction::set(30, kTitle, big.c_str()), 0);
  for (uint32_t i = 0; i < 3; ++i) {
    auto key = ese::EseParamPkgKey(ese::ESE_PARAM_KEY_PKG_SIZE, i);
    ASSERT_EQ(EseParamTransaction::set(30, key, static_cast<uint64_t>(i + 10)), 0);
  }
  // 3076 bytes: 4 for the zero word, 12 plus 3000 for the title, and three chunks of 12 plus 8 for
  // the uint64 values.
  EXPECT_EQ(current(30).size(), 4u + 12 + 3000 + 3 * (12 + 8));
  ese::esestring title;
  ASSERT_EQ(EseParamExtraction::get(30, kTitle, title), 0);
  EXPECT_EQ(std::string(title.c_str()), big);
  for (uint32_t i = 0; i < 3; ++i) {
    uint64_t size = 0;
    ASSERT_EQ(EseParamExtraction::get(30, ese::EseParamPkgKey(ese::ESE_PARAM_KEY_PKG_SIZE, i), size), 0);
    EXPECT_EQ(size, i + 10);
  }
}

TEST_F(Store, EngineHeapExhaustionGivesCodesAndLosesNothing) {
  ASSERT_EQ(EseParamTransaction::set(40, kTitle, "title"), 0);
  std::vector<void*> blocks;
  testing::internal::CaptureStdout();
  // Sizes halve from 1 MiB down to 8, each taken until the engine heap refuses it, so afterwards
  // even small allocations fail.
  for (size_t size = 0x100000; size >= 8; size /= 2)
    while (void* p = ese::EseHeap::malloc(size)) blocks.push_back(p);
  ese::esestring title;
  int32_t readResult = EseParamExtraction::get(40, kTitle, title);
  int32_t writeResult = EseParamTransaction::set(40, kState, static_cast<int32_t>(1));
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  // The blocks are freed before any check, so a failing assertion cannot leave the heap exhausted
  // for later tests.
  for (void* p : blocks) ese::EseHeap::free(p);
  EXPECT_EQ(readResult, ese::kEseErrNoMemory);
  EXPECT_EQ(writeResult, ese::kEseErrNoMemory);
  // The failed write left the committed generation intact.
  ASSERT_EQ(EseParamExtraction::get(40, kTitle, title), 0);
  EXPECT_EQ(title, "title");
}

}  // namespace
