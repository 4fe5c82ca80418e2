// Roots added to a context, its client identity, the lookup order over the
// added roots and the list file, and the public listing entries.
#include <cstring>

#include "ssl/base64.h"
#include "ssl/ssl_internal.h"
#include "ssl/ssl_result.h"

namespace vyk::ssl {
namespace {

// Extra bytes added to the counted size when one list entry is read into a temporary buffer.
constexpr uint32_t kReadSlack = 15000;

// PEM text (not necessarily terminated) to DER in the context heap.
int32_t pemToHeapDer(int32_t contextId, const uint8_t* text, uint32_t length, uint8_t** der,
                     uint32_t* derLength) {
  // vykPemToDer needs terminated text, so the PEM is copied with a zero after it. The first pass
  // gets a size that includes the decoder's terminator, and the second decodes into a block of
  // exactly that size.
  auto* copy = static_cast<char*>(heapAlloc(contextId, length + 1));
  if (copy == nullptr) return kKitErrNoMemory;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  uint32_t size = 0;
  int32_t rc = vykPemToDer(copy, nullptr, &size, 0);
  uint8_t* out = nullptr;
  if (rc == 0) {
    out = static_cast<uint8_t*>(heapAlloc(contextId, size));
    if (out == nullptr) rc = kKitErrNoMemory;
  }
  if (rc == 0) rc = vykPemToDer(copy, out, derLength, size);
  heapFree(contextId, copy);
  if (rc != 0) {
    heapFree(contextId, out);
    // Any failure other than allocation is reported as kSslErrNotPem.
    return rc == kKitErrNoMemory ? rc : kSslErrNotPem;
  }
  *der = out;
  return 0;
}

// The identity record, created on first use.
Identity* identityOf(Context* c) {
  // Allocated zeroed on first use, so cert and key start null. Callers hold identityMutex.
  if (c->identity == nullptr) {
    c->identity = static_cast<Identity*>(heapAlloc(c->id, sizeof(Identity)));
    if (c->identity != nullptr) std::memset(c->identity, 0, sizeof(Identity));
  }
  return c->identity;
}

// Copies only when the buffer can hold everything, always stores the full size in *length and
// returns 0 either way. With *length 100 and 300 bytes available, nothing is copied and *length
// becomes 300, so callers must compare sizes.
int32_t copyOut(const void* from, uint32_t have, void* buffer, uint32_t* length) {
  if (buffer != nullptr && *length >= have) std::memcpy(buffer, from, have);
  *length = have;
  return 0;
}

// Index 0 is the first root added. Walking past the end returns kSslErrNoSuchId.
int32_t getAddedRoot(Context* c, uint32_t index, uint8_t* buffer, uint32_t* length) {
  Lock lock(&c->rootsMutex);
  AddedRoot* r = c->roots;
  for (uint32_t i = 0; r != nullptr && i < index; ++i) r = r->next;
  if (r == nullptr) return kSslErrNoSuchId;
  return copyOut(r->der, r->length, buffer, length);
}

}  // namespace

int32_t getClientCert(Context* c, uint8_t* buffer, uint32_t* length) {
  Lock lock(&c->identityMutex);
  if (c->identity == nullptr || c->identity->cert == nullptr) return kSslErrNotFound;
  return copyOut(c->identity->cert, c->identity->certLength, buffer, length);
}

int32_t getClientKey(Context* c, char* buffer, uint32_t* length) {
  Lock lock(&c->identityMutex);
  if (c->identity == nullptr || c->identity->key == nullptr) return kSslErrNotFound;
  return copyOut(c->identity->key, c->identity->keyLength, buffer, length);
}

void freeCertRecord(int32_t contextId, VykSslCertData* record) {
  if (record == nullptr) return;
  heapFree(contextId, record->ptr);
  heapFree(contextId, record);
}

void dropCerts(Context* c) {
  {
    Lock lock(&c->rootsMutex);
    while (c->roots != nullptr) {
      AddedRoot* r = c->roots;
      c->roots = r->next;
      heapFree(c->id, r->der);
      heapFree(c->id, r);
    }
  }
  Lock lock(&c->identityMutex);
  if (c->identity != nullptr) {
    heapFree(c->id, c->identity->cert);
    // The key text is zeroed before its memory is freed.
    if (c->identity->key != nullptr) std::memset(c->identity->key, 0, c->identity->keyLength);
    heapFree(c->id, c->identity->key);
    heapFree(c->id, c->identity);
    c->identity = nullptr;
  }
}

// Returns one CA certificate as DER per call and advances *s. Phase 0 walks the roots added to the
// context, by index. Phase 1 walks the list file issuer by issuer, bit by bit from 0x01. A return
// of 0 with a null *record means the walk is over. Each record and its bytes live in the context
// heap and are freed with freeCertRecord.
int32_t sequentialLoadCaCert(Context* c, uint32_t options, LookupState* s, VykSslCertData** record) {
  *record = nullptr;
  auto* out = static_cast<VykSslCertData*>(heapAlloc(c->id, sizeof(VykSslCertData)));
  if (out == nullptr) return kKitErrNoMemory;
  if (s->phase == 0) {
    uint32_t length = 0;
    // The first call only sizes the root; the second copies it.
    if (getAddedRoot(c, s->index, nullptr, &length) == 0) {
      out->ptr = static_cast<uint8_t*>(heapAlloc(c->id, length ? length : 1));
      int32_t rc = out->ptr == nullptr ? kKitErrNoMemory : getAddedRoot(c, s->index, out->ptr, &length);
      // The roots may change between the two calls: take what is there now.
      if (rc == 0 && out->ptr != nullptr) {
        out->size = length;
        ++s->index;
        *record = out;
        return 0;
      }
      freeCertRecord(c->id, out);
      return rc != 0 ? rc : kSslErrInconsistent;
    }
    s->phase = 1;
    s->issuer = 0;
  }
  const bool issuer1Only = (options & VYK_SSL_ROOT_LIST_ISSUER1_ONLY) != 0;
  uint32_t bytes = 0;
  for (;;) {
    // bit <<= 1 tries the current issuer's next variant. A not-found after a shift means that
    // issuer is exhausted, so movedOn starts the next issuer at 0x01. A not-found on a new
    // issuer's first bit, or any not-found with ISSUER1_ONLY, ends the walk. Issuer 10 has mask 3:
    // bits 0x01 and 0x02 load, 0x04 fails, and issuer 11 follows at 0x01.
    if (s->issuer == 0 || s->movedOn) {
      s->issuer = issuer1Only ? 1 : s->issuer + 1;
      s->bit = 0x01;
    } else {
      s->bit <<= 1;
    }
    const int32_t rc = _vykSslLoadCertFromFlash(s->issuer, static_cast<int32_t>(s->bit), nullptr,
                                                nullptr, 0, &bytes);
    if (rc == kSslErrNotFound) {
      if (s->movedOn || issuer1Only || s->bit == 0x80000000u) {
        heapFree(c->id, out);
        return 0;
      }
      s->movedOn = true;
      continue;
    }
    if (rc < 0) {
      heapFree(c->id, out);
      return rc;
    }
    s->movedOn = false;
    break;
  }
  // The counting call gave the entry's exact slot size; kReadSlack is added on top.
  const uint32_t size = bytes + kReadSlack;
  void* buffer = heapAlloc(c->id, size);
  if (buffer == nullptr) {
    heapFree(c->id, out);
    return kKitErrNoMemory;
  }
  VykSslCaNode* first = nullptr;
  int32_t rc = _vykSslLoadCertFromFlash(s->issuer, static_cast<int32_t>(s->bit), &first, buffer,
                                        size, nullptr);
  // A single bit selects a single entry, so any count other than one node is kSslErrInconsistent.
  if (rc >= 0 && (rc != 1 || first == nullptr)) rc = kSslErrInconsistent;
  if (rc >= 0) {
    rc = pemToHeapDer(c->id, reinterpret_cast<const uint8_t*>(first->text), first->length,
                      &out->ptr, &out->size);
    // A list entry that passed its digest check but fails PEM conversion is reported as
    // kSslErrInconsistent.
    if (rc != 0 && rc != kKitErrNoMemory) rc = kSslErrInconsistent;
  }
  heapFree(c->id, buffer);
  if (rc < 0) {
    heapFree(c->id, out);
    return rc;
  }
  *record = out;
  return 0;
}

}  // namespace vyk::ssl

