// JSON parse, write and destroy: vyk::Json (over malloc and over a framework
// heap, as the daemon runs it) against RapidJSON's DOM and nlohmann::json,
// on three generated documents, after a check that all three read the same
// tree.  CPU time, rounds interleaved (bench_support.h).
// Usage: json_bench [megabytes] [rounds] [records|numbers|strings]
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "common_lib/qib/heap_allocator.h"
#include "json/json.h"

namespace {

using vyk::bench::interleave;
using vyk::bench::report;

// Sends vyk::Json allocations straight to malloc and free; the second argument is ignored.
class MallocAllocator : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

// Sends vyk::Json allocations to a qib HeapAllocator that the caller owns. That heap must outlive
// this object and every tree allocated through it.
class HeapBacked : public vyk::Json::MemAllocator {
 public:
  explicit HeapBacked(qib::memory::HeapAllocator& heap) : heap_(heap) {}
  void* allocate(size_t size, void*) override { return heap_.vyk_qib_malloc(size); }
  void deallocate(void* block, void*) override { heap_.vyk_qib_free(block); }

 private:
  qib::memory::HeapAllocator& heap_;
};

// Appends records until the text reaches `bytes`, then closes the array. The size test comes
// before each record is added, so the result ends up slightly over the target. Each record mixes
// integer, string, boolean, decimal, array and null members.
std::string records(size_t bytes, std::mt19937& rng) {
  std::string s = "[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    // The score is two integers joined by a dot, so 412 and 7 give 412.7, which parses as a real
    // number.
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"user " + std::to_string(rng() % 100000) +
         "\",\"email\":\"someone" + std::to_string(i) + "@example.net\",\"active\":" +
         (rng() % 2 ? "true" : "false") + ",\"score\":" + std::to_string(rng() % 1000) + "." +
         std::to_string(rng() % 100) + ",\"tags\":[\"alpha\",\"beta\",\"gamma\"],\"parent\":null}";
  }
  return s + "]";
}

// Integers sit at even indices and doubles at odd ones, so both number paths of each parser get
// about equal work.
std::string numbers(size_t bytes, std::mt19937& rng) {
  std::string s = "[";
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    char buf[64];
    if (i % 2) {
      // %.17g prints enough digits for the double to read back unchanged, and sameNumber still
      // allows a difference in the last digit.
      std::snprintf(buf, sizeof buf, "%.17g", real(rng));
    } else {
      // rng() yields 0 to 2^32-1, and subtracting 2^31 centres the values on zero: 0 becomes
      // -2147483648, so negative and positive integers both appear.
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
    // `sizeof kText - 1` leaves out the terminating NUL, so it never lands inside a string.
    for (size_t k = 0; k < n; ++k) s += kText[(i + k) % (sizeof kText - 1)];
    if (i % 4 == 0) s += "\\n\\\"quoted\\\" \\u00e9\\/";
    s += '"';
  }
  return s + "]";
}

// The same tree: types, numbers (within rounding of the last digit),
// strings byte for byte, arrays in order, objects member by member.
bool sameNumber(double a, double b) { return a == b || std::fabs(a - b) <= 1e-15 * std::fabs(b); }

// Compares a vyk::Json tree with a RapidJSON value node by node and fails at the first type or
// value mismatch. The integer kinds must match: an Integer node needs RapidJSON to report an
// int64, and a UInteger node needs a uint64.
bool same(const vyk::Json::Value& v, const rapidjson::Value& r) {
  using vyk::Json::ValueType;
  switch (v.getType()) {
    case ValueType::Null: return r.IsNull();
    case ValueType::Boolean: return r.IsBool() && r.GetBool() == v.getBoolean();
    case ValueType::Integer: return r.IsInt64() && r.GetInt64() == v.getInteger();
    case ValueType::UInteger: return r.IsUint64() && r.GetUint64() == v.getUInteger();
    // For a Real, the RapidJSON side only has to be some number, and the two are compared with
    // sameNumber's relative tolerance.
    case ValueType::Real: return r.IsNumber() && sameNumber(v.getReal(), r.GetDouble());
    case ValueType::String:
      return r.IsString() && std::string_view(r.GetString(), r.GetStringLength()) ==
                                 std::string_view(v.getString().data(), v.getString().size());
    case ValueType::Array: {
      // Arrays must have equal sizes. `i` then walks `r` in step with the iteration over v, so the
      // order of elements matters.
      if (!r.IsArray() || r.Size() != v.count()) return false;
      rapidjson::SizeType i = 0;
      for (const vyk::Json::Value& e : v.getArray())
        if (!same(e, r[i++])) return false;
      return true;
    }
    case ValueType::Object: {
      // Objects must have equal member counts, and each RapidJSON member must be found by key in v
      // with a matching value. The order of members does not matter.
      if (!r.IsObject() || r.MemberCount() != v.count()) return false;
      for (auto m = r.MemberBegin(); m != r.MemberEnd(); ++m) {
        const std::string_view key(m->name.GetString(), m->name.GetStringLength());
        const auto& members = v.getObject();
        auto it = members.find(key);
        if (it == members.end() || !same(it->second, m->value)) return false;
      }
      return true;
    }
  }
  // Reached only when the type is none of the cases above.
  return false;
}

