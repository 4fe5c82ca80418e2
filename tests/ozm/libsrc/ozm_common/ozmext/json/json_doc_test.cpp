// The event parser, the document parser and the builder: trees built in
// document order, whole bodies read through a stream in many reads, text
// that any JSON reader (python3's) takes back unchanged, hostile
// documents, and memory running out at every allocation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ozm/libsrc/ozm_common/ozmext/http/ozm_http.h"
#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "support/data_root.h"
#include "support/ozm_counting_allocator.h"

namespace {

using namespace vyk::ozm;
using vyk::test::CountingOzmAllocator;

// The push client's wildcard schema: any member, any element, ten levels.
constexpr JsonDefRow kWildL0[] = {{1, nullptr, 1}, {0, nullptr, 0}};
// Tests the JSON event parser, the tree-building document parser and the text builder. parseDoc
// and the stream tests run JsonDocParser against kWild, a schema taking any member and element;
// the parser builds a tree, GetResult hands its root to the caller, who deletes it, and dump turns
// it into compact text while checking parent links. PieceReader feeds bodies in small reads or
// fails a chosen read, and CountingOzmAllocator counts allocations so a parse can be failed at
// each one. Built text is compared with fixed strings and read back by python3's json module.
constexpr JsonDefRow kWildLn[] = {{1, nullptr, 1}, {2, nullptr, 1}, {0, nullptr, 0}};
// Eleven levels: kWildL0 for the top and kWildLn for each of the ten below; the 11 in kWild must
// match this array's length.
constexpr const JsonDefRow* kWildLevels[] = {kWildL0, kWildLn, kWildLn, kWildLn, kWildLn, kWildLn,
                                             kWildLn, kWildLn, kWildLn, kWildLn, kWildLn};
constexpr JsonDef kWild = {kWildLevels, 11};

// Prints a code as eight hex digits, so -1 becomes ffffffff and failures show codes as the tests
// write them; substr(6) of it gives a byte's two digits.
std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<uint32_t>(v));
  return b;
}

// A tree as text of the test's own: kinds spelled out, members in order,
// each node's parent checked on the way.
std::string dump(const JsonValue* v) {
  switch (v->GetType()) {
    case JsonValue::TYPE_NULL:
      return "null";
    case JsonValue::TYPE_BOOL:
      return v->GetBool()->Get() ? "T" : "F";
    case JsonValue::TYPE_NUMBER:
      return std::string("n:") + v->GetNumber()->GetNumStr();
    case JsonValue::TYPE_STRING:
      return std::string("s:") + v->GetString()->GetStr();
    case JsonValue::TYPE_ARRAY: {
      std::string out = "[";
      const JsonArray* a = v->GetArray();
      for (int i = 0; i < a->GetItemNum(); ++i) {
        JsonArray::Item item{};
        EXPECT_EQ(a->GetItem(i, &item), 0);
        // Each element's parent must be the node dump was called with, so a stale parent link
        // fails here.
        EXPECT_EQ(item.value->GetParent(), v);
        out += (i ? " " : "") + dump(item.value);
      }
      return out + "]";
    }
    case JsonValue::TYPE_OBJECT: {
      std::string out = "{";
      const JsonObject* o = v->GetObject();
      for (int i = 0; i < o->GetFieldNum(); ++i) {
        const char* name = nullptr;
        const JsonValue* f = o->GetField(i, &name);
        EXPECT_EQ(f->GetParent(), v);
        // name is filled by GetField; members come out in the object's own order, not sorted.
        out += (i ? " " : "") + std::string(name) + "=" + dump(f);
      }
      return out + "}";
    }
  }
  return "?";
}

