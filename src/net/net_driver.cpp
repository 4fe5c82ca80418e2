// Ethernet and WLAN driver commands: a header in the caller's buffer and
// one driver-specific interface request on a short-lived socket.
#include <cstring>

#include "net/sys/if_map.h"
#include "net/net_config_errors.h"
#include "net/net_config_internal.h"
#include "net/vyk_net_config.h"

using namespace vyk::net;

namespace {

// Sends Ethernet and WLAN driver commands as one ioctl on a datagram socket opened per call. The
// request carries the interface name, a 32-bit command, a length and a pointer to the caller's
// data. Whether the set or get request code is used depends only on bit 29, kWriteBit, of the
// command. WLAN commands with data first write a VykNetWlanHeader of input and output sizes at the
// start of the caller's buffer, with the payload after it, and the driver writes results into the
// same buffer. Driver results are returned as the ioctl gives them; only local argument, name and
// socket failures map to the driver error code.
constexpr uint32_t kSetDriver = 0x801c697b, kGetDriver = 0xc01c697b;
constexpr uint32_t kWriteBit = 0x20000000;
constexpr uint32_t kHeader = sizeof(VykNetWlanHeader);
// Base size of the infrastructure join parameters, before the optional extra blocks.
constexpr uint32_t kJoinParamSize = 192;
// Cap on each optional extra block, so a join never exceeds 192 + 2 × 1024 = 2240 bytes of
// parameters.
constexpr uint32_t kExtraMax = 1024;

// Only the data pointer is passed, not its contents, so the buffer must stay valid until the call
// returns.
struct DriverRequest {
  char name[16];
  uint32_t command;
  uint32_t length;
  void* data;
};

int32_t request(const char* socketName, int32_t nameIndex, uint32_t command, void* data,
                uint32_t length) {
  const char* name = ifmapDaemonName(nameIndex);
  if (name == nullptr) return libnetResult(kNetConfigErrDriver);
  DriverRequest r{};
  // r is zero-initialised, so a name cut at 15 characters stays terminated.
  std::strncpy(r.name, name, sizeof(r.name) - 1);
  r.command = command;
  r.length = length;
  r.data = data;
  int32_t s = vykNetSocket(socketName, 1, VYK_NET_SOCK_DGRAM, 0);
  if (s < 0) return libnetResult(kNetConfigErrDriver);
  // Example: 0x60200001 has bit 0x20000000 set and uses the set code, while 0x40200001 and
  // 0x50100001 lack it and use the get code.
  int32_t rc = vykNetIoctl(s, (command & kWriteBit) ? kSetDriver : kGetDriver, &r);
  vykNetSocketClose(s);
  // Returned without libnetResult, unlike the local failures above.
  return rc;
}

int32_t ether(int32_t nameIndex, uint32_t command, void* data, uint32_t length) {
  return request("VykNetConfigEtherControl", nameIndex, command, data, length);
}

int32_t wlan(int32_t nameIndex, uint32_t command, void* data, uint32_t length) {
  return request("VykNetConfigWlanControl", nameIndex, command, data, length);
}

// A fixed-size WLAN command: header {in, out} then the payload.
int32_t wlanFixed(int32_t nameIndex, uint32_t command, void* buffer, uint32_t in, uint32_t out) {
  if (buffer == nullptr) return libnetResult(kNetConfigErrDriver);
  VykNetWlanHeader h{in, out};
  std::memcpy(buffer, &h, sizeof(h));
  // The length covers the header plus the larger direction. Example: in 0, out 12 gives kHeader +
  // 12, so the buffer must hold at least that much.
  return wlan(nameIndex, command, buffer, kHeader + (in > out ? in : out));
}

// Reads the result count from bytes 8-11 and points at the entries from byte 12; either output may
// be null.
void results(void* buffer, void** out, uint32_t* count) {
  if (out != nullptr) *out = static_cast<uint8_t*>(buffer) + 12;
  if (count != nullptr) std::memcpy(count, static_cast<uint8_t*>(buffer) + 8, 4);
}

}  // namespace

int32_t vykNetConfigEtherGetLinkMode(int32_t nameIndex, uint32_t* linkMode) {
  if (linkMode == nullptr) return libnetResult(kNetConfigErrDriver);
  // The driver writes the 4-byte mode straight into linkMode.
  return ether(nameIndex, 0x40200001, linkMode, 4);
}

int32_t vykNetConfigEtherSetLinkMode(int32_t nameIndex, uint32_t linkMode) {
  // Passes the address of the by-value copy as the 4-byte payload.
  return ether(nameIndex, 0x60200001, &linkMode, 4);
}

int32_t vykNetConfigEtherPostPlugInOutEvent(int32_t nameIndex) {
  uint32_t zero = 0;
  // The plug event goes through vykNetControl with a zero word, not through a driver request.
  return vykNetControl(nameIndex, 0, VYK_NET_CTL_PLUG_EVENT, &zero, sizeof(zero));
}

