// The JSON document model.  Containers own deep copies of what is put into
// them; a copy is made whole before anything it replaces is released, so a
// failed copy changes nothing and a node may be set from its own content.
#include <cstring>

#include "ozm/libsrc/ozm_common/ozmext/json/ozm_json.h"
#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"

namespace vyk::ozm {

// One element of an array (name null) or member of an object.
struct JsonEntry : Object {
  // name is null for an array element. The entry owns both name and value and frees the name with
  // the allocator stored here.
  VykOzmAllocator* allocator = nullptr;
  char* name = nullptr;
  JsonValue* value = nullptr;
  JsonEntry* next = nullptr;
  JsonEntry* prev = nullptr;
  ~JsonEntry() override {
    delete value;
    if (name != nullptr) allocator->free(name, allocator->arg);
  }
};

// The text of a number or string, or the entries of an array or object.
struct JsonPayload : Object {
  // text is used by numbers and strings; head and tail by arrays and objects. The destructor frees
  // the text and every entry in the list.
  VykOzmAllocator* allocator = nullptr;
  char* text = nullptr;
  JsonEntry* head = nullptr;
  JsonEntry* tail = nullptr;
  explicit JsonPayload(VykOzmAllocator* a) : allocator(a) {}
  ~JsonPayload() override {
    if (text != nullptr) allocator->free(text, allocator->arg);
    for (JsonEntry* e = head; e != nullptr;) {
      JsonEntry* next = e->next;
      delete e;
      e = next;
    }
  }
  // Links e at the tail. Only e->prev is written, so e must arrive with next null, as a new entry
  // does.
  void Append(JsonEntry* e) {
    e->prev = tail;
    if (tail != nullptr) {
      tail->next = e;
    } else {
      head = e;
    }
    tail = e;
  }
};

struct JsonCopier {
  // A node of the class its type names, so that its typed view is its own.
  static JsonValue* MakeNode(VykOzmAllocator* a, int32_t type) {
    switch (type) {
      case JsonValue::TYPE_BOOL: return new (*a) JsonBool(a);
      case JsonValue::TYPE_NUMBER: return new (*a) JsonNumber(a);
      case JsonValue::TYPE_STRING: return new (*a) JsonString(a);
      case JsonValue::TYPE_ARRAY: return new (*a) JsonArray(a);
      case JsonValue::TYPE_OBJECT: return new (*a) JsonObject(a);
      default: return new (*a) JsonNull(a);
    }
  }

  // The payload of `src` copied with `a`, its direct children linked to
  // `owner`.  ok is false when memory ran out (nothing is left behind).
  static JsonPayload* CopyPayload(const JsonValue* src, VykOzmAllocator* a, JsonValue* owner,
                                  bool* ok) {
    *ok = true;
    const JsonPayload* from = src->m_payload;
    // A source with no payload copies to no payload, and ok stays true.
    if (from == nullptr) return nullptr;
    auto* to = new (*a) JsonPayload(a);
    if (to == nullptr) {
      *ok = false;
      return nullptr;
    }
    // Numbers and strings copy only their text; the entry list is not looked at.
    if (src->m_type == JsonValue::TYPE_NUMBER || src->m_type == JsonValue::TYPE_STRING) {
      if (from->text != nullptr) {
        to->text = _vykOzmAllocatorStrdupImpl(a, from->text);
        if (to->text == nullptr) {
          delete to;
          *ok = false;
          return nullptr;
        }
      }
      return to;
    }
    for (const JsonEntry* e = from->head; e != nullptr; e = e->next) {
      JsonEntry* copy = CopyEntry(e->name, e->value, a, owner);
      if (copy == nullptr) {
        // Deleting the partial payload also frees every entry already copied into it.
        delete to;
        *ok = false;
        return nullptr;
      }
      to->Append(copy);
    }
    return to;
  }

