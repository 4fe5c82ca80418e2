// Push packets: received texts through the parser, the predicates and the
// accessors; the four outgoing packets against texts written by hand from
// the member tables; transaction ids and versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ozm/wyx_core/ozm_push/core/ozm_push_core.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_packet.h"
#include "ozm/wyx_core/ozm_push/core/ozm_push_server_addr.h"
#include "ozm/wyx_core/ozm_push/push_result.h"
#include "support/data_root.h"

namespace vyk::ozm::push {
namespace {

// Each test gets a fresh push heap. Every packet and parsed document comes from that heap, so all
// IntrusivePtr locals in a test body must be released by the time TearDown runs.
class PushPacketTest : public ::testing::Test {
 protected:
  // An ASSERT inside SetUp stops the test before its body runs, so no case ever touches an
  // uninitialised heap.
  void SetUp() override { ASSERT_EQ(vykOzmPushMemoryInit(kVykOzmPushHeapSize), 0); }
  void TearDown() override {
    // TearDown runs after the test body's locals are destroyed. Any nonzero count therefore means
    // a packet, or the document a reparse replaced, outlived its last reference.
    EXPECT_EQ(vykOzmPushMemoryInUse(), 0u) << "a packet or document was left on the push heap";
    vykOzmPushMemoryTerm();
  }

  // Placement new on the push allocator puts the packet on the counted heap, so the leak check in
  // TearDown also covers the packet objects themselves.
  static IntrusivePtr<PushPacket> fresh() { return IntrusivePtr<PushPacket>(new (*vykOzmPushMemoryGetAllocator()) PushPacket()); }

  // Every call replaces *packet with a new packet before parsing. This drops the caller's old
  // reference, so no case sees a document left by an earlier case. The reparse test calls
  // PushPacket::Parse directly to reuse one packet.
  static int32_t parse(IntrusivePtr<PushPacket>* packet, const std::string& text) {
    *packet = fresh();
    return PushPacket::Parse(packet->Get(), text.data(), static_cast<uint32_t>(text.size()));
  }

  // Asks BuildBufSize for the size and builds into exactly that many bytes. It then requires
  // written to equal size. For example, a 60-character text reports 61, writes 61, and returns 60
  // characters.
  static std::string text(const PushPacket& packet) {
    const uint32_t size = PushPacket::BuildBufSize(&packet);
    std::vector<char> buffer(size);
    uint32_t written = 0;
    EXPECT_EQ(PushPacket::Build(&packet, buffer.data(), size, &written), 0);
    EXPECT_EQ(written, size);
    // written counts the terminating '\0' (the size test checks buffer[size - 1]), so it is left
    // out of the returned string.
    return std::string(buffer.data(), written - 1);
  }

