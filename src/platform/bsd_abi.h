// The co-processor's system numbering (errno values, open flags, signals)
// and its translation to and from the host's.  Result codes carry the
// co-processor's errno values; every layer that turns a host errno into a
// result code goes through here.
#pragma once

#include <cstdint>

namespace vyk::bsd {

// errno values as the co-processor's kernel numbers them.
enum Errno : int {
  kEPERM = 1, kENOENT = 2, kESRCH = 3, kEINTR = 4, kEIO = 5, kENXIO = 6, kE2BIG = 7,
  kENOEXEC = 8, kEBADF = 9, kECHILD = 10, kEDEADLK = 11, kENOMEM = 12, kEACCES = 13,
  kEFAULT = 14, kENOTBLK = 15, kEBUSY = 16, kEEXIST = 17, kEXDEV = 18, kENODEV = 19,
  kENOTDIR = 20, kEISDIR = 21, kEINVAL = 22, kENFILE = 23, kEMFILE = 24, kENOTTY = 25,
  kETXTBSY = 26, kEFBIG = 27, kENOSPC = 28, kESPIPE = 29, kEROFS = 30, kEMLINK = 31,
  kEPIPE = 32, kEDOM = 33, kERANGE = 34, kEAGAIN = 35, kEINPROGRESS = 36, kEALREADY = 37,
  kENOTSOCK = 38, kEDESTADDRREQ = 39, kEMSGSIZE = 40, kEPROTOTYPE = 41, kENOPROTOOPT = 42,
  kEPROTONOSUPPORT = 43, kESOCKTNOSUPPORT = 44, kEOPNOTSUPP = 45, kEPFNOSUPPORT = 46,
  kEAFNOSUPPORT = 47, kEADDRINUSE = 48, kEADDRNOTAVAIL = 49, kENETDOWN = 50,
  kENETUNREACH = 51, kENETRESET = 52, kECONNABORTED = 53, kECONNRESET = 54, kENOBUFS = 55,
  kEISCONN = 56, kENOTCONN = 57, kESHUTDOWN = 58, kETOOMANYREFS = 59, kETIMEDOUT = 60,
  kECONNREFUSED = 61, kELOOP = 62, kENAMETOOLONG = 63, kEHOSTDOWN = 64, kEHOSTUNREACH = 65,
  kENOTEMPTY = 66, kEPROCLIM = 67, kEUSERS = 68, kEDQUOT = 69, kESTALE = 70, kEREMOTE = 71,
  kENOLCK = 77, kENOSYS = 78, kEFTYPE = 79, kEAUTH = 80, kENEEDAUTH = 81, kEIDRM = 82,
  kENOMSG = 83, kEOVERFLOW = 84, kECANCELED = 85, kEILSEQ = 86, kENOATTR = 87,
  kEBADMSG = 89, kEMULTIHOP = 90, kENOLINK = 91, kEPROTO = 92,
};

// Host errno -> co-processor errno.  Unknown values become EIO so that a
// result code never carries a number the callers cannot interpret.
int errnoFromHost(int hostErrno);
// Co-processor errno -> host errno (0 stays 0; unknown values become EIO).
int errnoToHost(int bsdErrno);

// Open flags as the co-processor numbers them (0x601 = write, create, truncate).
enum OpenFlag : int {
  kO_RDONLY = 0x0000, kO_WRONLY = 0x0001, kO_RDWR = 0x0002, kO_ACCMODE = 0x0003,
  kO_NONBLOCK = 0x0004, kO_APPEND = 0x0008, kO_SHLOCK = 0x0010, kO_EXLOCK = 0x0020,
  kO_ASYNC = 0x0040, kO_FSYNC = 0x0080, kO_NOFOLLOW = 0x0100, kO_CREAT = 0x0200,
  kO_TRUNC = 0x0400, kO_EXCL = 0x0800, kO_NOCTTY = 0x8000, kO_DIRECT = 0x00010000,
  kO_DIRECTORY = 0x00020000, kO_CLOEXEC = 0x00100000,
  // This platform's own: no component of the path below the data root may
  // be a link (see platform/no_link_path.h).
  kO_NOFOLLOW_ANY = 0x20000000,
};

// Co-processor open flags -> host open flags; flags without a host meaning
// (the lock requests) are dropped.
int openFlagsToHost(int bsdFlags);
int openFlagsFromHost(int hostFlags);

// The shutdown signal: number 31 on the co-processor, SIGUSR2 on this host.
constexpr int kSignalShutdown = 31;
// The main loop's wake-up: number 30 on the co-processor, SIGUSR1 here.
constexpr int kSignalLoopWake = 30;
int signalToHost(int bsdSignal);

// Clock ids: co-processor -> host.  The uptime clocks map to the host's
// monotonic clock (the kernel layer adds the simulated start).  Negative ids
// are the host's own CPU-time clocks and pass unchanged; an unknown id
// answers -1.
int clockToHost(int bsdClock);
int clockFromHost(int hostClock);
bool isUptimeClock(int bsdClock);
bool isRealtimeClock(int bsdClock);

// fcntl commands taking one integer argument; -1 for an unknown command.
int fcntlCmdToHost(int bsdCmd);

// mmap flags (MAP_ANON is 0x1000 there), msync flags (MS_SYNC is 0 there).
// Flags without a host meaning (NOSYNC, NOCORE, ...) are dropped.
int mmapFlagsToHost(int bsdFlags);
int msyncFlagsToHost(int bsdFlags);

// Thread numbering: mutex kinds (1 error-checking, 2 recursive, 3 normal),
// scheduling policies (1 FIFO, 2 OTHER, 3 RR), inherit-sched (4 inherit,
// 0 explicit), scope (2 system, 0 process), cancel type (2 asynchronous).
// The ToHost functions answer -1 for a value with no meaning.
int mutexTypeToHost(int bsdType);
int mutexTypeFromHost(int hostType);
int schedPolicyToHost(int bsdPolicy);
int schedPolicyFromHost(int hostPolicy);
int inheritSchedToHost(int bsdInherit);
int inheritSchedFromHost(int hostInherit);
int scopeToHost(int bsdScope);
int scopeFromHost(int hostScope);
int cancelTypeToHost(int bsdType);
int cancelTypeFromHost(int hostType);

}  // namespace vyk::bsd