  static JsonValue* CopyNode(const JsonValue* src, VykOzmAllocator* a, JsonValue* parent) {
    // A null source gives a fresh null node. A bool copies its flag; every other type but null
    // copies its payload, with this node as parent of the copied children.
    int32_t type = src == nullptr ? JsonValue::TYPE_NULL : src->m_type;
    JsonValue* node = MakeNode(a, type);
    if (node == nullptr) return nullptr;
    node->m_parent = parent;
    if (type == JsonValue::TYPE_BOOL) {
      node->m_bool = src->m_bool;
    } else if (type != JsonValue::TYPE_NULL) {
      bool ok;
      node->m_payload = CopyPayload(src, a, node, &ok);
      if (!ok) {
        delete node;
        return nullptr;
      }
    }
    return node;
  }

  static JsonEntry* CopyEntry(const char* name, const JsonValue* value, VykOzmAllocator* a,
                              JsonValue* owner) {
    // The allocator is set first, so the destructor can free the name on any later failure.
    auto* e = new (*a) JsonEntry;
    if (e == nullptr) return nullptr;
    e->allocator = a;
    if (name != nullptr && (e->name = _vykOzmAllocatorStrdupImpl(a, name)) == nullptr) {
      delete e;
      return nullptr;
    }
    e->value = CopyNode(value, a, owner);
    if (e->value == nullptr) {
      delete e;
      return nullptr;
    }
    return e;
  }

  // Makes `dst` a copy of `src` seen as `type`; src null gives an empty node.
  static int32_t Assign(JsonValue* dst, const JsonValue* src, int32_t type) {
    // The flag is read before Clear, so dst may be assigned from itself.
    if (type == JsonValue::TYPE_BOOL) {
      uint8_t b = src == nullptr ? 0 : src->m_bool;
      dst->Clear();
      dst->m_type = type;
      dst->m_bool = b;
      return 0;
    }
    JsonPayload* payload = nullptr;
    // The new payload is built before Clear. A failed copy leaves dst untouched, and src may lie
    // inside dst's own content. A null src or a null type leaves the payload empty.
    if (src != nullptr && type != JsonValue::TYPE_NULL) {
      bool ok;
      payload = CopyPayload(src, dst->m_allocator, dst, &ok);
      if (!ok) return kObjectErrorOutOfMemory;
    }
    dst->Clear();
    dst->m_type = type;
    dst->m_payload = payload;
    return 0;
  }

  static JsonPayload* PayloadOf(JsonValue* v) {
    // Created on first use; the result is null when the allocation fails.
    if (v->m_payload == nullptr) v->m_payload = new (*v->m_allocator) JsonPayload(v->m_allocator);
    return v->m_payload;
  }

  static const JsonPayload* PayloadOf(const JsonValue* v) { return v->m_payload; }

  // The new text is copied before the old one is freed, so a failure keeps the old text. Null text
  // clears it, and when there is no payload nothing is allocated.
  static int32_t SetText(JsonValue* v, const char* text) {
    char* copy = nullptr;
    if (text != nullptr && (copy = _vykOzmAllocatorStrdupImpl(v->m_allocator, text)) == nullptr)
      return kObjectErrorOutOfMemory;
    if (v->m_payload == nullptr) {
      if (copy == nullptr) return 0;
      v->m_payload = new (*v->m_allocator) JsonPayload(v->m_allocator);
      if (v->m_payload == nullptr) {
        v->m_allocator->free(copy, v->m_allocator->arg);
        return kObjectErrorOutOfMemory;
      }
    }
    if (v->m_payload->text != nullptr) v->m_allocator->free(v->m_payload->text, v->m_allocator->arg);
    v->m_payload->text = copy;
    return 0;
  }

