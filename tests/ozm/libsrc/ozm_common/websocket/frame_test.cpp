// Client frames and the server-frame stream: layouts, masking, assembly of
// fragmented messages, control frames between data, and hostile input.
#include <sys/mman.h>

#include <cstdlib>
#include <random>

#include "ozm/libsrc/ozm_common/websocket/wire_peer.h"

namespace vyk::test::ws {
namespace {

using vyk::ozm::kWsErrorBadFrame;
using vyk::ozm::kWsErrorBadState;
using vyk::ozm::kWsErrorNoMemory;

// Adapters with the allocator's callback shape; the context pointer is ignored and the work is
// passed straight to malloc and free.
void* testMalloc(size_t size, void*) { return std::malloc(size); }
void testFree(void* block, void*) { std::free(block); }
// Shared by every stream that feed and receiveWithinRoom build; the second and fourth slots, the
// callbacks' contexts, are left null.
const VykOzmAllocator kAllocator{testMalloc, nullptr, testFree, nullptr};

// Each length is chosen at a boundary of the three length forms, and each frame is then decoded by
// hand from the bytes.
TEST(WsClientFrame, LayoutForEachLength) {
  struct Case {
    uint32_t n;
    uint8_t code;       // byte 1
    uint32_t header;    // bytes before the key
  };
  // Lengths up to 125 sit in byte 1 (0x80 is the mask bit alone); 126 to 65535 take 126 plus two
  // length bytes (0xfe, header 4); 65536 and up take 127 plus eight (0xff, header 10). So 125 and
  // 126, and 65535 and 65536, are the pairs on either side of a change of form.
  const Case cases[] = {{0, 0x80, 2},      {125, 0xfd, 2},    {126, 0xfe, 4},   {200, 0xfe, 4},
                        {65535, 0xfe, 4},  {65536, 0xff, 10}, {70000, 0xff, 10},
                        {3 * 65536 + 3, 0xff, 10}};
  UtilMsgComposer composer;
  for (const Case& c : cases) {
    std::string payload(c.n, '\0');
    // A repeating alphabet rather than zeros, so a wrong mask byte or a payload shifted by one
    // shows up in the compare.
    for (uint32_t i = 0; i < c.n; ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::vector<uint8_t> buf(UtilMsgComposer::CalcSendSize(c.n));
    uint32_t length = 0;
    ASSERT_EQ(composer.CreateFrame(buf.data(), static_cast<uint32_t>(buf.size()), kOpText,
                                   reinterpret_cast<const uint8_t*>(payload.data()), c.n, &length), 0);
    // Header, the 4-byte mask key, then the payload: for n = 200 that is 4 + 4 + 200 = 208.
    EXPECT_EQ(length, c.header + 4 + c.n) << c.n;
    EXPECT_LE(length, c.n + 64);
    // FIN set with opcode 1 (text); every case sends one unfragmented text frame.
    EXPECT_EQ(buf[0], 0x81);
    EXPECT_EQ(buf[1], c.code) << c.n;
    // For a 7-bit length the loop below runs zero times (header is 2) and the value seeds it;
    // otherwise it starts at 0 and folds bytes 2 to header-1 big-endian, e.g. 0x00 0xc8 gives 200.
    uint64_t encoded = c.n <= 125 ? c.n : 0;
    for (uint32_t i = 2; i < c.header; ++i) encoded = (encoded << 8) | buf[i];
    EXPECT_EQ(encoded, c.n);
    if (c.n == 200) {
      EXPECT_EQ(buf[2], 0x00);
      EXPECT_EQ(buf[3], 0xc8);
    }
    // The key sits right after the length fields, and the masked payload starts 4 bytes later;
    // byte i is unmasked with key[i % 4].
    const uint8_t* key = buf.data() + c.header;
    std::string plain;
    for (uint32_t i = 0; i < c.n; ++i) plain += static_cast<char>(key[4 + i] ^ key[i % 4]);
    EXPECT_EQ(plain, payload) << c.n;
  }
  // A buffer one byte short of the frame is refused.
  std::vector<uint8_t> small(2 + 4 + 10 - 1);
  // The buffer is 15 bytes while the frame needs 2 + 4 + 10 = 16, so the call must fail with
  // no-memory rather than write a partial frame.
  uint32_t length = 0;
  EXPECT_EQ(composer.CreateFrame(small.data(), static_cast<uint32_t>(small.size()), kOpBinary,
                                 reinterpret_cast<const uint8_t*>("0123456789"), 10, &length),
            kWsErrorNoMemory);
}

// rand is seeded, one value is taken, and it is seeded again; if the composer drew from rand or
// reseeded it, the draw after the loop would differ from that first value.
TEST(WsClientFrame, MasksAreFreshAndLeaveRandAlone) {
  std::srand(77);
  const int first = std::rand();
  std::srand(77);
  UtilMsgComposer composer;
  uint32_t previous = 0;
  int repeats = 0;
  for (int i = 0; i < 200; ++i) {
    uint8_t buf[64];
    uint32_t length = 0;
    ASSERT_EQ(composer.CreateFrame(buf, sizeof buf, kOpPing, reinterpret_cast<const uint8_t*>("a"), 1,
                                   &length), 0);
    // A 1-byte payload keeps the 2-byte header, so the key is bytes 2 to 5; the byte order used to
    // join them only matters for equality.
    const uint32_t key = buf[2] | buf[3] << 8 | buf[4] << 16 | static_cast<uint32_t>(buf[5]) << 24;
    // Only back-to-back repeats are counted; a key seen earlier in the run again is not checked.
    if (i > 0 && key == previous) ++repeats;
    previous = key;
  }
  EXPECT_EQ(repeats, 0);
  EXPECT_EQ(std::rand(), first);
}

// What a receiver sees of a byte stream: control frames in their order,
// messages in theirs, and the first error.
struct Seen {
  // Close frames are kept as "8" alone, since only whether one came is compared.
  std::vector<std::string> ctrls;  // "9:payload"; a close as "8"
  std::vector<std::string> msgs;   // "1:payload"
  int32_t error = 0;
  // All three parts must match, so an expected error also means no extra message or control frame
  // got through before it.
  bool operator==(const Seen& o) const { return ctrls == o.ctrls && msgs == o.msgs && error == o.error; }
};
// Printer for gtest failures: control payloads via hex(), and messages cut to 40 characters with
// their full size in brackets, since some are 70000 bytes.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << "ctrls[";
  for (auto& c : s.ctrls) os << hex(c) << " ";
  os << "] msgs[";
  for (auto& m : s.msgs) os << m.substr(0, 40) << "(" << m.size() << ") ";
  return os << "] error " << std::hex << s.error;
}

// Walks the run of control frames that the caller's call reported, asking NextCtrlFrame for the
// next one while isCtrl stays nonzero. A close ends the walk, and closeSeen keeps it to one "8"
// per stream however many reads report it; the first negative code is stored in seen->error for
// the caller to check.
void takeCtrls(UtilStream& stream, int32_t isCtrl, const CtrlFrame& first, Seen* seen, bool* closeSeen) {
  CtrlFrame ctrl = first;
  while (isCtrl) {
    if (ctrl.opcode == kOpClose) {
      if (!*closeSeen) seen->ctrls.push_back("8");
      *closeSeen = true;
      return;
    }
    seen->ctrls.push_back(std::to_string(ctrl.opcode) + ":" +
                          std::string(reinterpret_cast<char*>(ctrl.payload), ctrl.length));
    const int32_t rc = stream.NextCtrlFrame(&isCtrl, &ctrl);
    if (rc < 0) {
      seen->error = rc;
      return;
    }
  }
}

// Drives one stream as a receiver would: each read goes to ReceivedData, its control frames are
// taken, then messages are drained while bytes are held, each followed by NextCtrlFrame to take
// control frames that came behind it. The first negative code ends the run and is returned as the
// error.
Seen feed(const std::vector<std::string>& reads, uint32_t assembly = 0x20000, uint32_t capacity = 0x20000) {
  Seen seen;
  UtilStream stream(&kAllocator, assembly);
  EXPECT_EQ(stream.Init(), 0);
  // One byte past the capacity handed to GetMessage, so the check on the byte after a text message
  // stays inside the vector even for a message of exactly capacity bytes.
  std::vector<uint8_t> out(capacity + 1);
  bool closeSeen = false;
  for (const std::string& r : reads) {
    int32_t isCtrl = 0;
    CtrlFrame ctrl{};
    int32_t rc = stream.ReceivedData(reinterpret_cast<const uint8_t*>(r.data()),
                                     static_cast<uint32_t>(r.size()), &isCtrl, &ctrl);
    if (rc < 0) {
      seen.error = rc;
      return seen;
    }
    takeCtrls(stream, isCtrl, ctrl, &seen, &closeSeen);
    if (seen.error != 0) return seen;
    while (stream.Used() > 0) {
      int32_t type = 0;
      uint32_t length = 0;
      rc = stream.GetMessage(capacity, out.data(), &type, &length);
      // 1 means the held bytes do not yet make a whole message; the rest must come in a later
      // read.
      if (rc == 1) break;
      if (rc < 0) {
        seen.error = rc;
        return seen;
      }
      // A text message shorter than the capacity must be followed by a zero byte in the caller's
      // buffer.
      if (type == kMessageText && length < capacity) {
        EXPECT_EQ(out[length], 0);
      }
      seen.msgs.push_back(std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(out.data()), length));
      rc = stream.NextCtrlFrame(&isCtrl, &ctrl);
      if (rc < 0) {
        seen.error = rc;
        return seen;
      }
      takeCtrls(stream, isCtrl, ctrl, &seen, &closeSeen);
      if (seen.error != 0) return seen;
    }
  }
  return seen;
}

// One read per byte, so every header field and every payload is cut at each position.
std::vector<std::string> bytewise(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

TEST(WsServerFrames, TableWholeSplitAndBatched) {
  const std::string big200(200, 'x');
  std::string big70000(70000, '\0');
  // Multiplying by 7 walks through all byte values, zeros included, so a shifted or truncated
  // payload cannot still compare equal.
  for (size_t i = 0; i < big70000.size(); ++i) big70000[i] = static_cast<char>(i * 7);
  const std::string key = "\x11\x22\x33\x44";
  struct Case {
    const char* name;
    std::string bytes;
    Seen expected;
  };
  // A close yields both the "8" control entry and a type-3 message carrying its payload. Control
  // frames between fragments do not break assembly. The 64-bit length with a nonzero upper half
  // (2^32 + 5) is refused as no-memory, as is a 0x20001-byte message against feed's 0x20000
  // capacity.
  const std::vector<Case> cases = {
      {"hello", "\x81\x05hello", {{}, {"1:hello"}, 0}},
      {"125 bytes", frame(1, std::string(125, 'q')), {{}, {"1:" + std::string(125, 'q')}, 0}},
      {"16-bit length", frame(1, big200), {{}, {"1:" + big200}, 0}},
      {"64-bit length", frame(2, big70000), {{}, {"2:" + big70000}, 0}},
      {"empty text", frame(1, ""), {{}, {"1:"}, 0}},
      {"two fragments", frame(1, "abc", false) + frame(0, "de"), {{}, {"1:abcde"}, 0}},
      {"three fragments binary", frame(2, "a", false) + frame(0, "", false) + frame(0, "bc"),
       {{}, {"2:abc"}, 0}},
      {"masked server frame", frame(1, "masked text", true, key), {{}, {"1:masked text"}, 0}},
      {"reserved bits pass", "\xc1\x02hi", {{}, {"1:hi"}, 0}},
      {"text is not checked as UTF-8", frame(1, "\xff\xfe\xc0"), {{}, {"1:\xff\xfe\xc0"}, 0}},
      {"lone ping", frame(9, "abc"), {{"9:abc"}, {}, 0}},
      {"lone pong", frame(10, ""), {{"10:"}, {}, 0}},
      {"close", frame(8, "\x03\xe8"), {{"8"}, {"3:\x03\xe8"}, 0}},
      {"close with reason", frame(8, "\x0f\xa0" "bye"), {{"8"}, {"3:\x0f\xa0" "bye"}, 0}},
      {"two messages", frame(1, "one") + frame(2, "two"), {{}, {"1:one", "2:two"}, 0}},
      {"control before, between and after data",
       frame(9, "p1") + frame(1, "A") + frame(10, "p2") + frame(1, "f1", false) + frame(9, "p3") +
           frame(0, "f2") + frame(2, "B") + frame(9, "p4"),
       {{"9:p1", "10:p2", "9:p3", "9:p4"}, {"1:A", "1:f1f2", "2:B"}, 0}},
      {"message then close", frame(1, "last") + frame(8, "\x03\xe8"), {{"8"}, {"1:last", "3:\x03\xe8"}, 0}},
      {"lone continuation", frame(0, "x"), {{}, {}, kWsErrorBadFrame}},
      {"reserved data opcode", frame(3, "x"), {{}, {}, kWsErrorBadFrame}},
      {"text inside a fragmented message", frame(1, "a", false) + frame(1, "b"), {{}, {}, kWsErrorBadFrame}},
      {"fragmented ping", frame(9, "a", false) + frame(0, "b"), {{}, {}, kWsErrorBadFrame}},
      {"close over 125 bytes", frame(8, std::string(126, 'c')), {{}, {}, kWsErrorBadFrame}},
      {"64-bit length with upper bits", std::string("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x05hello", 15),
       {{}, {}, kWsErrorNoMemory}},
      {"over the caller's capacity", frame(1, std::string(0x20001, 'z')), {{}, {}, kWsErrorNoMemory}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed({c.bytes}), c.expected) << c.name << " whole";
    EXPECT_EQ(feed(bytewise(c.bytes)), c.expected) << c.name << " byte by byte";
    // Every two-way cut is also tried, but only for inputs under 400 bytes; the 70000-byte case
    // would cost that many full runs.
    for (size_t split = 1; split < c.bytes.size() && c.bytes.size() < 400; ++split)
      EXPECT_EQ(feed({c.bytes.substr(0, split), c.bytes.substr(split)}), c.expected)
          << c.name << " split at " << split;
  }
  // Several cases in one read, and the same cut at odd places.
  std::string all;
  Seen expected;
  for (const Case& c : cases) {
    // A case with an error stops the stream, and a close is recorded once per stream, so both
    // kinds are left out of the batch.
    if (c.expected.error != 0 || c.expected.ctrls == std::vector<std::string>{"8"}) continue;
    all += c.bytes;
    expected.ctrls.insert(expected.ctrls.end(), c.expected.ctrls.begin(), c.expected.ctrls.end());
    expected.msgs.insert(expected.msgs.end(), c.expected.msgs.begin(), c.expected.msgs.end());
  }
  EXPECT_EQ(feed({all}, 0x40000), expected);
  std::vector<std::string> pieces;
  // Pieces of 997 bytes put the cuts at offsets that drift through headers and payloads rather
  // than landing on frame boundaries.
  for (size_t at = 0; at < all.size(); at += 997) pieces.push_back(all.substr(at, 997));
  EXPECT_EQ(feed(pieces, 0x40000), expected);
}

// A 300-byte payload takes a 4-byte header, so the first 3-byte read stops inside the length field
// itself.
TEST(WsServerFrames, MessageOverThreeReads) {
  UtilStream stream(&kAllocator, 0);
  ASSERT_EQ(stream.Init(), 0);
  const std::string bytes = frame(1, std::string(300, 'm'));
  const std::string reads[] = {bytes.substr(0, 3), bytes.substr(3, 100), bytes.substr(103)};
  uint8_t out[512];
  for (int i = 0; i < 3; ++i) {
    // Starting isCtrl at 1 checks that ReceivedData writes 0 when no control frame is present.
    int32_t isCtrl = 1;
    CtrlFrame ctrl{};
    ASSERT_EQ(stream.ReceivedData(reinterpret_cast<const uint8_t*>(reads[i].data()),
                                  static_cast<uint32_t>(reads[i].size()), &isCtrl, &ctrl), 0);
    EXPECT_EQ(isCtrl, 0);
    int32_t type = 0;
    uint32_t length = 0;
    EXPECT_EQ(stream.GetMessage(sizeof out, out, &type, &length), i < 2 ? 1 : 0) << i;
    if (i == 2) {
      EXPECT_EQ(type, kMessageText);
      EXPECT_EQ(length, 300u);
    }
  }
  // Nothing is left held once the message has been taken.
  EXPECT_EQ(stream.Used(), 0u);
}

// An assembly buffer of 256 bytes makes the limits easy to reach with small frames.
TEST(WsServerFrames, LimitsAndEmptyReads) {
  UtilStream stream(&kAllocator, 256);
  ASSERT_EQ(stream.Init(), 0);
  int32_t isCtrl = 0;
  CtrlFrame ctrl{};
  uint8_t out[512];
  int32_t type = 0;
  uint32_t length = 0;
  // An empty read and a GetMessage with nothing held both give bad-state.
  EXPECT_EQ(stream.ReceivedData(out, 0, &isCtrl, &ctrl), kWsErrorBadState);
  EXPECT_EQ(stream.GetMessage(sizeof out, out, &type, &length), kWsErrorBadState);
  // A read that does not fit the assembly buffer is refused whole; what
  // was held stays and is delivered.
  const std::string held = frame(1, std::string(100, 'h'));
  // 100 + 2 header bytes = 102 are now held.
  ASSERT_EQ(stream.ReceivedData(reinterpret_cast<const uint8_t*>(held.data()),
                                static_cast<uint32_t>(held.size()), &isCtrl, &ctrl), 0);
  const std::string more(200, 'x');
  // 102 + 200 = 302 would pass 256, so the whole read is refused and none of it is taken.
  EXPECT_EQ(stream.ReceivedData(reinterpret_cast<const uint8_t*>(more.data()),
                                static_cast<uint32_t>(more.size()), &isCtrl, &ctrl), kWsErrorNoMemory);
  ASSERT_EQ(stream.GetMessage(sizeof out, out, &type, &length), 0);
  EXPECT_EQ(length, 100u);
  // A frame longer than the assembly buffer can never be held; the message
  // before it is still delivered.
  const std::string tooLong = frame(1, "before") + frame(1, std::string(300, 'l')).substr(0, 10);
  // "before" is 8 bytes on the wire, followed by the first 10 bytes of a frame whose header
  // declares 300 bytes; the read fits, so it is taken.
  EXPECT_EQ(stream.ReceivedData(reinterpret_cast<const uint8_t*>(tooLong.data()),
                                static_cast<uint32_t>(tooLong.size()), &isCtrl, &ctrl), 0);
  ASSERT_EQ(stream.GetMessage(sizeof out, out, &type, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "before");
  // The held frame declares more than 256 bytes in all, so it can never complete; the error stays
  // after NextCtrlFrame too.
  EXPECT_EQ(stream.GetMessage(sizeof out, out, &type, &length), kWsErrorNoMemory);
  EXPECT_EQ(stream.NextCtrlFrame(&isCtrl, &ctrl), 0);
  EXPECT_EQ(stream.GetMessage(sizeof out, out, &type, &length), kWsErrorNoMemory);
  // A message longer than the caller's buffer keeps its bytes.
  stream.ClearBuffer();
  const std::string msg = frame(2, std::string(50, 'b'));
  ASSERT_EQ(stream.ReceivedData(reinterpret_cast<const uint8_t*>(msg.data()),
                                static_cast<uint32_t>(msg.size()), &isCtrl, &ctrl), 0);
  // A capacity one short of the 50-byte payload is refused, and the retry with 50 shows the bytes
  // were kept.
  EXPECT_EQ(stream.GetMessage(49, out, &type, &length), kWsErrorNoMemory);
  EXPECT_EQ(stream.GetMessage(50, out, &type, &length), 0);
  EXPECT_EQ(length, 50u);
}

// GetCtrlFrame looks at bytes handed to it without holding them, so one stream serves every case
// and Used() stays 0.
TEST(WsServerFrames, ControlTestWithoutStoring) {
  UtilStream stream(&kAllocator, 0);
  ASSERT_EQ(stream.Init(), 0);
  struct Case {
    std::string bytes;
    int32_t rc, isCtrl, opcode;
    uint32_t length;
  };
  // Cut after 3 bytes a ping still reports as control, with opcode 9 and length 0; a ping without
  // FIN and a text frame report as not control; a 126-byte ping is a bad frame.
  const std::vector<Case> cases = {
      {frame(9, "abc"), 0, 1, 9, 3},
      {frame(9, "abc").substr(0, 3), 0, 1, 9, 0},
      {frame(8, "\x03\xe8", true, "\x01\x02\x03\x04"), 0, 1, 8, 2},
      {frame(1, "abc"), 0, 0, kOpNone, 0},
      {frame(9, "a", false), 0, 0, kOpNone, 0},
      {frame(9, std::string(126, 'p')), kWsErrorBadFrame, 1, kOpNone, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // -1 is neither answer, so each successful case must write isCtrl.
    int32_t isCtrl = -1;
    CtrlFrame ctrl{};
    const Case& c = cases[i];
    EXPECT_EQ(stream.GetCtrlFrame(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                  static_cast<uint32_t>(c.bytes.size()), &isCtrl, &ctrl), c.rc) << i;
    if (c.rc == 0) {
      EXPECT_EQ(isCtrl, c.isCtrl) << i;
      EXPECT_EQ(ctrl.opcode, c.opcode) << i;
      EXPECT_EQ(ctrl.length, c.length) << i;
    }
  }
  int32_t isCtrl = 0;
  CtrlFrame ctrl{};
  const std::string close = frame(8, "\x03\xe8", true, "\x01\x02\x03\x04");
  ASSERT_EQ(stream.GetCtrlFrame(reinterpret_cast<const uint8_t*>(close.data()),
                                static_cast<uint32_t>(close.size()), &isCtrl, &ctrl), 0);
  // The close payload comes back unmasked, though it was sent with a key.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ctrl.payload), 2), "\x03\xe8");
  EXPECT_EQ(stream.Used(), 0u);
}

// As the receiving handler reads: never more than the room the stream
// makes, in reads of random size; control frames taken, messages delivered.
// No room made for a read is the end (0x80559f04).
Seen receiveWithinRoom(const std::string& bytes, uint32_t assembly, std::mt19937& rng) {
  // Works as feed does, except that each read is limited to the room MakeRoom reports and its size
  // is random.
  Seen seen;
  UtilStream stream(&kAllocator, assembly);
  EXPECT_EQ(stream.Init(), 0);
  std::vector<uint8_t> out(0x20000);
  bool closeSeen = false;
  for (size_t at = 0; at < bytes.size();) {
    const uint32_t room = stream.MakeRoom();
    // No room means the held bytes can neither complete nor make space, so the receiver would
    // stall; that is recorded as no-memory.
    if (room == 0) {
      seen.error = kWsErrorNoMemory;
      return seen;
    }
    // The smallest of the room, the bytes left and a random 1 to 3000, so reads fall at shifting
    // places and sometimes fill the room exactly.
    const size_t n = std::min<size_t>({room, bytes.size() - at, 1 + rng() % 3000});
    int32_t isCtrl = 0;
    CtrlFrame ctrl{};
    int32_t rc = stream.ReceivedData(reinterpret_cast<const uint8_t*>(bytes.data() + at),
                                     static_cast<uint32_t>(n), &isCtrl, &ctrl);
    if (rc < 0) {
      seen.error = rc;
      return seen;
    }
    at += n;
    for (;;) {
      takeCtrls(stream, isCtrl, ctrl, &seen, &closeSeen);
      int32_t type = 0;
      uint32_t length = 0;
      // Stop when an error was seen or nothing is held; otherwise try for a message.
      if (seen.error != 0 || stream.Used() == 0) break;
      rc = stream.GetMessage(static_cast<uint32_t>(out.size()), out.data(), &type, &length);
      if (rc == 1) break;
      if (rc == 0) {
        seen.msgs.push_back(std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(out.data()), length));
        // Loads the control frames that followed the message, for takeCtrls on the next pass.
        rc = stream.NextCtrlFrame(&isCtrl, &ctrl);
      }
      if (rc < 0) {
        seen.error = rc;
        return seen;
      }
    }
  }
  return seen;
}

// A message cut into fragments needs no more room than the same message in
// one frame (and the header of the frame being read): with that room it is
// delivered unchanged, and the message behind it too; with less it can
// never be held.
TEST(WsServerFrames, FragmentsAreJoinedToMakeRoom) {
  // 8100 bytes of varied values, so a misplaced fragment changes the result.
  std::string payload(8100, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13 + i / 256);
  // Cuts the payload into frames of size bytes: binary first, continuations after, FIN only on the
  // last, and between inserted after every frame but the last. With 900, at = 7200 is the last
  // since 7200 + 900 >= 8100, giving 9 frames.
  auto fragments = [&](size_t size, const std::string& key, const std::string& between) {
    std::string out;
    for (size_t at = 0; at < payload.size(); at += size) {
      const bool last = at + size >= payload.size();
      out += frame(at == 0 ? kOpBinary : kOpContinuation, payload.substr(at, size), last, key);
      if (!last) out += between;
    }
    return out;
  };
  const std::string key = "\x5a\xa5\x01\xfe";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"one frame", frame(kOpBinary, payload)},
      {"fragments of 900", fragments(900, "", "")},
      {"masked fragments of 700", fragments(700, key, "")},
      {"fragments of 40", fragments(40, "", "")},
      {"fragments of 1000 with pings between", fragments(1000, "", frame(kOpPing, "p"))},
      {"masked fragments of 125 with pongs between", fragments(125, key, frame(kOpPong, ""))},
  };
  std::mt19937 rng(92);
  for (const Case& c : cases) {
    // A text frame after the message checks that joining fragments leaves what follows intact.
    const std::string bytes = c.bytes + frame(kOpText, "tail");
    for (int round = 0; round < 20; ++round) {
      // 8100 for the payload as one frame, 4 for that frame's 16-bit-length header, and 14 for the
      // largest header being read (10 bytes plus a 4-byte key).
      const Seen fits = receiveWithinRoom(bytes, static_cast<uint32_t>(payload.size() + 4 + 14), rng);
      ASSERT_EQ(fits.error, 0) << c.name << " round " << round;
      ASSERT_EQ(fits.msgs.size(), 2u) << c.name;
      EXPECT_TRUE(fits.msgs[0] == "2:" + payload) << c.name << " round " << round;
      EXPECT_EQ(fits.msgs[1], "1:tail") << c.name;
      // 8103 is one byte short of the payload and its 4-byte header in one frame, so no cutting of
      // reads may let the message through.
      const Seen never = receiveWithinRoom(bytes, static_cast<uint32_t>(payload.size() + 3), rng);
      EXPECT_EQ(never.error, kWsErrorNoMemory) << c.name;
      EXPECT_TRUE(never.msgs.empty()) << c.name;
    }
  }
}

// An assembly buffer of 4 GiB less a byte (reserved, not committed) holds
// a frame whose declared end lies past 4 GiB of the buffer's start: it is
// a frame still to come, not one that wraps back into the bytes before it.
TEST(WsServerFrames, FrameEndsPastFourGigabytes) {
  // Reserves 4 GiB less a byte without committing it, so only the pages the test touches take
  // memory; the free callback unmaps that same size.
  const VykOzmAllocator reserved{
      [](size_t size, void*) -> void* {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
      },
      nullptr, [](void* block, void*) { ::munmap(block, 0xffffffffu); }, nullptr};
  // A 30-byte message whose payload holds the bytes of a ping at offset 5
  // (buffer offset 7); behind it, at offset 32, a header whose 32-bit end
  // (32 + 10 + length) would wrap to exactly that ping.
  std::string payload = "abcde" + frame(kOpPing, "bad") + std::string(20, 'z');
  // Chosen so that 32 + 10 + length = 2^32 + 7, which in 32 bits is 7, the offset of the embedded
  // ping.
  const uint64_t length = (uint64_t{1} << 32) + 7 - 42;
  // 0x82 is FIN plus binary, and 0x7f with no mask bit selects the 8-byte length that follows,
  // written big-endian below.
  std::string huge = "\x82\x7f";
  for (int i = 7; i >= 0; --i) huge += static_cast<char>(length >> (8 * i));
  for (bool fragmented : {false, true}) {
    UtilStream stream(&reserved, 0xffffffffu);
    ASSERT_EQ(stream.Init(), 0);
    // The fragmented form drops FIN on the first frame and turns the long frame into a final
    // continuation (0x80); either way 2 + 30 + 10 = 42 bytes.
    const std::string bytes = frame(kOpBinary, payload, !fragmented) + (fragmented ? std::string(1, '\x80') + huge.substr(1) : huge);
    ASSERT_EQ(bytes.size(), 42u);
    int32_t isCtrl = 1;
    CtrlFrame ctrl{};
    ASSERT_EQ(stream.ReceivedData(reinterpret_cast<const uint8_t*>(bytes.data()), 42, &isCtrl, &ctrl), 0);
    // isCtrl stays 0 only if the long frame's end is not taken to be offset 7.
    EXPECT_EQ(isCtrl, 0) << "no ping was sent";
    EXPECT_EQ(stream.Used(), 42u);
    uint8_t out[64];
    int32_t type = 0;
    uint32_t got = 0;
    if (!fragmented) {
      // Only the unfragmented form has a whole message to deliver first; the fragment is not
      // delivered alone.
      ASSERT_EQ(stream.GetMessage(sizeof out, out, &type, &got), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), got), payload);
    }
    // The rest of the long frame is still to come.
    EXPECT_EQ(stream.GetMessage(sizeof out, out, &type, &got), 1) << (fragmented ? "fragmented" : "whole");
    EXPECT_FALSE(stream.Ready());
  }
}

