// Device discovery and companion wake-up: one thread with a UDP socket on
// port 987 answers companion devices' search requests with a short text
// naming the console, and boots the main processor for a wake-up request
// that carries valid credentials.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/vyk_net.h"

constexpr int32_t kDeviceDiscoveryPort = 987;
constexpr int32_t kDeviceDiscoveryRequestPort = 997;
// Requests are read as text: one byte of the buffer is kept for the terminator.
constexpr size_t kDeviceDiscoveryBufferSize = 4096;

// Wake causes of an accepted wake-up request.
constexpr uint32_t kDeviceDiscoveryCauseRemote = 1;  // client types 4 and 6
constexpr uint32_t kDeviceDiscoveryCauseOther = 2;

// Results of the credential check.
constexpr int32_t kDeviceDiscoveryRefused = -1;

class DeviceDiscoveryService {
 public:
  virtual ~DeviceDiscoveryService() = default;
  virtual int32_t response() = 0;
};

// Seconds of a steady clock, for the limits on failed wake-up attempts.
using DeviceDiscoveryClock = uint32_t (*)();
uint32_t deviceDiscoveryMonotonicSeconds();

class CompanionAppService : public DeviceDiscoveryService {
 public:
  explicit CompanionAppService(DeviceDiscoveryClock clock = deviceDiscoveryMonotonicSeconds);
  int32_t response() override;

  // True when the reply to a search could be built (MAC and host name read).
  bool replyReady() const { return replyReady_; }
  const char* replyText() const { return reply_; }
  // True when the last response() failed in its receive.
  bool receiveFailed() const { return receiveFailed_; }
  void setSocket(int32_t socket) { socket_ = socket; }

  static int32_t getClientType(const char* text);
  static int32_t getAuthType(const char* text);
  int32_t credentialCheck(const char* text, const VykNetSockaddrIn& sender, int32_t* userId);
  static int32_t isRegisteredMAccountId(const char* credential, int32_t* found, int32_t* userId);

 private:
  bool senderBlocked(VykNetInAddr sender, uint32_t nowSeconds) const;
  void noteFailure(VykNetInAddr sender, uint32_t nowSeconds);

  DeviceDiscoveryClock clock_;
  int32_t socket_ = -1;
  uint32_t port_ = kDeviceDiscoveryPort;
  char reply_[kDeviceDiscoveryBufferSize] = {};
  char hostId_[13] = {};
  char hostName_[65] = {};
  bool replyReady_ = false;
  bool receiveFailed_ = false;

  // Failed wake-up attempts per sender within the current second.
  struct Attempts {
    VykNetInAddr sender;
    uint32_t second;
    uint32_t failures;
  };
  static constexpr int kTrackedSenders = 32;
  Attempts attempts_[kTrackedSenders] = {};
  int nextAttempt_ = 0;
  // Failed attempts of all senders within the current second: a flood from
  // many addresses is cut off as well.
  uint32_t allSecond_ = 0;
  uint32_t allFailures_ = 0;
};

// Sends text to the sender from a socket of its own.
int32_t sendResponse(const VykNetSockaddrIn& sender, const char* text);

// Module-table row "DeviceDiscovery".
int32_t vykDeviceDiscoveryInitialize();
int32_t vykDeviceDiscoveryTerminate();
