/*
 * Translates numbers between the co-processor's numbering and the host's, using small tables of
 * pairs that are searched linearly so that the first match wins. Flag sets are translated bit by
 * bit, and a bit with no table entry is dropped. Single values go through toHost and fromHost,
 * which answer -1 for a value with no entry, while errno values fall back to EIO instead. Where
 * several co-processor values share one host value, translating back gives the first one listed.
 */
#include "platform/bsd_abi.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <ctime>

namespace vyk::bsd {
namespace {

// The pair order matters only when translating back, since errnoToHost returns the first pair
// whose co-processor value matches. ENODATA is paired with kENOATTR.
struct ErrnoPair {
  int host;
  int bsd;
};

// Numbers 1..34 agree on both systems except 11 (EAGAIN here, EDEADLK there).
constexpr ErrnoPair kErrnoTable[] = {
    {EPERM, kEPERM}, {ENOENT, kENOENT}, {ESRCH, kESRCH}, {EINTR, kEINTR}, {EIO, kEIO},
    {ENXIO, kENXIO}, {E2BIG, kE2BIG}, {ENOEXEC, kENOEXEC}, {EBADF, kEBADF}, {ECHILD, kECHILD},
    {EDEADLK, kEDEADLK}, {ENOMEM, kENOMEM}, {EACCES, kEACCES}, {EFAULT, kEFAULT},
    {ENOTBLK, kENOTBLK}, {EBUSY, kEBUSY}, {EEXIST, kEEXIST}, {EXDEV, kEXDEV},
    {ENODEV, kENODEV}, {ENOTDIR, kENOTDIR}, {EISDIR, kEISDIR}, {EINVAL, kEINVAL},
    {ENFILE, kENFILE}, {EMFILE, kEMFILE}, {ENOTTY, kENOTTY}, {ETXTBSY, kETXTBSY},
    {EFBIG, kEFBIG}, {ENOSPC, kENOSPC}, {ESPIPE, kESPIPE}, {EROFS, kEROFS}, {EMLINK, kEMLINK},
    {EPIPE, kEPIPE}, {EDOM, kEDOM}, {ERANGE, kERANGE}, {EAGAIN, kEAGAIN},
    {EINPROGRESS, kEINPROGRESS}, {EALREADY, kEALREADY}, {ENOTSOCK, kENOTSOCK},
    {EDESTADDRREQ, kEDESTADDRREQ}, {EMSGSIZE, kEMSGSIZE}, {EPROTOTYPE, kEPROTOTYPE},
    {ENOPROTOOPT, kENOPROTOOPT}, {EPROTONOSUPPORT, kEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, kESOCKTNOSUPPORT}, {EOPNOTSUPP, kEOPNOTSUPP},
    {EPFNOSUPPORT, kEPFNOSUPPORT}, {EAFNOSUPPORT, kEAFNOSUPPORT}, {EADDRINUSE, kEADDRINUSE},
    {EADDRNOTAVAIL, kEADDRNOTAVAIL}, {ENETDOWN, kENETDOWN}, {ENETUNREACH, kENETUNREACH},
    {ENETRESET, kENETRESET}, {ECONNABORTED, kECONNABORTED}, {ECONNRESET, kECONNRESET},
    {ENOBUFS, kENOBUFS}, {EISCONN, kEISCONN}, {ENOTCONN, kENOTCONN}, {ESHUTDOWN, kESHUTDOWN},
    {ETOOMANYREFS, kETOOMANYREFS}, {ETIMEDOUT, kETIMEDOUT}, {ECONNREFUSED, kECONNREFUSED},
    {ELOOP, kELOOP}, {ENAMETOOLONG, kENAMETOOLONG}, {EHOSTDOWN, kEHOSTDOWN},
    {EHOSTUNREACH, kEHOSTUNREACH}, {ENOTEMPTY, kENOTEMPTY}, {EUSERS, kEUSERS},
    {EDQUOT, kEDQUOT}, {ESTALE, kESTALE}, {EREMOTE, kEREMOTE}, {ENOLCK, kENOLCK},
    {ENOSYS, kENOSYS}, {EIDRM, kEIDRM}, {ENOMSG, kENOMSG}, {EOVERFLOW, kEOVERFLOW},
    {ECANCELED, kECANCELED}, {EILSEQ, kEILSEQ}, {ENODATA, kENOATTR}, {EBADMSG, kEBADMSG},
    {EMULTIHOP, kEMULTIHOP}, {ENOLINK, kENOLINK}, {EPROTO, kEPROTO},
};

// Each entry pairs one host bit mask with one co-processor bit. Both directions walk the table in
// full, so the order of entries does not change the result.
struct FlagPair {
  int host;
  int bsd;
};

constexpr FlagPair kOpenFlagTable[] = {
    {O_NONBLOCK, kO_NONBLOCK}, {O_APPEND, kO_APPEND}, {O_ASYNC, kO_ASYNC},
    {O_SYNC, kO_FSYNC}, {O_NOFOLLOW, kO_NOFOLLOW}, {O_CREAT, kO_CREAT},
    {O_TRUNC, kO_TRUNC}, {O_EXCL, kO_EXCL}, {O_NOCTTY, kO_NOCTTY},
    {O_DIRECT, kO_DIRECT}, {O_DIRECTORY, kO_DIRECTORY}, {O_CLOEXEC, kO_CLOEXEC},
};

}  // namespace

// 0 stays 0 so that success is never turned into a failure. A host errno with no pair, such as one
// with no co-processor counterpart, becomes kEIO.
int errnoFromHost(int hostErrno) {
  if (hostErrno == 0) return 0;
  for (const auto& p : kErrnoTable)
    if (p.host == hostErrno) return p.bsd;
  return kEIO;
}

// Co-processor values with no pair, for example kEPROCLIM, kEFTYPE, kEAUTH or kENEEDAUTH, come
// back as the host's EIO.
int errnoToHost(int bsdErrno) {
  if (bsdErrno == 0) return 0;
  for (const auto& p : kErrnoTable)
    if (p.bsd == bsdErrno) return p.host;
  return EIO;
}

int openFlagsToHost(int bsdFlags) {
  int host = 0;
  // The access mode is chosen as a value, not as bits, because read-only is 0 in both numberings.
  // A mode field of 3 (kO_ACCMODE itself) falls to the default and opens read-only.
  switch (bsdFlags & kO_ACCMODE) {
    case kO_WRONLY: host = O_WRONLY; break;
    case kO_RDWR: host = O_RDWR; break;
    default: host = O_RDONLY; break;
  }
  // For example 0x601 gives O_WRONLY | O_CREAT | O_TRUNC. Bits with no table entry, such as
  // kO_SHLOCK, kO_EXLOCK and kO_NOFOLLOW_ANY, never reach the host.
  for (const auto& p : kOpenFlagTable)
    if (bsdFlags & p.bsd) host |= p.host;
  return host;
}

int openFlagsFromHost(int hostFlags) {
  int bsd = 0;
  switch (hostFlags & O_ACCMODE) {
    case O_WRONLY: bsd = kO_WRONLY; break;
    case O_RDWR: bsd = kO_RDWR; break;
    default: bsd = kO_RDONLY; break;
  }
  // The full-mask test means a host flag that spans several bits is reported only when all of its
  // bits are set, not when some are shared with another flag.
  for (const auto& p : kOpenFlagTable)
    if ((hostFlags & p.host) == p.host) bsd |= p.bsd;
  return bsd;
}

// 31 and 30 are the only two numbers that change. Every other number, including values outside
// 1..31, is returned as given.
int signalToHost(int bsdSignal) {
  switch (bsdSignal) {
    case kSignalShutdown: return SIGUSR2;
    case 30: return SIGUSR1;
    default: return bsdSignal;  // 1..15 agree on both systems
  }
}

namespace {

struct ValuePair {
  int host;
  int bsd;
};

// First match wins. -1 means the value has no meaning here, so callers must check for it before
// passing the result to the host.
template <size_t N>
int toHost(const ValuePair (&table)[N], int bsd) {
  for (const auto& p : table)
    if (p.bsd == bsd) return p.host;
  return -1;
}

template <size_t N>
int fromHost(const ValuePair (&table)[N], int host) {
  for (const auto& p : table)
    if (p.host == host) return p.bsd;
  return -1;
}

// Several co-processor ids share one host clock. So clockFromHost(CLOCK_MONOTONIC) gives 4,
// CLOCK_REALTIME gives 0, and CLOCK_PROCESS_CPUTIME_ID gives 1, whatever id was used to reach that
// host clock.
constexpr ValuePair kClockTable[] = {
    {CLOCK_REALTIME, 0},          {CLOCK_PROCESS_CPUTIME_ID, 1}, {CLOCK_PROCESS_CPUTIME_ID, 2},
    {CLOCK_MONOTONIC, 4},         {CLOCK_MONOTONIC, 5},          {CLOCK_MONOTONIC, 7},
    {CLOCK_MONOTONIC_COARSE, 8},  {CLOCK_REALTIME, 9},           {CLOCK_REALTIME_COARSE, 10},
    {CLOCK_MONOTONIC, 11},        {CLOCK_MONOTONIC_COARSE, 12},  {CLOCK_REALTIME_COARSE, 13},
    {CLOCK_THREAD_CPUTIME_ID, 14}, {CLOCK_PROCESS_CPUTIME_ID, 15},
};

constexpr ValuePair kFcntlTable[] = {
    {F_DUPFD, 0}, {F_GETFD, 1},  {F_SETFD, 2},  {F_GETFL, 3},
    {F_SETFL, 4}, {F_GETOWN, 5}, {F_SETOWN, 6}, {F_DUPFD_CLOEXEC, 17},
};

constexpr ValuePair kMmapFlagTable[] = {
    {MAP_SHARED, 0x0001}, {MAP_PRIVATE, 0x0002}, {MAP_FIXED, 0x0010},
    {MAP_STACK, 0x0400},  {MAP_ANONYMOUS, 0x1000},
};

constexpr ValuePair kMutexTypeTable[] = {
    {PTHREAD_MUTEX_ERRORCHECK, 1}, {PTHREAD_MUTEX_RECURSIVE, 2},
    {PTHREAD_MUTEX_NORMAL, 3},     {PTHREAD_MUTEX_ADAPTIVE_NP, 4},
};

constexpr ValuePair kSchedPolicyTable[] = {{SCHED_FIFO, 1}, {SCHED_OTHER, 2}, {SCHED_RR, 3}};
constexpr ValuePair kInheritTable[] = {{PTHREAD_INHERIT_SCHED, 4}, {PTHREAD_EXPLICIT_SCHED, 0}};
constexpr ValuePair kScopeTable[] = {{PTHREAD_SCOPE_SYSTEM, 2}, {PTHREAD_SCOPE_PROCESS, 0}};
constexpr ValuePair kCancelTypeTable[] = {{PTHREAD_CANCEL_DEFERRED, 0},
                                          {PTHREAD_CANCEL_ASYNCHRONOUS, 2}};

}  // namespace

int clockToHost(int bsdClock) {
  // Negative ids are passed through unchanged in both directions, before the table is searched.
  if (bsdClock < 0) return bsdClock;
  return toHost(kClockTable, bsdClock);
}

int clockFromHost(int hostClock) {
  if (hostClock < 0) return hostClock;
  return fromHost(kClockTable, hostClock);
}

// These sets are fixed lists of co-processor ids and do not look at the table. Id 8 is counted as
// uptime and goes to the host's coarse monotonic clock.
bool isUptimeClock(int bsdClock) { return bsdClock == 5 || bsdClock == 7 || bsdClock == 8; }

bool isRealtimeClock(int bsdClock) {
  return bsdClock == 0 || bsdClock == 9 || bsdClock == 10 || bsdClock == 13;
}

// Only the commands listed in the table are translated. Any other command number answers -1.
int fcntlCmdToHost(int bsdCmd) { return toHost(kFcntlTable, bsdCmd); }

// For example 0x1002 gives MAP_ANONYMOUS | MAP_PRIVATE. Bits with no entry are ignored.
int mmapFlagsToHost(int bsdFlags) {
  int host = 0;
  for (const auto& p : kMmapFlagTable)
    if (bsdFlags & p.bsd) host |= p.host;
  return host;
}

int msyncFlagsToHost(int bsdFlags) {
  // Bit 0x1 picks asynchronous, and without it the flush is synchronous, so 0 gives MS_SYNC. Bit
  // 0x2 adds MS_INVALIDATE, so 3 gives MS_ASYNC | MS_INVALIDATE.
  int host = (bsdFlags & 0x0001) ? MS_ASYNC : MS_SYNC;
  if (bsdFlags & 0x0002) host |= MS_INVALIDATE;
  return host;
}

// These are plain lookups in the tables above, and a value with no entry answers -1 in either
// direction. For example, mutex type 2 gives PTHREAD_MUTEX_RECURSIVE, and scope 0 gives
// PTHREAD_SCOPE_PROCESS.
int mutexTypeToHost(int bsdType) { return toHost(kMutexTypeTable, bsdType); }
int mutexTypeFromHost(int hostType) { return fromHost(kMutexTypeTable, hostType); }
int schedPolicyToHost(int bsdPolicy) { return toHost(kSchedPolicyTable, bsdPolicy); }
int schedPolicyFromHost(int hostPolicy) { return fromHost(kSchedPolicyTable, hostPolicy); }
int inheritSchedToHost(int bsdInherit) { return toHost(kInheritTable, bsdInherit); }
int inheritSchedFromHost(int hostInherit) { return fromHost(kInheritTable, hostInherit); }
int scopeToHost(int bsdScope) { return toHost(kScopeTable, bsdScope); }
int scopeFromHost(int hostScope) { return fromHost(kScopeTable, hostScope); }
// Cancel type 0 is deferred and 2 is asynchronous. Any other value answers -1.
int cancelTypeToHost(int bsdType) { return toHost(kCancelTypeTable, bsdType); }
int cancelTypeFromHost(int hostType) { return fromHost(kCancelTypeTable, hostType); }

}  // namespace vyk::bsd