// Attach and detach carry no data, so the length is 0.
int32_t vykNetConfigEtherDiagMdioAttach(int32_t nameIndex) { return ether(nameIndex, 0x50280001, nullptr, 0); }
int32_t vykNetConfigEtherDiagMdioDetach(int32_t nameIndex) { return ether(nameIndex, 0x50280002, nullptr, 0); }

int32_t vykNetConfigEtherDiagMdioReadReg(int32_t nameIndex, uint32_t phy, uint32_t reg, uint32_t* value) {
  if (value == nullptr) return libnetResult(kNetConfigErrDriver);
  // Words are phy, register and a slot the driver fills with the value read.
  uint32_t words[3] = {phy, reg, 0};
  int32_t rc = ether(nameIndex, 0x40280001, words, sizeof(words));
  // value is written only on success and stays untouched on failure.
  if (rc >= 0) *value = words[2];
  return rc;
}

int32_t vykNetConfigEtherDiagMdioWriteReg(int32_t nameIndex, uint32_t phy, uint32_t reg, uint32_t value) {
  uint32_t words[3] = {phy, reg, value};
  return ether(nameIndex, 0x60280001, words, sizeof(words));
}

int32_t vykNetConfigWlanGetDeviceConfig(int32_t nameIndex, void* buffer) {
  // The device configuration is read as 12 output bytes after the header.
  return wlanFixed(nameIndex, 0x40100001, buffer, 0, 12);
}

int32_t vykNetConfigWlanSetDeviceConfig(int32_t nameIndex, void* buffer) {
  return wlanFixed(nameIndex, 0x60100001, buffer, 12, 0);
}

int32_t vykNetConfigWlanScan(int32_t nameIndex, const void* params, uint32_t paramLength, void* buffer,
                             uint32_t capacity, void** out, uint32_t* count) {
  // Rejects a missing buffer, missing parameters with a non-zero length, and parameters longer
  // than the buffer's capacity.
  if (buffer == nullptr || (params == nullptr && paramLength > 0) || capacity < paramLength)
    return libnetResult(kNetConfigErrDriver);
  // memmove because the parameters may already sit inside the caller's buffer.
  if (paramLength > 0) std::memmove(static_cast<uint8_t*>(buffer) + kHeader, params, paramLength);
  VykNetWlanHeader h{paramLength, capacity};
  std::memcpy(buffer, &h, sizeof(h));
  // The whole capacity is offered, so scan results may overwrite the parameters that were copied
  // in.
  int32_t rc = wlan(nameIndex, 0x50100001, buffer, kHeader + capacity);
  if (rc >= 0) results(buffer, out, count);
  return rc;
}

int32_t vykNetConfigWlanBackgroundScanStart(int32_t nameIndex, void* buffer, uint32_t length) {
  if (buffer == nullptr) return libnetResult(kNetConfigErrDriver);
  // The start sends length input bytes and expects no output.
  VykNetWlanHeader h{length, 0};
  std::memcpy(buffer, &h, sizeof(h));
  return wlan(nameIndex, 0x50100002, buffer, kHeader + length);
}

int32_t vykNetConfigWlanBackgroundScanQuery(int32_t nameIndex, void* buffer, uint32_t capacity,
                                            void** out, uint32_t* count) {
  if (buffer == nullptr) return libnetResult(kNetConfigErrDriver);
  // A query sends no input and offers the whole capacity for results.
  VykNetWlanHeader h{0, capacity};
  std::memcpy(buffer, &h, sizeof(h));
  int32_t rc = wlan(nameIndex, 0x50100004, buffer, kHeader + capacity);
  if (rc >= 0) results(buffer, out, count);
  return rc;
}

int32_t vykNetConfigWlanBackgroundScanStop(int32_t nameIndex) { return wlan(nameIndex, 0x50100003, nullptr, 0); }

int32_t vykNetConfigWlanInfraScanJoin(int32_t nameIndex, const void* params, void* buffer,
                                      uint32_t capacity, void** result) {
  if (params == nullptr || buffer == nullptr) return libnetResult(kNetConfigErrDriver);
  const auto* p = static_cast<const uint8_t*>(params);
  uint32_t length = kJoinParamSize;
  // Bits 0 and 1 of parameter byte 8 each add an extra block whose size is at byte 184 or 188.
  // Example: byte 8 = 3 with sizes 100 and 20 gives 192 + 120 = 312.
  for (int bit = 0; bit < 2; ++bit) {
    if (!(p[8] & (1u << bit))) continue;
    uint32_t extra;
    std::memcpy(&extra, p + 184 + 4 * bit, 4);
    if (extra > kExtraMax) return libnetResult(kNetConfigErrDriver);
    length += extra;
  }
  // The buffer must hold all parameter bytes, including the extras, after its header.
  if (capacity < length) return libnetResult(kNetConfigErrDriver);
  std::memmove(static_cast<uint8_t*>(buffer) + kHeader, params, length);
  VykNetWlanHeader h{length, capacity};
  std::memcpy(buffer, &h, sizeof(h));
  int32_t rc = wlan(nameIndex, 0x50110001, buffer, kHeader + capacity);
  // result points at the payload area, where the parameters were copied and the driver leaves its
  // output.
  if (rc >= 0 && result != nullptr) *result = static_cast<uint8_t*>(buffer) + kHeader;
  return rc;
}

