// The DHCP server against the scripted client of the test tree: entry
// codes, the replies on the wire, the neighbour entries, the pool, the
// client limit, expiry on an injected clock and malformed datagrams.
#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

#include "net/dhcpd_fixture.h"
#include "support/wait.h"

using namespace vyk::test;

namespace {

constexpr int kDiscover = 1, kRequest = 3, kRelease = 7;
constexpr const char* kServerHex = "0a500001";  // 10.80.0.1
constexpr const char* kA = "02:00:00:00:00:0a";
constexpr const char* kB = "02:00:00:00:00:0b";
constexpr const char* kC = "02:00:00:00:00:0c";
constexpr const char* kD = "02:00:00:00:00:0d";

std::string hexMac(const std::string& mac) {
  std::string s;
  for (char ch : mac)
    if (ch != ':') s += ch;
  return s;
}

std::string chaddrOf(const std::string& mac) { return hexMac(mac) + std::string(20, '0'); }

std::atomic<int64_t> g_nowUs{1'000'000'000'000};
int64_t fakeClock() { return g_nowUs.load(); }

using DhcpdEntries = DhcpdNs;
using DhcpdRealTime = DhcpdNs;

// Offers (10 s) and leases (60 s) run out on the injected clock only: a
// request sent after a slow start of the test's client still finds its
// offer.
class DhcpdReplies : public DhcpdNs {
 protected:
  void SetUp() override {
    DhcpdNs::SetUp();
    if (inited_) vyk::net::dhcpdSetClock(fakeClock);
  }
};

TEST_F(DhcpdEntries, CodesOfStartAndStop) {
  VykNetDhcpdSettings s = settings();
  EXPECT_EQ(vykNetDhcpdStop(5), static_cast<int32_t>(0x8041150a));
  for (int32_t bad : {0, 2, 3, 6, 9, -1})
    EXPECT_EQ(vykNetDhcpdStart(bad, nullptr, nullptr, 0, 0, &s), static_cast<int32_t>(0x80411506)) << bad;
  EXPECT_EQ(vykNetDhcpdStart(5, nullptr, nullptr, 0, 0, nullptr), static_cast<int32_t>(0x80411506));
  // "eth0" is mapped to an interface that is not there: the start fails
  // whole and leaves nothing open behind.
  EXPECT_EQ(vykNetDhcpdStart(1, nullptr, nullptr, 0, 0, &s), -1);
  ASSERT_EQ(start(s), 0);
  EXPECT_EQ(start(s), static_cast<int32_t>(0x8041150c));
  EXPECT_EQ(vykNetDhcpdStart(4, nullptr, nullptr, 0, 0, &s), static_cast<int32_t>(0x8041150c));
  EXPECT_EQ(vykNetDhcpdStop(4), static_cast<int32_t>(0x8041150b));
  EXPECT_EQ(vykNetDhcpdStop(5), 0);
  EXPECT_EQ(vykNetDhcpdStop(5), static_cast<int32_t>(0x8041150a));
  ASSERT_EQ(start(s), 0);  // a stopped server starts again
  EXPECT_EQ(exchange(list({msg(kA, kDiscover)})).size(), 1u);
  EXPECT_EQ(vykNetDhcpdStop(5), 0);
  EXPECT_EQ(neighbours(), "") << "the stop removes the entries' neighbours";
}

TEST_F(DhcpdReplies, OfferAckAndNakCarryTheTableOptionsAndDestinations) {
  ASSERT_EQ(start(settings(0, "10.80.0.53", "10.80.0.54")), 0);
  const std::string common = "54=0a500001 51=0000003c";
  const std::string asked = " 1=ffffff00 3=00000000 6=0a5000350a500036";

  // Broadcast bit set: broadcast replies.
  auto r = exchange(list({msg(kA, kDiscover, "\"xid\": 4369, \"flags\": 32768")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("opts"), "53=02 " + common + " 58=0000001e 59=00000034" + asked);
  EXPECT_EQ(r[0].get("xid"), "4369");
  EXPECT_EQ(r[0].get("flags"), "32768");
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.2");
  EXPECT_EQ(r[0].get("siaddr"), "10.80.0.1");
  EXPECT_EQ(r[0].get("ciaddr"), "0.0.0.0");
  EXPECT_EQ(r[0].get("giaddr"), "0.0.0.0");
  EXPECT_EQ(r[0].get("hops"), "0");
  EXPECT_EQ(r[0].get("secs"), "0");
  EXPECT_EQ(r[0].get("chaddr"), chaddrOf(kA));
  EXPECT_EQ(r[0].get("ip_dst"), "255.255.255.255");
  EXPECT_EQ(r[0].get("sport"), "67");
  EXPECT_EQ(r[0].get("length"), "300");
  EXPECT_EQ(r[0].get("tail_zero"), "true");
  EXPECT_EQ(r[0].get("zero_names"), "true");
  EXPECT_NE(neighbours().find("10.80.0.2 lladdr " + std::string(kA) + " PERMANENT"), std::string::npos)
      << neighbours();

  r = exchange(list({msg(kA, kRequest, "\"xid\": 4370, \"flags\": 32768, " + wants("0a500002", kServerHex))}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("opts"), "53=05 " + common + asked);
  EXPECT_EQ(r[0].get("xid"), "4370");
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.2");
  EXPECT_EQ(r[0].get("ip_dst"), "255.255.255.255");
  EXPECT_EQ(r[0].get("length"), "300");

  // No broadcast bit: unicast to the new address, through the neighbour entry.
  r = exchange(list({msg(kB, kDiscover)}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.3");
  EXPECT_EQ(r[0].get("flags"), "0");
  EXPECT_EQ(r[0].get("ip_dst"), "10.80.0.3");
  EXPECT_EQ(r[0].get("eth_dst"), hexMac(kB));
  r = exchange(list({msg(kB, kRequest, wants("0a500003", kServerHex))}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("opts"), "53=05 " + common + asked);
  EXPECT_EQ(r[0].get("ip_dst"), "10.80.0.3");

  // A new client asking with a server identifier: a NAK, always broadcast.
  r = exchange(list({msg(kC, kRequest, "\"xid\": 77, " + wants("0a500009", kServerHex))}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("opts"), "53=06 54=0a500001");
  EXPECT_EQ(r[0].get("yiaddr"), "0.0.0.0");
  EXPECT_EQ(r[0].get("xid"), "77");
  EXPECT_EQ(r[0].get("ip_dst"), "255.255.255.255");
  EXPECT_EQ(r[0].get("flags"), "32768");
  EXPECT_EQ(r[0].get("length"), "300");
}

TEST_F(DhcpdReplies, OptionSixWithOneNameServerAndNoneAtAll) {
  ASSERT_EQ(start(settings(0, "10.80.0.53")), 0);
  auto r = exchange(list({msg(kA, kDiscover)}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].get("opts").find(" 6=0a500035"), std::string::npos) << r[0].get("opts");
  EXPECT_EQ(r[0].get("opts").find("0a500035 "), std::string::npos) << "one server: length 4";
  ASSERT_EQ(vykNetDhcpdStop(5), 0);
  ASSERT_EQ(start(settings()), 0);
  r = exchange(list({msg(kB, kDiscover)}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("opts").find(" 6="), std::string::npos) << r[0].get("opts");
}

// Each row starts from a fresh server; messages come from new clients.
struct EdgeRow {
  const char* name;
  std::string messages;
  std::vector<std::string> opts;  // of the replies, in order; "" for any
  std::vector<std::string> chaddrs;  // of the replies ("" for any)
};

TEST_F(DhcpdReplies, RequestsFromUnknownClientsParameterListsAndClientIdentifiers) {
  const std::string srv = serverMac();
  const std::string head = "53=02 54=0a500001 51=0000003c 58=0000001e 59=00000034";
  const std::string ack = "53=05 54=0a500001 51=0000003c 1=ffffff00 3=00000000";
  const std::string cid = "\"options\": [[61, \"01" + hexMac(kB) + "\"]]";
  const std::vector<EdgeRow> rows = {
      {"request inside the subnet", list({msg(kA, kRequest, wants("0a500007"))}), {}, {}},
      {"request outside the subnet", list({msg(kA, kRequest, wants("0a630007"))}), {"53=06 54=0a500001"}, {}},
      {"request without an address", list({msg(kA, kRequest)}), {"53=06 54=0a500001"}, {}},
      {"request with ciaddr", list({msg(kA, kRequest, "\"ciaddr\": \"10.80.0.7\"")}), {"53=06 54=0a500001"}, {}},
      {"relayed request", list({msg(kA, kRequest, "\"giaddr\": \"10.9.9.9\", " + wants("0a630007"))}), {}, {}},
      {"five wanted codes are ignored",
       list({msg(kA, kDiscover, "\"options\": [[55, \"0103060f1c\"]]")}), {head + " 1=ffffff00 3=00000000"}, {}},
      {"router alone", list({msg(kA, kDiscover, "\"options\": [[55, \"03\"]]")}), {head + " 3=00000000"}, {}},
      {"domain name alone", list({msg(kA, kDiscover, "\"options\": [[55, \"0f\"]]")}), {head}, {}},
      // Entries are found by chaddr; the identifier's address is the one
      // the entry takes and compares against once bound.
      {"client identifier names the hardware address",
       list({msg(kA, kDiscover, cid),
             msg(kB, kRequest, "\"options\": [[61, \"01" + hexMac(kA) + "\"], [50, \"0a500002\"], [54, \"0a500001\"]]"),
             msg(kB, kRequest, "\"options\": [[61, \"01" + hexMac(kA) + "\"], [50, \"0a500002\"]]"),
             msg(kB, kRequest, wants("0a500002"))}),
       {"", ack, ack},
       {chaddrOf(kB), chaddrOf(kB), chaddrOf(kB)}},
      {"chaddr of the server", list({msg(srv, kDiscover)}), {}, {}},
      {"client identifier of the server",
       list({msg(kA, kDiscover, "\"options\": [[61, \"01" + hexMac(srv) + "\"]]")}), {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(start(settings()), 0);
    auto r = exchange(row.messages);
    ASSERT_EQ(r.size(), row.opts.size());
    for (size_t i = 0; i < r.size(); ++i) {
      if (!row.opts[i].empty()) { EXPECT_EQ(r[i].get("opts"), row.opts[i]); }
      if (i < row.chaddrs.size() && !row.chaddrs[i].empty()) { EXPECT_EQ(r[i].get("chaddr"), row.chaddrs[i]); }
    }
    ASSERT_EQ(vykNetDhcpdStop(5), 0);
  }
}

TEST_F(DhcpdReplies, BrokenDatagramsAreDroppedAndUseUpNoEntries) {
  const std::string srv = serverMac();
  ASSERT_EQ(start(settings(2)), 0);
  // Junk from more addresses than the limit allows, then a real client.
  std::vector<std::string> junk;
  for (int i = 0; i < 4; ++i) {
    std::string mac = "02:00:00:00:01:0" + std::to_string(i);
    junk.push_back(msg(mac, kDiscover, "\"cookie\": \"63825364\""));
    junk.push_back("{\"mac\": \"" + mac + "\", \"options\": [[55, \"01\"]]}");  // no message type
    junk.push_back(msg(mac, kDiscover, "\"length\": 243"));
    junk.push_back(msg(mac, kDiscover, "\"htype\": 6"));
    junk.push_back(msg(mac, kDiscover, "\"hlen\": 8"));
    // The type option's value lies past the end of the datagram.
    junk.push_back("{\"mac\": \"" + mac + "\", \"tail\": \"0c0441414141350102\", \"no_end\": true, \"length\": 248}");
    junk.push_back("{\"raw\": \"" + std::string(600, 'f') + "\"}");
  }
  junk.push_back(msg(kA, kDiscover));
  auto r = exchange(list(junk), 1.0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("chaddr"), chaddrOf(kA));
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.2");
  // An option that runs past the end after the type: the type still counts.
  r = exchange(list({"{\"mac\": \"" + std::string(kB) + "\", \"type\": 1, \"tail\": \"0c40\", \"no_end\": true, \"length\": 246}"}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.3");
}

TEST_F(DhcpdReplies, SixteenClientsThenSilenceForTheSeventeenth) {
  ASSERT_EQ(start(settings()), 0);
  std::vector<std::string> m;
  for (int i = 0; i < 17; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof(mac), "02:00:00:00:02:%02x", i);
    m.push_back(msg(mac, kDiscover, "\"flags\": 32768"));
  }
  auto r = exchange(list(m), 1.0);
  ASSERT_EQ(r.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    char mac[16];
    std::snprintf(mac, sizeof(mac), "0200000002%02x", i);
    EXPECT_EQ(r[i].get("chaddr"), std::string(mac) + std::string(20, '0'));
    EXPECT_EQ(r[i].get("yiaddr"), "10.80.0." + std::to_string(2 + i));
  }
}

// A server near the top of its subnet: the pool ends below the subnet's
// broadcast address, and a client past it gets no answer, as at the limit.
TEST_F(DhcpdReplies, ThePoolStaysInsideTheSubnet) {
  VykNetDhcpdSettings s = settings();
  s.server = addr("10.80.0.251");
  ASSERT_EQ(start(s), 0);
  std::vector<std::string> m;
  for (int i = 0; i < 5; ++i)
    m.push_back(msg("02:00:00:00:03:0" + std::to_string(i), kDiscover, "\"flags\": 32768"));
  auto r = exchange(list(m));
  std::string got;
  for (const auto& l : r) got += l.get("yiaddr") + " ";
  EXPECT_EQ(got, "10.80.0.252 10.80.0.253 10.80.0.254 ");
  // Once an entry goes, its address is handed out again.
  ASSERT_EQ(exchange(list({msg("02:00:00:00:03:00", kRequest, "\"flags\": 32768, " + wants("0a5000fc", "0a5000fb"))}))
                .size(),
            1u);
  ASSERT_EQ(exchange(list({msg("02:00:00:00:03:00", kRelease,
                               "\"ciaddr\": \"10.80.0.252\", \"options\": [[54, \"0a5000fb\"]]")}))
                .size(),
            0u);
  r = exchange(list({msg("02:00:00:00:03:09", kDiscover, "\"flags\": 32768")}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.252");
}

// The offered and bound rows of the state table.  Client A holds 10.80.0.2
// (offered, or bound after its request); then one row's messages; the
// types of the replies and whether the entry (its neighbour) is still there.
TEST_F(DhcpdReplies, OfferedAndBoundEntriesFollowTheStateTable) {
  const std::vector<std::string> offered = {msg(kA, kDiscover)};
  const std::vector<std::string> bound = {msg(kA, kDiscover), msg(kA, kRequest, wants("0a500002", kServerHex))};
  const std::string own = "\"ciaddr\": \"10.80.0.2\", \"options\": [[54, \"0a500001\"]]";
  struct Row {
    const char* name;
    std::vector<std::string> prelude;  // answered one reply each
    std::vector<std::string> messages;
    std::string types;  // message types of the replies
    bool kept;
  };
  const std::vector<Row> rows = {
      {"offered: request for another address", offered, {msg(kA, kRequest, wants("0a500003", kServerHex))}, "", true},
      {"offered: request naming another server", offered, {msg(kA, kRequest, wants("0a500002", "0a500063"))}, "", true},
      {"offered: request without a server identifier", offered, {msg(kA, kRequest, wants("0a500002"))}, "", true},
      {"offered: discover again", offered, {msg(kA, kDiscover)}, "02 ", true},
      {"offered: release is not taken", offered, {msg(kA, kRelease, own)}, "", true},
      // Still bound after the new offer: a request without a server
      // identifier is acknowledged, which an offered entry would not do.
      {"bound: discover, then renew", bound, {msg(kA, kDiscover), msg(kA, kRequest, wants("0a500002"))}, "02 05 ", true},
      {"bound: request naming another server", bound, {msg(kA, kRequest, wants("0a500002", "0a500063"))}, "", true},
      {"bound: request for another address", bound, {msg(kA, kRequest, wants("0a500003"))}, "", true},
      {"bound: renewal from its address", bound, {msg(kA, kRequest, "\"ciaddr\": \"10.80.0.2\"")}, "05 ", true},
      {"bound: decline", bound, {msg(kA, 4, own)}, "", false},
      {"bound: nak", bound, {msg(kA, 6, own)}, "", false},
      {"bound: decline without the server identifier", bound, {msg(kA, 4, "\"ciaddr\": \"10.80.0.2\"")}, "", true},
      {"bound: inform", bound, {msg(kA, 8, own)}, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(start(settings()), 0);
    std::vector<std::string> all = row.prelude;
    all.insert(all.end(), row.messages.begin(), row.messages.end());
    auto r = exchange(list(all), 0.5);
    ASSERT_GE(r.size(), row.prelude.size());
    std::string types;
    for (size_t i = row.prelude.size(); i < r.size(); ++i) types += r[i].get("opts").substr(3, 2) + " ";
    EXPECT_EQ(types, row.types);
    EXPECT_EQ(neighbours().find("10.80.0.2 ") != std::string::npos, row.kept) << neighbours();
    ASSERT_EQ(vykNetDhcpdStop(5), 0);
  }
}

// Only "wlan1" is served: a request reaching the socket through another
// interface makes no entry, no neighbour and no reply.
TEST_F(DhcpdReplies, RequestsFromOtherInterfacesAreIgnored) {
  ASSERT_EQ(start(settings()), 0);
  sendHere(list({msg(kA, kDiscover), msg(kC, kDiscover, "\"flags\": 32768")}), "127.0.0.1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(neighbours(), "");
  auto r = exchange(list({msg(kB, kDiscover)}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].get("yiaddr"), "10.80.0.2");
}

struct SendFailure {
  std::atomic<int> calls{0};
  std::atomic<int32_t> code{-1}, error{0};
};

void onSendFailure(void* arg, int32_t code, int32_t error) {
  auto* f = static_cast<SendFailure*>(arg);
  f->code = code;
  f->error = error;
  ++f->calls;
}

// A reply the kernel refuses (an output filter in the server's namespace
// drops it: EPERM) goes to the notification callback with the send error;
// a reply that goes out calls nothing.
TEST_F(DhcpdReplies, AFailedSendReachesTheCallback) {
  SendFailure f;
  VykNetDhcpdSettings s = settings();
  ASSERT_EQ(vykNetDhcpdStart(5, onSendFailure, &f, 0x4000, 100, &s), 0);
  ASSERT_EQ(exchange(list({msg(kA, kDiscover, "\"flags\": 32768")})).size(), 1u);
  EXPECT_EQ(f.calls.load(), 0);

  const std::string rules = "/tmp/vyk-dhcpd-nft-" + std::to_string(::getpid());
  {
    std::ofstream(rules) << "table ip vykdhcpd {\n  chain out {\n    type filter hook output priority 0;\n"
                            "    udp sport 67 drop\n  }\n}\n";
  }
  struct Unfilter {
    ~Unfilter() { here("nft delete table ip vykdhcpd"); }
  } unfilter;
  ASSERT_EQ(ns_->run("nft -f " + rules), 0);
  ::unlink(rules.c_str());
  EXPECT_EQ(exchange(list({msg(kB, kDiscover, "\"flags\": 32768")})).size(), 0u);
  EXPECT_EQ(f.calls.load(), 1);
  EXPECT_EQ(f.code.load(), 0);
  EXPECT_EQ(f.error.load(), static_cast<int32_t>(0x80410101)) << "EPERM";
}

TEST_F(DhcpdReplies, ReleaseLimitAndExpiryOnAnInjectedClock) {
  vyk::net::dhcpdSetClock(fakeClock);
  ASSERT_EQ(start(settings(2)), 0);
  auto advance = [](int64_t seconds) {
    g_nowUs += seconds * 1'000'000;
    vyk::net::dhcpdWake();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  // The worker removes expired entries on its own time: wait, bounded.
  auto noNeighbours = [] {
    waitUntil([] { return neighbours() == ""; });
    return neighbours();
  };
  auto yiaddrs = [](const std::vector<DhcpLogLine>& r) {
    std::string s;
    for (const auto& l : r) s += l.get("yiaddr") + " ";
    return s;
  };
  EXPECT_EQ(yiaddrs(exchange(list({msg(kA, kDiscover), msg(kB, kDiscover), msg(kC, kDiscover)}))),
            "10.80.0.2 10.80.0.3 ");
  EXPECT_EQ(yiaddrs(exchange(list({msg(kA, kRequest, wants("0a500002", kServerHex))}))), "10.80.0.2 ");
  // A release that names another address or server changes nothing.
  EXPECT_EQ(exchange(list({msg(kA, kRelease, "\"ciaddr\": \"10.80.0.3\", \"options\": [[54, \"0a500001\"]]"),
                           msg(kA, kRelease, "\"ciaddr\": \"10.80.0.2\", \"options\": [[54, \"0a500063\"]]"),
                           msg(kC, kDiscover)}))
                .size(),
            0u);
  EXPECT_EQ(exchange(list({msg(kA, kRelease, "\"ciaddr\": \"10.80.0.2\", \"options\": [[54, \"0a500001\"]]")})).size(),
            0u);
  EXPECT_EQ(neighbours().find("10.80.0.2 "), std::string::npos) << neighbours();
  EXPECT_EQ(yiaddrs(exchange(list({msg(kC, kDiscover)}))), "10.80.0.2 ") << "the lowest free address";

  // B's offer and C's run out 10 s after they were made; just before, not.
  advance(9);
  EXPECT_EQ(exchange(list({msg(kD, kDiscover)})).size(), 0u);
  advance(2);
  EXPECT_EQ(noNeighbours(), "");
  EXPECT_EQ(yiaddrs(exchange(list({msg(kD, kDiscover)}))), "10.80.0.2 ");
  EXPECT_EQ(yiaddrs(exchange(list({msg(kD, kRequest, wants("0a500002", kServerHex))}))), "10.80.0.2 ");
  // The lease lasts 60 s from the acknowledgement; a renewal starts it anew.
  advance(50);
  EXPECT_EQ(yiaddrs(exchange(list({msg(kD, kRequest, wants("0a500002"))}))), "10.80.0.2 ");
  advance(50);
  EXPECT_NE(neighbours().find("10.80.0.2 "), std::string::npos);
  advance(11);
  EXPECT_EQ(noNeighbours(), "");
  EXPECT_EQ(yiaddrs(exchange(list({msg(kA, kDiscover)}))), "10.80.0.2 ");
}

TEST_F(DhcpdRealTime, AnUnansweredOfferRunsOutInRealTime) {
  ASSERT_EQ(start(settings()), 0);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(exchange(list({msg(kA, kDiscover)}), 0.3).size(), 1u);
  ASSERT_NE(neighbours(), "");
  waitUntil([] { return neighbours() == ""; }, std::chrono::seconds(10) + kWaitBound);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(neighbours(), "");
  EXPECT_GE(took, std::chrono::milliseconds(9500));
}

}  // namespace
