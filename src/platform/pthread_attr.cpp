// Thread attributes.  Numbers are the co-processor's; stack sizes below a
// floor safe for this host's C library (and the sanitizers' larger frames)
// are raised to it, and priorities the host would refuse are ignored.
#include <sched.h>

#include <cstring>

#include "platform/bsd_abi.h"
#include "platform/pthread_internal.h"

using vyk::pthread::mapped;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the floor is 2 MiB, since instrumented frames are larger;
// vykPthreadAttrSetstacksize raises any smaller request to it.
constexpr size_t kStackFloor = 2 * 1024 * 1024;
#else
// Without sanitizers the floor is 256 KiB, so a request for 64 KiB becomes 262144 bytes.
constexpr size_t kStackFloor = 256 * 1024;
#endif

}  // namespace

namespace vyk::pthread {

// A priority the host accepts under the policy, or -1 when it has none to
// give (the time-sharing policy takes only 0).
int hostPriority(int hostPolicy, int priority) {
  // The range is asked of the host on each call. Under a policy whose range is 0..0, a priority of
  // 5 falls outside and answers -1, which vykPthreadAttrSetschedparam takes as a request to
  // ignore.
  int lo = sched_get_priority_min(hostPolicy);
  int hi = sched_get_priority_max(hostPolicy);
  if (priority < lo || priority > hi) return -1;
  return priority;
}

// The host CPU set of a co-processor mask: the low 32 bits, limited to the
// CPUs this process may run on.  False when none of them is usable.
bool cpuSet(int64_t mask, cpu_set_t* set) {
  // Only CPUs in the process's current affinity are kept, so a mask naming forbidden CPUs cannot
  // make the host reject the set. If the affinity cannot be read, the answer is false.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  CPU_ZERO(set);
  // The cast drops bits 32 and up: mask 0x100000005 keeps CPUs 0 and 2, and with only CPUs 0 and 1
  // allowed the result is CPU 0 alone.
  uint32_t bits = static_cast<uint32_t>(mask);
  for (int cpu = 0; cpu < 32; ++cpu)
    if ((bits & (1u << cpu)) && CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, set);
  return CPU_COUNT(set) > 0;
}

// The first 32 bits of a CPU set, widened with their sign.
int64_t cpuMask(const cpu_set_t* set) {
  // CPUs 32 and above are not reported, matching the 32 bits that cpuSet reads.
  uint32_t bits = 0;
  for (int cpu = 0; cpu < 32; ++cpu)
    if (CPU_ISSET(cpu, set)) bits |= 1u << cpu;
  // Going through int32_t sign-extends the value: CPUs 0 and 1 give 3, while CPU 31 gives
  // 0x80000000, which widens to a negative int64_t.
  return static_cast<int64_t>(static_cast<int32_t>(bits));
}

}  // namespace vyk::pthread

int32_t vykPthreadAttrInit(VykPthreadAttr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // Each wrapper checks its pointers first and answers EINVAL itself. Host results pass through
  // mapped, so 0 stays 0 and host error numbers become kernel result codes.
  return mapped(pthread_attr_init(attr));
}

int32_t vykPthreadAttrDestroy(VykPthreadAttr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_destroy(attr));
}

int32_t vykPthreadAttrGetstack(const VykPthreadAttr* attr, void** addr, size_t* size) {
  if (attr == nullptr || addr == nullptr || size == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_getstack(attr, addr, size));
}

int32_t vykPthreadAttrSetstack(VykPthreadAttr* attr, void* addr, size_t size) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_setstack(attr, addr, size));
}

int32_t vykPthreadAttrGetstacksize(const VykPthreadAttr* attr, size_t* size) {
  if (attr == nullptr || size == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_getstacksize(attr, size));
}

int32_t vykPthreadAttrSetstacksize(VykPthreadAttr* attr, size_t size) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // The floor is applied silently, so vykPthreadAttrGetstacksize can later read back more than was
  // set.
  return mapped(pthread_attr_setstacksize(attr, size < kStackFloor ? kStackFloor : size));
}

int32_t vykPthreadAttrGetguardsize(const VykPthreadAttr* attr, size_t* size) {
  if (attr == nullptr || size == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_getguardsize(attr, size));
}

int32_t vykPthreadAttrSetguardsize(VykPthreadAttr* attr, size_t size) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_setguardsize(attr, size));
}

