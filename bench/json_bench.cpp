// JSON parse, write and destroy: vyk::Json (over malloc and over a framework
// heap, as the daemon runs it) against RapidJSON's DOM and nlohmann::json,
// on three generated documents.
// Usage: json_bench [megabytes] [rounds] [records|numbers|strings]
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench_support.h"
#include "common_lib/qib/heap_allocator.h"
#include "json/json.h"

namespace {

using vyk::bench::measure;
using vyk::bench::report;

class MallocAllocator : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

class HeapBacked : public vyk::Json::MemAllocator {
 public:
  explicit HeapBacked(qib::memory::HeapAllocator& heap) : heap_(heap) {}
  void* allocate(size_t size, void*) override { return heap_.vyk_qib_malloc(size); }
  void deallocate(void* block, void*) override { heap_.vyk_qib_free(block); }

 private:
  qib::memory::HeapAllocator& heap_;
};

std::string records(size_t bytes, std::mt19937& rng) {
  std::string s = "[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"user " + std::to_string(rng() % 100000) +
         "\",\"email\":\"someone" + std::to_string(i) + "@example.net\",\"active\":" +
         (rng() % 2 ? "true" : "false") + ",\"score\":" + std::to_string(rng() % 1000) + "." +
         std::to_string(rng() % 100) + ",\"tags\":[\"alpha\",\"beta\",\"gamma\"],\"parent\":null}";
  }
  return s + "]";
}

std::string numbers(size_t bytes, std::mt19937& rng) {
  std::string s = "[";
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    char buf[64];
    if (i % 2) {
      std::snprintf(buf, sizeof buf, "%.17g", real(rng));
    } else {
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(rng()) - (1ll << 31));
    }
    s += buf;
  }
  return s + "]";
}

std::string strings(size_t bytes, std::mt19937& rng) {
  std::string s = "[";
  static const char kText[] =
      "The quick brown fox jumps over the lazy dog while the daemon keeps the link up ";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += '"';
    size_t n = 8 + rng() % 120;
    for (size_t k = 0; k < n; ++k) s += kText[(i + k) % (sizeof kText - 1)];
    if (i % 4 == 0) s += "\\n\\\"quoted\\\" \\u00e9\\/";
    s += '"';
  }
  return s + "]";
}

struct Figures {
  double parse, write, destroy;
};

// vyk::Json on whatever allocator is installed.
Figures runProject(const std::string& text, int rounds) {
  Figures f{};
  std::unique_ptr<vyk::Json::Value> v;
  auto parse = [&] {
    v = std::make_unique<vyk::Json::Value>();
    if (vyk::Json::Parser::parse(*v, text.data(), text.size()) != 0) std::abort();
  };
  f.parse = measure(rounds, nullptr, parse, [&] { v.reset(); });
  f.write = measure(
      rounds, parse,
      [&] {
        vyk::Json::String out;
        if (v->serialize(out) != 0) std::abort();
      },
      [&] { v.reset(); });
  f.destroy = measure(rounds, parse, [&] { v.reset(); }, nullptr);
  return f;
}

Figures runRapid(const std::string& text, int rounds) {
  Figures f{};
  std::unique_ptr<rapidjson::Document> d;
  auto parse = [&] {
    d = std::make_unique<rapidjson::Document>();
    d->Parse(text.data(), text.size());
    if (d->HasParseError()) std::abort();
  };
  f.parse = measure(rounds, nullptr, parse, [&] { d.reset(); });
  f.write = measure(
      rounds, parse,
      [&] {
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        d->Accept(w);
      },
      [&] { d.reset(); });
  f.destroy = measure(rounds, parse, [&] { d.reset(); }, nullptr);
  return f;
}

Figures runNlohmann(const std::string& text, int rounds) {
  Figures f{};
  std::unique_ptr<nlohmann::json> j;
  auto parse = [&] { j = std::make_unique<nlohmann::json>(nlohmann::json::parse(text)); };
  f.parse = measure(rounds, nullptr, parse, [&] { j.reset(); });
  f.write = measure(rounds, parse, [&] { std::string out = j->dump(); }, [&] { j.reset(); });
  f.destroy = measure(rounds, parse, [&] { j.reset(); }, nullptr);
  return f;
}

void compare(const std::string& input, const char* alloc, const Figures& p, const Figures& rapid,
             const Figures& nl, double bytes) {
  std::string head = input + " " + alloc;
  report(head + " parse", "RapidJSON", p.parse, rapid.parse, bytes);
  report(head + " parse", "nlohmann", p.parse, nl.parse, bytes);
  report(head + " write", "RapidJSON", p.write, rapid.write, bytes);
  report(head + " write", "nlohmann", p.write, nl.write, bytes);
  report(head + " destroy", "RapidJSON", p.destroy, rapid.destroy);
  report(head + " destroy", "nlohmann", p.destroy, nl.destroy);
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::mt19937 rng(20261214);
  struct Input {
    const char* name;
    std::string text;
  };
  Input inputs[] = {{"records", records(megabytes << 20, rng)},
                    {"numbers", numbers(megabytes << 20, rng)},
                    {"strings", strings(megabytes << 20, rng)}};
  std::printf("JSON, %zu MiB per document, CPU time, median of %d rounds\n", megabytes, rounds);

  for (const Input& in : inputs) {
    if (argc > 3 && std::string(argv[3]) != in.name) continue;
    Figures rapid = runRapid(in.text, rounds);
    Figures nl = runNlohmann(in.text, rounds);
    double bytes = static_cast<double>(in.text.size());
    {
      MallocAllocator alloc;
      vyk::Json::InitParameter param;
      param.allocator = &alloc;
      vyk::Json::Initializer init;
      if (init.initialize(&param) != 0) return 1;
      compare(in.name, "malloc", runProject(in.text, rounds), rapid, nl, bytes);
      init.terminate();
    }
    {
      // Like the daemon's "VykXomCore" heap, only large enough for the document.
      qib::memory::HeapAllocator heap(nullptr, 0xC0000000u, "VykXomCoreBench");
      HeapBacked alloc(heap);
      vyk::Json::InitParameter param;
      param.allocator = &alloc;
      vyk::Json::Initializer init;
      if (init.initialize(&param) != 0) return 1;
      compare(in.name, "heap", runProject(in.text, rounds), rapid, nl, bytes);
      init.terminate();
    }
  }
  return 0;
}
