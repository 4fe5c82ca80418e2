#include "platform/bsd_abi.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace vyk::bsd {
namespace {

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

int errnoFromHost(int hostErrno) {
  if (hostErrno == 0) return 0;
  for (const auto& p : kErrnoTable)
    if (p.host == hostErrno) return p.bsd;
  return kEIO;
}

int errnoToHost(int bsdErrno) {
  if (bsdErrno == 0) return 0;
  for (const auto& p : kErrnoTable)
    if (p.bsd == bsdErrno) return p.host;
  return EIO;
}

int openFlagsToHost(int bsdFlags) {
  int host = 0;
  switch (bsdFlags & kO_ACCMODE) {
    case kO_WRONLY: host = O_WRONLY; break;
    case kO_RDWR: host = O_RDWR; break;
    default: host = O_RDONLY; break;
  }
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
  for (const auto& p : kOpenFlagTable)
    if ((hostFlags & p.host) == p.host) bsd |= p.bsd;
  return bsd;
}

int signalToHost(int bsdSignal) {
  switch (bsdSignal) {
    case kSignalShutdown: return SIGUSR2;
    case 30: return SIGUSR1;
    default: return bsdSignal;  // 1..15 agree on both systems
  }
}

}  // namespace vyk::bsd