int32_t vykNetConfigWlanInfraLeave(int32_t nameIndex) { return wlan(nameIndex, 0x50110002, nullptr, 0); }

int32_t vykNetConfigWlanInfraGetRssiInfo(int32_t nameIndex, void* buffer) {
  return wlanFixed(nameIndex, 0x40110001, buffer, 0, 16);
}

int32_t vykNetConfigWlanAdhocCreate(int32_t nameIndex, void* buffer) {
  // Creating and joining an ad-hoc network both send a fixed 276-byte payload.
  return wlanFixed(nameIndex, 0x50120003, buffer, 276, 0);
}

int32_t vykNetConfigWlanAdhocJoin(int32_t nameIndex, void* buffer) {
  return wlanFixed(nameIndex, 0x50120001, buffer, 276, 0);
}

int32_t vykNetConfigWlanAdhocLeave(int32_t nameIndex) { return wlan(nameIndex, 0x50120002, nullptr, 0); }

int32_t vykNetConfigWlanAdhocScanJoin(int32_t nameIndex, const void* params, void* buffer,
                                      uint32_t capacity, void** result) {
  constexpr uint32_t kLength = 184;
  // Ad-hoc scan-join parameters have a fixed 184 bytes, with no optional extras.
  if (params == nullptr || buffer == nullptr || capacity < kLength) return libnetResult(kNetConfigErrDriver);
  std::memmove(static_cast<uint8_t*>(buffer) + kHeader, params, kLength);
  VykNetWlanHeader h{kLength, capacity};
  std::memcpy(buffer, &h, sizeof(h));
  int32_t rc = wlan(nameIndex, 0x50120004, buffer, kHeader + capacity);
  if (rc >= 0 && result != nullptr) *result = static_cast<uint8_t*>(buffer) + kHeader;
  return rc;
}

int32_t vykNetConfigWlanAdhocSetExtInfoElement(int32_t nameIndex, void* buffer, uint32_t length) {
  if (buffer == nullptr) return libnetResult(kNetConfigErrDriver);
  // Unlike the wake-on-WLAN set, a zero length is accepted here.
  return wlanFixed(nameIndex, 0x60120002, buffer, length, 0);
}

int32_t vykNetConfigWlanAdhocSetWakeOnWlan(int32_t nameIndex, void* buffer, uint32_t length) {
  // A zero length is refused, since a clear is sent separately below.
  if (buffer == nullptr || length == 0) return libnetResult(kNetConfigErrDriver);
  return wlanFixed(nameIndex, 0x60120003, buffer, length, 0);
}

// A clear sends the same command as the set, but with no data and length 0.
int32_t vykNetConfigWlanAdhocClearWakeOnWlan(int32_t nameIndex) { return wlan(nameIndex, 0x60120003, nullptr, 0); }

int32_t vykNetConfigWlanAdhocGetWakeOnWlanInfo(int32_t nameIndex, void* buffer) {
  // The buffer must hold the header plus 4236 output bytes.
  return wlanFixed(nameIndex, 0x40120003, buffer, 0, 4236);
}

int32_t vykNetConfigWlanAdhocQzvEmuSetWakeOnWlan(int32_t nameIndex, void* buffer) {
  return wlanFixed(nameIndex, 0x60120004, buffer, 92, 0);
}

int32_t vykNetConfigWlanAdhocQzvEmuClearWakeOnWlan(int32_t nameIndex) {
  return wlan(nameIndex, 0x60120004, nullptr, 0);
}

int32_t vykNetConfigWlanAdhocQzvEmuGetWakeOnWlanInfo(int32_t nameIndex, void* buffer) {
  return wlanFixed(nameIndex, 0x40120004, buffer, 0, 372);
}

int32_t vykNetConfigWlanApStart(int32_t nameIndex, void* buffer) {
  // 276 bytes in both directions: the driver reads the settings and writes its reply over them.
  return wlanFixed(nameIndex, 0x50140001, buffer, 276, 276);
}

int32_t vykNetConfigWlanApStop(int32_t nameIndex) { return wlan(nameIndex, 0x50140002, nullptr, 0); }

int32_t vykNetConfigWlanDiagGetDeviceInfo(int32_t nameIndex, void* buffer) {
  return wlanFixed(nameIndex, 0x40180001, buffer, 0, 56);
}

int32_t vykNetConfigWlanDiagSetAntenna(int32_t nameIndex, void* buffer) {
  // Antenna settings are sent as 12 input bytes with no output.
  return wlanFixed(nameIndex, 0x60180002, buffer, 12, 0);
}