// The same check against nlohmann::json. Here objects are walked from the vyk side, and each key
// is looked up in j.
bool same(const vyk::Json::Value& v, const nlohmann::json& j) {
  using vyk::Json::ValueType;
  switch (v.getType()) {
    case ValueType::Null: return j.is_null();
    case ValueType::Boolean: return j.is_boolean() && j.get<bool>() == v.getBoolean();
    case ValueType::Integer: return j.is_number_integer() && j.get<int64_t>() == v.getInteger();
    case ValueType::UInteger: return j.is_number_unsigned() && j.get<uint64_t>() == v.getUInteger();
    case ValueType::Real: return j.is_number() && sameNumber(v.getReal(), j.get<double>());
    case ValueType::String:
      return j.is_string() && j.get_ref<const std::string&>() ==
                                  std::string_view(v.getString().data(), v.getString().size());
    case ValueType::Array: {
      if (!j.is_array() || j.size() != v.count()) return false;
      size_t i = 0;
      for (const vyk::Json::Value& e : v.getArray())
        if (!same(e, j[i++])) return false;
      return true;
    }
    case ValueType::Object: {
      if (!j.is_object() || j.size() != v.count()) return false;
      for (const auto& [key, value] : v.getObject()) {
        // find is given a std::string, so each key is copied for the lookup.
        auto it = j.find(std::string(key.data(), key.size()));
        if (it == j.end() || !same(value, *it)) return false;
      }
      return true;
    }
  }
  return false;
}

// Parse, write and destroy of one library, each a side of a comparison.
struct Sides {
  // Each Side goes to interleave; only its body is timed.
  vyk::bench::Side parse, write, destroy;
};

// vyk::Json on whatever allocator is installed.
struct Project {
  // Holds a reference to the text, so the caller's string must outlive this object and its sides.
  explicit Project(const std::string& text) : text_(text) {}
  const vyk::Json::Value* tree() const { return v_.get(); }
  // Replaces any earlier tree. A parse error aborts the process, so a failed parse is never timed.
  void parse() {
    v_ = std::make_unique<vyk::Json::Value>();
    if (vyk::Json::Parser::parse(*v_, text_.data(), text_.size()) != 0) std::abort();
  }
  Sides sides() {
    Sides s;
    // The parse side times parsing, and its teardown frees the tree outside the measured time.
    s.parse = {nullptr, [this] { parse(); }, [this] { v_.reset(); }};
    // The write side parses in setup, serializes to a local string that is then dropped, and frees
    // the tree in teardown.
    s.write = {[this] { parse(); },
               [this] {
                 vyk::Json::String out;
                 if (v_->serialize(out) != 0) std::abort();
               },
               [this] { v_.reset(); }};
    // The destroy side parses in setup and times only the freeing of the whole tree.
    s.destroy = {[this] { parse(); }, [this] { v_.reset(); }, nullptr};
    return s;
  }

 private:
  const std::string& text_;
  std::unique_ptr<vyk::Json::Value> v_;
};

// The RapidJSON counterpart with the same three sides. The Document lives on the heap, so
// releasing it is a single reset.
struct Rapid {
  explicit Rapid(const std::string& text) : text_(text) {}
  const rapidjson::Document* tree() const { return d_.get(); }
  void parse() {
    d_ = std::make_unique<rapidjson::Document>();
    d_->Parse(text_.data(), text_.size());
    if (d_->HasParseError()) std::abort();
  }
  Sides sides() {
    Sides s;
    s.parse = {nullptr, [this] { parse(); }, [this] { d_.reset(); }};
    s.write = {[this] { parse(); },
               [this] {
                 rapidjson::StringBuffer out;
                 rapidjson::Writer<rapidjson::StringBuffer> w(out);
                 d_->Accept(w);
               },
               [this] { d_.reset(); }};
    s.destroy = {[this] { parse(); }, [this] { d_.reset(); }, nullptr};
    return s;
  }