// A body handed out in reads of at most `piece` bytes, then 0; or an
// error at the read numbered failAt.
class PieceReader : public StreamReader {
 public:
  PieceReader(std::string body, size_t piece) : body_(std::move(body)), piece_(piece) {}
  // count is zeroed first, so a failing read reports no bytes; reads counts every call, the
  // failing one included.
  int32_t Read(Handle*, void* buffer, uint32_t size, uint32_t* count) override {
    ++reads;
    *count = 0;
    // failAt 0 never matches, because reads is at least 1 here.
    if (reads == failAt) return code(0x80431234);
    // Each read gives the least of the piece size, the room offered and what is left; once the
    // body is used up that is 0, which the parsers take as the end.
    size_t n = std::min({piece_, static_cast<size_t>(size), body_.size() - pos_});
    std::memcpy(buffer, body_.data() + pos_, n);
    pos_ += n;
    *count = static_cast<uint32_t>(n);
    return 0;
  }
  int reads = 0;
  int failAt = 0;

 private:
  std::string body_;
  size_t piece_;
  size_t pos_ = 0;
};

// parse holds Parse's return, result GetResult's, tree the dump of the root when there is one.
struct Parsed {
  int32_t parse = 0;
  int32_t result = 0;
  std::string tree;
};

Parsed parseDoc(CountingOzmAllocator& mem, const std::string& text) {
  Parsed p;
  // The parser itself is allocated through the counting allocator, so the first allocation of a
  // run can be its own; a null here reports the out-of-memory code in both fields.
  JsonDocParser* parser = new (mem.ex.allocator) JsonDocParser(mem.plain(), &kWild);
  if (parser == nullptr) {
    p.parse = p.result = kObjectErrorOutOfMemory;
    return p;
  }
  p.parse = parser->Parse(text.data(), static_cast<uint32_t>(text.size()));
  JsonValue* root = nullptr;
  // GetResult hands the root over; it is freed before the parser, and a null root is skipped by
  // dump and harmless to delete.
  p.result = parser->GetResult(&root);
  if (root != nullptr) p.tree = dump(root);
  delete root;
  delete parser;
  return p;
}

TEST(JsonDocParser, BuildsTheTreeInDocumentOrder) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {R"({"a":[1,"x",{"b":null}],"c":true})", "{a=[n:1 s:x {b=null}] c=T}"},
      {R"([{"k":false},[],-2.5e3,"\u00e9\n"])", "[{k=F} [] n:-2.5e3 s:\xC3\xA9\n]"},
      {R"({"z":1,"a":2,"m":{}})", "{z=n:1 a=n:2 m={}}"},
      // A member named twice keeps its first place and its last value.
      {R"({"d":1,"e":2,"d":{"x":3}})", "{d={x=n:3} e=n:2}"},
  };
  // A fresh allocator per case, so each case's leaks are caught on its own.
  for (const Case& c : cases) {
    CountingOzmAllocator mem;
    Parsed p = parseDoc(mem, c.text);
    EXPECT_EQ(hex(p.parse), hex(0)) << c.text;
    EXPECT_EQ(hex(p.result), hex(0)) << c.text;
    EXPECT_EQ(p.tree, c.tree) << c.text;
  }
}

TEST(JsonDocParser, WithoutADocumentThereIsNoResult) {
  CountingOzmAllocator mem;
  {
    JsonDocParser parser(mem.plain(), &kWild);
    JsonValue* root = nullptr;
    // Before any Parse, GetResult gives 0x80559e0c and leaves root null.
    EXPECT_EQ(hex(parser.GetResult(&root)), hex(0x80559e0c));
    EXPECT_EQ(root, nullptr);
    // Blanks and a bare scalar start no tree either.
    ASSERT_EQ(parser.Parse("  17 ", 5), 0);
    EXPECT_EQ(hex(parser.GetResult(&root)), hex(0x80559e0c));
    // A second document before the first is taken finds no place.
    ASSERT_EQ(parser.Parse("{\"a\":1}", 7), 0);
    // The second object is refused with the same code GetResult uses for no document, while the
    // first stays ready for GetResult.
    EXPECT_EQ(hex(parser.Parse("{\"b\":2}", 7)), hex(0x80559e0c));
    ASSERT_EQ(parser.GetResult(&root), 0);
    EXPECT_EQ(dump(root), "{a=n:1}");
    delete root;
    // Taken: the parser builds the next one.
    ASSERT_EQ(parser.Parse("[3]", 3), 0);
    ASSERT_EQ(parser.GetResult(&root), 0);
    EXPECT_EQ(dump(root), "[n:3]");
    delete root;
  }
}

