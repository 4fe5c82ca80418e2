// DNS answers as the resolver parses them after a UDP or TCP exchange:
// header and id, the question echoed, answer records with compressed
// names, aliases and PTR names.  Byte 0: bit 0 TCP, bit 1 truncated answers
// taken, bit 2 a PTR look-up, bit 3 the other query name, bits 4-7 the
// room of the name and alias buffers; the rest: the answer (its first two
// bytes are taken as the query id, so the id check passes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/libnet_resolver_internal.h"

using namespace vyk::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  // Exactly the answer's bytes, as a separate block: a read past them is caught.
  std::vector<uint8_t> msg(data + 1, data + size);
  const bool ptr = (flags & 4) != 0;
  const char* qname = (flags & 8) ? "1.0.0.127.in-addr.arpa" : "www.example.com";
  std::vector<char> nameOut(1 + (flags >> 4) * 17);
  std::vector<char> scratch(1 + (flags >> 4) * 33);
  VykNetInAddr address = 0;
  vyk::net::DnsAnswerTarget t{};
  t.id = static_cast<uint16_t>(msg[0] << 8 | msg[1]);
  t.tcp = (flags & 1) != 0;
  t.checkId = !t.tcp;
  t.takeTruncated = (flags & 2) != 0;
  t.qname = qname;
  t.addr = ptr ? nullptr : &address;
  t.nameOut = ptr ? nameOut.data() : nullptr;
  t.nameOutLen = static_cast<int32_t>(nameOut.size());
  t.scratch = scratch.data();
  t.scratchLen = static_cast<int32_t>(scratch.size());
  int32_t outcome = 0;
  vyk::net::libnetDnsParseAnswer(t, msg.data(), static_cast<int32_t>(msg.size()), &outcome);
  return 0;
}
