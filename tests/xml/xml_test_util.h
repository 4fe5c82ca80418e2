// Helpers shared by the XML tests: an allocator that counts and can fail on
// a chosen call, and a processor that writes the events down as text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "xml/alloc_hooks.h"
#include "xml/doc_store.h"
#include "xml/initializer.h"
#include "xml/mem_manager.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace xmltest {

// Counts calls and live blocks; with failAt = n the n-th allocation (from 1)
// and, when failAfter is set, every later one answers null.
class CountingAllocator : public vyk::kQVe::MemAllocator, public vyk::Xml::MemAllocator {
 public:
  void* Malloc(uint32_t size, void*) override { return take(size); }
  void Free(void* block, void*) override { give(block); }
  void* allocate(uint32_t size, void*) override { return take(size); }
  void deallocate(void* block, void*) override { give(block); }

  void* take(uint32_t size) {
    std::lock_guard<std::mutex> lock(m);
    ++calls;
    if (failAt > 0 && (calls == failAt || (failAfter && calls > failAt))) return nullptr;
    void* p = std::malloc(size);
    if (p != nullptr && dirty) std::memset(p, 0xA5, size);
    live.insert(p);
    return p;
  }
  void give(void* block) {
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(m);
    ++frees;
    if (live.erase(block) == 0) foreign.push_back(block);
    std::free(block);
  }
  size_t liveCount() {
    std::lock_guard<std::mutex> lock(m);
    return live.size();
  }

  std::mutex m;
  std::set<void*> live;
  std::vector<void*> foreign;  // blocks freed here that did not come from here
  int64_t calls = 0;
  int64_t frees = 0;
  int64_t failAt = 0;
  bool failAfter = false;
  bool dirty = false;  // blocks come filled with 0xA5, as reused memory might
};

inline std::string hex(int64_t code) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%X", static_cast<uint32_t>(code));
  return b;
}

// Writes every engine event down as one line of text.
class EventLog : public kQVeXMLProcessor {
 public:
  using kQVeXMLProcessor::characters;
  int32_t startDocument(void*) override { return add("SD"); }
  int32_t startElement(void*, const char* name, int32_t length, kQVeAttrList& attrs) override {
    std::string e = "SE " + std::string(name, static_cast<size_t>(length));
    if (name[length] != '\0') e += " (unterminated)";
    for (int32_t i = 0; i < attrs.Length(); ++i) {
      kQVeAttr* a = attrs.GetAttribute(i);
      e += " " + std::string(a->name, a->nameLength) + "=" + std::string(a->value, static_cast<size_t>(a->valueLength));
    }
    return add(e);
  }
  int32_t characters(void*, const char* text, int32_t length) override {
    return add("CH " + std::string(text, static_cast<size_t>(length)));
  }
  int32_t endElement(void*, const char* name, int32_t length) override {
    return add("EE " + std::string(name, static_cast<size_t>(length)));
  }
  int32_t endDocument(void*) override { return add("ED"); }
  int32_t skippedText(void*, int32_t type, const char* text, int32_t length) override {
    return add("SK" + std::to_string(type) + " " + std::string(text, static_cast<size_t>(length)));
  }
  int32_t entityData(void*, int32_t type, const char* text, int32_t length) override {
    return add("EN" + std::to_string(type) + " " + std::string(text, static_cast<size_t>(length)));
  }
  int32_t fatalError(void*, kQVeResult code) override {
    events.push_back("FE " + hex(code));
    return 0;
  }

  int32_t add(std::string e) {
    events.push_back(std::move(e));
    return stopAt == static_cast<int32_t>(events.size()) ? 1 : 0;
  }

  std::vector<std::string> events;
  int32_t stopAt = 0;  // answer non-zero to the n-th event (from 1)
};

// The whole document as text, or "error <code>".
inline std::string writeDoc(kQVeDoc& d, bool declaration = false) {
  kQVeUtils u;
  char* out = nullptr;
  uint32_t length = 0;
  const kQVeResult r = u.kQVeToXML(&d, &out, &length, declaration);
  std::string s = r == 0 ? std::string(out, length) : "error " + hex(r);
  kQVeMemFree(out);
  return s;
}

// Joins text split by chunk boundaries: adjacent characters, and a partial
// skipped-text fragment with the fragment that follows it.
inline std::vector<std::string> joined(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  bool pendingPartial = false;
  for (const std::string& e : events) {
    if (!out.empty() && e.rfind("CH ", 0) == 0 && out.back().rfind("CH ", 0) == 0) {
      out.back() += e.substr(3);
      continue;
    }
    if (e.rfind("SK", 0) == 0) {
      const size_t sp = e.find(' ');
      const int type = std::atoi(e.substr(2, sp - 2).c_str());
      const std::string text = e.substr(sp + 1);
      const bool partial = type % 2 == 0;
      if (pendingPartial) {
        out.back() = "SK" + std::to_string(partial ? type + 1 : type) + " " +
                     out.back().substr(out.back().find(' ') + 1) + text;
      } else {
        out.push_back("SK" + std::to_string(partial ? type + 1 : type) + " " + text);
      }
      pendingPartial = partial;
      continue;
    }
    pendingPartial = false;
    out.push_back(e);
  }
  return out;
}

// Names for probing the name tables past the 8-bit length byte: a short name
// stored near the end of a table, and a longer one of the given length whose
// first `hashed` bytes fall in the short one's hash bucket, so that a look-up
// of the long name meets the short one.  The fillers, interned before the
// short name, leave it ending a few bytes before `capacity`, the table's
// first size; none is longer than `maxFiller`.
struct NameProbe {
  std::vector<std::string> fillers;
  std::string shortName;
  std::string longName;
};

inline NameProbe nameProbe(size_t length, size_t hashed, uint32_t capacity, size_t maxFiller) {
  NameProbe p;
  size_t shortLength = hashed % 256 != 0 ? hashed % 256 : 256;
  while (shortLength + 256 < hashed) shortLength += 256;
  if (shortLength >= hashed) shortLength = 1;  // nothing shorter shares the length byte
  p.shortName.assign(shortLength, 's');
  // Each entry takes its bytes and two more; the short name's entry must
  // still fit without growing the table.
  size_t room = capacity - 6 - shortLength;
  for (char c = 'a'; room > 0; ++c) {
    size_t n = room - 2;
    if (n > maxFiller) {
      n = maxFiller;
      if (room - n - 2 < 3) n -= 3;  // an entry takes three bytes at least
    }
    p.fillers.push_back(std::string(n, c));
    room -= n + 2;
  }
  p.longName.assign(length, 'n');
  const int32_t target = kQVeNameTable::hash(p.shortName.data(), static_cast<uint32_t>(shortLength));
  static const std::string kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (char a : kLetters) {
    for (char b : kLetters) {
      p.longName[hashed - 2] = a;
      p.longName[hashed - 1] = b;
      if (kQVeNameTable::hash(p.longName.data(), static_cast<uint32_t>(hashed)) == target) return p;
    }
  }
  return p;
}

}  // namespace xmltest
