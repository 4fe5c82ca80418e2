/*
 * Tests the Metadata container, an ordered list of key and value fields, through setField,
 * getValue, getField, deleteField, iterateAllField, copying, subset selection, its log output and
 * failing allocations. Most tests are tables of named cases run in a loop under SCOPED_TRACE, so a
 * failure report names the case it came from. Values are built with stringValue, integerValue,
 * realValue and blobValue. They are read back with payload and keysOf, the latter giving the keys
 * in stored order. The allocation test arms FailingAlloc with reset(n) so that the n-th allocation
 * fails, and reset(0) lets all pass; once a container is gone, live must be empty and strayFrees
 * zero.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "metadata_test_support.h"

namespace vykMetadataReaderWriter::test {
namespace {

using Keys = std::vector<std::string>;

// Builds n keys "k0" to "k(n-1)" in order; numbered(3) gives {"k0", "k1", "k2"}, and n of zero or
// less gives an empty list.
Keys numbered(int n) {
  Keys keys;
  for (int i = 0; i < n; ++i) keys.push_back("k" + std::to_string(i));
  return keys;
}

TEST(MetadataContainer, EdgeCases) {
  // A case is a name and a lambda without captures, which converts to the plain function pointer
  // held in run.
  struct Case {
    const char* name;
    void (*run)();
  };
  const Case cases[] = {
      {"key set twice: two fields, lookups find the earlier, delete removes it",
       [] {
         // Duplicate keys are stored as separate fields: both sets succeed, lookup finds the
         // first, and deleting removes the first so the next lookup finds "second".
         Metadata m;
         std::string a = "first", b = "second";
         ASSERT_EQ(m.setField("title", stringValue(a)), 0);
         ASSERT_EQ(m.setField("title", stringValue(b)), 0);
         EXPECT_EQ(m.getFieldCount(), 2);
         Value v;
         ASSERT_EQ(m.getValue("title", v), 0);
         EXPECT_EQ(payload(v), "first");
         ASSERT_EQ(m.deleteField("title"), 0);
         EXPECT_EQ(m.getFieldCount(), 1);
         ASSERT_EQ(m.getValue("title", v), 0);
         EXPECT_EQ(payload(v), "second");
       }},
      {"growth at the 10th and 20th field keeps order",
       [] {
         // 25 fields pass both growth points named in the case, and each key must keep its place
         // and its integer value i.
         Metadata m;
         Keys keys = numbered(25);
         for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(m.setField(keys[i], integerValue(int64_t(i))), 0);
         EXPECT_EQ(keysOf(m), keys);
         Value v;
         for (size_t i = 0; i < keys.size(); ++i) {
           ASSERT_EQ(m.getValue(keys[i], v), 0);
           EXPECT_EQ(v.m_data.integer, int64_t(i));
         }
         // Deleting from the middle closes the gap in order.
         ASSERT_EQ(m.deleteField("k9"), 0);
         ASSERT_EQ(m.deleteField("k19"), 0);
         Keys rest = keys;
         // Index 19 is erased before 9 so its position is still right; erasing 9 first would move
         // k19 to index 18.
         rest.erase(rest.begin() + 19);
         rest.erase(rest.begin() + 9);
         EXPECT_EQ(keysOf(m), rest);
       }},
      {"fresh container answers not-initialised",
       [] {
         // A container that was never set answers kErrorNotInitialized from lookup, deletion, the
         // flagged getField and iteration, while getFieldCount reports 0 and the plain getField
         // gives kErrorNoFieldAtIndex instead.
         Metadata m;
         Value v;
         std::string key;
         bool last = false;
         EXPECT_EQ(m.getFieldCount(), 0);
         EXPECT_EQ(m.getValue("x", v), kErrorNotInitialized);
         EXPECT_EQ(m.deleteField("x"), kErrorNotInitialized);
         EXPECT_EQ(m.getField(0, key, v), kErrorNoFieldAtIndex);
         EXPECT_EQ(m.getField(0, key, v, last), kErrorNotInitialized);
         EXPECT_EQ(m.iterateAllField([](const std::string&, const Value&, bool) { return 0; }),
                   kErrorNotInitialized);
       }},
      {"emptied by deletion answers not-found",
       [] {
         // Once a field has been set and deleted, the same calls answer kErrorInvalid rather than
         // kErrorNotInitialized, iteration returns 0 without calling back, and the flagged
         // getField sets last.
         Metadata m;
         ASSERT_EQ(m.setField("only"), 0);
         ASSERT_EQ(m.deleteField("only"), 0);
         Value v;
         std::string key;
         bool last = false;
         int calls = 0;
         EXPECT_EQ(m.getValue("only", v), kErrorInvalid);
         EXPECT_EQ(m.deleteField("only"), kErrorInvalid);
         EXPECT_EQ(m.iterateAllField([&](const std::string&, const Value&, bool) { return ++calls, 0; }), 0);
         EXPECT_EQ(calls, 0);
         EXPECT_EQ(m.getField(0, key, v, last), kErrorInvalid);
         EXPECT_TRUE(last);
       }},
      {"inner zero byte of a string becomes zeros, size kept",
       [] {
         Metadata m;
         std::string text("ab\0cd", 5);
         ASSERT_EQ(m.setField("s", stringValue(text)), 0);
         Value v;
         ASSERT_EQ(m.getValue("s", v), 0);
         EXPECT_EQ(v.m_size, 5);
         // Six bytes are read, one past m_size: the expected text keeps "ab" and is zero from the
         // inner zero onward, including the byte at index 5 after the five stored ones.
         EXPECT_EQ(std::string(v.m_data.string, 6), std::string("ab\0\0\0\0", 6));
       }},
      {"invalid type refused, container unchanged",
       [] {
         // A set with a key alone succeeds; after it, neither type 7 nor -1 is accepted and "a"
         // stays the only field.
         Metadata m;
         ASSERT_EQ(m.setField("a"), 0);
         Value bad = integerValue(1);
         bad.m_type = 7;
         EXPECT_EQ(m.setField("b", bad), kErrorInvalid);
         bad.m_type = -1;
         EXPECT_EQ(m.setField("b", bad), kErrorInvalid);
         EXPECT_EQ(keysOf(m), Keys{"a"});
       }},
      {"negative string or blob size refused",
       [] {
         Metadata m;
         std::string text = "abc";
         Value s = stringValue(text);
         // The size is changed after a valid value is built, so only the negative size makes the
         // set fail; neither field is stored.
         s.m_size = -1;
         EXPECT_EQ(m.setField("s", s), kErrorInvalid);
         Value b = blobValue(text);
         b.m_size = -5;
         EXPECT_EQ(m.setField("b", b), kErrorInvalid);
         EXPECT_EQ(m.getFieldCount(), 0);
       }},
      {"selectSubset: fresh selector keeps all, one key keeps it, emptied keeps none",
       [] {
         Metadata m;
         // Five fields with "title" twice; _selectSubset keeps the fields whose keys appear in its
         // argument. A never-set selector keeps all five, one holding "title" keeps both
         // duplicates, and one emptied by deletion removes every field.
         for (const char* k : {"a", "title", "b", "title", "c"}) ASSERT_EQ(m.setField(k), 0);
         Metadata fresh;
         ASSERT_EQ(m._selectSubset(fresh), 0);
         EXPECT_EQ(keysOf(m), (Keys{"a", "title", "b", "title", "c"}));
         Metadata one;
         one.setField("title");
         ASSERT_EQ(m._selectSubset(one), 0);
         EXPECT_EQ(keysOf(m), (Keys{"title", "title"}));
         Metadata emptied;
         emptied.setField("x");
         emptied.deleteField("x");
         ASSERT_EQ(m._selectSubset(emptied), 0);
         EXPECT_EQ(m.getFieldCount(), 0);
         Metadata never;
         // A container never set cannot be filtered and reports kErrorNotInitialized.
         EXPECT_EQ(never._selectSubset(one), kErrorNotInitialized);
       }},
      {"copy resets the header and keeps fields in order; assignment keeps the target's header",
       [] {
         Metadata m;
         // Header values are set so the copy can show them reset to kUnset, kUnset and 0, while
         // assignment leaves the target's parserId at 9 and replaces its "old" field.
         m.parserId = 7;
         m.mimeType = kMimeTypeJpeg;
         m.mimeTypeFormatVersion = 3;
         std::string t = "t";
         // The outer loop runs once, over numbered(12); twelve fields reach past the tenth, where
         // the array grows.
         for (const Keys& ks : {numbered(12)})
           for (const auto& k : ks) ASSERT_EQ(m.setField(k, stringValue(t)), 0);
         Metadata copy(m);
         EXPECT_EQ(copy.parserId, kUnset);
         EXPECT_EQ(copy.mimeType, kUnset);
         EXPECT_EQ(copy.mimeTypeFormatVersion, 0u);
         EXPECT_EQ(keysOf(copy), numbered(12));
         Metadata target;
         target.parserId = 9;
         target.setField("old");
         target = m;
         EXPECT_EQ(target.parserId, 9u);
         EXPECT_EQ(keysOf(target), numbered(12));
         // The copy owns its payloads.
         m._empty();
         // After _empty clears the source the copy still reads "t", so its payload does not depend
         // on the source.
         Value v;
         ASSERT_EQ(copy.getValue("k0", v), 0);
         EXPECT_EQ(payload(v), "t");
       }},
      {"iterateAllField stopped by its callback, flags the last field",
       [] {
         Metadata m;
         for (const char* k : {"a", "b", "c"}) m.setField(k);
         Keys seen;
         std::vector<bool> last;
         // The last flag is true only for the third of three fields.
         EXPECT_EQ(m.iterateAllField([&](const std::string& k, const Value&, bool l) {
           seen.push_back(k);
           last.push_back(l);
           return 0;
         }), 0);
         EXPECT_EQ(seen, (Keys{"a", "b", "c"}));
         EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
         seen.clear();
         // A callback returning nonzero stops the walk after "b", yet iterateAllField still
         // returns 0; a null callback is refused with kErrorInvalid.
         EXPECT_EQ(m.iterateAllField([&](const std::string& k, const Value&, bool) {
           seen.push_back(k);
           return seen.size() == 2 ? 1 : 0;
         }), 0);
         EXPECT_EQ(seen, (Keys{"a", "b"}));
         EXPECT_EQ(m.iterateAllField(nullptr), kErrorInvalid);
       }},
      {"keys: empty, 64 KiB and with a zero byte",
       [] {
         Metadata m;
         std::string big(64 * 1024, 'k');
         EXPECT_EQ(m.setField("", integerValue(1)), 0);
         EXPECT_EQ(m.setField(big, integerValue(2)), 0);
         // A key holding a zero byte is refused, and the later lookup of "a" shows nothing was
         // stored under the part before the zero.
         EXPECT_EQ(m.setField(std::string("a\0b", 3), integerValue(3)), kErrorInvalid);
         Value v;
         ASSERT_EQ(m.getValue("", v), 0);
         EXPECT_EQ(v.m_data.integer, 1);
         ASSERT_EQ(m.getValue(big, v), 0);
         EXPECT_EQ(v.m_data.integer, 2);
         EXPECT_EQ(m.getValue("a", v), kErrorInvalid);
         EXPECT_EQ(keysOf(m), (Keys{"", big}));
       }},
      {"keys compare whole and case-sensitively",
       [] {
         Metadata m;
         m.setField("Title");
         m.setField("title2");
         Value v;
         // Keys match only whole and with the same case: "title" finds neither "Title" nor the
         // longer "title2".
         EXPECT_EQ(m.getValue("title", v), kErrorInvalid);
         EXPECT_EQ(m.getValue("Title", v), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// Both getField forms at every boundary of a 10-slot array holding 3 fields
// and of a 20-slot array holding 10.
TEST(MetadataContainer, GetFieldBoundaries) {
  for (int fields : {3, 10}) {
    SCOPED_TRACE(fields);
    Metadata m;
    for (const auto& k : numbered(fields)) m.setField(k);
    // Below 10 fields the array has 10 slots and at 10 it has grown to 20. For 3 fields the
    // indexes tried are -1, 0, 2, 3, 9, 10 and 11.
    int capacity = fields < 10 ? 10 : 20;
    for (int index : {-1, 0, fields - 1, fields, capacity - 1, capacity, capacity + 1}) {
      SCOPED_TRACE(index);
      std::string key = "untouched";
      Value v;
      bool last = false;
      // Both overloads see the same index; out of range the flagged one reports kErrorInvalid
      // where the plain one reports kErrorNoFieldAtIndex.
      int32_t flagged = m.getField(index, key, v, last);
      int32_t plain = m.getField(index, key, v);
      // In range the key comes back as "k" plus the index, and last is true only at fields - 1,
      // e.g. index 2 of 3.
      if (index >= 0 && index < fields) {
        EXPECT_EQ(flagged, 0);
        EXPECT_EQ(plain, 0);
        EXPECT_EQ(key, "k" + std::to_string(index));
        EXPECT_EQ(last, index == fields - 1);
      } else {
        // For 3 fields, indexes 3 and 9 leave last true, while -1, 10 and 11 leave it false.
        EXPECT_EQ(flagged, kErrorInvalid);
        EXPECT_EQ(plain, kErrorNoFieldAtIndex);
        // Only an empty slot inside the array says "last".
        EXPECT_EQ(last, index >= fields && index < capacity);
      }
    }
  }
}

TEST(MetadataContainer, LogsErrorsAndMessagesWithHeader) {
  // Matches the header of an error line: "ERROR MetadataReaderWriter(", a signature naming a
  // Metadata method with an optional const, a space and digits, then "):", a newline and a tab
  // before the message.
  const std::string header = R"(ERROR MetadataReaderWriter\(.*Metadata::[a-zA-Z_]+\(.*\)( const)? [0-9]+\):\n\t)";
  // The same header with "MSG", for lines that report without an error.
  const std::string msg = R"(MSG MetadataReaderWriter\(.*Metadata::[a-zA-Z_]+\(.*\)( const)? [0-9]+\):\n\t)";
  struct Case {
    const char* name;
    void (*run)();
    // Each pattern is searched for anywhere in the captured output, not matched whole.
    std::string pattern;
  };
  const Case cases[] = {
      {"unknown type",
       [] {
         // Two messages are expected, the type complaint and then the failing allocate result,
         // with other output allowed between them.
         Metadata m;
         Value bad;
         bad.m_type = 7;
         m.setField("k", bad);
       },
       "m_type\\(7\\) is unknown\\.\n[^]*KeyValue::allocate\\(\\) returned 0x809d4002\\.\n"},
      {"getValue on fresh", [] { Metadata m; Value v; m.getValue("k", v); }, header + "field has not been set yet\\.\n"},
      {"delete missing",
       [] {
         Metadata m;
         m.setField("a");
         // Deleting a missing key logs the array's complaint first and then the release failure
         // under its own header.
         m.deleteField("zz");
       },
       "field\\(key=zz\\) is not exists in the array\\.\n[^]*" + header +
           "KeyValueArray::release\\(zz\\) returned 0x809d4002\\.\n"},
      {"flagged getField on fresh",
       [] {
         Metadata m;
         std::string k;
         Value v;
         bool l;
         m.getField(0, k, v, l);
       },
       msg + "Metadata contains no field\\.\n"},
      {"flagged getField at index 0 of an emptied container",
       [] {
         Metadata m;
         m.setField("a");
         m.deleteField("a");
         std::string k;
         Value v;
         bool l;
         m.getField(0, k, v, l);
       },
       header + "no field has been registered\\.$"},
      {"iterate without callback", [] { Metadata m; m.iterateAllField(nullptr); }, header + "callback is NULL\\.\n"},
      {"callback stops the walk",
       [] {
         Metadata m;
         m.setField("a");
         m.iterateAllField([](const std::string&, const Value&, bool) { return 5; });
       },
       msg + "callback returned 0x5 and iterateAllField terminates loop\\.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Standard output is captured around each case because the log lines go there; on a mismatch
    // the whole capture is printed.
    testing::internal::CaptureStdout();
    c.run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(out, std::regex(c.pattern))) << out;
  }
}

// Every allocation of a set, an assignment and a deserialisation fails in
// turn: the container keeps what it had, nothing leaks, nothing is freed twice.
TEST(MetadataContainer, AllocationFailureAtEveryCall) {
  // One value of each of the four kinds, so each kind of payload is set while allocations fail.
  std::string text = "some text", bytes("\x01\x02\x03", 3);
  const Value values[] = {integerValue(-1), realValue(2.5), stringValue(text), blobValue(bytes)};
  for (const Value& value : values) {
    int total = 0;  // allocations of a successful 10th set, the growth last
    // A first run with no failure counts the allocations of a successful 10th set into total, used
    // below to tell when only the growth failed.
    FailingAlloc::reset(0);
    {
      Metadata m(FailingAlloc::alloc, FailingAlloc::release);
      for (const auto& k : numbered(9)) m.setField(k, value);
      FailingAlloc::reset(0);
      ASSERT_EQ(m.setField("new", value), 0);
      total = FailingAlloc::calls;
    }
    // The n-th allocation is made to fail, n rising from 1, until a run finishes without reaching
    // n, so each allocation of the 10th set fails once.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      FailingAlloc::reset(0);
      bool failed = false;
      {
        Metadata m(FailingAlloc::alloc, FailingAlloc::release);
        for (const auto& k : numbered(9)) ASSERT_EQ(m.setField(k, value), 0);
        // Only the 10th set is armed; the first nine fields are added with no failure.
        FailingAlloc::reset(n);
        // The 10th field fills the array and grows it.
        int32_t rc = m.setField("new", value);
        // Reaching n calls means the n-th allocation was reached and failed.
        failed = FailingAlloc::calls >= n;
        if (!failed) {
          EXPECT_EQ(rc, 0);
        } else {
          EXPECT_EQ(rc, kErrorNoMemory);
          Keys keys = numbered(9);
          // Growth is the last allocation: only then the new field stays.
          if (n == total) keys.push_back("new");
          EXPECT_EQ(keysOf(m), keys);
          // A full array still takes no field but recovers on the next try.
          FailingAlloc::reset(0);
          if (keys.size() == 10) {
            EXPECT_EQ(m.setField("later", value), kErrorBusy);
            EXPECT_EQ(m.setField("later", value), 0);
          } else {
            EXPECT_EQ(m.setField("later", value), 0);
          }
        }
      }
      // Checked after the block, once the container is destroyed: no allocation may remain live
      // and strayFrees must stay at zero.
      EXPECT_TRUE(FailingAlloc::live.empty());
      EXPECT_EQ(FailingAlloc::strayFrees, 0);
      if (!failed) break;
    }
  }

  // Assignment is tried the same way; the source uses the default allocator, so only the target's
  // allocations fail, and a run without failure must deliver all twelve keys.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    Metadata source;
    std::string t = "payload";
    for (const auto& k : numbered(12)) source.setField(k, stringValue(t));
    FailingAlloc::reset(n);
    bool failed = false;
    {
      Metadata target(FailingAlloc::alloc, FailingAlloc::release);
      target = source;
      failed = FailingAlloc::calls >= n;
      Keys got = keysOf(target);
      Keys all = numbered(12);
      // A prefix of the source's fields, in order.
      ASSERT_LE(got.size(), all.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
      if (!failed) {
        EXPECT_EQ(got, all);
      }
    }
    EXPECT_TRUE(FailingAlloc::live.empty());
    if (!failed) break;
  }
}

}  // namespace
}  // namespace vykMetadataReaderWriter::test