  vyk::test::TempRoot root_;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void. A bad text is reported and the id is still returned.
OzmOnlineId onlineId(const char* text) {
  OzmOnlineId id;
  EXPECT_EQ(id.SetOzmOnlineIdStr(text), 0);
  return id;
}

// POSIX seconds as the online library's clock ticks.
Time posix(int64_t seconds) { return Time(static_cast<VykRtcTick>((62135596800LL + seconds) * 1000000LL)); }

// The expected classification of a parsed packet. kNone means none of the six Is* predicates may
// be true.
enum Kind { kNone, kControl, kNotification, kQueryRequest, kQueryResponse, kCommunication, kCommunicationResponse };

// One parser input with its expected result and classification.
struct ParseCase {
  const char* text;
  // Some malformed texts fail with codes from the parser itself rather than a push code. For
  // those, the sentinel 1 only requires the result to be below zero.
  int32_t result;  // 1: any negative code
  Kind kind;
};

// A case passes only when Parse returns the expected code and, on success, exactly the predicate
// named by kind (or none) answers true.
TEST_F(PushPacketTest, ReceivedTextsParseAndClassifyAsTheMethodAndMembersSay) {
  // 1000 nested arrays. The table expects the parser to refuse this depth with a negative code.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string deepText = "{\"method\":3001,\"x\":" + deep + "}";
  // Per the cases: method must be a JSON number that fits int32, and the root must be an object.
  // 1500 with a numeric returnCode is a control response, but 999 and 2000 are not. For 2001,
  // query "get"/"set" means request and "result"/"error" means response. Any other query string is
  // none, even with returnCode. A returnCode without query means communication response. No query,
  // or a non-string one, means plain communication.
  const std::vector<ParseCase> cases = {
      {R"({"method":3001,"dataType":"a"})", 0, kNotification},
      {R"({"method":"3001"})", kPushErrorBadPacket, kNone},
      {R"({"to":{}})", kPushErrorBadPacket, kNone},
      {R"([1,2,3])", kPushErrorBadPacket, kNone},
      {R"("text")", 1, kNone},
      {R"({"method":3001)", 1, kNone},
      {R"({"method":99999999999})", 1, kNone},
      {R"({"method":1500,"returnCode":0})", 0, kControl},
      {R"({"method":1500,"returnCode":"0"})", 0, kNone},
      {R"({"method":999,"returnCode":0})", 0, kNone},
      {R"({"method":2000,"returnCode":0})", 0, kNone},
      {R"({"method":2001,"query":"get"})", 0, kQueryRequest},
      {R"({"method":2001,"query":"set"})", 0, kQueryRequest},
      {R"({"method":2001,"query":"result"})", 0, kQueryResponse},
      {R"({"method":2001,"query":"error"})", 0, kQueryResponse},
      {R"({"method":2001,"query":"other"})", 0, kNone},
      {R"({"method":2001,"query":"other","returnCode":1})", 0, kNone},
      {R"({"method":2001,"returnCode":7})", 0, kCommunicationResponse},
      {R"({"method":2001})", 0, kCommunication},
      {R"({"method":2001,"query":3})", 0, kCommunication},
      {R"({"body":{"data":{"a":[1,{"b":2}]}},"method":3001,"extra":null})", 0, kNotification},
      {deepText.c_str(), 1, kNone},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text).substr(0, 80));
    IntrusivePtr<PushPacket> packet;
    const int32_t ret = parse(&packet, c.text);
    // Branch on the sentinel so a case can demand a specific code or only any failure.
    if (c.result == 1) {
      EXPECT_LT(ret, 0);
    } else {
      EXPECT_EQ(ret, c.result);
    }
    // The predicates are checked only after a successful parse, since a failed one leaves no
    // document to classify.
    if (ret != 0) continue;
    // All six predicates are compared against the one expected kind, so a packet matching two
    // classes fails the case.
    EXPECT_EQ(packet->IsControlResponse(), c.kind == kControl);
    EXPECT_EQ(packet->IsNotificationPacket(), c.kind == kNotification);
    EXPECT_EQ(packet->IsQueryRequest(), c.kind == kQueryRequest);
    EXPECT_EQ(packet->IsQueryResponse(), c.kind == kQueryResponse);
    EXPECT_EQ(packet->IsCommunicationPacket(), c.kind == kCommunication);
    EXPECT_EQ(packet->IsCommunicationResponse(), c.kind == kCommunicationResponse);
  }
}

// Parse on a packet that already holds a document must replace it entirely. The old dataType must
// disappear, and the heap check in TearDown shows the old document was freed.
TEST_F(PushPacketTest, AReparsedPacketHoldsOnlyTheNewDocument) {
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(parse(&packet, R"({"method":2001,"query":"get","dataType":"old"})"), 0);
  const std::string second = R"({"method":1001,"returnCode":3})";
  ASSERT_EQ(PushPacket::Parse(packet.Get(), second.data(), static_cast<uint32_t>(second.size())), 0);
  EXPECT_TRUE(packet->IsControlResponse());
  EXPECT_FALSE(packet->HaveDataType());
  int32_t code = 0;
  EXPECT_EQ(packet->GetReturnCode(&code), 0);
  EXPECT_EQ(code, 3);
}

// The first text gives every member its proper JSON type. The second gives each one a wrong type,
// which must read as missing with that member's own code.
TEST_F(PushPacketTest, MembersReadAsTheirTypesAndMissingOrMistypedOnesAnswerTheirCodes) {
  IntrusivePtr<PushPacket> packet;
  // retryInterval 4000000000 is above INT32_MAX but fits in uint32, so GetRetryInterval must read
  // it unsigned. errorSource "server" and query "result" map to kErrorSourceServer and
  // kQueryResult.
  ASSERT_EQ(parse(&packet, R"({"method":1003,"returnCode":-5,"retryInterval":4000000000,"errorSource":"server",)"
                           R"("query":"result","packetType":12,"tranId":"qz7-42x","onlineId":"alice"})"),
            0);
  int32_t code = 0, method = 0, packetType = 0;
  uint32_t retry = 0;
  VykOzmPushErrorSource source = 0;
  VykOzmPushQueryType query = 0;
  TranId tran;
  OzmOnlineId id;
  EXPECT_EQ(packet->GetMethod(&method), 0);
  EXPECT_EQ(method, 1003);
  EXPECT_EQ(packet->GetReturnCode(&code), 0);
  EXPECT_EQ(code, -5);
  EXPECT_EQ(packet->GetRetryInterval(&retry), 0);
  EXPECT_EQ(retry, 4000000000u);
  EXPECT_EQ(packet->GetErrorSource(&source), 0);
  EXPECT_EQ(source, kErrorSourceServer);
  EXPECT_EQ(packet->GetQueryType(&query), 0);
  EXPECT_EQ(query, kQueryResult);
  EXPECT_EQ(packet->GetPacketType(&packetType), 0);
  EXPECT_EQ(packetType, 12);
  EXPECT_EQ(packet->GetTranId(&tran), 0);
  EXPECT_STREQ(tran.GetStr(), "qz7-42x");
  EXPECT_EQ(packet->GetOnlineId(&id), 0);
  EXPECT_STREQ(id.Get().data, "alice");

  // Each member here is present but mistyped. packetType, onlineId, dataType and "to" fall back to
  // the generic kPushErrorNoMember. A numeric tranId gives kPushErrorBadPacket.
  ASSERT_EQ(parse(&packet, R"({"method":3001,"returnCode":"1","retryInterval":true,"errorSource":1,)"
                           R"("query":null,"packetType":"x","tranId":5,"onlineId":7,"dataType":[]})"),
            0);
  EXPECT_FALSE(packet->HaveReturnCode());
  EXPECT_EQ(packet->GetReturnCode(&code), kPushErrorNoReturnCode);
  EXPECT_FALSE(packet->HaveRetryInterval());
  EXPECT_EQ(packet->GetRetryInterval(&retry), kPushErrorNoRetryInterval);
  EXPECT_FALSE(packet->HaveErrorSource());
  EXPECT_EQ(packet->GetErrorSource(&source), kPushErrorNoErrorSource);
  EXPECT_FALSE(packet->HaveQuery());
  EXPECT_EQ(packet->GetQueryType(&query), kPushErrorNoQuery);
  EXPECT_EQ(packet->GetPacketType(&packetType), kPushErrorNoMember);
  EXPECT_FALSE(packet->HaveTranId());
  EXPECT_EQ(packet->GetTranId(&tran), kPushErrorBadPacket);
  EXPECT_EQ(packet->GetOnlineId(&id), kPushErrorNoMember);
  VykOzmPushDataType type{};
  EXPECT_EQ(packet->GetDataType(&type), kPushErrorNoMember);
  // A dataType that is not a string equals nothing, not even the empty string.
  EXPECT_FALSE(packet->IsDataType(""));
  EXPECT_EQ(packet->GetBodyData(), nullptr);
  VykOzmPushAddress address{};
  EXPECT_EQ(packet->GetToAddr(&address), kPushErrorNoMember);
  EXPECT_FALSE(packet->HaveFromAddr());
}

// Sixty-four characters is the longest dataType GetDataType accepts. A 65th character turns
// success into kPushErrorDataTypeTooLong rather than a truncated copy.
TEST_F(PushPacketTest, DataTypesUpTo64CharactersAreReadAndCompared) {
  const std::string d64(64, 'd');
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(parse(&packet, "{\"method\":3001,\"dataType\":\"" + d64 + "\"}"), 0);
  VykOzmPushDataType type;
  // The 0x55 fill means the later string comparison only passes if GetDataType writes its own
  // terminator after the 64 characters.
  std::memset(&type, 0x55, sizeof type);
  EXPECT_EQ(packet->GetDataType(&type), 0);
  EXPECT_EQ(std::string(type.data), d64);
  EXPECT_TRUE(packet->IsDataType(d64.c_str()));
  EXPECT_FALSE(packet->IsDataType("d"));
  // StartWithDataType is a prefix test. "ddd" and the empty prefix match, while a prefix one
  // character longer than the stored value does not.
  EXPECT_TRUE(packet->StartWithDataType("ddd"));
  EXPECT_TRUE(packet->StartWithDataType(""));
  EXPECT_FALSE(packet->StartWithDataType((d64 + "d").c_str()));

  ASSERT_EQ(parse(&packet, "{\"method\":3001,\"dataType\":\"" + d64 + "e\"}"), 0);
  EXPECT_EQ(packet->GetDataType(&type), kPushErrorDataTypeTooLong);
}

// The same member text is used for both "to" and "from", with the expected result, online id and
// numeric platform.
struct AddressCase {
  const char* member;  // the "to" object's text
  int32_t result;
  const char* onlineId;
  int32_t platform;
};

// Per the cases: accountId must be a number, onlineId is required and may be at most 16
// characters, and the member must be an object. The platform text "QZ7" gives 3, "QZ5" gives 1 and
// "QZV" gives 2. Lower case, a number, or no platform all give 0.
TEST_F(PushPacketTest, AddressesFillTheConsumersRecordInPlace) {
  const std::vector<AddressCase> cases = {
      {R"({"accountId":1234605616436508552,"onlineId":"abcdefghijklmnop","platform":"QZ7"})", 0, "abcdefghijklmnop", 3},
      // An online id longer than 16 characters addresses nobody: never a
      // shorter id that begins the same.
      {R"({"accountId":1,"onlineId":"abcdefghijklmnopq","platform":"QUVIX"})", kPushErrorNoMember, nullptr, 0},
      {R"({"accountId":1,"onlineId":"Player6789012345X"})", kPushErrorNoMember, nullptr, 0},
      {R"({"accountId":1,"onlineId":"bob"})", 0, "bob", 0},
      {R"({"accountId":1,"onlineId":"bob","platform":"qz7"})", 0, "bob", 0},
      {R"({"accountId":1,"onlineId":"bob","platform":"QZ5"})", 0, "bob", 1},
      {R"({"accountId":1,"onlineId":"bob","platform":"QZV"})", 0, "bob", 2},
      {R"({"accountId":1,"onlineId":"bob","platform":3})", 0, "bob", 0},
      {R"({"accountId":"1","onlineId":"bob"})", kPushErrorNoMember, nullptr, 0},
      {R"({"accountId":1})", kPushErrorNoMember, nullptr, 0},
      {R"("bob")", kPushErrorNoMember, nullptr, 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.member);
    IntrusivePtr<PushPacket> packet;
    // Writing one text into both members lets both accessors be checked against identical input.
    ASSERT_EQ(parse(&packet, std::string("{\"method\":3001,\"to\":") + c.member + ",\"from\":" + c.member + "}"), 0);
    for (bool to : {true, false}) {
      VykOzmPushAddress address;
      // The 0x55 fill makes any byte the accessor leaves unwritten visible to the zero checks
      // below.
      std::memset(&address, 0x55, sizeof address);
      const int32_t ret = to ? packet->GetToAddr(&address) : packet->GetFromAddr(&address);
      if (c.result == 1) {
        EXPECT_LT(ret, 0);
        continue;
      }
      ASSERT_EQ(ret, c.result);
      if (ret != 0) continue;
      // The wake-up callbacks read the online id at offset 8.
      const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 8)), c.onlineId);
      // Every byte after the id's characters, up to offset 28, must be zero. So the accessor
      // clears the whole id field rather than just writing a terminator.
      for (size_t i = 8 + std::strlen(c.onlineId); i < 28; ++i) EXPECT_EQ(bytes[i], 0) << i;
      EXPECT_EQ(address.platform, c.platform);
    }
  }
  IntrusivePtr<PushPacket> packet;
  // The large accountId checks that all 64 bits land in the record's first eight bytes.
  ASSERT_EQ(parse(&packet, R"({"method":3001,"to":{"accountId":1234605616436508552,"onlineId":"x"}})"), 0);
  VykOzmPushAddress address{};
  ASSERT_EQ(packet->GetToAddr(&address), 0);
  uint64_t head = 0;
  // memcpy reads the first eight bytes without an unaligned uint64 access.
  std::memcpy(&head, &address, 8);
  EXPECT_EQ(head, 1234605616436508552ull);
}

