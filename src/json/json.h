// vyk::Json: JSON value trees on one allocator installed at start-up, a
// parser over memory, a file or a character provider, and a compact writer.
//
// Reading never fails: a getter on the wrong type answers a shared empty
// value or zero, a missing member a null value.  No exception leaves the
// library's entries; the one exception a caller can meet is std::bad_alloc,
// thrown by StlAlloc when it grows a container the caller works on directly
// (referArray()->push_back(...), a String it builds itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "json/json_result.h"

namespace vyk::Json {

// The allocator the program installs; both calls get the installed user data.
class MemAllocator {
 public:
  virtual ~MemAllocator() = default;
  virtual void* allocate(size_t size, void* userData) = 0;
  virtual void deallocate(void* block, void* userData) = 0;
};

struct InitParameter {
  InitParameter() : allocator(nullptr), userData(nullptr), fileReadBufferSize(0) {}
  MemAllocator* allocator;
  void* userData;
  uint32_t fileReadBufferSize;  // read chunk of Parser::parse(value, path)
};

// A block from the installed allocator; null before initialisation or when
// the allocator is exhausted.
void* Malloc(size_t size);
// Returns a block to the installed allocator; does nothing before
// initialisation or for null.
void Free(void* block);

namespace detail {
// Blocks of the library's containers and records, from the installed
// allocator (8-byte aligned); null when it is exhausted.
void* allocateBlock(size_t size);
void freeBlock(void* block) noexcept;
}  // namespace detail

// Standard-container allocator over the installed allocator; throws
// std::bad_alloc when it is exhausted.
template <class T>
class StlAlloc {
 public:
  using value_type = T;
  StlAlloc() noexcept = default;
  template <class U>
  StlAlloc(const StlAlloc<U>&) noexcept {}
  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(void*), "blocks are pointer-aligned");
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = detail::allocateBlock(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { detail::freeBlock(p); }
  template <class U>
  bool operator==(const StlAlloc<U>&) const noexcept { return true; }
};

// Installs the allocator for the whole process; one initializer at a time.
class Initializer {
 public:
  Initializer() = default;
  ~Initializer();
  Initializer(const Initializer&) = delete;
  Initializer& operator=(const Initializer&) = delete;

  // 0; kErrorAlreadyInitialized; kErrorNoMemory when the allocator cannot
  // hold the library's own records (nothing is then published);
  // kErrorNotInitialized for a null record or a record without allocator.
  int32_t initialize(const InitParameter* param);
  // 0; kErrorNotInitialized when this initializer is not the active one.
  int32_t terminate();

 private:
  bool active_ = false;
};

enum class ValueType : int32_t {
  Null = 0,
  Boolean = 1,
  Integer = 2,
  UInteger = 3,
  Real = 4,
  String = 5,
  Array = 6,
  Object = 7,
};

class Value;
using String = std::basic_string<char, std::char_traits<char>, StlAlloc<char>>;
using Array = std::list<Value, StlAlloc<Value>>;
// Members stay in byte order of their keys; std::less<> lets lookups take a
// string_view without building a key.
using Object = std::map<String, Value, std::less<>, StlAlloc<std::pair<const String, Value>>>;

// Called by a getter that reaches a null value in a tree whose root has it
// installed: (requested type, parent of that null value, user data).  The
// getter goes on with the value returned.
using NullAccessCallBack = const Value& (*)(ValueType requested, Value* parent, void* userData);
// Called by serialize with the text so far; a negative result stops writing.
using ChunkCallBack = int32_t (*)(String& out, void* userData);

struct RootParam;

class Value {
 public:
  Value() noexcept;
  // On exhaustion every constructor leaves a null value.
  explicit Value(ValueType type);
  explicit Value(bool b);
  explicit Value(int64_t i);
  explicit Value(uint64_t u);
  explicit Value(double r);
  explicit Value(const String& s);
  explicit Value(const Array& a);
  explicit Value(const Object& o);
  Value(const char*) = delete;  // would silently become a boolean
  Value(const Value& other);
  Value& operator=(const Value& other);
  ~Value();