// Forged and malformed documents: a code or a partial tree, never a crash
// or a leak (the allocator checks on destruction).
TEST(JsonDocParser, HostileDocumentsEndCleanly) {
  // 40 opening brackets then 40 closing ones, deeper than kWild's 11 levels.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::vector<std::string> docs = {
      "}}]]{\"a\":1}",
      "{\"a\":[1,2}",
      "{\"a\":{\"b\":",
      "{\"a\" 1, : ,, \"b\"::2}",
      "[\"unterminated",
      "{\"k\":\"\\ud800\\u00zz\\",
      "{\"a\":tru, \"b\":nul]",
      deep,
      "{\"a\":1}]]]}}}{\"b\":2}",
      std::string("{\"\0\":1}", 7),
      "\xff\xfe{\"a\":\"\xc3\"}",
      "{\"a\":[" + std::string(3000, '{') + "]}",
  };
  for (const std::string& d : docs) {
    CountingOzmAllocator mem;
    Parsed p = parseDoc(mem, d);
    // Parse may succeed or fail but never returns a positive value; GetResult may still hold a
    // tree when parsing stopped partway.
    EXPECT_LE(p.parse, 0) << d;
    // A result of 0 must come with a root, so dump's text cannot be empty.
    if (p.result == 0) {
      EXPECT_FALSE(p.tree.empty());
    }
  }
}

TEST(JsonDocParser, RunningOutOfMemoryAnywhereGivesTheCodeAndLeaksNothing) {
  const std::string text = R"({"a":[1,"x",{"b":null}],"c":true,"d":"long text here"})";
  CountingOzmAllocator mem;
  // A clean run only counts the allocations one parse makes.
  parseDoc(mem, text);
  const int total = mem.callCount();
  ASSERT_GT(total, 5);
  // Each n from 1 to that total goes to failAfter, so each allocation of the clean run takes a
  // turn at failing; Parse must then report 0x80559e09 and no block may stay live.
  for (int n = 1; n <= total; ++n) {
    mem.failAfter(n);
    Parsed p = parseDoc(mem, text);
    EXPECT_EQ(hex(p.parse), hex(0x80559e09)) << "allocation " << n;
    EXPECT_EQ(mem.live(), 0u) << "allocation " << n;
  }
  mem.failAfter(0);
}

TEST(JsonDocParser, StreamFormReadsTheWholeBodyInManyReads) {
  // About 5000 bytes, handed out in pieces that split tokens anywhere.
  std::string body = "{\"items\":[";
  std::string expect = "{items=[";
  for (int i = 0; i < 250; ++i) {
    body += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + ",\"t\":\"v" +
            std::to_string(i) + "\"}";
    expect += (i ? " " : "") + std::string("{n=n:") + std::to_string(i) + " t=s:v" +
              std::to_string(i) + "}";
  }
  body += "],\"end\":true}";
  expect += "] end=T}";
  ASSERT_GT(body.size(), 5000u);
  // Pieces of 1 and 7 bytes cut inside names, numbers and strings; 1024 and 4096 split the body
  // into a few large reads.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1024}, size_t{4096}}) {
    CountingOzmAllocator mem;
    PieceReader reader(body, piece);
    JsonDocParser parser(mem.plain(), &kWild);
    // With a reader the data pointer is null and a single Parse call reads until the reader gives
    // no bytes.
    ASSERT_EQ(hex(parser.Parse(nullptr, &reader)), hex(0)) << piece;
    JsonValue* root = nullptr;
    ASSERT_EQ(parser.GetResult(&root), 0);
    EXPECT_EQ(dump(root), expect) << piece;
    delete root;
  }
  // A failing read ends the parse with its code.
  CountingOzmAllocator mem;
  PieceReader reader(body, 100);
  // The first two reads give 100 bytes each; the third returns the reader's code, which Parse
  // passes out unchanged.
  reader.failAt = 3;
  JsonDocParser parser(mem.plain(), &kWild);
  EXPECT_EQ(hex(parser.Parse(nullptr, &reader)), hex(0x80431234));
}