  static const char* Text(const JsonValue* v) {
    return v->m_payload == nullptr ? nullptr : v->m_payload->text;
  }
};

JsonValue::JsonValue(VykOzmAllocator* allocator, ValueType type)
    : m_allocator(allocator), m_type(type), m_payload(nullptr) {
  // Only a bool node starts its flag at zero; every other type starts with no payload.
  if (type == TYPE_BOOL) m_bool = 0;
}

JsonValue::~JsonValue() { Clear(); }

void JsonValue::Clear() {
  // The payload is freed only for types that use one. The node always ends as a null type.
  if (m_type != TYPE_BOOL && m_type != TYPE_NULL) delete m_payload;
  m_payload = nullptr;
  m_type = TYPE_NULL;
}

// Drops all content. A bool starts false; other types start with no payload.
void JsonValue::SetType(ValueType type) {
  Clear();
  m_type = type;
  if (type == TYPE_BOOL) m_bool = 0;
}

int32_t JsonValue::Set(const JsonValue* other) {
  // A null source makes this a null node. Otherwise this node takes the source's type.
  if (other == nullptr) {
    Clear();
    return 0;
  }
  return JsonCopier::Assign(this, other, other->m_type);
}

int32_t JsonValue::SetBool(const JsonBool* other) { return JsonCopier::Assign(this, other, TYPE_BOOL); }
int32_t JsonValue::SetNumber(const JsonNumber* other) {
  return JsonCopier::Assign(this, other, TYPE_NUMBER);
}
int32_t JsonValue::SetString(const JsonString* other) {
  return JsonCopier::Assign(this, other, TYPE_STRING);
}
int32_t JsonValue::SetArray(const JsonArray* other) {
  return JsonCopier::Assign(this, other, TYPE_ARRAY);
}
int32_t JsonValue::SetObject(const JsonObject* other) {
  return JsonCopier::Assign(this, other, TYPE_OBJECT);
}

// Each view returns this node cast to the class when its type matches, or null otherwise.
#define VYK_JSON_VIEW(Name, Type, Class)                                              \
  const Class* JsonValue::Name() const {                                              \
    return m_type == Type ? static_cast<const Class*>(this) : nullptr;                \
  }                                                                                   \
  Class* JsonValue::Name() { return m_type == Type ? static_cast<Class*>(this) : nullptr; }
VYK_JSON_VIEW(GetNull, TYPE_NULL, JsonNull)
VYK_JSON_VIEW(GetBool, TYPE_BOOL, JsonBool)
VYK_JSON_VIEW(GetNumber, TYPE_NUMBER, JsonNumber)
VYK_JSON_VIEW(GetString, TYPE_STRING, JsonString)
VYK_JSON_VIEW(GetArray, TYPE_ARRAY, JsonArray)
VYK_JSON_VIEW(GetObject, TYPE_OBJECT, JsonObject)
#undef VYK_JSON_VIEW

JsonValue* JsonValue::Clone(VykOzmAllocator* allocator) const {
  // A deep copy made with the given allocator, with no parent.
  if (allocator == nullptr) return nullptr;
  return JsonCopier::CopyNode(this, allocator, nullptr);
}

void JsonBool::Set(bool value) { m_bool = value ? 1 : 0; }
bool JsonBool::Get() const { return m_bool != 0; }

namespace {

template <class T, class Format>
int32_t setFormatted(JsonNumber* number, T value, Format format) {
  // The first call only measures the length. The second formats into a 32-byte stack buffer with
  // room for the terminator. Both use base 10.
  size_t length = 0;
  int32_t ret = format(nullptr, 0, value, 10, 0, &length);
  if (ret < 0) return ret;
  char text[32];
  if (length + 1 > sizeof text) return kObjectErrorBufferTooSmall;
  ret = format(text, length + 1, value, 10, 0, &length);
  if (ret < 0) return ret;
  return number->Set(static_cast<const char*>(text));
}

}  // namespace

int32_t JsonNumber::Set(const char* text) { return JsonCopier::SetText(this, text); }
int32_t JsonNumber::Set(int32_t value) { return setFormatted(this, value, vykOzmInt32ToStr); }
int32_t JsonNumber::Set(uint32_t value) { return setFormatted(this, value, vykOzmUInt32ToStr); }
int32_t JsonNumber::Set(int64_t value) { return setFormatted(this, value, vykOzmInt64ToStr); }
int32_t JsonNumber::Set(uint64_t value) { return setFormatted(this, value, vykOzmUInt64ToStr); }

const char* JsonNumber::GetNumStr() const {
  const char* text = JsonCopier::Text(this);
  // A number with no text reads as "0".
  return text == nullptr ? "0" : text;
}

// No text reads as 0 and succeeds. A conversion error code is passed on.
#define VYK_JSON_NUMBER_GET(T, Convert)                 \
  int32_t JsonNumber::Get(T* value) const {              \
    const char* text = JsonCopier::Text(this);           \
    if (text == nullptr) {                               \
      *value = 0;                                        \
      return 0;                                          \
    }                                                    \
    int32_t ret = Convert(text, value, 10, nullptr);     \
    return ret < 0 ? ret : 0;                            \
  }
VYK_JSON_NUMBER_GET(int32_t, vykOzmStrToInt32)
VYK_JSON_NUMBER_GET(uint32_t, vykOzmStrToUInt32)
VYK_JSON_NUMBER_GET(int64_t, vykOzmStrToInt64)
VYK_JSON_NUMBER_GET(uint64_t, vykOzmStrToUInt64)
#undef VYK_JSON_NUMBER_GET

int32_t JsonString::Set(const char* text) { return JsonCopier::SetText(this, text); }

const char* JsonString::GetStr() const {
  const char* text = JsonCopier::Text(this);
  // A string with no text reads as "".
  return text == nullptr ? "" : text;
}

int32_t JsonString::GetStr(char* buffer, size_t size) const {
  const char* text = GetStr();
  size_t need = std::strlen(text) + 1;
  // The buffer must hold the text and its terminator; for "ab", size must be at least 3.
  if (buffer == nullptr || size < need) return kObjectErrorBufferTooSmall;
  std::memcpy(buffer, text, need);
  return 0;
}

int32_t JsonArray::AddItem(const JsonValue* value, JsonValue** stored) {
  // The copy is made before the payload. If the payload cannot be created, the copy is freed and
  // the array is unchanged.
  JsonEntry* e = JsonCopier::CopyEntry(nullptr, value, m_allocator, this);
  if (e == nullptr) return kObjectErrorOutOfMemory;
  JsonPayload* payload = JsonCopier::PayloadOf(this);
  if (payload == nullptr) {
    delete e;
    return kObjectErrorOutOfMemory;
  }
  payload->Append(e);
  // stored points at the array's own copy, not at the caller's value.
  if (stored != nullptr) *stored = e->value;
  return 0;
}

int32_t JsonArray::GetItemNum() const {
  int32_t n = 0;
  // Counted by walking the list, so the cost grows with the number of items.
  if (const JsonPayload* p = JsonCopier::PayloadOf(this); p != nullptr)
    for (const JsonEntry* e = p->head; e != nullptr; e = e->next) ++n;
  return n;
}

int32_t JsonArray::GetItem(int index, Item* item) const {
  const JsonPayload* p = JsonCopier::PayloadOf(this);
  // A negative index, an empty array or a null item all give the out-of-range error.
  if (index < 0 || p == nullptr || item == nullptr) return kObjectErrorIndexOutOfRange;
  const JsonEntry* e = p->head;
  for (int i = 0; e != nullptr && i < index; ++i) e = e->next;
  if (e == nullptr) return kObjectErrorIndexOutOfRange;
  item->value = e->value;
  return 0;
}

int32_t JsonObject::SetField(const char* name, const JsonValue* value, JsonValue** stored) {
  if (name == nullptr) return kObjectErrorInvalidArgument;
  JsonPayload* payload = JsonCopier::PayloadOf(this);
  if (payload == nullptr) return kObjectErrorOutOfMemory;
  // Names compare case-sensitively. An existing member keeps its place in the list and only its
  // value is replaced.
  for (JsonEntry* e = payload->head; e != nullptr; e = e->next) {
    if (std::strcmp(e->name, name) != 0) continue;
    // The copy is made before the old value goes: the new value may live
    // inside it.
    JsonValue* copy = JsonCopier::CopyNode(value, m_allocator, this);
    if (copy == nullptr) return kObjectErrorOutOfMemory;
    delete e->value;
    e->value = copy;
    if (stored != nullptr) *stored = copy;
    return 0;
  }
  JsonEntry* e = JsonCopier::CopyEntry(name, value, m_allocator, this);
  if (e == nullptr) return kObjectErrorOutOfMemory;
  payload->Append(e);
  if (stored != nullptr) *stored = e->value;
  return 0;
}

namespace {

// Stores a temporary node built by `fill` and hands back its typed copy.
template <class Node, class Fill>
int32_t setTyped(JsonObject* object, VykOzmAllocator* a, const char* name, Node** stored,
                 Fill fill) {
  // The stack node is filled and then deep-copied by SetField. The cast of the copy holds because
  // CopyNode builds the class that matches the type.
  Node temp(a);
  int32_t ret = fill(temp);
  if (ret < 0) return ret;
  JsonValue* copy = nullptr;
  ret = object->SetField(name, static_cast<const JsonValue*>(&temp), &copy);
  if (ret < 0) return ret;
  if (stored != nullptr) *stored = static_cast<Node*>(copy);
  return 0;
}

}  // namespace

int32_t JsonObject::SetField(const char* name, const JsonObject* value, JsonObject** stored) {
  JsonValue* copy = nullptr;
  int32_t ret;
  // A null object stores an empty object under the name.
  if (value == nullptr) {
    JsonObject empty(m_allocator);
    ret = SetField(name, static_cast<const JsonValue*>(&empty), &copy);
  } else {
    ret = SetField(name, static_cast<const JsonValue*>(value), &copy);
  }
  if (ret == 0 && stored != nullptr) *stored = static_cast<JsonObject*>(copy);
  return ret;
}

int32_t JsonObject::SetField(const char* name, const char* text, JsonString** stored) {
  return setTyped(this, m_allocator, name, stored, [&](JsonString& s) { return s.Set(text); });
}
int32_t JsonObject::SetField(const char* name, int32_t value, JsonNumber** stored) {
  return setTyped(this, m_allocator, name, stored, [&](JsonNumber& n) { return n.Set(value); });
}
int32_t JsonObject::SetField(const char* name, uint32_t value, JsonNumber** stored) {
  return setTyped(this, m_allocator, name, stored, [&](JsonNumber& n) { return n.Set(value); });
}
int32_t JsonObject::SetField(const char* name, int64_t value, JsonNumber** stored) {
  return setTyped(this, m_allocator, name, stored, [&](JsonNumber& n) { return n.Set(value); });
}
int32_t JsonObject::SetField(const char* name, uint64_t value, JsonNumber** stored) {
  return setTyped(this, m_allocator, name, stored, [&](JsonNumber& n) { return n.Set(value); });
}
int32_t JsonObject::SetField(const char* name, bool value, JsonBool** stored) {
  return setTyped(this, m_allocator, name, stored, [&](JsonBool& b) {
    b.Set(value);
    return 0;
  });
}

int32_t JsonObject::GetFieldNum() const {
  int32_t n = 0;
  // Counted by walking the list.
  if (const JsonPayload* p = JsonCopier::PayloadOf(this); p != nullptr)
    for (const JsonEntry* e = p->head; e != nullptr; e = e->next) ++n;
  return n;
}

const JsonValue* JsonObject::GetField(int index, const char** name) const {
  const JsonPayload* p = JsonCopier::PayloadOf(this);
  // A negative index or an empty object gives null; name is set only on success.
  if (index < 0 || p == nullptr) return nullptr;
  const JsonEntry* e = p->head;
  for (int i = 0; e != nullptr && i < index; ++i) e = e->next;
  if (e == nullptr) return nullptr;
  if (name != nullptr) *name = e->name;
  return e->value;
}

JsonValue* JsonObject::GetField(int index, const char** name) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->GetField(index, name));
}

const JsonValue* JsonObject::GetField(const char* name) const {
  const JsonPayload* p = JsonCopier::PayloadOf(this);
  if (name == nullptr || p == nullptr) return nullptr;
  // The first member whose name matches exactly wins.
  for (const JsonEntry* e = p->head; e != nullptr; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e->value;
  return nullptr;
}

JsonValue* JsonObject::GetField(const char* name) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->GetField(name));
}

}  // namespace vyk::ozm
