/*
 * Tests the JSON form of Metadata and the per-media-type field lists. Serialize writes a
 * container's header and fields into a vyk::Json value, and Deserialize reads one back, adding
 * fields after those the container already holds and overwriting its header. The MetadataJson
 * fixture keeps a JsonEnvironment for the length of each test and offers parse and write, so round
 * trips can pass through text. Further tests feed malformed, oversized and random documents, fail
 * allocations one by one, and check checkReadField, checkWriteField, the check*Field functions and
 * dumpValue.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "metadata_test_support.h"

namespace vykMetadataReaderWriter::test {
namespace {

using Keys = std::vector<std::string>;
using JsonValue = vyk::Json::Value;

class MetadataJson : public testing::Test {
 protected:
  // A fixture member, so it is constructed before and destroyed after each test body.
  JsonEnvironment json_;

  // Expects the text to parse and prints it on failure; the value is returned either way.
  static JsonValue parse(const std::string& text) {
    JsonValue v;
    EXPECT_EQ(vyk::Json::Parser::parse(v, text.data(), text.size()), 0) << text;
    return v;
  }
  // Builds the std::string from data and size, so zero bytes in the output are kept.
  static std::string write(JsonValue& v) {
    vyk::Json::String out;
    EXPECT_EQ(v.serialize(out), 0);
    return std::string(out.data(), out.size());
  }
};

TEST_F(MetadataJson, RoundTripKeepsHeaderOrderAndSizes) {
  Metadata m;
  // Header values near the top of the 32-bit range, such as 0xfffffffe, check that no bits are
  // lost on the way through JSON.
  m.parserId = 0x12345678;
  m.mimeType = kUnset;
  m.mimeTypeFormatVersion = 3;
  m.promoterFormatVersion = 0xfffffffe;
  std::string text("ab\0cd", 5);
  // Blob lengths 0 to 5 give every remainder modulo 3, so base64 text with two, one and no padding
  // characters is covered, along with the bytes 0x00 and 0xff.
  const std::string blobs[] = {"", "\x01", std::string("\x00\xff", 2), "abc", "abcd", "\xfa\xfb\xfc\xfd\xfe"};
  ASSERT_EQ(m.setField("all-ones", integerValue(-1)), 0);
  ASSERT_EQ(m.setField("real", realValue(-2.75)), 0);
  ASSERT_EQ(m.setField("whole real", realValue(100.0)), 0);
  ASSERT_EQ(m.setField("text", stringValue(text)), 0);
  for (size_t i = 0; i < 6; ++i) ASSERT_EQ(m.setField("blob" + std::to_string(i), blobValue(blobs[i])), 0);

  JsonValue doc;
  ASSERT_EQ(Metadata::Serialize(m, doc), 0);
  // Through text as well, so the form is what a peer would see.
  JsonValue reread = parse(write(doc));
  Metadata back;
  ASSERT_EQ(Metadata::Deserialize(reread, back), 0);

  EXPECT_EQ(back.parserId, m.parserId);
  EXPECT_EQ(back.mimeType, m.mimeType);
  EXPECT_EQ(back.mimeTypeFormatVersion, m.mimeTypeFormatVersion);
  EXPECT_EQ(back.promoterFormatVersion, m.promoterFormatVersion);
  ASSERT_EQ(keysOf(back), keysOf(m));
  std::string key;
  Value a, b;
  // Walks both containers by index until getField fails past the last field, comparing type, size
  // and payload of each pair.
  for (int32_t i = 0; m.getField(i, key, a) == 0; ++i) {
    SCOPED_TRACE(key);
    ASSERT_EQ(back.getField(i, key, b), 0);
    EXPECT_EQ(b.m_type, a.m_type);
    EXPECT_EQ(b.m_size, a.m_size);
    EXPECT_EQ(payload(b), payload(a));
  }
}

TEST_F(MetadataJson, MembersComeOutInKeyOrder) {
  Metadata m;
  std::string t = "hi";
  m.setField("t", stringValue(t));
  m.setField("b", blobValue("abcd"));
  JsonValue doc;
  ASSERT_EQ(Metadata::Serialize(m, doc), 0);
  // Members come out sorted by name, in each field and in the root; an untouched header writes
  // parserId and mimeType as 4294967295 and both versions as 0, and the blob "abcd" appears as the
  // base64 text "YWJjZA==".
  EXPECT_EQ(write(doc),
            "{\"field_list\":[{\"data\":\"hi\",\"key\":\"t\",\"size\":2,\"type\":2},"
            "{\"data\":\"YWJjZA==\",\"key\":\"b\",\"size\":9,\"type\":3}],"
            "\"mimeType\":4294967295,\"mimeTypeFormatVersion\":0,\"parserId\":4294967295,"
            "\"promoterFormatVersion\":0}");
}

TEST_F(MetadataJson, DeserialiseEdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    Keys keys;                 // fields after the existing "pre"
    std::vector<std::string> payloads;
    // Expected parserId after reading; a header member missing from the document leaves 0, not the
    // 99 set before.
    uint32_t parserId;
  };
  // Worked values: parserId 4294967297 is 2^32 + 1 and keeps 1; sizes -1, 2^31 and 2^32 - 1 all
  // lie outside 0 to 2^31 - 1 and drop the string; blob size 4 takes only "YWJj" of "YWJjZGVm";
  // "YWJjZG" decodes its full group to "abc" and drops the two characters after it.
  const Case cases[] = {
      {"missing header members give 0", R"({"field_list":[]})", {}, {}, 0},
      {"non-integer header member gives 0", R"({"parserId":"7"})", {}, {}, 0},
      {"header keeps the low 32 bits", R"({"parserId":4294967297})", {}, {}, 1},
      {"missing key becomes null", R"({"field_list":[{"type":0,"size":8,"data":5}]})", {"null"}, {std::string("\x05\0\0\0\0\0\0\0", 8)}, 0},
      {"numeric key in decimal", R"({"field_list":[{"key":12,"type":2,"size":1,"data":"x"}]})", {"12"}, {"x"}, 0},
      {"type above 3 skipped", R"({"field_list":[{"key":"a","type":4,"size":1,"data":"x"},{"key":"b","type":-1,"data":1}]})", {}, {}, 0},
      {"short size cuts the string", R"({"field_list":[{"key":"s","type":2,"size":3,"data":"abcdef"}]})", {"s"}, {"abc"}, 0},
      {"size beyond the data is cut to the data", R"({"field_list":[{"key":"s","type":2,"size":100,"data":"abc"}]})", {"s"}, {"abc"}, 0},
      {"size -1 skips the string", R"({"field_list":[{"key":"s","type":2,"size":-1,"data":"abc"}]})", {}, {}, 0},
      {"size 2^32-1 skips the string", R"({"field_list":[{"key":"s","type":2,"size":4294967295,"data":"abc"}]})", {}, {}, 0},
      {"size 2^31 skips the string", R"({"field_list":[{"key":"s","type":2,"size":2147483648,"data":"abc"}]})", {}, {}, 0},
      {"string data of the wrong type is empty", R"({"field_list":[{"key":"s","type":2,"size":5,"data":17}]})", {"s"}, {""}, 0},
      {"blob stops after a group with =", R"({"field_list":[{"key":"b","type":3,"size":13,"data":"YQ==YWJj"}]})", {"b"}, {"a"}, 0},
      {"blob size limits the text taken", R"({"field_list":[{"key":"b","type":3,"size":4,"data":"YWJjZGVm"}]})", {"b"}, {"abc"}, 0},
      {"blob size beyond the text", R"({"field_list":[{"key":"b","type":3,"size":999,"data":"YWJj"}]})", {"b"}, {"abc"}, 0},
      {"blob partial group ignored", R"({"field_list":[{"key":"b","type":3,"size":7,"data":"YWJjZG"}]})", {"b"}, {"abc"}, 0},
      {"real given as a whole number", R"({"field_list":[{"key":"r","type":1,"size":8,"data":-2}]})", {"r"},
       {payload(realValue(-2.0))}, 0},
      {"field_list not an array", R"({"field_list":{"key":"a"}})", {}, {}, 0},
      {"root is an array", R"([{"key":"a","type":0,"data":1}])", {}, {}, 0},
      {"root is a string", R"("field_list")", {}, {}, 0},
      {"element not an object", R"({"field_list":[1,"x",null]})", {"null", "null", "null"}, {std::string(8, '\0'), std::string(8, '\0'), std::string(8, '\0')}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata m;
    // The container starts with parserId 99 and one field, so each case shows that Deserialize
    // resets the header and adds after "pre" rather than replacing it.
    m.parserId = 99;
    ASSERT_EQ(m.setField("pre"), 0);
    JsonValue doc = parse(c.text);
    ASSERT_EQ(Metadata::Deserialize(doc, m), 0);
    EXPECT_EQ(m.parserId, c.parserId);
    Keys expected{"pre"};
    expected.insert(expected.end(), c.keys.begin(), c.keys.end());
    ASSERT_EQ(keysOf(m), expected);
    std::string key;
    Value v;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      // Indexes start at 1 because index 0 holds "pre".
      ASSERT_EQ(m.getField(int32_t(i + 1), key, v), 0);
      EXPECT_EQ(payload(v), c.payloads[i]);
    }
  }
}

TEST_F(MetadataJson, HostileDocumentsStayInBounds) {
  // The key and both data strings are 2^20 copies of 'a'. The string's size 1048576 equals its
  // data and is kept whole; the blob's size 1048577 is beyond its text, so all 2^20 characters
  // decode to 2^20 / 4 * 3 = 786432 bytes.
  std::string big(1 << 20, 'a');
  JsonValue doc = parse("{\"field_list\":[{\"key\":\"" + big + "\",\"type\":2,\"size\":1048576,\"data\":\"" + big +
                        "\"},{\"key\":\"b\",\"type\":3,\"size\":1048577,\"data\":\"" + big + "\"}]}");
  Metadata m;
  ASSERT_EQ(Metadata::Deserialize(doc, m), 0);
  ASSERT_EQ(m.getFieldCount(), 2);
  Value v;
  ASSERT_EQ(m.getValue(big, v), 0);
  EXPECT_EQ(v.m_size, 1 << 20);
  ASSERT_EQ(m.getValue("b", v), 0);
  EXPECT_EQ(v.m_size, (1 << 20) / 4 * 3);

  // Bad characters are decoded as the decoder does, never past the text.
  for (const char* data : {"!!!!", "A=BC", "====", "\xff\xfe\xfd\xfc", "AB", ""}) {
    SCOPED_TRACE(data);
    Metadata b;
    // The document is built from Json values rather than parsed from text, so the data string
    // holds exactly these bytes; the size 1000 exceeds all of them, leaving the text length as the
    // only bound.
    vyk::Json::String s(data);
    JsonValue element(vyk::Json::ValueType::Object);
    (*element.referObject())[vyk::Json::String("key")] = JsonValue(vyk::Json::String("b"));
    (*element.referObject())[vyk::Json::String("type")] = JsonValue(int64_t(3));
    (*element.referObject())[vyk::Json::String("size")] = JsonValue(int64_t(1000));
    (*element.referObject())[vyk::Json::String("data")] = JsonValue(s);
    JsonValue root(vyk::Json::ValueType::Object);
    JsonValue list(vyk::Json::ValueType::Array);
    list.referArray()->push_back(element);
    (*root.referObject())[vyk::Json::String("field_list")] = list;
    ASSERT_EQ(Metadata::Deserialize(root, b), 0);
    ASSERT_EQ(b.getValue("b", v), 0);
    // The bound allows three bytes per full group of four characters: at most 3 for "!!!!" and 0
    // for "AB" or the empty string.
    EXPECT_LE(v.m_size, int32_t(std::strlen(data)) / 4 * 3);
  }
}

// Random documents built from the members the form knows: nothing may crash
// or read out of bounds.
TEST_F(MetadataJson, RandomDocuments) {
  // A fixed seed makes every run produce the same 300 documents.
  std::mt19937 rng(72);
  const char* pieces[] = {"\"key\":",  "\"type\":", "\"size\":", "\"data\":", "\"field_list\":", "\"parserId\":",
                          "0",        "3",        "2",        "-1",       "4294967295",      "2147483648",
                          "\"QUJD\"", "\"=A==\"", "\"\"",     "[",        "]",               "{",
                          "}",        ",",        "null",     "1.5",      "\"x\\u0000y\""};
  for (int round = 0; round < 300; ++round) {
    std::string text = "{\"field_list\":[";
    // Up to 29 pieces follow the opening, picked with no regard for JSON grammar.
    int n = int(rng() % 30);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    JsonValue doc;
    // When the pieces do not parse, one well-formed element is used instead, with type 0 to 4, a
    // size that is the difference of two 32-bit draws and so may be negative, and data taken from
    // the three string pieces at indexes 12 to 14.
    if (vyk::Json::Parser::parse(doc, text.data(), text.size()) != 0) {
      // Also try well-formed elements with random members.
      text = "{\"field_list\":[{\"key\":\"k\",\"type\":" + std::to_string(int(rng() % 5)) +
             ",\"size\":" + std::to_string(int64_t(rng()) - int64_t(rng())) + ",\"data\":" +
             pieces[12 + rng() % 3] + "}]}";
      ASSERT_EQ(vyk::Json::Parser::parse(doc, text.data(), text.size()), 0) << text;
    }
    Metadata m;
    // Both calls must return 0 whatever the document held.
    EXPECT_EQ(Metadata::Deserialize(doc, m), 0);
    JsonValue again;
    EXPECT_EQ(Metadata::Serialize(m, again), 0);
  }
}

TEST_F(MetadataJson, AllocationFailureLosesAtMostTheFailingField) {
  Metadata source;
  std::string t = "text";
  // Fields alternate between blob for even i and string for odd i, so failures land in both kinds
  // of payload.
  for (int i = 0; i < 12; ++i) source.setField("k" + std::to_string(i), i % 2 ? stringValue(t) : blobValue("xyz"));
  JsonValue doc;
  ASSERT_EQ(Metadata::Serialize(source, doc), 0);
  Keys all = keysOf(source);
  // The n-th allocation fails, n rising from 1, until one Deserialize finishes without reaching n;
  // Deserialize must still return 0 after a failure.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    FailingAlloc::reset(n);
    bool failed = false;
    {
      Metadata m(FailingAlloc::alloc, FailingAlloc::release);
      EXPECT_EQ(Metadata::Deserialize(doc, m), 0);
      failed = FailingAlloc::calls >= n;
      Keys got = keysOf(m);
      // In order, with at most one field missing.
      EXPECT_GE(got.size() + 1, all.size());
      // std::includes with an order given by position in all checks that got is a subsequence of
      // all: only known keys, in the source's order.
      EXPECT_TRUE(std::includes(all.begin(), all.end(), got.begin(), got.end(),
                                [&](const std::string& a, const std::string& b) {
                                  return std::find(all.begin(), all.end(), a) < std::find(all.begin(), all.end(), b);
                                }));
    }
    // Once the container is destroyed at the end of the block, no allocation may stay live and
    // strayFrees must be zero.
    EXPECT_TRUE(FailingAlloc::live.empty());
    EXPECT_EQ(FailingAlloc::strayFrees, 0);
    if (!failed) break;
  }
}

TEST(MetadataFieldLists, ListsAcceptExactlyTheirKeys) {
  const Keys readJpeg = {"title", "comment", "appli_title", "appli_title_id", "appli_content_id", "mime_type",
                         "created_time", "last_updated_time", "size", "width", "height", "orientation_type",
                         "imported_time", "content_type", "content_path", "content_path_ext", "container_type",
                         "genre_type"};
  const Keys writeJpeg = {"title", "appli_title", "appli_title_id", "appli_content_id", "comment"};
  const Keys readMp4 = {"title", "mime_type", "created_time", "last_updated_time", "size", "width", "height",
                        "orientation_type", "imported_time", "content_type", "content_path", "content_path_ext",
                        "container_type", "genre_type", "mpo_type", "rep_image_offset", "rep_image_size"};
  // Probe keys join both read lists with near misses that differ in case, end in a space or are
  // empty, and with keys on no list; each check must return 1 for a key on its list and 0
  // otherwise.
  Keys probe = readJpeg;
  probe.insert(probe.end(), readMp4.begin(), readMp4.end());
  for (const char* other : {"Title", "title ", "", "description", "privacy", "filesize", "access_token"})
    probe.push_back(other);
  struct List {
    const char* name;
    int32_t (*check)(const std::string&);
    const Keys* keys;
  };
  // The write mp4 list is empty, so every probe key must give 0 there.
  const Keys none;
  const List lists[] = {{"read jpeg", checkReadJpegField, &readJpeg},
                        {"write jpeg", checkWriteJpegField, &writeJpeg},
                        {"read mp4", checkReadMP4Field, &readMp4},
                        {"write mp4", checkWriteMP4Field, &none}};
  for (const List& list : lists) {
    for (const std::string& key : probe) {
      SCOPED_TRACE(std::string(list.name) + " " + key);
      // Keys on both read lists appear twice in probe and simply repeat the same check.
      bool listed = std::find(list.keys->begin(), list.keys->end(), key) != list.keys->end();
      EXPECT_EQ(list.check(key), listed ? 1 : 0);
    }
  }
}

TEST(MetadataFieldLists, CheckReadAndWriteSortFields) {
  Metadata in;
  std::string t = "My title";
  in.setField("title", stringValue(t));
  in.setField("width", integerValue(640));
  in.setField("privacy", integerValue(1));

  struct Case {
    const char* name;
    bool write;
    uint32_t type;
    int32_t result;
    Keys accepted, refused;
    bool flag;
  };
  // in holds title, width and privacy; known media types sort them into accepted and refused by
  // their lists, and the unknown type returns kErrorNotInitialized with both outputs empty.
  const Case cases[] = {
      {"read jpeg", false, kMimeTypeJpeg, 0, {"title", "width"}, {"privacy"}, false},
      {"read mp4", false, kMimeTypeMp4, 0, {"title", "width"}, {"privacy"}, false},
      {"write jpeg", true, kMimeTypeJpeg, 0, {"title"}, {"width", "privacy"}, false},
      {"write mp4", true, kMimeTypeMp4, 0, {}, {"title", "width", "privacy"}, false},
      {"read unknown", false, 0x30001, kErrorNotInitialized, {}, {}, true},
      {"write unknown", true, 0x30001, kErrorNotInitialized, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata ok, bad;
    // Both outputs start with a stale field that every case expects gone, so the checks empty them
    // first; flag starts true and only the known types clear it.
    ok.setField("stale");
    bad.setField("stale");
    bool flag = true;
    int32_t rc = c.write ? in.checkWriteField(c.type, ok, bad, &flag) : in.checkReadField(c.type, ok, bad, &flag);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(keysOf(ok), c.accepted);
    EXPECT_EQ(keysOf(bad), c.refused);
    EXPECT_EQ(flag, c.flag);
  }
  // Writes carry values; reads only keys.
  Metadata ok, bad;
  bool flag = false;
  ASSERT_EQ(in.checkWriteField(kMimeTypeJpeg, ok, bad, &flag), 0);
  Value v;
  ASSERT_EQ(ok.getValue("title", v), 0);
  EXPECT_EQ(payload(v), t);
  ASSERT_EQ(bad.getValue("width", v), 0);
  EXPECT_EQ(v.m_data.integer, 640);
  ASSERT_EQ(in.checkReadField(kMimeTypeJpeg, ok, bad, &flag), 0);
  ASSERT_EQ(ok.getValue("title", v), 0);
  EXPECT_EQ(v.m_type, TYPE_INTEGER);
  EXPECT_EQ(v.m_data.integer, 0);

  // A container without fields leaves the flag alone; one emptied by
  // deletion sets it, for any media type.
  Metadata fresh, emptied;
  emptied.setField("x");
  emptied.deleteField("x");
  flag = false;
  EXPECT_EQ(fresh.checkReadField(0x30001, ok, bad, &flag), 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(emptied.checkWriteField(0x30001, ok, bad, &flag), 0);
  EXPECT_TRUE(flag);
}

TEST(MetadataFieldLists, DumpValuePrintsEveryField) {
  Metadata m;
  std::string t = "hello";
  m.setField("n", integerValue(-1));
  m.setField("r", realValue(3.14159265));
  m.setField("s", stringValue(t));
  m.setField("b", blobValue("xyz"));
  testing::internal::CaptureStdout();
  m.dumpValue();
  Metadata().dumpValue();
  // Each field prints as "key=K, value=V " and a newline: -1 as the unsigned 18446744073709551615,
  // which is 2^64 - 1, the real to six significant digits, the string as is and a blob as the word
  // "blob"; the empty container adds nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "key=n, value=18446744073709551615 \n"
            "key=r, value=3.14159 \n"
            "key=s, value=hello \n"
            "key=b, value=blob \n");
}

}  // namespace
}  // namespace vykMetadataReaderWriter::test