 private:
  const std::string& text_;
  std::unique_ptr<rapidjson::Document> d_;
};

struct Nlohmann {
  explicit Nlohmann(const std::string& text) : text_(text) {}
  const nlohmann::json* tree() const { return j_.get(); }
  // nlohmann::json::parse reports bad input by throwing, not by returning a code, so an error ends
  // the program uncaught.
  void parse() { j_ = std::make_unique<nlohmann::json>(nlohmann::json::parse(text_)); }
  Sides sides() {
    Sides s;
    s.parse = {nullptr, [this] { parse(); }, [this] { j_.reset(); }};
    // The dump goes into a local that is destroyed within the body, so building and releasing the
    // string are both timed.
    s.write = {[this] { parse(); }, [this] { std::string out = j_->dump(); }, [this] { j_.reset(); }};
    s.destroy = {[this] { parse(); }, [this] { j_.reset(); }, nullptr};
    return s;
  }

 private:
  const std::string& text_;
  std::unique_ptr<nlohmann::json> j_;
};

// The project against both peers on one input, on the installed allocator.
// Fails when the trees differ.
bool compare(const std::string& input, const char* alloc, const std::string& text, int rounds) {
  Project mine(text);
  Rapid rapid(text);
  Nlohmann nl(text);
  // Each library parses once, untimed, to build the trees for the check; the first setup or body
  // of each side replaces those trees.
  mine.parse();
  rapid.parse();
  nl.parse();
  if (!same(*mine.tree(), *rapid.tree()) || !same(*mine.tree(), *nl.tree())) {
    std::printf("%s: the trees differ\n", input.c_str());
    return false;
  }
  // The sides capture `this` of mine, rapid and nl, so they may be used only while those locals
  // are alive.
  const Sides p = mine.sides(), r = rapid.sides(), n = nl.sides();
  const std::string head = input + " " + alloc;
  vyk::bench::ReportOptions withBytes;
  withBytes.bytes = static_cast<double>(text.size());
  report(head + " parse", "RapidJSON", interleave(rounds, p.parse, r.parse), withBytes);
  report(head + " parse", "nlohmann", interleave(rounds, p.parse, n.parse), withBytes);
  report(head + " write", "RapidJSON", interleave(rounds, p.write, r.write), withBytes);
  report(head + " write", "nlohmann", interleave(rounds, p.write, n.write), withBytes);
  // Destroy gets no byte count, so no MiB/s is shown for it.
  report(head + " destroy", "RapidJSON", interleave(rounds, p.destroy, r.destroy));
  report(head + " destroy", "nlohmann", interleave(rounds, p.destroy, n.destroy));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Runs before the inputs are generated, so even the generators' frees keep memory mapped.
  vyk::bench::keepMemoryWarm();
  // A fixed seed makes every run generate the same three documents.
  std::mt19937 rng(20261214);
  struct Input {
    const char* name;
    std::string text;
  };
  // The three generators draw from one rng in this order, so each document's content depends on
  // the draws made before it.
  Input inputs[] = {{"records", records(megabytes << 20, rng)},
                    {"numbers", numbers(megabytes << 20, rng)},
                    {"strings", strings(megabytes << 20, rng)}};
  std::printf("JSON, %zu MiB per document, CPU time, %d interleaved rounds after a warm-up\n",
              megabytes, rounds);
  vyk::bench::printLoad();

  for (const Input& in : inputs) {
    // A third argument picks one input by name; a name that matches none runs nothing.
    if (argc > 3 && std::string(argv[3]) != in.name) continue;
    {
      MallocAllocator alloc;
      vyk::Json::InitParameter param;
      param.allocator = &alloc;
      vyk::Json::Initializer init;
      // Each block installs its allocator through an Initializer and calls terminate before the
      // allocator, and in the second block the heap, goes out of scope.
      if (init.initialize(&param) != 0) return 1;
      if (!compare(in.name, "malloc", in.text, rounds)) return 1;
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
      if (!compare(in.name, "heap", in.text, rounds)) return 1;
      init.terminate();
    }
  }
  return 0;
}