using namespace vyk::ssl;

// Each root is converted to DER and appended to the context's list. The client certificate is
// converted and replaces any previous one. The private key is kept as a terminated copy of its
// text, and the old key is zeroed and freed. A failure returns at once, so roots appended before
// it stay added.
int32_t vykSslLoadCert(int32_t contextId, uint32_t count, VykSslCertData* const* roots,
                       const VykSslCertData* clientCert, const VykSslCertData* privateKey) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (roots != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      const VykSslCertData* r = roots[i];
      if (r == nullptr || r->ptr == nullptr) return kSslErrInvalid;
      auto* entry = static_cast<AddedRoot*>(heapAlloc(contextId, sizeof(AddedRoot)));
      if (entry == nullptr) return kKitErrNoMemory;
      entry->next = nullptr;
      rc = pemToHeapDer(contextId, r->ptr, r->size, &entry->der, &entry->length);
      if (rc != 0) {
        heapFree(contextId, entry);
        return rc;
      }
      // Conversion runs outside the lock; the lock is held only for the append.
      Lock lock(&c->rootsMutex);
      AddedRoot** tail = &c->roots;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = entry;
    }
  }
  if (clientCert != nullptr) {
    if (clientCert->ptr == nullptr) return kSslErrInvalid;
    uint8_t* der = nullptr;
    uint32_t length = 0;
    rc = pemToHeapDer(contextId, clientCert->ptr, clientCert->size, &der, &length);
    if (rc != 0) return rc;
    Lock lock(&c->identityMutex);
    Identity* id = identityOf(c);
    if (id == nullptr) {
      heapFree(contextId, der);
      return kKitErrNoMemory;
    }
    heapFree(contextId, id->cert);
    id->cert = der;
    id->certLength = length;
  }
  if (privateKey != nullptr) {
    if (privateKey->ptr == nullptr) return kSslErrInvalid;
    auto* key = static_cast<char*>(heapAlloc(contextId, privateKey->size + 1));
    if (key == nullptr) return kKitErrNoMemory;
    std::memcpy(key, privateKey->ptr, privateKey->size);
    key[privateKey->size] = '\0';
    Lock lock(&c->identityMutex);
    Identity* id = identityOf(c);
    if (id == nullptr) {
      heapFree(contextId, key);
      return kKitErrNoMemory;
    }
    if (id->key != nullptr) std::memset(id->key, 0, id->keyLength);
    heapFree(contextId, id->key);
    id->key = key;
    id->keyLength = privateKey->size;
  }
  return 0;
}

