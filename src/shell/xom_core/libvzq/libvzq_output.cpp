/*
 * Queues binary reports and prints each one from a worker thread as a timestamped, base64-encoded
 * line on standard error. vzqOutputReport copies the caller's bytes into a slot taken from the
 * empty list, appends the slot to the waiting list under the mutex and sets the report bit. The
 * thread takes the oldest waiting slot, prints it outside the lock, zeroes it and returns it to
 * the empty list. vzqOutputInit must run before any report, and vzqOutputTerm sets the end bit and
 * joins the thread before tearing the state down.
 */
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/vyk_kernel.h"
#include "shell/xom_core/libvzq/libvzq_internal.h"
#include "ssl/base64.h"

namespace {

constexpr char kVzqSourceName[] = "libvzq_output";

// Bounds the queue: a seventeenth report that arrives before the thread frees a slot gets
// VYK_VZQ_ERROR_QUEUE_FULL.
constexpr size_t kSlotCount = 16;
// One printed line holds the header, the base64 text and the terminator; writeReport drops any
// report whose encoding would not fit.
constexpr size_t kLineSize = 512;
// Event bits: end stops the output thread, and report says the waiting list may hold a slot.
constexpr uint32_t kEventEnd = 1;
constexpr uint32_t kEventReport = 2;
// Link numbers by report type; types from 7 on have none.
constexpr int32_t kLinkByType[] = {4, 5, 1, 2, 3, 6, 7};
// Seven types have a link number, so types 0 to 6 are mapped.
constexpr uint32_t kLinkTypes = sizeof kLinkByType / sizeof kLinkByType[0];

// link must stay the first member, because slotOf turns a list node back into its Slot with a
// plain cast.
struct Slot {
  VzqList link;
  uint8_t data[VYK_VZQ_REPORT_MAX];
  uint32_t bufSize;
  uint32_t type;
};

// The mutex guards waiting and empty; line is written only from the output thread, through
// writeReport.
struct OutputContext {
  bool initialized;
  VykPthread thread;
  VykPthreadMutex mutex;
  VzqEventFlag event;
  char line[kLineSize];
  Slot slots[kSlotCount];
  VzqList waiting;
  VzqList empty;
};
OutputContext gOut;

Slot* slotOf(VzqList* link) { return reinterpret_cast<Slot*>(link); }

// "[YYYY-MM-DD hh:mm:ss.mmm] <link>," into the line buffer; its length or -1.
int makePrintHeader(uint32_t type) {
  struct timeval tv{};
  if (vykKernelGettimeofday(&tv) != 0) return -1;
  struct tm local{};
  if (vykKernelLocaltime(tv.tv_sec, &local) != 0) return -1;
  int n = std::snprintf(gOut.line, kLineSize, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  // snprintf returns the length it wanted, so n at or above kLineSize means the text was cut.
  if (n < 0 || static_cast<size_t>(n) >= kLineSize) return -1;
  // Example: type 1 appends "5" from kLinkByType, while type 9 appends nothing and the header ends
  // in "] ,".
  if (type < kLinkTypes) {
    const int m = std::snprintf(gOut.line + n, kLineSize - n, "%d", kLinkByType[type]);
    if (m < 0 || static_cast<size_t>(n + m) >= kLineSize) return -1;
    n += m;
  }
  // The comma goes in only when both it and the terminator still fit.
  if (kLineSize - static_cast<size_t>(n) > 1) gOut.line[n++] = ',';
  gOut.line[n] = '\0';
  return n;
}

void writeReport(const Slot& slot) {
  std::memset(gOut.line, 0, sizeof gOut.line);
  const int header = makePrintHeader(slot.type);
  if (header < 0) {
    VZQ_ERROR("_makePrintHeader is Failed(0x%08x)\n", static_cast<unsigned>(header));
    return;
  }
  // Every 3 input bytes, rounded up, give 4 characters: 24 bytes give 32, and 128 bytes give 4 *
  // 43 = 172.
  const size_t textLength = 4 * ((slot.bufSize + 2) / 3);
  // Header, text and terminator must fit in the 512-byte line, so header plus text may be at most
  // 510.
  if (static_cast<size_t>(header) + textLength + 1 >= kLineSize) {
    VZQ_ERROR("pTask->bufSize(%d) is too large...\n", static_cast<int>(slot.bufSize));
    return;
  }
  const int32_t rc = vykBase64Encoder(gOut.line + header, slot.data, slot.bufSize);
  if (rc < 0) {
    VZQ_ERROR("vykBase64Encoder is failed(0x%08x)\n", static_cast<unsigned>(rc));
    return;
  }
  std::fprintf(stderr, "%s\n", gOut.line);
}

void* _outputThread(void*) {
  for (;;) {
    uint32_t bits = 0;
    int32_t rc = vzqWaitEventFlag(&gOut.event, &bits);
    if (rc != 0) {
      VZQ_ERROR("vzqWaitEventFlag() failed (0x%08x)\n", static_cast<unsigned>(rc));
      return nullptr;
    }
    // End is checked first, so slots still on the waiting list when it arrives are not printed.
    if (bits & kEventEnd) {
      vzqClearEventFlag(&gOut.event, kEventEnd);
      return nullptr;
    }
    // A wake without the report bit goes back to waiting.
    if (!(bits & kEventReport)) continue;
    // The bit is cleared before a slot is taken, so a report queued after this point sets it again
    // and is not missed.
    vzqClearEventFlag(&gOut.event, kEventReport);
    vzqCsLock(&gOut.mutex);
    // Reached when a report sets the bit after its slot was already taken on an earlier pass.
    if (vzqListIsEmpty(&gOut.waiting)) {
      vzqCsUnlock(&gOut.mutex);
      VZQ_ERROR("taskList is not found\n");
      continue;
    }
    // Oldest first, because reports are appended at the tail and taken from the head.
    Slot* slot = slotOf(gOut.waiting.next);
    vzqListDelPoison(&slot->link);
    // The lock is released before formatting and printing, so reporters are not held up by the
    // output.
    vzqCsUnlock(&gOut.mutex);

    writeReport(*slot);

    // The slot is zeroed before it goes back, just as init leaves it, so a reused slot carries no
    // earlier bytes.
    std::memset(slot, 0, sizeof *slot);
    vzqCsLock(&gOut.mutex);
    vzqListAddTail(&slot->link, &gOut.empty);
    // Only one slot is handled per wake, so while more are waiting the bit is set again and the
    // loop comes back for the next one.
    const bool more = !vzqListIsEmpty(&gOut.waiting);
    vzqCsUnlock(&gOut.mutex);
    if (more) {
      rc = vzqSetEventFlag(&gOut.event, kEventReport);
      if (rc != 0) {
        VZQ_ERROR("_executeOutputTask() failed (0x%08x)\n", static_cast<unsigned>(rc));
        return nullptr;
      }
    }
  }
}

}  // namespace

int32_t vzqOutputInit() {
  if (gOut.initialized) return VYK_VZQ_ERROR_ALREADY_INITIALIZED;
  int32_t rc = vzqCsInit(&gOut.mutex);
  if (rc != 0) {
    VZQ_ERROR("vzqCsInit() failed (0x%08x)\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vzqCreateEventFlag(&gOut.event);
  if (rc != 0) {
    VZQ_ERROR("vzqCreateEventFlag() failed (0x%08x)\n", static_cast<unsigned>(rc));
    vzqCsTerm(&gOut.mutex);
    return rc;
  }
  vzqListInit(&gOut.waiting);
  vzqListInit(&gOut.empty);
  // All sixteen slots start out zeroed on the empty list.
  for (Slot& s : gOut.slots) {
    std::memset(&s, 0, sizeof s);
    vzqListAddTail(&s.link, &gOut.empty);
  }
  gOut.initialized = true;
  rc = vykPthreadCreate(&gOut.thread, nullptr, _outputThread, nullptr, nullptr);
  if (rc != 0) {
    VZQ_ERROR("pthread_create() failed (0x%08x)\n", static_cast<unsigned>(rc));
    // The setup steps are undone in reverse order.
    gOut.initialized = false;
    vzqDeleteEventFlag(&gOut.event);
    vzqCsTerm(&gOut.mutex);
    return VYK_VZQ_ERROR_THREAD;
  }
  return 0;
}

int32_t vzqOutputTerm() {
  if (!gOut.initialized) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  vzqSetEventFlag(&gOut.event, kEventEnd);
  // After the join nothing else touches the lists or the line, so the state can be reset.
  vykPthreadJoin(gOut.thread, nullptr);
  vzqDeleteEventFlag(&gOut.event);
  const int32_t rc = vzqCsTerm(&gOut.mutex);
  gOut.initialized = false;
  gOut.thread = VykPthread{};
  gOut.mutex = nullptr;
  // Slots still waiting are dropped here; the next init rebuilds both lists from the slot array.
  vzqListInit(&gOut.waiting);
  vzqListInit(&gOut.empty);
  return rc;
}

int32_t vzqOutputReport(uint32_t type, const void* data, size_t length) {
  if (!gOut.initialized) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  // length may be at most VYK_VZQ_REPORT_MAX, the size of a slot's data array.
  if (data == nullptr || length > VYK_VZQ_REPORT_MAX) return VYK_VZQ_ERROR_INVALID_PARAM;
  vzqCsLock(&gOut.mutex);
  if (vzqListIsEmpty(&gOut.empty)) {
    vzqCsUnlock(&gOut.mutex);
    VZQ_ERROR("emptyTaskList is Empty\n");
    return VYK_VZQ_ERROR_QUEUE_FULL;
  }
  Slot* slot = slotOf(gOut.empty.next);
  vzqListDelPoison(&slot->link);
  slot->bufSize = static_cast<uint32_t>(length);
  std::memcpy(slot->data, data, length);
  slot->type = type;
  vzqListAddTail(&slot->link, &gOut.waiting);
  vzqCsUnlock(&gOut.mutex);
  // The flag is set after the mutex is released, and its result becomes the call's result.
  return vzqSetEventFlag(&gOut.event, kEventReport);
}
