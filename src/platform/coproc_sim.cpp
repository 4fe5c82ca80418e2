// The simulated co-processor kernel.  Its calls behave like the console's:
// 0 on success, -1 with errno on failure, the same argument records.  The
// errno it sets is the host's number for the co-processor errno, so the
// kernel layer maps it back like any other host failure.
#include "platform/coproc_sim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/bsd_abi.h"
#include "platform/data_root.h"

namespace vyk::coproc {
namespace {

// The two reboot howto bits that turn a request into kind 0 (halt or power off) instead of kind 2,
// and the read-only bit of nmount's flags.
constexpr int kRbHalt = 0x0008;
constexpr int kRbPoweroff = 0x4000;
constexpr int kMntRdonly = 0x0001;

// All mutable simulation state, guarded by its mutex; uptime's jump is a separate atomic and takes
// no lock. failures maps a call name to the co-processor errno it must fail with, and it is
// checked before the environment setting.
struct Sim {
  std::mutex mutex;
  PowerState power{};
  std::map<std::string, bool> mounts;  // mount point -> read-only
  std::map<std::string, int> failures;
  std::vector<std::string> calls;
};

Sim& sim() {
  static Sim* s = new Sim();  // lives for the process; calls may come from any thread at exit
  return *s;
}

int64_t monotonicNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The co-processor started with this process.
int64_t startNs() {
  // The start time is fixed at the first call. kStartTouched makes that call during static
  // initialisation, so uptime counts from process start and not from the first uptime() call.
  static const int64_t start = monotonicNs();
  return start;
}
[[maybe_unused]] const int64_t kStartTouched = startNs();

std::atomic<int64_t> gUptimeJumpSec{0};

// Only the exact string "1" turns a setting on; "true", "01" or an empty value leave it off.
bool settingOn(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Co-processor errno injected for a call by VYK_COPROC_FAIL, or 0.
int envFailure(const std::string& call) {
  // The setting is parsed afresh on every call, so tests may change it between calls. Items
  // without '=' or for other calls are skipped, and the first matching item wins. For example,
  // "nmount=0x13,reboot=5" gives 5 for "reboot". A value that does not parse, or that is outside
  // 1..999, gives kEIO.
  const char* env = std::getenv("VYK_COPROC_FAIL");
  if (env == nullptr) return 0;
  std::string list(env);
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos && item.substr(0, eq) == call) {
      long e = std::strtol(item.c_str() + eq + 1, nullptr, 0);
      return e > 0 && e < 1000 ? static_cast<int>(e) : vyk::bsd::kEIO;
    }
    pos = end + 1;
  }
  return 0;
}

// Logs the call and answers the co-processor errno it is to fail with.
// Called with the simulation's mutex held.
int enter(Sim& s, const std::string& call, const std::string& detail) {
  // The call is logged before any failure is chosen, so failed attempts also appear in calls().
  s.calls.push_back(detail.empty() ? call : call + " " + detail);
  auto it = s.failures.find(call);
  if (it != s.failures.end()) return it->second;
  return envFailure(call);
}

int fail(int coprocErrno) {
  // The co-processor errno is turned into the host's number for it, as the file's calls report
  // host errno.
  errno = vyk::bsd::errnoToHost(coprocErrno);
  return -1;
}

std::string args(int device, long value) {
  char buf[64];
  // Produces the log detail for a set operation, such as "dev=0 value=1".
  std::snprintf(buf, sizeof buf, "dev=%d value=%ld", device, value);
  return buf;
}

// Appends one line to $VYK_ROOT/coproc/boot_requests; false with errno set.
bool recordBootRequest(int kind, uint32_t cause, uint16_t size, const void* data) {
  std::error_code ec;
  // Errors making the folder are ignored here; open then fails and reports its errno.
  std::filesystem::create_directories(vyk::platform::hostPath("/coproc"), ec);
  // Example line: kind 1, cause 0x5, two data bytes 0xab 0x01 give "kind=1 cause=0x5 size=2
  // data=ab01".
  std::string line = "kind=" + std::to_string(kind);
  char hex[16];
  std::snprintf(hex, sizeof hex, " cause=0x%x", cause);
  line += hex;
  line += " size=" + std::to_string(size) + " data=";
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (uint16_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    line += hex;
  }
  line += '\n';
  std::string path = vyk::platform::hostPath("/coproc/boot_requests");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, line.data(), line.size());
  // errno is saved before close, which may change it. A short write that leaves no errno is
  // reported as EIO.
  int saved = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) {
    errno = n < 0 ? saved : EIO;
    return false;
  }
  return true;
}

// The co-processor stops watching: the daemon process ends.
int handOver() {
  if (settingOn("VYK_COPROC_BOOT_RETURNS")) return 0;
  // _exit skips stdio's flush at exit, so every open stream is flushed first to keep buffered
  // output.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

int reboot(int howto) {
  Sim& s = sim();
  // Either halt bit gives kind 0, so howto=0x4000 is recorded as kind 0 and howto=0 as kind 2.
  int kind = (howto & (kRbHalt | kRbPoweroff)) ? 0 : 2;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    char detail[32];
    std::snprintf(detail, sizeof detail, "howto=0x%x", static_cast<unsigned>(howto));
    if (int e = enter(s, "reboot", detail)) return fail(e);
    // A failed record returns -1 with the host errno from the file operations, not a mapped
    // co-processor errno.
    if (!recordBootRequest(kind, 0, 0, nullptr)) return -1;
  }
  // The lock is released before the process ends or the call returns 0.
  return handOver();
}