int32_t vykSslUnloadCert(int32_t contextId) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  dropCerts(c);
  return 0;
}

// Takes a list from vykSslGetCaList: each record and its bytes are freed, then the array. A list
// with no records is rejected with kSslErrInvalid.
int32_t vykSslFreeCaList(int32_t contextId, VykSslCaList* list) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (list == nullptr || list->caNum < 1 || list->caCerts == nullptr) return kSslErrInvalid;
  for (uint32_t i = 0; i < list->caNum; ++i) freeCertRecord(contextId, list->caCerts[i]);
  heapFree(contextId, list->caCerts);
  list->caCerts = nullptr;
  list->caNum = 0;
  return 0;
}

// Collects the added roots first, then the list-file entries, growing the array by one pointer per
// record. On any error, every record collected so far is freed and *list is left untouched.
int32_t vykSslGetCaList(int32_t contextId, VykSslCaList* list) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (list == nullptr) return kSslErrInvalid;
  VykSslCaList got{nullptr, 0};
  // A fresh LookupState, so each call starts from the first added root.
  LookupState state{};
  for (;;) {
    VykSslCertData* record = nullptr;
    rc = sequentialLoadCaCert(c, 0, &state, &record);
    if (rc != 0 || record == nullptr) break;
    auto** grown = static_cast<VykSslCertData**>(
        vykLibcMspaceRealloc(c->heap, got.caCerts, (got.caNum + 1) * sizeof(VykSslCertData*)));
    if (grown == nullptr) {
      freeCertRecord(contextId, record);
      rc = kKitErrNoMemory;
      break;
    }
    got.caCerts = grown;
    got.caCerts[got.caNum++] = record;
  }
  if (rc != 0) {
    for (uint32_t i = 0; i < got.caNum; ++i) freeCertRecord(contextId, got.caCerts[i]);
    heapFree(contextId, got.caCerts);
    return rc;
  }
  *list = got;
  return 0;
}

// Reads every list-file entry into one pool, in a counting call and then a reading call. Each
// record points into the pool at PEM text, not DER. Records are released only through
// vykSslFreeCaCerts, which frees the array and the pool.
int32_t vykSslGetCaCerts(int32_t contextId, VykSslCaCerts* certs) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (certs == nullptr) return kSslErrInvalid;
  uint32_t bytes = 0;
  const int32_t count = _vykSslLoadCertFromFlash(0, -1, nullptr, nullptr, 0, &bytes);
  if (count < 0) return count;
  void* pool = heapAlloc(contextId, bytes);
  auto* array = static_cast<VykSslCertData*>(heapAlloc(contextId, count * sizeof(VykSslCertData)));
  if (pool == nullptr || array == nullptr) {
    heapFree(contextId, pool);
    heapFree(contextId, array);
    return kKitErrNoMemory;
  }
  std::memset(pool, 0, bytes);
  VykSslCaNode* first = nullptr;
  rc = _vykSslLoadCertFromFlash(0, -1, &first, pool, bytes, nullptr);
  // A count that differs between the two calls is reported as kSslErrInconsistent.
  if (rc >= 0 && rc != count) rc = kSslErrInconsistent;
  if (rc < 0) {
    heapFree(contextId, pool);
    heapFree(contextId, array);
    return rc;
  }
  uint32_t n = 0;
  for (VykSslCaNode* node = first; node != nullptr && n < static_cast<uint32_t>(count); node = node->next)
    array[n++] = {reinterpret_cast<uint8_t*>(node->text), node->length};
  certs->caCerts = array;
  certs->caNum = n;
  certs->pool = pool;
  return 0;
}

// Records point into the pool, so none is freed one by one, unlike in vykSslFreeCaList.
int32_t vykSslFreeCaCerts(int32_t contextId, VykSslCaCerts* certs) {
  int32_t rc;
  Context* c = findContext(contextId, &rc);
  if (c == nullptr) return rc;
  if (certs == nullptr) return kSslErrInvalid;
  heapFree(contextId, certs->caCerts);
  heapFree(contextId, certs->pool);
  certs->caCerts = nullptr;
  certs->pool = nullptr;
  certs->caNum = 0;
  return 0;
}