// GetFromAddrOzmId requires accountId, an onlineId of at most 16 characters, an opt of exactly
// four characters, and a platform. An unrecognised platform text still succeeds, with four zero
// platform bytes.
TEST_F(PushPacketTest, TheSendersFullIdNeedsAFourCharacterOptionAndAPlatform) {
  struct Case {
    const char* from;
    int32_t result;
    // The expected platform is compared with memcmp over four bytes, so embedded NULs such as
    // "qz7\0" count.
    const char* platform;  // 4 bytes expected in the id
  };
  const std::vector<Case> cases = {
      {R"({"accountId":9,"onlineId":"carol","opt":"ab12","platform":"QZ7"})", 0, "qz7\0"},
      {R"({"accountId":9,"onlineId":"carol","opt":"ab12","platform":"QUVIX"})", 0, "qz7\0"},
      {R"({"accountId":9,"onlineId":"carol","opt":"ab12","platform":"QZ5"})", 0, "qz5\0"},
      {R"({"accountId":9,"onlineId":"carol","opt":"ab12","platform":"QZV"})", 0, "qzv2"},
      {R"({"accountId":9,"onlineId":"carol","opt":"ab12","platform":"other"})", 0, "\0\0\0\0"},
      {R"({"accountId":9,"onlineId":"carol","opt":"ab1","platform":"QZ7"})", kPushErrorNoMember, nullptr},
      {R"({"accountId":9,"onlineId":"carol","opt":"ab123","platform":"QZ7"})", kPushErrorNoMember, nullptr},
      {R"({"accountId":9,"onlineId":"carol","opt":"ab12"})", kPushErrorNoMember, nullptr},
      {R"({"accountId":9,"opt":"ab12","platform":"QZ7"})", kPushErrorNoMember, nullptr},
      {R"({"onlineId":"carol","opt":"ab12","platform":"QZ7"})", kPushErrorNoMember, nullptr},
      {R"({"accountId":9,"onlineId":"carol6789012345XY","opt":"ab12","platform":"QZ7"})", kPushErrorNoMember, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    IntrusivePtr<PushPacket> packet;
    ASSERT_EQ(parse(&packet, std::string("{\"method\":2001,\"from\":") + c.from + "}"), 0);
    VykOzmPushAddressOzmId address;
    // Pre-filling with 0x55 means the reserved-bytes check proves the accessor zeroes them itself.
    std::memset(&address, 0x55, sizeof address);
    ASSERT_EQ(packet->GetFromAddrOzmId(&address), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(address.accountId, 9u);
    EXPECT_STREQ(address.ozmId.onlineId.data, "carol");
    EXPECT_EQ(std::memcmp(address.ozmId.opt, "ab12", 4), 0);
    EXPECT_EQ(std::memcmp(address.ozmId.platform, c.platform, 4), 0);
    // Every successful case expects marker 1, whatever platform was given.
    EXPECT_EQ(address.ozmId.marker, 1);
    for (uint8_t b : address.ozmId.reserved) EXPECT_EQ(b, 0);
    OzmOnlineId from;
    // GetFromOnlineId reads the same from.onlineId that went into the full id.
    EXPECT_EQ(packet->GetFromOnlineId(&from), 0);
    EXPECT_STREQ(from.Get().data, "carol");
  }
}

// The online ids read as a whole member: 16 characters are an id, 17 are
// none.
TEST_F(PushPacketTest, OnlineIdsOverSixteenCharactersAreRefused) {
  const std::string id16 = "Player6789012345";
  // Sixteen characters exactly, then seventeen. This is the boundary on both sides.
  for (const std::string& id : {id16, id16 + "X"}) {
    SCOPED_TRACE(id);
    // Size 16 must succeed and size 17 must give kPushErrorNoMember; a truncated id never counts
    // as success.
    const int32_t expected = id.size() <= 16 ? 0 : kPushErrorNoMember;
    IntrusivePtr<PushPacket> packet;
    // The top-level onlineId and from.onlineId carry the same id, so both accessors face the same
    // length.
    ASSERT_EQ(parse(&packet, R"({"method":2001,"onlineId":")" + id + R"(","from":{"onlineId":")" + id + R"("}})"), 0);
    OzmOnlineId top, from;
    EXPECT_EQ(packet->GetOnlineId(&top), expected);
    EXPECT_EQ(packet->GetFromOnlineId(&from), expected);
    if (expected == 0) {
      EXPECT_EQ(std::string(from.Get().data), id);
    }
  }
}

TEST_F(PushPacketTest, RecipientCommunicationIdsAndBodyData) {
  IntrusivePtr<PushPacket> packet;
  // The only case with a well-formed to.ozmComId and an object body.data. Both accessors succeed
  // here.
  ASSERT_EQ(parse(&packet, R"({"method":2001,"to":{"ozmComId":"ABCD12345_07"},"body":{"data":{"k":1}}})"), 0);
  EXPECT_TRUE(packet->HaveToCommId());
  OzmCommId commId;
  ASSERT_EQ(packet->GetToCommId(&commId), 0);
  // Sixteen bytes holds the twelve-character id plus its terminator.
  char text[16] = {};
  ASSERT_EQ(OzmCommId::Build(&commId.Get(), text, sizeof text), 0);
  EXPECT_STREQ(text, "ABCD12345_07");
  ASSERT_NE(packet->GetBodyData(), nullptr);
  EXPECT_NE(packet->GetBodyData()->GetField("k"), nullptr);

  // A dash separator, a one-digit suffix, a numeric id and a string "to" each make GetToCommId
  // fail. A body.data that is an array rather than an object makes GetBodyData return null.
  for (const char* bad : {R"({"method":2001,"to":{"ozmComId":"ABCD12345-07"}})", R"({"method":2001,"to":{"ozmComId":"ABCD12345_7"}})",
                          R"({"method":2001,"to":{"ozmComId":7}})", R"({"method":2001,"to":"ABCD12345_07"})",
                          R"({"method":2001,"body":{"data":[1]}})"}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(parse(&packet, bad), 0);
    VykOzmCommunicationId record{};
    EXPECT_LT(packet->GetToCommId(&record), 0);
    EXPECT_EQ(packet->GetBodyData(), nullptr);
  }
}

// Built texts are compact, with members in a fixed order: version, method and onlineId first, then
// the members of each request kind.
TEST_F(PushPacketTest, TheFourOutgoingPacketsAreTheCompactTextsOfTheirMemberTables) {
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(PushPacket::CreateBindUserRequest(&packet, onlineId("alice"), true), 0);
  EXPECT_EQ(text(*packet), R"({"version":"1.1","method":1001,"onlineId":"alice","guest":true})");
  ASSERT_EQ(PushPacket::CreateBindUserRequest(&packet, onlineId("abcdefghijklmnop"), false), 0);
  EXPECT_EQ(text(*packet), R"({"version":"1.1","method":1001,"onlineId":"abcdefghijklmnop","guest":false})");
  ASSERT_EQ(PushPacket::CreateUnbindUserRequest(&packet, onlineId("alice")), 0);
  EXPECT_EQ(text(*packet), R"({"version":"1.1","method":1002,"onlineId":"alice"})");

  const Time login = posix(1700000000);
  // Active status writes "loginTime" as POSIX seconds. Status 2 writes "sleep", and a null login
  // time omits the member.
  ASSERT_EQ(PushPacket::CreateChangeStatusRequest(&packet, onlineId("alice"), kVykOzmPushUserStatusActive, &login), 0);
  EXPECT_EQ(text(*packet), R"({"version":"1.1","method":1003,"onlineId":"alice","status":"active","loginTime":1700000000})");
  ASSERT_EQ(PushPacket::CreateChangeStatusRequest(&packet, onlineId("alice"), 2, nullptr), 0);
  EXPECT_EQ(text(*packet), R"({"version":"1.1","method":1003,"onlineId":"alice","status":"sleep"})");

  // kept holds a second reference, which keeps the earlier packet alive and lets the test compare
  // pointers after the failing call.
  IntrusivePtr<PushPacket> kept = packet;
  const Time zero;
  // Active status with a zero Time is refused with kPushErrorNoLoginTime.
  EXPECT_EQ(PushPacket::CreateChangeStatusRequest(&packet, onlineId("alice"), kVykOzmPushUserStatusActive, &zero),
            kPushErrorNoLoginTime);
  EXPECT_EQ(packet.Get(), kept.Get()) << "a failed constructor leaves the caller's packet";

  JsonObject body(vykOzmPushMemoryGetAllocator());
  ASSERT_GE(body.SetField("k", "v"), 0);
  VykOzmCommunicationId commRecord{};
  ASSERT_EQ(OzmCommId::Parse(&commRecord, "ABCD12345_01"), 0);
  const OzmCommId commId(commRecord);
  // Query get, errorResponse true and errorSource client each become members. Platform 3 becomes
  // "QZ7", and the comm id is written as its text.
  ASSERT_EQ(PushPacket::CreateCommunicationPacket(&packet, onlineId("alice"), 7, "dt", true, kQueryGet, kErrorSourceClient,
                                                  onlineId("bob"), 3, &commId, &body),
            0);
  EXPECT_EQ(text(*packet),
            R"({"version":"1.1","method":2001,"onlineId":"alice","query":"get","errorResponse":true,"packetType":7,)"
            R"("errorSource":"client","dataType":"dt","to":{"onlineId":"bob","platform":"QZ7","ozmComId":"ABCD12345_01"},)"
            R"("body":{"data":{"k":"v"}}})");
  EXPECT_TRUE(packet->IsQueryRequest());
  // Here kQueryNone omits query. errorResponse false leaves out both errorResponse and the server
  // errorSource passed alongside it. Platform 7 becomes "unknown", and a null comm id becomes
  // "XXXX00000_00".
  ASSERT_EQ(PushPacket::CreateCommunicationPacket(&packet, onlineId("alice"), -1, "dt", false, kQueryNone,
                                                  kErrorSourceServer, onlineId("bob"), 7, nullptr, &body),
            0);
  EXPECT_EQ(text(*packet),
            R"({"version":"1.1","method":2001,"onlineId":"alice","packetType":-1,"dataType":"dt",)"
            R"("to":{"onlineId":"bob","platform":"unknown","ozmComId":"XXXX00000_00"},"body":{"data":{"k":"v"}}})");
  EXPECT_TRUE(packet->IsCommunicationPacket());
  // Platforms 1 and 2 write "QZ5" and "QZV", the same texts the address reader maps back to 1 and
  // 2.
  for (int32_t platform : {1, 2}) {
    ASSERT_EQ(PushPacket::CreateCommunicationPacket(&packet, onlineId("a"), 0, "d", false, kQueryResult, 0,
                                                    onlineId("b"), platform, nullptr, &body),
              0);
    EXPECT_NE(text(*packet).find(platform == 1 ? R"("platform":"QZ5")" : R"("platform":"QZV")"), std::string::npos);
  }
}

// Setters on a built packet add or override members: SetMethod turns the unbind request's 1002
// into 1001. The largest uint64 accountId must come out in full decimal.
TEST_F(PushPacketTest, StampedMembersAreWrittenAndReadBack) {
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(PushPacket::CreateUnbindUserRequest(&packet, onlineId("alice")), 0);
  TranId id;
  // Assign takes a fresh id from the shared counter, so the expected text is only known
  // afterwards.
  TranId::Assign(&id);
  ASSERT_EQ(packet->SetTranId(id), 0);
  ASSERT_EQ(packet->SetAccountId(18446744073709551615ull), 0);
  ASSERT_EQ(packet->SetPacketType(5), 0);
  ASSERT_EQ(packet->SetMethod(1001), 0);
  const std::string out = text(*packet);
  EXPECT_NE(out.find(std::string("\"tranId\":\"") + id.GetStr() + "\""), std::string::npos);
  EXPECT_NE(out.find("\"accountId\":18446744073709551615"), std::string::npos);
  EXPECT_NE(out.find("\"method\":1001"), std::string::npos);
  TranId back;
  ASSERT_EQ(packet->GetTranId(&back), 0);
  EXPECT_EQ(back, id);

  // Round trip through the parser.
  IntrusivePtr<PushPacket> again;
  ASSERT_EQ(parse(&again, out), 0);
  // Parsing the built text and building again must give the same text, so the parser keeps member
  // order and number formats.
  EXPECT_EQ(text(*again), out);
}

// The input has spaces, an escaped quote, a fraction and null, all of which feed the size
// BuildBufSize must compute.
TEST_F(PushPacketTest, BuildNeedsExactlyTheSizeItReports) {
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(parse(&packet, R"({ "method" : 3001 , "dataType" : "a\"b", "body" : { "data" : { "n" : [1, 2.5, null] } } })"), 0);
  const uint32_t size = PushPacket::BuildBufSize(packet.Get());
  // Eight extra 'x' bytes past size catch any write beyond the limit Build is given.
  std::vector<char> buffer(size + 8, 'x');
  uint32_t written = 0;
  ASSERT_EQ(PushPacket::Build(packet.Get(), buffer.data(), size, &written), 0);
  EXPECT_EQ(written, size);
  EXPECT_EQ(buffer[size - 1], '\0');
  EXPECT_EQ(std::strlen(buffer.data()), size - 1);
  EXPECT_EQ(buffer[size], 'x') << "Build wrote past the size it was given";
  std::fill(buffer.begin(), buffer.end(), 'x');
  // One byte short must fail with kObjectErrorBufferTooSmall, still without writing past the
  // shorter limit.
  EXPECT_EQ(PushPacket::Build(packet.Get(), buffer.data(), size - 1, &written), kObjectErrorBufferTooSmall);
  EXPECT_EQ(buffer[size - 1], 'x') << "Build wrote past the size it was given";
}

TEST_F(PushPacketTest, TheAccessTokenGoesIntoAnAuthObject) {
  IntrusivePtr<PushPacket> packet;
  ASSERT_EQ(PushPacket::CreateUnbindUserRequest(&packet, onlineId("alice")), 0);
  OzmAccessToken token;  // empty: the text is ""
  // An empty token still writes the member, as an empty string inside an "auth" object.
  ASSERT_EQ(packet->SetAuthAccessToken(token), 0);
  EXPECT_EQ(text(*packet), R"({"version":"1.1","method":1002,"onlineId":"alice","auth":{"accessToken":""}})");
}

// Per the cases: the lowercase prefix "qz7-" must be followed by an int32 number. A sign is
// allowed and trailing text is kept. A missing or uppercase prefix gives kPushErrorBadTranId. An
// empty, non-numeric, space-led or overflowing number gives some other negative code.
TEST(PushTranId, ParseAcceptsThePrefixAndANumberOnly) {
  struct Case {
    const char* text;
    int32_t result;  // 1: any negative code
  };
  const std::vector<Case> cases = {
      {"qz7-12", 0}, {"qz7--5", 0}, {"qz7-12a", 0}, {"qz7-", 1}, {"qz7-a", 1}, {"QZ7-12", kPushErrorBadTranId},
      {"qz7", kPushErrorBadTranId}, {"", kPushErrorBadTranId}, {"qz7- 12", 1}, {"qz7-99999999999", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TranId id;
    const int32_t ret = TranId::Parse(&id, c.text);
    if (c.result == 1) {
      EXPECT_LT(ret, 0);
    } else {
      EXPECT_EQ(ret, c.result);
    }
    if (ret == 0) {
      // On success the whole input text is stored, including trailing characters such as the "a"
      // in "qz7-12a".
      EXPECT_STREQ(id.GetStr(), c.text);
    }
  }
  TranId longId;
  const std::string longText = "qz7-1" + std::string(40, 'z');
  ASSERT_EQ(TranId::Parse(&longId, longText.c_str()), 0);
  // A valid id longer than 31 characters parses, but only its first 31 characters are kept.
  EXPECT_EQ(std::string(longId.GetStr()), longText.substr(0, 31));
}

TEST(PushTranId, IdsTakenByEightThreadsAreDistinctAndNeverZero) {
  // Eight threads take 2000 ids each, 16000 in total, which must all be distinct.
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<int32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kEach; ++i) {
        // Even steps use AssignId and odd steps parse the number back out of an Assign text.
        // Pooling both in one set means the two paths must never hand out the same number.
        if (i % 2 == 0) {
          taken[t].push_back(TranId::AssignId());
        } else {
          TranId id;
          TranId::Assign(&id);
          int32_t n = 0;
          EXPECT_EQ(std::strncmp(id.GetStr(), "qz7-", 4), 0);
          // The number starts after the four-character prefix and is read in base 10.
          EXPECT_EQ(vykOzmStrToInt32(id.GetStr() + 4, &n, 10, nullptr), 0);
          taken[t].push_back(n);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<int32_t> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  // A set collapses repeats, so any id handed out twice makes the count fall short of 16000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
}

TEST(PushVersion, TextsAndOrder) {
  // The packed value holds the major in the high 16 bits and the minor in the low 16, so 0x10001
  // reads as 1.1.
  EXPECT_STREQ(Version(0x10001).GetStr(), "1.1");
  EXPECT_EQ(Version(0x10001), Version(1, 1));
  // The minor prints in decimal and compares as a number, so 1.10 is above 1.9.
  EXPECT_STREQ(Version(1, 10).GetStr(), "1.10");
  EXPECT_GT(Version(1, 10), Version(1, 9));
  // The major outweighs any minor: 2.0 is above 1.65535.
  EXPECT_GT(Version(2, 0), Version(1, 0xffff));
  // Versions also compare against a raw packed uint32.
  EXPECT_LT(0x10000u, Version(1, 1));
  // The test expects a minor wider than 16 bits to compare equal to 0xffff.
  EXPECT_EQ(Version(1, 0x1ffff), Version(1, 0xffff));
  EXPECT_STREQ(Version(0xffffffffu).GetStr(), "65535.6");
  // A default Version has an empty text.
  EXPECT_STREQ(Version().GetStr(), "");
  Version copy(Version(3, 4));
  EXPECT_STREQ(copy.GetStr(), "3.4");
  // The comparison operators accept a raw packed value on the right-hand side as well.
  EXPECT_TRUE(copy >= 0x30004u && copy <= 0x30004u && copy != 0x30005u);
}

}  // namespace
}  // namespace vyk::ozm::push
