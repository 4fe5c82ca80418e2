// The client's functions with the push client's parameters, over a
// counting allocator, and the raw peer's log read back.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>

#include "ozm/libsrc/ozm_common/websocket/websocket_internal.h"
#include "ozm/libsrc/ozm_common/websocket/wire_peer.h"

namespace vyk::test::ws {

// live counts blocks made minus blocks freed, so tests can check it is back to 0 after close;
// failAfter lets a set number of allocations succeed and then refuses all of them.
struct CountingAllocator {
  std::atomic<int> live{0};
  std::atomic<int> failAfter{-1};  // allocations left before refusing; -1 never
  // Set before the connection is used: each block made, and each block
  // about to be freed.
  std::function<void(void* block, size_t size)> made;
  std::function<void(void* block)> freeing;
  VykOzmAllocator record() {
    return {[](size_t size, void* arg) -> void* {
              auto* self = static_cast<CountingAllocator*>(arg);
              // With failAfter 2, two allocations succeed while it counts down to 0, and every
              // later one returns null until it is reset to -1.
              if (self->failAfter.load() == 0) return nullptr;
              if (self->failAfter.load() > 0) --self->failAfter;
              ++self->live;
              void* block = std::malloc(size);
              // made is only called for a block that was actually obtained.
              if (block != nullptr && self->made) self->made(block, size);
              return block;
            },
            nullptr,
            [](void* block, void* arg) {
              // Null is ignored and not counted, which keeps live balanced.
              if (block == nullptr) return;
              auto* self = static_cast<CountingAllocator*>(arg);
              if (self->freeing) self->freeing(block);
              --self->live;
              std::free(block);
            },
            this};
  }
};

class ClientEnv : public WireEnv {
 protected:
  // The push client's settings with this fixture's allocator, pool and TLS context; recvBufferSize
  // 0x4000 is 16384 bytes, and the tests set 0 to get the default.
  VykOzmWebSocketOpenParam param(uint16_t port, bool tls) {
    VykOzmWebSocketOpenParam p{};
    p.allocator = alloc_.record();
    p.netPoolId = pool_;
    p.sslCtxId = ssl_;
    p.scheme = tls ? kVykOzmWebSocketSchemeTls : kVykOzmWebSocketSchemeTcp;
    p.host = "localhost";
    p.port = port;
    p.path = "/ozm/pushNotification";
    p.sslVerify = 1;
    p.recvBufferSize = 0x4000;
    p.protocol = "ozm-pushpacket";
    return p;
  }
  // Opens without connecting; port 1 is used where no peer is needed.
  void* open(uint16_t port, bool tls, uint32_t pingInterval = 0) {
    VykOzmWebSocketOpenParam p = param(port, tls);
    p.pingInterval = pingInterval;
    void* h = nullptr;
    EXPECT_EQ(vykOzmWebSocketOpenConnection(&p, &h), 0);
    return h;
  }
  void* connected(uint16_t port, bool tls, uint32_t pingInterval = 0) {
    void* h = open(port, tls, pingInterval);
    EXPECT_EQ(vykOzmWebSocketConnect(h), 0);
    return h;
  }
  // The next message as "type:payload", or the code.
  std::string recv(void* h, uint32_t capacity = 0x4000, int32_t* rc = nullptr) {
    // One byte more than the capacity handed to the receive.
    std::vector<uint8_t> buf(capacity + 1);
    VykOzmWebSocketMessageType type = 0;
    uint32_t length = 0;
    const int32_t r = vykOzmWebSocketRecvMessage(h, capacity, buf.data(), &type, &length);
    if (rc != nullptr) *rc = r;
    if (r != 0) return "error " + std::to_string(r);
    return std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(buf.data()), length);
  }
  // The client frames the raw peer logged, as "op:payload".
  std::vector<std::string> framesSeen(size_t count) {
    std::vector<std::string> out;
    for (const std::string& line : rawLog("\"frame\"", count)) {
      // Skips the six characters of "\"op\": " to reach the opcode, which atoi reads up to its
      // first non-digit.
      const size_t op = line.find("\"op\": ") + 6;
      const size_t p = line.find("\"payload\": \"");
      std::string payload;
      // +12 skips "\"payload\": \""; the hex up to the next quote is decoded, and a line without a
      // payload gives an empty one.
      if (p != std::string::npos) payload = unhex(line.substr(p + 12, line.find('"', p + 12) - p - 12));
      out.push_back(std::to_string(std::atoi(line.c_str() + op)) + ":" + payload);
    }
    return out;
  }
  std::string requestSeen() {
    auto lines = rawLog("\"req\"", 1);
    if (lines.empty()) return "";
    // +8 skips "\"req\": \""; the logged request is hex and decoded the same way.
    const size_t q = lines[0].find("\"req\": \"") + 8;
    return unhex(lines[0].substr(q, lines[0].find('"', q) - q));
  }

  CountingAllocator alloc_;
};

}  // namespace vyk::test::ws