// Random and mutated input in random reads: codes only, nothing read or
// written outside the buffers (the sanitizers watch).
TEST(WsServerFrames, RandomInputIsSurvived) {
  // A fixed seed so a failing run repeats.
  std::mt19937 rng(20261214);
  const std::string seeds[] = {frame(1, "hello"), frame(2, std::string(300, 'b')), frame(9, "p"),
                               frame(8, "\x03\xe8"), frame(1, "ab", false) + frame(0, "cd"),
                               frame(1, "k", true, "\x01\x02\x03\x04")};
  for (int run = 0; run < 3000; ++run) {
    std::string bytes;
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < parts; ++i) bytes += seeds[rng() % 6];
    const int flips = static_cast<int>(rng() % 4);
    // Up to three bytes overwritten, which can hit opcodes, lengths, mask bits or payload.
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    // One run in five is replaced by 1 to 64 wholly random bytes.
    if (run % 5 == 0) {
      bytes.resize(1 + rng() % 64);
      for (char& c : bytes) c = static_cast<char>(rng());
    }
    std::vector<std::string> reads;
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = 1 + rng() % 40;
      reads.push_back(bytes.substr(at, n));
      at += n;
    }
    // Small random assembly and capacity sizes push the limit paths; the results are ignored, only
    // the run itself is exercised.
    feed(reads, 1 + rng() % 1024, 1 + rng() % 512);
    receiveWithinRoom(bytes, 1 + rng() % 1024, rng);
  }
}

}  // namespace
}  // namespace vyk::test::ws