// Events of the scanner reach the handler as calls; a negative answer
// stops the parse.
struct Recorder : JsonParser::EventHandler {
  std::vector<std::string> events;
  int stopAt = -1;
  int note(const std::string& e) {
    events.push_back(e);
    // Returns -9 from the event whose number, counted from 1, equals stopAt; the default -1 never
    // matches.
    return static_cast<int>(events.size()) == stopAt ? -9 : 0;
  }
  int onStartObject(uint32_t l, uint32_t) override { return note("{" + std::to_string(l)); }
  int onEndObject(uint32_t l, uint32_t) override { return note("}" + std::to_string(l)); }
  int onObjectName(uint32_t, uint32_t, const char* n) override { return note(std::string("N:") + n); }
  int onObjectValue(uint32_t, uint32_t, const char* n, JsonParser::ValueType t,
                    const char* text) override {
    return note(std::string("V:") + n + "=" + std::to_string(t) + ":" + text);
  }
  int onStartArray(uint32_t l, uint32_t) override { return note("[" + std::to_string(l)); }
  int onEndArray(uint32_t l, uint32_t) override { return note("]" + std::to_string(l)); }
  int onArrayValue(uint32_t, uint32_t, int i, JsonParser::ValueType t, const char* text) override {
    return note("A" + std::to_string(i) + "=" + std::to_string(t) + ":" + text);
  }
};

TEST(JsonParser, HandsTheScannerEventsToTheHandler) {
  CountingOzmAllocator mem;
  Recorder rec;
  JsonParser parser(mem.plain());
  // Init without a handler is refused with the same code the builder gives for a missing root.
  EXPECT_EQ(hex(parser.Init(&kWild, nullptr)), hex(0x80559e11));
  ASSERT_EQ(parser.Init(&kWild, &rec), 0);
  const std::string text = R"({"a":[null,true,"s"],"b":-1})";
  // Chunks continue one document.
  ASSERT_EQ(parser.Parse(text.data(), 9), 0);
  ASSERT_EQ(parser.Parse(text.data() + 9, static_cast<uint32_t>(text.size() - 9)), 0);
  // Type numbers seen here: null 0, true 1, number 3, string 4; null and true carry empty text.
  const std::vector<std::string> want = {"{0",     "N:a", "[1",        "A0=0:", "A1=1:",
                                         "A2=4:s", "]1",  "N:b",       "V:b=3:-1", "}0"};
  EXPECT_EQ(rec.events, want);

  Recorder stop;
  // The third event, "[1", returns -9; Parse passes that value out and no later event is recorded.
  stop.stopAt = 3;
  JsonParser second(mem.plain());
  ASSERT_EQ(second.Init(&kWild, &stop), 0);
  EXPECT_EQ(second.Parse(text.data(), static_cast<uint32_t>(text.size())), -9);
  EXPECT_EQ(stop.events.size(), 3u);
}

