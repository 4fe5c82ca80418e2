// Values, the installed allocator and the initializer.
#include <cstring>
#include <new>
#include <vector>

#include "json/json.h"
#include "json/json_internal.h"

namespace vyk::Json {

// Held only by a root value. setParent(nullptr) creates it, and a non-null parent or the
// destructor destroys it together with its null value.
struct RootParam {
  NullAccessCallBack callBack = nullptr;
  void* userData = nullptr;
  Value* nullValue = nullptr;  // the root's own null value; its parent is the root
};

namespace {

// The library's copy of the init parameters; set exactly while initialised.
InitParameter* s_initparam = nullptr;

// The empty containers handed out by wrong-type reads. initialize creates them and terminate
// destroys them.
String* s_nullstring = nullptr;
Array* s_nullarray = nullptr;
Object* s_nullobject = nullptr;
// Values returned when a scalar read finds the wrong type.
constexpr int64_t s_nullinteger = 0;
constexpr uint64_t s_nulluinteger = 0;
constexpr double s_nullreal = 0.0;
constexpr bool s_nullbool = false;

// Returned for misses when the root has no RootParam. It has no parent and no RootParam, so
// resolveNull stops on it at once.
const Value s_nullvalue;

// Getters may be reached before initialisation; empty containers do not
// allocate, so these serve then.
const String& emptyString() {
  static const String s;
  return s_nullstring != nullptr ? *s_nullstring : s;
}
const Array& emptyArray() {
  static const Array a;
  return s_nullarray != nullptr ? *s_nullarray : a;
}
const Object& emptyObject() {
  static const Object o;
  return s_nullobject != nullptr ? *s_nullobject : o;
}

template <class T, class... Args>
T* createRecord(Args&&... args) {
  // Throws bad_alloc when no block is available. If the constructor throws, the block is returned
  // before the exception is rethrown. destroyRecord undoes this.
  void* p = detail::allocateBlock(sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  try {
    return new (p) T(std::forward<Args>(args)...);
  } catch (...) {
    detail::freeBlock(p);
    throw;
  }
}

template <class T>
void destroyRecord(T* p) noexcept {
  // Accepts null, so cleanup paths can pass pointers that were never set.
  if (p == nullptr) return;
  p->~T();
  detail::freeBlock(p);
}

}  // namespace

const InitParameter* initParameters() { return s_initparam; }

void* Malloc(size_t size) {
  InitParameter* param = s_initparam;
  // Returns nullptr before initialise, and Free then ignores every block.
  if (param == nullptr || param->allocator == nullptr) return nullptr;
  return param->allocator->allocate(size, param->userData);
}

void Free(void* block) {
  InitParameter* param = s_initparam;
  if (param == nullptr || param->allocator == nullptr || block == nullptr) return;
  param->allocator->deallocate(block, param->userData);
}

// ---- Initializer ----

Initializer::~Initializer() { terminate(); }

int32_t Initializer::initialize(const InitParameter* param) {
  // s_initparam is global, so a second Initializer is refused while another one is active.
  if (s_initparam != nullptr || active_) return kErrorAlreadyInitialized;
  if (param == nullptr || param->allocator == nullptr) return kErrorNotInitialized;
  MemAllocator* alloc = param->allocator;
  // The parameters are copied onto the given allocator, so the caller's struct need not outlive
  // the call.
  void* block = alloc->allocate(sizeof(InitParameter), param->userData);
  if (block == nullptr) return kErrorNoMemory;
  auto* copy = new (block) InitParameter();
  copy->allocator = alloc;
  copy->userData = param->userData;
  copy->fileReadBufferSize = param->fileReadBufferSize;
  s_initparam = copy;
  try {
    s_nullstring = createRecord<String>();
    s_nullarray = createRecord<Array>();
    s_nullobject = createRecord<Object>();
  } catch (const std::bad_alloc&) {
    // If the array or object record fails, the earlier records are freed. s_nullobject is created
    // last, so it is never assigned when creation fails. Example: an Array failure frees the
    // string and finds s_nullarray still null.
    destroyRecord(s_nullstring);
    destroyRecord(s_nullarray);
    s_nullstring = nullptr;
    s_nullarray = nullptr;
    s_initparam = nullptr;
    // userData is read before the copy is destroyed, because the deallocate call needs it.
    void* userData = copy->userData;
    copy->~InitParameter();
    alloc->deallocate(block, userData);
    return kErrorNoMemory;
  }
  active_ = true;
  return 0;
}

int32_t Initializer::terminate() {
  // Only the Initializer that initialised the library can end it. The destructor calls this, so
  // letting that object go out of scope terminates the library.
  if (s_initparam == nullptr || !active_) return kErrorNotInitialized;
  destroyRecord(s_nullstring);
  destroyRecord(s_nullarray);
  destroyRecord(s_nullobject);
  s_nullstring = nullptr;
  s_nullarray = nullptr;
  s_nullobject = nullptr;
  // The null records are freed while the parameters are still installed. The allocator and
  // userData are saved before the parameter block is destroyed.
  InitParameter* param = s_initparam;
  s_initparam = nullptr;
  MemAllocator* alloc = param->allocator;
  void* userData = param->userData;
  param->~InitParameter();
  alloc->deallocate(param, userData);
  active_ = false;
  return 0;
}

// ---- construction and assignment ----

Value::Value() noexcept : parent_(nullptr), rootParam_(nullptr), payload_{}, type_(ValueType::Null) {}

// set catches allocation failure, so these constructors do not throw bad_alloc from set; they
// leave a null value and drop the error code.
Value::Value(ValueType type) : Value() { set(type); }
Value::Value(bool b) : Value() { set(b); }
Value::Value(int64_t i) : Value() { set(i); }
Value::Value(uint64_t u) : Value() { set(u); }
Value::Value(double r) : Value() { set(r); }
Value::Value(const String& s) : Value() { set(s); }
Value::Value(const Array& a) : Value() { set(a); }
Value::Value(const Object& o) : Value() { set(o); }
Value::Value(const Value& other) : Value() { set(other); }

// Any error code from set is dropped; on failure this value is left null.
Value& Value::operator=(const Value& other) {
  set(other);
  return *this;
}

Value::~Value() {
  // The payload goes first, then the root's own null value and the RootParam.
  releasePayload();
  if (rootParam_ != nullptr) {
    destroyRecord(rootParam_->nullValue);
    destroyRecord(rootParam_);
    rootParam_ = nullptr;
  }
}

// Frees the content, leaving a null value.
void Value::releasePayload() noexcept {
  // Containers are emptied by dismantle before their records are destroyed, so no element
  // destructor meets a nested tree and deep trees free without recursion.
  switch (type_) {
    case ValueType::String:
      destroyRecord(payload_.s);
      break;
    case ValueType::Array:
    case ValueType::Object:
      dismantle();
      if (type_ == ValueType::Array) {
        destroyRecord(payload_.a);
      } else {
        destroyRecord(payload_.o);
      }
      break;
    default:
      break;
  }
  payload_ = Payload{};
  type_ = ValueType::Null;
}

namespace {

bool hasChildren(const Value& v) {
  if (v.getType() == ValueType::Array) return !v.getArray().empty();
  if (v.getType() == ValueType::Object) return !v.getObject().empty();
  return false;
}

}  // namespace

// Empties this container without recursion, so that a tree of any depth is
// freed on a small stack: the walk descends into the first child that still
// has children (pointing its parent link back to find the way up) and erases
// childless first children one by one.
void Value::dismantle() noexcept {
  // Example [[[1]]]: the walk descends to [1], pops 1, climbs back, pops the now empty [1] and
  // then [[1]], then returns at this. A popped child container is always already empty, so its own
  // dismantle returns at once. The parent_ links it overwrites belong to children that are about
  // to be erased.
  Value* cur = this;
  for (;;) {
    if (cur->type_ == ValueType::Array && !cur->payload_.a->empty()) {
      Value& child = cur->payload_.a->front();
      if (hasChildren(child)) {
        child.parent_ = cur;
        cur = &child;
      } else {
        cur->payload_.a->pop_front();
      }
      continue;
    }
    if (cur->type_ == ValueType::Object && !cur->payload_.o->empty()) {
      auto first = cur->payload_.o->begin();
      if (hasChildren(first->second)) {
        first->second.parent_ = cur;
        cur = &first->second;
      } else {
        cur->payload_.o->erase(first);
      }
      continue;
    }
    if (cur == this) return;
    cur = cur->parent_;
  }
}

// Copies src's type and payload into this null value; a string is copied,
// a container starts empty.  True for a container.
bool Value::copyShell(const Value& src) {
  // The target must already be null, because its old payload is overwritten without being freed.
  // Null, boolean and numeric payloads are copied as raw bits. The string copy may throw
  // bad_alloc.
  switch (src.type_) {
    case ValueType::String:
      payload_.s = createRecord<String>(*src.payload_.s);
      break;
    case ValueType::Array:
      payload_.a = createRecord<Array>();
      break;
    case ValueType::Object:
      payload_.o = createRecord<Object>();
      break;
    default:
      payload_ = src.payload_;
      break;
  }
  type_ = src.type_;
  return src.type_ == ValueType::Array || src.type_ == ValueType::Object;
}

// Deep copy of src into this null value.
void Value::copyFrom(const Value& src) {
  if (!copyShell(src)) return;
  if (type_ == ValueType::Array) {
    copyChildren(src.payload_.a, nullptr);
  } else {
    copyChildren(nullptr, src.payload_.o);
  }
}

// Appends deep copies of the elements of an array (or the members of an
// object) to this container of the same kind.  The walk keeps its open
// containers in a list on the JSON allocator, so any depth copies on a
// small stack.
void Value::copyChildren(const Array* srcArray, const Object* srcObject) {
  // Exactly one of array and object is set; dst is the copy to which children are appended.
  struct Frame {
    const Array* array;
    const Object* object;
    Array::const_iterator element;
    Object::const_iterator member;
    Value* dst;
  };
  std::vector<Frame, StlAlloc<Frame>> open;
  open.push_back(Frame{srcArray, srcObject, {}, {}, this});
  if (srcArray != nullptr) open.back().element = srcArray->begin();
  if (srcObject != nullptr) open.back().member = srcObject->begin();
  while (!open.empty()) {
    Frame& f = open.back();
    const Value* src = nullptr;
    Value* dst = nullptr;
    if (f.array != nullptr) {
      if (f.element == f.array->end()) {
        open.pop_back();
        continue;
      }
      src = &*f.element++;
      // A null child is appended first and then filled by copyShell. If allocation fails midway,
      // the partial copy stays in the target, and rebuild discards it.
      f.dst->payload_.a->emplace_back();
      dst = &f.dst->payload_.a->back();
    } else {
      if (f.member == f.object->end()) {
        open.pop_back();
        continue;
      }
      src = &f.member->second;
      // Members are appended in source order, each with the end as its hint.
      dst = &f.dst->payload_.o
                 ->emplace_hint(f.dst->payload_.o->end(), std::piecewise_construct,
                                std::forward_as_tuple(f.member->first), std::forward_as_tuple())
                 ->second;
      ++f.member;
    }
    // A copied container is pushed so that its children are copied before the next sibling of its
    // parent. The frame reference f is not used after the push.
    if (!dst->copyShell(*src)) continue;
    if (src->type_ == ValueType::Array) {
      open.push_back(Frame{src->payload_.a, nullptr, src->payload_.a->begin(), {}, dst});
    } else {
      open.push_back(Frame{nullptr, src->payload_.o, {}, src->payload_.o->begin(), dst});
    }
  }
}

void Value::changeType(ValueType type) {
  // Setting the current type keeps the content, so set(ValueType::Array) on an array keeps its
  // elements.
  if (type == type_) return;
  releasePayload();
  switch (type) {
    case ValueType::Boolean:
      payload_.b = false;
      break;
    case ValueType::Integer:
    case ValueType::UInteger:
      payload_.u = 0;
      break;
    case ValueType::Real:
      payload_.r = 0.0;
      break;
    case ValueType::String:
      payload_.s = createRecord<String>();
      break;
    case ValueType::Array:
      payload_.a = createRecord<Array>();
      break;
    case ValueType::Object:
      payload_.o = createRecord<Object>();
      break;
    default:
      break;
  }
  // Reached only when the new payload was created. If createRecord throws, releasePayload has
  // already left the value null.
  type_ = type;
}

int32_t Value::set(ValueType type) {
  try {
    changeType(type);
    return 0;
  } catch (const std::bad_alloc&) {
    releasePayload();
    return kErrorNoMemory;
  }
}

// Builds the new content aside and only then releases the old, so a source
// inside this value's own tree survives.  On exhaustion the value is null.
template <class Build>
int32_t Value::rebuild(Build build) {
  Value fresh;
  try {
    build(fresh);
  } catch (const std::bad_alloc&) {
    releasePayload();
    return kErrorNoMemory;
  }
  releasePayload();
  swap(fresh);
  return 0;
}

int32_t Value::set(const Value& other) {
  // Self-assignment is a no-op and returns 0.
  if (&other == this) return 0;
  return rebuild([&other](Value& v) { v.copyFrom(other); });
}

int32_t Value::set(const String& s) {
  return rebuild([&s](Value& v) {
    v.changeType(ValueType::String);
    v.payload_.s->assign(s);
  });
}

int32_t Value::set(const Array& a) {
  return rebuild([&a](Value& v) {
    v.changeType(ValueType::Array);
    v.copyChildren(&a, nullptr);
  });
}

int32_t Value::set(const Object& o) {
  return rebuild([&o](Value& v) {
    v.changeType(ValueType::Object);
    v.copyChildren(nullptr, &o);
  });
}

// Scalar setters allocate nothing, so they always return 0.
void Value::store(ValueType type, Payload payload) {
  releasePayload();
  payload_ = payload;
  type_ = type;
}

int32_t Value::set(bool b) {
  store(ValueType::Boolean, Payload{.b = b});
  return 0;
}

int32_t Value::set(int64_t i) {
  store(ValueType::Integer, Payload{.i = i});
  return 0;
}

int32_t Value::set(uint64_t u) {
  store(ValueType::UInteger, Payload{.u = u});
  return 0;
}

int32_t Value::set(double r) {
  store(ValueType::Real, Payload{.r = r});
  return 0;
}

void Value::clear() { releasePayload(); }

// Parent links, including the parent links inside the swapped children, and root parameters stay
// where they are; serialize resets the parent links.
void Value::swap(Value& other) noexcept {
  std::swap(payload_, other.payload_);
  std::swap(type_, other.type_);
}

// ---- reading ----

// Follows the root's null-access callback while the value reached is null.
const Value& Value::resolveNull(ValueType requested) const {
  // Each step asks the root of the value reached for a replacement of the requested type, passing
  // the null value's parent. For the root's null value, that parent is the root itself. The loop
  // ends on a non-null value, or at a root without a callback.
  const Value* v = this;
  while (v->type_ == ValueType::Null) {
    const Value& root = v->getRoot();
    if (root.rootParam_ == nullptr || root.rootParam_->callBack == nullptr) break;
    v = &root.rootParam_->callBack(requested, v->parent_, root.rootParam_->userData);
  }
  return *v;
}

const String& Value::getString() const {
  const Value& v = resolveNull(ValueType::String);
  return v.type_ == ValueType::String ? *v.payload_.s : emptyString();
}

const Array& Value::getArray() const {
  const Value& v = resolveNull(ValueType::Array);
  return v.type_ == ValueType::Array ? *v.payload_.a : emptyArray();
}

const Object& Value::getObject() const {
  const Value& v = resolveNull(ValueType::Object);
  return v.type_ == ValueType::Object ? *v.payload_.o : emptyObject();
}

int64_t Value::getInteger() const {
  const Value& v = resolveNull(ValueType::Integer);
  // Integer and UInteger share storage and are read as raw bits, so a UInteger of
  // 18446744073709551615 reads as -1. A Real of 3.0 reads as 0.
  return (v.type_ == ValueType::Integer || v.type_ == ValueType::UInteger) ? v.payload_.i : s_nullinteger;
}

uint64_t Value::getUInteger() const {
  const Value& v = resolveNull(ValueType::UInteger);
  return (v.type_ == ValueType::Integer || v.type_ == ValueType::UInteger) ? v.payload_.u : s_nulluinteger;
}

double Value::getReal() const {
  const Value& v = resolveNull(ValueType::Real);
  return v.type_ == ValueType::Real ? v.payload_.r : s_nullreal;
}

bool Value::getBoolean() const {
  const Value& v = resolveNull(ValueType::Boolean);
  return v.type_ == ValueType::Boolean ? v.payload_.b : s_nullbool;
}

// Unlike the getters, this looks only at this value's own type and never consults the callback.
size_t Value::count() const {
  if (type_ == ValueType::Array) return payload_.a->size();
  if (type_ == ValueType::Object) return payload_.o->size();
  return 0;
}

// Any container, even an empty one, counts as true.
Value::operator bool() const {
  switch (type_) {
    case ValueType::Null:
      return false;
    case ValueType::Boolean:
      return payload_.b;
    case ValueType::Integer:
    case ValueType::UInteger:
      return payload_.u != 0;
    case ValueType::Real:
      return payload_.r != 0.0;
    case ValueType::String:
      return !payload_.s->empty();
    default:
      return true;
  }
}

const Value& Value::getRoot() const {
  const Value* v = this;
  while (v->parent_ != nullptr) v = v->parent_;
  return *v;
}

// Misses return the root's own null value when the root has one, so null reads on a miss can reach
// that root's callback.
const Value& Value::missValue() const {
  const Value& root = getRoot();
  if (root.rootParam_ != nullptr && root.rootParam_->nullValue != nullptr) return *root.rootParam_->nullValue;
  return s_nullvalue;
}

const Value& Value::getValue(size_t index) const {
  // The const_cast is used only for lookup; referValue changes nothing.
  const Value* found = const_cast<Value*>(this)->referValue(index);
  return found != nullptr ? *found : missValue();
}

const Value& Value::getValue(std::string_view key) const {
  const Value* found = const_cast<Value*>(this)->referValue(key);
  return found != nullptr ? *found : missValue();
}

// ---- writable access ----

String* Value::referString() { return type_ == ValueType::String ? payload_.s : nullptr; }
Array* Value::referArray() { return type_ == ValueType::Array ? payload_.a : nullptr; }
Object* Value::referObject() { return type_ == ValueType::Object ? payload_.o : nullptr; }
bool* Value::referBoolean() { return type_ == ValueType::Boolean ? &payload_.b : nullptr; }
double* Value::referReal() { return type_ == ValueType::Real ? &payload_.r : nullptr; }

int64_t* Value::referInteger() {
  return (type_ == ValueType::Integer || type_ == ValueType::UInteger) ? &payload_.i : nullptr;
}

uint64_t* Value::referUInteger() {
  return (type_ == ValueType::Integer || type_ == ValueType::UInteger) ? &payload_.u : nullptr;
}

Value* Value::referValue(size_t index) {
  // count is 0 for a value that is not a container, so every index misses. For an object, the
  // index counts members in iteration order.
  if (index >= count()) return nullptr;
  if (type_ == ValueType::Array) {
    auto it = payload_.a->begin();
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    return &*it;
  }
  auto it = payload_.o->begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  return &it->second;
}

Value* Value::referValue(std::string_view key) {
  if (type_ != ValueType::Object) return nullptr;
  auto it = payload_.o->find(key);
  return it != payload_.o->end() ? &it->second : nullptr;
}

// ---- tree maintenance ----

int32_t Value::setParent(Value* parent) {
  parent_ = parent;
  if (parent != nullptr) {
    if (rootParam_ != nullptr) {
      destroyRecord(rootParam_->nullValue);
      destroyRecord(rootParam_);
      rootParam_ = nullptr;
    }
    return 0;
  }
  if (rootParam_ == nullptr) {
    void* rp = detail::allocateBlock(sizeof(RootParam));
    void* nv = detail::allocateBlock(sizeof(Value));
    if (rp == nullptr || nv == nullptr) {
      detail::freeBlock(rp);
      detail::freeBlock(nv);
      return kErrorNoMemory;
    }
    rootParam_ = new (rp) RootParam();
    // The null value's parent is this root, so getRoot from it leads back here.
    rootParam_->nullValue = new (nv) Value();
    rootParam_->nullValue->parent_ = this;
  }
  rootParam_->callBack = nullptr;
  rootParam_->userData = nullptr;
  return 0;
}

int32_t Value::setNullAccessCallBack(NullAccessCallBack callBack, void* userData) {
  // A freshly constructed value has no RootParam and is refused until setParent(nullptr) has run
  // on it, as serialize does for its root.
  if (parent_ != nullptr || rootParam_ == nullptr) return kErrorNotRoot;
  rootParam_->callBack = callBack;
  rootParam_->userData = userData;
  return 0;
}

}  // namespace vyk::Json
