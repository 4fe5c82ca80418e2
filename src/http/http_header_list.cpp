// Extra request header lists: entries and their texts live in the context
// heap of the list's owner.
#include <strings.h>

#include <cstring>

#include "http/http_internal.h"

namespace {

constexpr size_t kNameMax = 4095;
constexpr size_t kValueMax = 65535;

}  // namespace

char* _vykHttpStrdupOnCtx(int32_t ctxId, const char* text, size_t max) {
  size_t n = strnlen(text, max);
  char* copy = static_cast<char*>(_vykHttpCtxMalloc(ctxId, n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

int32_t _vykHttpCreateExtraHeaderOnCtx(int32_t ctxId, VykHttpHeaderEntry** entry,
                                       const char* name, const char* value) {
  if (entry == nullptr || name == nullptr || value == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  auto* e = static_cast<VykHttpHeaderEntry*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpHeaderEntry)));
  if (e == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  *e = VykHttpHeaderEntry{};
  e->ctxId = ctxId;
  e->name = _vykHttpStrdupOnCtx(ctxId, name, kNameMax);
  e->value = e->name != nullptr ? _vykHttpStrdupOnCtx(ctxId, value, kValueMax) : nullptr;
  if (e->value == nullptr) {
    _vykHttpFreeHeaderListOnCtx(ctxId, e);
    return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  }
  *entry = e;
  return 0;
}

int32_t _vykHttpCopyHeaderListOnCtx(int32_t ctxId, VykHttpHeaderEntry** out,
                                    const VykHttpHeaderEntry* list) {
  if (out == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  VykHttpHeaderEntry* head = nullptr;
  VykHttpHeaderEntry** tail = &head;
  for (const VykHttpHeaderEntry* e = list; e != nullptr; e = e->next) {
    VykHttpHeaderEntry* copy = nullptr;
    int32_t ret = _vykHttpCreateExtraHeaderOnCtx(ctxId, &copy, e->name, e->value);
    if (ret < 0) {
      _vykHttpFreeHeaderListOnCtx(ctxId, head);
      *out = nullptr;
      return ret;
    }
    *tail = copy;
    tail = &copy->next;
  }
  *out = head;
  return 0;
}

void _vykHttpFreeHeaderListOnCtx(int32_t ctxId, VykHttpHeaderEntry* list) {
  while (list != nullptr) {
    VykHttpHeaderEntry* next = list->next;
    _vykHttpCtxFree(ctxId, list->name);
    _vykHttpCtxFree(ctxId, list->value);
    _vykHttpCtxFree(ctxId, list);
    list = next;
  }
}

const char* _vykHttpSearchExtraHeader(const VykHttpHeaderEntry* list, const char* name) {
  if (name == nullptr) return nullptr;
  for (; list != nullptr; list = list->next)
    if (list->name != nullptr && strncasecmp(list->name, name, kNameMax) == 0) return list->value;
  return nullptr;
}