  // Every set answers 0, or kErrorNoMemory and leaves the value null.  The
  // source may lie inside this value's own tree.
  int32_t set(const Value& other);
  int32_t set(bool b);
  int32_t set(int64_t i);
  int32_t set(uint64_t u);
  int32_t set(double r);
  int32_t set(const String& s);
  int32_t set(const Array& a);
  int32_t set(const Object& o);
  int32_t set(ValueType type);  // same type: content kept
  void clear();
  void swap(Value& other) noexcept;  // type and payload only

  ValueType getType() const { return type_; }
  const String& getString() const;
  const Array& getArray() const;
  const Object& getObject() const;
  int64_t getInteger() const;
  uint64_t getUInteger() const;
  double getReal() const;
  bool getBoolean() const;
  size_t count() const;
  explicit operator bool() const;

  // Element by position (array) or by position in key order (object).
  const Value& getValue(size_t index) const;
  const Value& operator[](size_t index) const { return getValue(index); }
  // v[0] would otherwise be ambiguous with the key forms; negative is a miss.
  const Value& operator[](int index) const {
    return getValue(index < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(index));
  }
  // Member by key; a miss adds nothing.
  const Value& getValue(std::string_view key) const;
  const Value& operator[](const String& key) const { return getValue(std::string_view(key.data(), key.size())); }
  const Value& operator[](const char* key) const {
    return key != nullptr ? getValue(std::string_view(key)) : missValue();
  }
  const Value& getRoot() const;

  // Writable access; null unless the value has the matching type.
  String* referString();
  Array* referArray();
  Object* referObject();
  bool* referBoolean();
  double* referReal();
  int64_t* referInteger();    // integer or unsigned integer
  uint64_t* referUInteger();  // integer or unsigned integer
  Value* referValue(size_t index);
  Value* referValue(std::string_view key);

  // With a parent the value stops being a root; with null it becomes one
  // (root parameters created, callback cleared).  0 or kErrorNoMemory.
  int32_t setParent(Value* parent);
  Value* getParent() const { return parent_; }
  // 0, or kErrorNotRoot when the value is not a root with root parameters.
  int32_t setNullAccessCallBack(NullAccessCallBack callBack, void* userData);

  // Appends the compact text of the tree; every written value gets its
  // parent link and the top value becomes a root without callback.
  int32_t serialize(String& out);
  int32_t serialize(String& out, ChunkCallBack callBack, void* userData);
  // Appends the text of the value itself (strings unquoted, containers as
  // "array"/"object").  0 or kErrorNoMemory.
  int32_t toString(String& out) const;

 private:
  friend struct RootParam;
  union Payload {
    bool b;
    int64_t i;
    uint64_t u;
    double r;
    String* s;
    Array* a;
    Object* o;
  };

  const Value& resolveNull(ValueType requested) const;
  const Value& missValue() const;
  // These throw std::bad_alloc; the public entries catch it.
  bool copyShell(const Value& src);
  void copyFrom(const Value& src);
  void copyChildren(const Array* srcArray, const Object* srcObject);
  template <class Build>
  int32_t rebuild(Build build);
  void store(ValueType type, Payload payload);
  void changeType(ValueType type);  // throws std::bad_alloc
  void releasePayload() noexcept;
  void dismantle() noexcept;

  Value* parent_;
  RootParam* rootParam_;
  Payload payload_;
  ValueType type_;
};

using CharProvider = int32_t (*)(char& c, void* userData);

class Parser {
 public:
  // 0, the provider's negative result, kErrorSyntax, kErrorNoMemory (the
  // value is then null) or kErrorNotInitialized.  Text after the first
  // complete value is not read.  Nesting deeper than kMaxDepth containers
  // is a syntax error.
  static int32_t parse(Value& value, CharProvider provider, void* userData);
  static int32_t parse(Value& value, const char* buffer, size_t length);
  // Also kErrorBufferSize and kErrorOpenFile; read errors end the parse
  // with the kernel layer's code.
  static int32_t parse(Value& value, const char* path);

  static constexpr size_t kMaxDepth = 256;
};

}  // namespace vyk::Json