int nmount(const struct iovec* iov, unsigned count, int flags) {
  if (iov == nullptr) return fail(vyk::bsd::kEFAULT);
  const char* fstype = nullptr;
  const char* fspath = nullptr;
  const char* from = nullptr;
  // Pairs are read as name then value. An odd last entry is ignored, and later duplicates of a
  // name win.
  for (unsigned i = 0; i + 1 < count; i += 2) {
    const char* name = static_cast<const char*>(iov[i].iov_base);
    const char* value = static_cast<const char*>(iov[i + 1].iov_base);
    // A value must be NUL-terminated within its own length, or the pair is skipped. The name is
    // only checked for null.
    if (name == nullptr || value == nullptr || iov[i + 1].iov_len == 0 ||
        value[iov[i + 1].iov_len - 1] != '\0')
      continue;
    if (std::strcmp(name, "fstype") == 0) fstype = value;
    if (std::strcmp(name, "fspath") == 0) fspath = value;
    if (std::strcmp(name, "from") == 0) from = value;
  }
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string detail = std::string("fstype=") + (fstype ? fstype : "") +
                       " fspath=" + (fspath ? fspath : "") + " from=" + (from ? from : "") +
                       ((flags & kMntRdonly) ? " ro" : " rw");
  // Logging comes before validation, so invalid requests still show up in calls().
  if (int e = enter(s, "nmount", detail)) return fail(e);
  if (fstype == nullptr || fspath == nullptr || from == nullptr) return fail(vyk::bsd::kEINVAL);
  struct stat st;
  // The source must exist under the data root. Checks run in this order: missing options give
  // EINVAL, a missing source ENOENT, and an occupied mount point EBUSY.
  if (::stat(vyk::platform::hostPath(from).c_str(), &st) < 0) return fail(vyk::bsd::kENOENT);
  if (s.mounts.count(fspath) != 0) return fail(vyk::bsd::kEBUSY);
  std::error_code ec;
  std::filesystem::create_directories(vyk::platform::hostPath(fspath), ec);
  if (ec) return fail(vyk::bsd::errnoFromHost(ec.value()));
  // The mount point is recorded only after its folder exists, mapped to whether it is read-only.
  s.mounts[fspath] = (flags & kMntRdonly) != 0;
  return 0;
}

int unmount(const char* mountPoint, int flags) {
  if (mountPoint == nullptr) return fail(vyk::bsd::kEFAULT);
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  char detail[16];
  std::snprintf(detail, sizeof detail, " flags=0x%x", static_cast<unsigned>(flags));
  // The log line reads like "unmount /user flags=0x0". The flags are only logged, and an unknown
  // mount point gives EINVAL.
  if (int e = enter(s, "unmount", mountPoint + std::string(detail))) return fail(e);
  auto it = s.mounts.find(mountPoint);
  if (it == s.mounts.end()) return fail(vyk::bsd::kEINVAL);
  s.mounts.erase(it);
  return 0;
}