TEST(JsonParser, StreamFormReadsOncePerCallUntilTheReaderAnswersNothing) {
  std::string body = "[";
  // 600 strings "ab" with commas between: 1 + 600*4 + 599 + 1 = 3001 bytes.
  for (int i = 0; i < 600; ++i) body += (i ? ",\"" : "\"") + std::string("ab") + "\"";
  body += "]";
  ASSERT_GT(body.size(), 3000u);
  CountingOzmAllocator mem;
  Recorder rec;
  // The reader would give up to 1 MiB, so each read's size comes from what the parser asks for.
  PieceReader reader(body, 1 << 20);
  {
    JsonParser parser(mem.plain());
    ASSERT_EQ(parser.Init(&kWild, &rec), 0);
    int calls = 0;
    while (true) {
      const int before = reader.reads;
      ASSERT_EQ(parser.Parse(nullptr, &reader), 0);
      // Each Parse call reads exactly once.
      ASSERT_EQ(reader.reads, before + 1);
      ++calls;
      // Guards against a loop that never reaches the closing bracket.
      if (calls > 10) break;
      if (rec.events.size() > 0 && rec.events.back() == "]0") {
        // One more call reads the end of the stream.
        ASSERT_EQ(parser.Parse(nullptr, &reader), 0);
        break;
      }
    }
    // 3001 bytes go as 2048 then 953, so "]0" arrives on the second call.
    EXPECT_EQ(calls, 2);  // 2048 bytes per read
  }
  // 602 events: "[0", 600 elements and "]0"; events[600] is the last element, index 599.
  EXPECT_EQ(rec.events.size(), 602u);
  EXPECT_EQ(rec.events.front(), "[0");
  EXPECT_EQ(rec.events[600], "A599=4:ab");
}

// ---------------------------------------------------------------------------
// Builder.

TEST(JsonDocBuilder, WritesCompactTextWithinItsMeasuredSize) {
  CountingOzmAllocator mem;
  VykOzmAllocator* a = mem.plain();
  {
    JsonObject obj(a);
    ASSERT_EQ(obj.SetField("p/q", "a\"b"), 0);
    JsonDocBuilder b(&obj);
    // The measured size counts the terminator: the 15 characters of the text plus 1.
    ASSERT_EQ(b.BuildBufSize(), 16u);
    char buf[16];
    uint32_t length = 0;
    ASSERT_EQ(b.Build(buf, sizeof buf, &length), 0);
    // The slash is written as \/ and the quote as \"; no blanks are added.
    EXPECT_STREQ(buf, R"({"p\/q":"a\"b"})");
    EXPECT_EQ(length, 16u);
    // One byte short: a cut text, still terminated.
    char shortBuf[15];
    // Filled with x so the check below sees whether a terminator landed inside the buffer.
    std::memset(shortBuf, 'x', sizeof shortBuf);
    EXPECT_EQ(hex(b.Build(shortBuf, sizeof shortBuf, &length)), hex(0x80559e0d));
    EXPECT_LT(std::strlen(shortBuf), sizeof shortBuf);
    // What was written must be a prefix of the full text.
    EXPECT_EQ(std::string(R"({"p\/q":"a\"b"})").rfind(shortBuf, 0), 0u);

    JsonDocBuilder none(nullptr);
    // A null root and a null input to EscapeJsonString both give 0x80559e11.
    EXPECT_EQ(hex(none.Build(buf, sizeof buf, &length)), hex(0x80559e11));
    EXPECT_EQ(hex(JsonDocBuilder::EscapeJsonString(nullptr, buf, sizeof buf, &length)),
              hex(0x80559e11));
  }
  {
    JsonArray arr(a);
    // A JsonNumber never set is written as 0.
    JsonNumber empty(a);
    JsonNull null(a);
    JsonBool yes(a);
    yes.Set(true);
    JsonObject inner(a);
    ASSERT_EQ(arr.AddItem(&empty), 0);
    ASSERT_EQ(arr.AddItem(&null), 0);
    ASSERT_EQ(arr.AddItem(&yes), 0);
    ASSERT_EQ(arr.AddItem(&inner), 0);
    JsonDocBuilder b(&arr);
    // Sized from BuildBufSize; Build accepts a null length pointer.
    std::vector<char> buf(b.BuildBufSize());
    ASSERT_EQ(b.Build(buf.data(), static_cast<uint32_t>(buf.size()), nullptr), 0);
    EXPECT_STREQ(buf.data(), "[0,null,true,{}]");
  }
}