int32_t vykPthreadAttrGetstackaddr(const VykPthreadAttr* attr, void** addr) {
  if (attr == nullptr || addr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  size_t size = 0;
  // The host reports address and size together; the size is read only to satisfy the call and is
  // then dropped.
  return mapped(pthread_attr_getstack(attr, addr, &size));
}

// The host takes a stack only with its size: keep the size set so far.
int32_t vykPthreadAttrSetstackaddr(VykPthreadAttr* attr, void* addr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  size_t size = 0;
  // The size is whatever the attributes hold now: the host default, or one already raised to
  // kStackFloor. A failing read stops before any stack is set.
  if (int err = pthread_attr_getstacksize(attr, &size)) return mapped(err);
  return mapped(pthread_attr_setstack(attr, addr, size));
}

int32_t vykPthreadAttrGetdetachstate(const VykPthreadAttr* attr, int32_t* state) {
  if (attr == nullptr || state == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_getdetachstate(attr, state));
}

int32_t vykPthreadAttrSetdetachstate(VykPthreadAttr* attr, int32_t state) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_setdetachstate(attr, state));
}

int32_t vykPthreadAttrGetinheritsched(const VykPthreadAttr* attr, int32_t* inherit) {
  if (attr == nullptr || inherit == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int host = 0;
  // The vyk::bsd helpers translate inherit, policy and scope values between host and co-processor
  // numbering, in both directions.
  if (int err = pthread_attr_getinheritsched(attr, &host)) return mapped(err);
  *inherit = vyk::bsd::inheritSchedFromHost(host);
  return 0;
}

int32_t vykPthreadAttrSetinheritsched(VykPthreadAttr* attr, int32_t inherit) {
  // Translation runs before the null check. A value with no host equivalent (a negative answer)
  // and a null attr both answer EINVAL without touching the host.
  int host = vyk::bsd::inheritSchedToHost(inherit);
  if (attr == nullptr || host < 0) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_setinheritsched(attr, host));
}

int32_t vykPthreadAttrGetschedparam(const VykPthreadAttr* attr, struct sched_param* param) {
  if (attr == nullptr || param == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_getschedparam(attr, param));
}

int32_t vykPthreadAttrSetschedparam(VykPthreadAttr* attr, const struct sched_param* param) {
  if (attr == nullptr || param == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int policy = SCHED_OTHER;
  // If the read fails, SCHED_OTHER remains, so the priority is then checked against the
  // time-sharing range.
  pthread_attr_getschedpolicy(attr, &policy);
  // A priority outside the host range answers success and leaves the attributes' parameters
  // unchanged.
  if (vyk::pthread::hostPriority(policy, param->sched_priority) < 0) return 0;
  return mapped(pthread_attr_setschedparam(attr, param));
}

int32_t vykPthreadAttrGetschedpolicy(const VykPthreadAttr* attr, int32_t* policy) {
  if (attr == nullptr || policy == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int host = 0;
  if (int err = pthread_attr_getschedpolicy(attr, &host)) return mapped(err);
  *policy = vyk::bsd::schedPolicyFromHost(host);
  return 0;
}

int32_t vykPthreadAttrSetschedpolicy(VykPthreadAttr* attr, int32_t policy) {
  int host = vyk::bsd::schedPolicyToHost(policy);
  if (attr == nullptr || host < 0) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_setschedpolicy(attr, host));
}

int32_t vykPthreadAttrGetscope(const VykPthreadAttr* attr, int32_t* scope) {
  if (attr == nullptr || scope == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  int host = 0;
  if (int err = pthread_attr_getscope(attr, &host)) return mapped(err);
  *scope = vyk::bsd::scopeFromHost(host);
  return 0;
}

int32_t vykPthreadAttrSetscope(VykPthreadAttr* attr, int32_t scope) {
  int host = vyk::bsd::scopeToHost(scope);
  if (attr == nullptr || host < 0) return VYK_KERNEL_ERROR_EINVAL;
  return mapped(pthread_attr_setscope(attr, host));
}

int32_t vykPthreadAttrGet(VykPthread thread, VykPthreadAttr* attr) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  // The host fills a fresh object: release the caller's initialised one first.
  pthread_attr_destroy(attr);
  // Afterwards the attributes describe the running thread, and the caller destroys them as usual.
  return mapped(pthread_getattr_np(thread, attr));
}

// Suspended creation is never offered, and the attributes stay unchanged.
int32_t vykPthreadAttrSetcreatesuspend(VykPthreadAttr*) { return VYK_KERNEL_ERROR_ENOTSUP; }

int32_t vykPthreadAttrGetaffinity(const VykPthreadAttr* attr, int64_t* mask) {
  if (attr == nullptr || mask == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  cpu_set_t set;
  if (int err = pthread_attr_getaffinity_np(attr, sizeof set, &set)) return mapped(err);
  *mask = vyk::pthread::cpuMask(&set);
  return 0;
}

int32_t vykPthreadAttrSetaffinity(VykPthreadAttr* attr, int64_t mask) {
  if (attr == nullptr) return VYK_KERNEL_ERROR_EINVAL;
  cpu_set_t set;
  // In that case the attributes keep whatever affinity they already had, and the call still
  // reports success.
  if (!vyk::pthread::cpuSet(mask, &set)) return 0;  // no such CPU here: run anywhere
  return mapped(pthread_attr_setaffinity_np(attr, sizeof set, &set));
}
