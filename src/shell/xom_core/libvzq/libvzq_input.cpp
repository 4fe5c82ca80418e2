/*
 * Input half of the monitor. A thread reads standard input through a select-based reader and hands
 * each read out in pieces of at most 32 bytes. Each piece is echoed to standard output and matched
 * against three registered commands; start and update run the callback once for each of the four
 * command types. Stopping sets an atomic flag, writes a byte to a wake pipe to cut a pending
 * select short, and sets an event flag for a thread parked after input ended. Only then is the
 * thread joined and its reader, command table and event flag torn down.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <string>

#include "platform/vyk_kernel.h"
#include "shell/xom_core/libvzq/libvzq_internal.h"

namespace {

constexpr char kVzqSourceName[] = "libvzq_input";

// A longer read is split, and each piece is parsed on its own. For example, a 40-byte read gives
// pieces of 32 and 8 bytes, and a command is only found at the start of a piece.
constexpr size_t kPieceSize = 32;
constexpr size_t kReadBufferSize = 2048;
// Exactly the three registered commands fit; a fourth registration fails.
constexpr size_t kCommandCount = 3;
constexpr size_t kCommandNameMax = 15;
constexpr char kPrompt[] = "XOM Core Monitor>";

// ---- Line reader ----

struct LineReader {
  bool started;
  char* line;  // allocated copy of the last read, terminated
  char buffer[kReadBufferSize];
  size_t fill;
  // Always 0, standard input.
  int32_t fd;
  // Used as the select timeout only when there is no wake pipe, and as the pause length once input
  // has closed.
  uint32_t waitUs;
  bool closed;  // end of input or a read error: standard input is not read again
  // A pipe whose reading end is watched beside standard input, so that the
  // stop wakes a read at once and a read can wait without a time limit.
  // -1 when it could not be made: a read then waits waitUs at most.
  int32_t wake[2];
};
LineReader gReader = {};

// ---- Command table ----

struct Command {
  uint32_t inUse;
  char name[kCommandNameMax + 1];
  uint32_t nameLength;
  int32_t (*handler)();
  VzqList link;
};
struct CommandTable {
  bool started;
  Command entries[kCommandCount];
  VzqList list;
};
CommandTable gCommands = {};

// ---- Input state ----

struct InputState {
  bool initialized;
  VykPthread thread;
  // Written by the terminating thread and read by the input thread between pieces.
  std::atomic<int32_t> stop;
  char piece[kPieceSize];
  const char* line;
  // lineLength and handedOut track how much of line has been given out as pieces.
  size_t lineLength;
  size_t handedOut;
  VykVzqCallback callback;
  void* context;
  // Bit 1 set by the stop: once standard input has ended the thread waits
  // here instead of waking every read wait to look at the stop flag.
  VzqEventFlag stopEvent;
};
InputState gInput;

// stopEvent is not touched here; it is created and deleted separately.
void clearInputState() {
  gInput.initialized = false;
  gInput.thread = VykPthread{};
  gInput.stop = 0;
  std::memset(gInput.piece, 0, sizeof gInput.piece);
  gInput.line = nullptr;
  gInput.lineLength = 0;
  gInput.handedOut = 0;
  gInput.callback = nullptr;
  gInput.context = nullptr;
}

bool isTransient(int32_t rc) {
  return rc == VYK_KERNEL_ERROR_EINTR || rc == VYK_KERNEL_ERROR_EAGAIN;
}

// Printable characters as they are, anything else as <XX>, a newline
// followed by CR LF so the echo stays readable on a terminal.
void echoPiece(const char* piece, size_t length) {
  std::string out;
  // The worst case per byte is six characters, "<0A>" plus CR LF. For example, "ab\n" echoes as
  // "ab<0A>\r\n".
  out.reserve(length * 6);
  char hex[8];
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(piece[i]);
    if (std::isprint(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out.append(hex);
      if (c == '\n') out.append("\r\n");
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int32_t runCallbacks() {
  static const char* const kFailure[] = {
      "xomCoreCallback(%08x) type[GET_XOM_CORE_STATE]\n",
      "xomCoreCallback(%08x) type[HDD_STATE]\n",
      "xomCoreCallback(%08x) type[VURU_DL_TASK_LIST]\n",
      "xomCoreCallback(%08x) type[VURU_UL_TASK_LIST]\n",
  };
  if (gInput.callback == nullptr) return 0;
  int32_t rc = 0;
  // All four types run in order, even after a failure; each failure is logged, and only the last
  // type's result is returned.
  for (int32_t type = VYK_VZQ_CMD_GET_XOM_CORE_STATE; type <= VYK_VZQ_CMD_VURU_UL_TASK_LIST;
       ++type) {
    rc = gInput.callback(type, 0, gInput.context);
    if (rc < 0) VZQ_ERROR(kFailure[type], static_cast<unsigned>(rc));
  }
  return rc;
}

int32_t _cmdStart() { return runCallbacks(); }
int32_t _cmdUpdate() { return runCallbacks(); }
int32_t _cmdStop() { return 0; }

// Hands out the next piece of the current line; its length, or 0 when the
// line is used up.
size_t takePiece() {
  // The piece is copied without a terminator; callers use the returned length.
  if (gInput.line == nullptr || gInput.handedOut >= gInput.lineLength) return 0;
  const size_t n = std::min(kPieceSize, gInput.lineLength - gInput.handedOut);
  std::memcpy(gInput.piece, gInput.line + gInput.handedOut, n);
  gInput.handedOut += n;
  return n;
}

void* _inputThread(void*) {
  // The stop flag is looked at only between pieces and reads, so the stop must also wake a read or
  // the stopEvent wait.
  while (gInput.stop.load() != 1) {
    std::memset(gInput.piece, 0, sizeof gInput.piece);
    size_t n = takePiece();
    if (n == 0) {
      size_t length = 0;
      gInput.line = vzqRlRead(kPrompt, &length);
      gInput.lineLength = length;
      gInput.handedOut = 0;
      // Once input has ended, the thread parks on stopEvent until vzqInputTerm sets it. The
      // following continue then sees the stop flag and leaves the loop.
      if (gInput.line == nullptr && gReader.closed) {
        uint32_t bits = 0;
        vzqWaitEventFlag(&gInput.stopEvent, &bits);
      }
      if (gInput.line == nullptr) continue;
      n = takePiece();
      if (n == 0) continue;
    }
    echoPiece(gInput.piece, n);
    const int32_t rc = vzqParseCmd(gInput.piece, n);
    if (rc < 0) VZQ_ERROR("vzqInput(%08x)\n", static_cast<unsigned>(rc));
  }
  return nullptr;
}

}  // namespace

// ---- Line reader ----

int32_t vzqRlReadInitialize(uint32_t milliseconds) {
  if (gReader.started) return VYK_VZQ_ERROR_ALREADY_INITIALIZED;
  gReader = {};
  gReader.fd = 0;
  // For example, the 500 ms passed by vzqInputInit becomes 500000 us.
  gReader.waitUs = milliseconds * 1000u;
  gReader.wake[0] = gReader.wake[1] = -1;
  if (vykKernelPipe(gReader.wake) != 0) {
    gReader.wake[0] = gReader.wake[1] = -1;
  } else if (gReader.wake[0] == gReader.fd || gReader.wake[1] == gReader.fd) {
    // Standard input was closed, so the pipe took its number.
    gReader.closed = true;
  }
  gReader.started = true;
  return 0;
}

int32_t vzqRlReadTerminate() {
  if (!gReader.started) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  // Frees the last line, so a pointer returned by vzqRlRead is invalid after this call.
  std::free(gReader.line);
  for (int32_t fd : gReader.wake)
    if (fd >= 0) vykKernelClose(fd);
  gReader = {};
  return 0;
}

void vzqRlReadWake() {
  if (!gReader.started || gReader.wake[1] < 0) return;
  const char byte = 1;
  // The byte is never read: the pipe stays readable.
  vykKernelWrite(gReader.wake[1], &byte, 1);
}

const char* vzqRlRead(const char* /*prompt: never written*/, size_t* length) {
  // The previous line is freed on every call, so a returned line stays valid only until the next
  // read.
  std::free(gReader.line);
  gReader.line = nullptr;
  if (length) *length = 0;
  if (!gReader.started) return nullptr;
  if (gReader.closed) {
    // Nothing more will come: keep the caller's pace without spinning.
    vykKernelUsleep(gReader.waitUs);
    return nullptr;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(gReader.fd, &readable);
  const int32_t wakeFd = gReader.wake[0];
  if (wakeFd >= 0) FD_SET(wakeFd, &readable);
  struct timeval wait = {static_cast<time_t>(gReader.waitUs / 1000000u),
                         static_cast<suseconds_t>(gReader.waitUs % 1000000u)};
  // With the wake pipe the wait has no limit; without it the select waits waitUs at most. For
  // example, 500000 us becomes {0, 500000}.
  const int32_t ready = vykKernelSelect(std::max(gReader.fd, wakeFd) + 1, &readable, nullptr, nullptr,
                                        wakeFd >= 0 ? nullptr : &wait);
  // A closed or invalid descriptor; a signal only cuts the wait short.
  if (ready < 0 && ready != VYK_KERNEL_ERROR_EINTR) gReader.closed = true;
  if (ready <= 0) return nullptr;
  // A byte on the wake pipe means stop, even if standard input is also readable.
  if (wakeFd >= 0 && FD_ISSET(wakeFd, &readable)) return nullptr;
  gReader.fill = 0;
  // One read is one line, whatever newlines it holds, and at most 2047 bytes are taken.
  const int32_t rc = vykKernelRead(gReader.fd, gReader.buffer, kReadBufferSize - 1 - gReader.fill);
  if (rc <= 0) {
    // End of input or a lasting error closes the reader for good; EINTR and EAGAIN only lose this
    // attempt.
    if (rc == 0 || !isTransient(rc)) gReader.closed = true;
    return nullptr;
  }
  const size_t n = static_cast<size_t>(rc);
  gReader.line = static_cast<char*>(std::malloc(n + 1));
  if (gReader.line == nullptr) return nullptr;
  std::memcpy(gReader.line, gReader.buffer, n);
  gReader.line[n] = '\0';
  if (length) *length = n;
  return gReader.line;
}

// ---- Command table ----

int32_t vzqParseCmdInitialize() {
  if (gCommands.started) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  gCommands = {};
  vzqListInit(&gCommands.list);
  gCommands.started = true;
  return 0;
}

int32_t vzqParseCmdTerminate() {
  if (!gCommands.started) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  gCommands = {};
  return 0;
}

int32_t vzqParseCmdRegister(const char* name, int32_t (*handler)()) {
  if (!gCommands.started) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  if (name == nullptr || handler == nullptr) return VYK_VZQ_ERROR_INVALID_PARAM;
  const size_t length = std::strlen(name);
  if (length > kCommandNameMax) return VYK_VZQ_ERROR_INVALID_PARAM;
  for (Command& c : gCommands.entries) {
    if (c.inUse) continue;
    c.inUse = 1;
    // The name is copied with its terminator; names longer than 15 characters are refused above.
    std::memcpy(c.name, name, length + 1);
    c.nameLength = static_cast<uint32_t>(length);
    c.handler = handler;
    vzqListAddTail(&c.link, &gCommands.list);
    return 0;
  }
  return VYK_VZQ_ERROR_GENERIC;
}

int32_t vzqParseCmd(const char* text, size_t length) {
  if (!gCommands.started) return VYK_VZQ_ERROR_NOT_INITIALIZED;
  if (text == nullptr) return VYK_VZQ_ERROR_GENERIC;
  // Commands are tried in registration order: start, stop, update.
  for (VzqList* p = gCommands.list.next; p != &gCommands.list; p = p->next) {
    // Recovers the Command from its embedded link.
    Command* c = reinterpret_cast<Command*>(reinterpret_cast<char*>(p) - offsetof(Command, link));
    // This is a prefix match: any piece that begins with a name runs it, "stopx" included. The
    // handler's own result is ignored.
    if (c->inUse && c->nameLength <= length && std::memcmp(c->name, text, c->nameLength) == 0) {
      c->handler();
      return 0;
    }
  }
  return VYK_VZQ_ERROR_GENERIC;
}

// ---- Input half ----

int32_t vzqInputInit(VykVzqCallback callback, void* context) {
  if (gInput.initialized) {
    VZQ_ERROR("vzqInput is already initialized\n");
    return VYK_VZQ_ERROR_ALREADY_INITIALIZED;
  }
  clearInputState();
  int32_t rc = vzqCreateEventFlag(&gInput.stopEvent);
  if (rc != 0) {
    VZQ_ERROR("vzqCreateEventFlag() failed (0x%08x)\n", static_cast<unsigned>(rc));
    return rc;
  }
  rc = vzqRlReadInitialize(500);
  if (rc != 0) {
    VZQ_ERROR("vzqRlReadInitialize(0x%08x)\n", static_cast<unsigned>(rc));
    vzqDeleteEventFlag(&gInput.stopEvent);
    return rc;
  }
  rc = vzqParseCmdInitialize();
  if (rc != 0) {
    VZQ_ERROR("vzqParseCmdInitialize(0x%08x)\n", static_cast<unsigned>(rc));
    vzqRlReadTerminate();
    vzqDeleteEventFlag(&gInput.stopEvent);
    return rc;
  }
  const struct {
    const char* name;
    int32_t (*handler)();
  } commands[] = {{"start", _cmdStart}, {"stop", _cmdStop}, {"update", _cmdUpdate}};
  for (const auto& c : commands) {
    rc = vzqParseCmdRegister(c.name, c.handler);
    if (rc != 0) {
      VZQ_ERROR("vzqParseCmdRegister(0x%08x)\n", static_cast<unsigned>(rc));
      vzqParseCmdTerminate();
      vzqRlReadTerminate();
      vzqDeleteEventFlag(&gInput.stopEvent);
      return rc;
    }
  }
  // The callback and context are stored before the thread starts, because the thread reads them.
  gInput.callback = callback;
  gInput.context = context;
  rc = vykPthreadCreate(&gInput.thread, nullptr, _inputThread, nullptr, nullptr);
  if (rc != 0) {
    VZQ_ERROR("pthread_create() failed (0x%08x)\n", static_cast<unsigned>(rc));
    vzqParseCmdTerminate();
    vzqRlReadTerminate();
    vzqDeleteEventFlag(&gInput.stopEvent);
    clearInputState();
    return VYK_VZQ_ERROR_THREAD;
  }
  gInput.initialized = true;
  return 0;
}

int32_t vzqInputTerm() {
  if (!gInput.initialized) {
    VZQ_ERROR("vzqInput has not been initialized yet\n");
    return VYK_VZQ_ERROR_NOT_INITIALIZED;
  }
  // The stop flag is set before both wake-ups, so whichever wait wakes the thread, its next loop
  // test sees it.
  gInput.stop = 1;
  vzqRlReadWake();
  vzqSetEventFlag(&gInput.stopEvent, 1);
  // The thread is joined before the objects it uses are destroyed.
  vykPthreadJoin(gInput.thread, nullptr);
  vzqDeleteEventFlag(&gInput.stopEvent);
  vzqRlReadTerminate();
  vzqParseCmdTerminate();
  clearInputState();
  return 0;
}