void ensureDeviceNodes() {
  if (settingOn("VYK_COPROC_NO_DEVICES")) return;
  std::error_code ec;
  std::filesystem::create_directories(vyk::platform::hostPath("/dev"), ec);
  for (const char* dev : {"/dev/da0x13.crypt", "/dev/da0x14.crypt"}) {
    // Empty files stand in for the device nodes. Existing files are kept because there is no
    // O_TRUNC, and failures are ignored.
    int fd = ::open(vyk::platform::hostPath(dev).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
}

int uptime(struct timespec* ts) {
  if (ts == nullptr) return fail(vyk::bsd::kEFAULT);
  // Example: 2.5 s since start with a jump of 10 gives tv_sec 12 and tv_nsec 500000000.
  int64_t ns = monotonicNs() - startNs();
  ts->tv_sec = static_cast<time_t>(ns / 1000000000 + gUptimeJumpSec.load());
  ts->tv_nsec = static_cast<long>(ns % 1000000000);
  return 0;
}

PowerState powerState() {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.power;
}

void reset() {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.power = PowerState{};
  s.mounts.clear();
  s.failures.clear();
  s.calls.clear();
  // The uptime jump is an atomic outside the mutex, reset here along with the locked state.
  gUptimeJumpSec = 0;
}

// A value of 0 removes the call's entry, so the VYK_COPROC_FAIL setting applies to it again.
void setFailure(const std::string& call, int coprocErrno) {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (coprocErrno == 0)
    s.failures.erase(call);
  else
    s.failures[call] = coprocErrno;
}

void clearFailures() {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failures.clear();
}

std::vector<std::string> calls() {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

void clearCalls() {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
}

bool isMounted(const std::string& mountPoint, bool* readOnly) {
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.mounts.find(mountPoint);
  if (it == s.mounts.end()) return false;
  if (readOnly != nullptr) *readOnly = it->second;
  return true;
}

// Jumps add up: two calls of 30 move uptime by 60 seconds.
void advanceUptime(int64_t seconds) { gUptimeJumpSec += seconds; }

}  // namespace vyk::coproc

using vyk::coproc::PowerState;

namespace {

// Names of the USB control operations, as the kernel's error lines give them.
const char* usbCallName(int32_t op) {
  switch (op) {
    case XOM_USB_SET_STATUS: return "xom_usb_set_status";
    case XOM_USB_GET_STATUS: return "xom_usb_get_status";
    case XOM_USB_SET_MODE: return "xom_usb_set_mode";
    case XOM_USB_GET_MODE: return "xom_usb_get_mode";
    case XOM_USB_SET_POWER: return "xom_usb_set_power";
    default: return nullptr;
  }
}

}  // namespace

int xom_usb_ctrl(int32_t op, XomUsbCtrlArg* arg) {
  using namespace vyk::coproc;
  const char* name = usbCallName(op);
  // An unknown operation fails with EINVAL before the argument is checked or anything is logged.
  if (name == nullptr) return fail(vyk::bsd::kEINVAL);
  if (arg == nullptr) return fail(vyk::bsd::kEFAULT);
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool query = op == XOM_USB_GET_STATUS || op == XOM_USB_GET_MODE;
  // For the get operations value holds a pointer, so only the device goes into the log.
  std::string detail = query ? "dev=" + std::to_string(arg->device)
                            : args(arg->device, static_cast<long>(arg->value));
  if (int e = enter(s, name, detail)) return fail(e);
  // The device is checked after logging, so a call with device 2 is logged and then fails with
  // EINVAL.
  if (arg->device != 0 && arg->device != 1) return fail(vyk::bsd::kEINVAL);
  PowerState& p = s.power;
  auto* answer = reinterpret_cast<int32_t*>(arg->value);
  // For set operations value is narrowed to int32_t. For example, set power on device 0 with value
  // 1 stores usbPower[0]=1.
  int32_t value = static_cast<int32_t>(arg->value);
  switch (op) {
    case XOM_USB_SET_STATUS: p.usbStatus[arg->device] = value; break;
    case XOM_USB_SET_MODE: p.usbMode[arg->device] = value; break;
    case XOM_USB_SET_POWER: p.usbPower[arg->device] = value; break;
    case XOM_USB_GET_STATUS:
      if (answer == nullptr) return fail(vyk::bsd::kEFAULT);
      *answer = p.usbStatus[arg->device];
      break;
    case XOM_USB_GET_MODE:
      if (answer == nullptr) return fail(vyk::bsd::kEFAULT);
      *answer = p.usbMode[arg->device];
      break;
  }
  return 0;
}

int xom_hdd_ctrl(int32_t op, XomHddCtrlArg* arg) {
  using namespace vyk::coproc;
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A SMART request ignores arg and changes no state; it is only logged and may be made to fail.
  if (op == XOM_HDD_REQ_SMART) {
    if (int e = enter(s, "xom_hdd_req_smart", "")) return fail(e);
    return 0;
  }
  // Any other unknown operation fails with EINVAL without being logged.
  if (op != XOM_HDD_SET_POWER) return fail(vyk::bsd::kEINVAL);
  if (arg == nullptr) return fail(vyk::bsd::kEFAULT);
  char detail[24];
  std::snprintf(detail, sizeof detail, "value=%d", arg->value);
  if (int e = enter(s, "xom_hdd_set_power", detail)) return fail(e);
  s.power.hddPower = arg->value;
  return 0;
}

int xom_sys_ctrl(int32_t op, XomSysCtrlArg* arg) {
  using namespace vyk::coproc;
  if (op != XOM_SYS_GET_POWER_INFO) return fail(vyk::bsd::kEINVAL);
  if (arg == nullptr || arg->info == nullptr) return fail(vyk::bsd::kEFAULT);
  Sim& s = sim();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (int e = enter(s, "xom_sys_get_power_info", "")) return fail(e);
  // Off the console there is no battery or charger to report.
  std::memset(arg->info, 0, sizeof *arg->info);
  return 0;
}

int xom_reboot_alt_cpu(uint32_t cause, uint16_t size, const void* data) {
  using namespace vyk::coproc;
  Sim& s = sim();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    char detail[48];
    std::snprintf(detail, sizeof detail, "cause=0x%x size=%u", cause, static_cast<unsigned>(size));
    if (int e = enter(s, "xom_reboot_alt_cpu", detail)) return fail(e);
    // The data pointer is checked only after the call is logged. A size of 0 accepts a null
    // pointer.
    if (size > 0 && data == nullptr) return fail(vyk::bsd::kEFAULT);
    // A hand-over is recorded as kind 1, between reboot's kinds 0 and 2.
    if (!recordBootRequest(1, cause, size, data)) return -1;
  }
  return handOver();
}