TEST(JsonDocBuilder, EscapesEveryControlByte) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"\"\\/", "\\\"\\\\\\/"}, {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\x7f"}, {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    char buf[64];
    uint32_t length = 0;
    ASSERT_EQ(JsonDocBuilder::EscapeJsonString(c.in.c_str(), buf, sizeof buf, &length), 0);
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(length, std::strlen(c.out) + 1);
    EXPECT_EQ(JsonDocBuilder::EscapeJsonStringBufSize(c.in.c_str()), std::strlen(c.out) + 1);
  }
}

// Every built text is read back by python3's json module to the same data:
// each byte 0x01 to 0x7F alone, in names and in values, and UTF-8 text.
TEST(JsonDocBuilder, PythonReadsEveryBuiltTextBackUnchanged) {
  vyk::test::TempRoot root;
  const std::string file = root.path() + "/built.txt";
  std::ofstream out(file, std::ios::binary);
  CountingOzmAllocator mem;
  VykOzmAllocator* a = mem.plain();
  // Each call builds {name: value, "list": [value]} and writes the name and value in hex, a tab
  // and the built text; hex keeps tabs and newlines in the inputs from breaking the line format,
  // and the builder's escapes keep them out of the built text.
  auto add = [&](const std::string& name, const std::string& value) {
    JsonObject obj(a);
    ASSERT_EQ(obj.SetField(name.c_str(), value.c_str()), 0);
    JsonArray arr(a);
    JsonString s(a);
    ASSERT_EQ(s.Set(value.c_str()), 0);
    ASSERT_EQ(arr.AddItem(&s), 0);
    ASSERT_EQ(obj.SetField("list", &arr), 0);
    JsonDocBuilder b(&obj);
    std::vector<char> buf(b.BuildBufSize());
    ASSERT_EQ(b.Build(buf.data(), static_cast<uint32_t>(buf.size()), nullptr), 0);
    std::string hexName, hexValue;
    for (unsigned char c : name) hexName += hex(c).substr(6);
    for (unsigned char c : value) hexValue += hex(c).substr(6);
    out << hexName << '\t' << hexValue << '\t' << buf.data() << '\n';
  };
  // One entry per byte 0x01 to 0x7F, as the name and inside the value, then one with three- and
  // four-byte UTF-8: 128 entries.
  for (int c = 1; c < 0x80; ++c) add(std::string(1, char(c)), "x" + std::string(1, char(c)) + "y");
  add("\xE2\x82\xAC", "\xF0\x9F\x98\x80 caf\xC3\xA9");
  out.close();
  // The script checks member order, the value under the name and the list, then prints ok with the
  // number of lines read.
  const std::string script =
      "import json,sys\n"
      "n=0\n"
      "for line in open(sys.argv[1],'rb').read().split(b'\\n'):\n"
      "  if not line: continue\n"
      "  hn,hv,text=line.split(b'\\t',2)\n"
      "  o=json.loads(text.decode('utf-8'))\n"
      "  name=bytes.fromhex(hn.decode()).decode('utf-8'); value=bytes.fromhex(hv.decode()).decode('utf-8')\n"
      "  assert list(o.keys())==[name,'list'] and o[name]==value and o['list']==[value], line\n"
      "  n+=1\n"
      "print('ok',n)\n";
  std::ofstream(root.path() + "/check.py") << script;
  // stderr joins the output so a Python error shows in the failure message.
  FILE* p = popen(("/usr/bin/python3 " + root.path() + "/check.py " + file + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[4096] = {};
  std::string answer;
  while (std::fgets(line, sizeof line, p) != nullptr) answer += line;
  EXPECT_EQ(pclose(p), 0) << answer;
  EXPECT_EQ(answer, "ok 128\n");
}

}  // namespace
