// Game-patch checks end to end: the update service's game entries, the
// patch-check cache and its request thread, the version client against
// nginx over TLS (a certificate of test CA 1) and against a python3 TLS
// peer that misbehaves, and the automatic download of a newer patch.  The
// patch host is reached through the host settings: prefix "local",
// environment "host", suffix ":<port>".
#include "patch_check_fixture.h"

namespace vyk::test::upsrv {
namespace {

// A single check against nginx with one package served: the result must be kind 1 with version
// 01.05, and the patch log must show exactly one plain GET of the document path carrying the
// client's agent string.
TEST_F(PatchCheck, OneGetOfTheDigestAddressWithTheClientsHeaders) {
  startPatchNginx();
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.05")));
  startCore();
  VykUpsrvUpdateCheckGameUpdateResult r{};
  ASSERT_EQ(hex(game(gameParam("CUSA00001_00"), &r)), hex(0));
  EXPECT_EQ(hex(r.checkResult), hex(0));
  EXPECT_EQ(r.kind, 1);
  EXPECT_STREQ(r.version, "01.05");
  EXPECT_EQ(r.packageCount, 1);
  const auto lines = patchLog_->fresh("PQ ", 1);
  ASSERT_EQ(lines.size(), 1u);
  // The text before " UA=" must be only the method and path. If " UA=" is missing, find gives npos
  // and the whole line is compared, so the check still fails.
  EXPECT_EQ(lines[0].substr(0, lines[0].find(" UA=")), "GET " + docPath("CUSA00001_00"));
  EXPECT_NE(lines[0].find("UA=QZ7GameUpdate/1.00"), std::string::npos) << lines[0];
  // The three fields the log format writes after the agent must all be nginx's "-".
  EXPECT_NE(lines[0].find(" A=- AE=- AC=-"), std::string::npos) << lines[0];
  // One type-3 event, carrying the param and the outcome.
  const auto events = gameEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 0);
  EXPECT_STREQ(events[0].gameParam.titleId, "CUSA00001_00");
  EXPECT_EQ(events[0].gameResult.kind, 1);
  EXPECT_STREQ(events[0].gameResult.version, "01.05");
}

// Which document is fetched depends on three inputs. When "host" is third in the environment list
// and the setting reads 1, the path ends in "-f-ver.xml". A setting of 0, an unreadable setting,
// or "host" in another position gives the plain document. A non-empty second title id makes that
// title's document the one requested.
TEST_F(PatchCheck, FakeFinalizedAndSecondTitleIdChooseTheDocument) {
  startPatchNginx();
  startCore();
  const struct {
    const char* what;
    const char* environments;  // the third is marked
    const char* registry;
    const char* title2;
    std::string path;
  } cases[] = {
      {"marked, fake-finalized 1", "e1,e2,host,e4,e5,e6", "0x05e1f1a6 int 1\n", "", docPath("CUSA00001_00", "-f-ver.xml")},
      {"marked, fake-finalized 0", "e1,e2,host,e4,e5,e6", "0x05e1f1a6 int 0\n", "", docPath("CUSA00001_00")},
      {"marked, unreadable", "e1,e2,host,e4,e5,e6", "", "", docPath("CUSA00001_00")},
      {"another marked, 1", "host,e2,e3,e4,e5,e6", "0x05e1f1a6 int 1\n", "", docPath("CUSA00001_00")},
      {"second title id", "", "", "CUSA00999_00", docPath("CUSA00999_00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty list removes the variable altogether rather than setting it to an empty string.
    if (*c.environments != '\0') {
      setenv("VYK_PATCH_ENVIRONMENTS", c.environments, 1);
    } else {
      unsetenv("VYK_PATCH_ENVIRONMENTS");
    }
    // The empty registry text of the "unreadable" case leaves the setting's key out entirely.
    setPatchRegistry(c.registry);
    auto p = gameParam("CUSA00001_00");
    // The "%s" copy is cut to the field's size and always terminated, so the empty title2 of most
    // cases clears the field.
    std::snprintf(p.titleId2, sizeof p.titleId2, "%s", c.title2);
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(game(p, &r), 0);
    const auto lines = patchLog_->fresh("PQ ", 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" UA=")), "GET " + c.path);
  }
}

// 403, 404, 500, 501 and 503 count as a completed check: code 0, flag bit 0x2 set, no patch. 400,
// 401, 502 and 204 fail with kErrHttpStatus. A body past the size limit fails with the same code.
TEST_F(PatchCheck, StatusTableAndSizeLimit) {
  std::string locations;
  const struct {
    const char* title;
    int status;  // 0: the file as it is
    int32_t code;
    uint32_t flag2;
  } cases[] = {
      {"S403", 403, 0, 0x2}, {"S404", 404, 0, 0x2}, {"S500", 500, 0, 0x2}, {"S501", 501, 0, 0x2},
      {"S503", 503, 0, 0x2}, {"S400", 400, gu::kErrHttpStatus, 0}, {"S401", 401, gu::kErrHttpStatus, 0},
      {"S502", 502, gu::kErrHttpStatus, 0}, {"S204", 204, gu::kErrHttpStatus, 0}, {"BIG", 0, gu::kErrHttpStatus, 0},
      {"FITS", 0, 0, 0},
  };
  for (const auto& c : cases) {
    if (c.status != 0) {
      // Only titles with a nonzero status get a location that answers with that status. BIG and
      // FITS have no such location, so nginx serves their files from the served directory.
      locations += "    location /plo/host/" + std::string(c.title) + "/ { return " + std::to_string(c.status) + "; }\n";
    }
  }
  startPatchNginx(locations);
  // A document of 65,536 bytes is past the limit; one of 65,535 is read.
  const std::string head = versionDoc("BIG", package("01.05"));
  // The padding brings the file to exactly 65536 bytes: for a 400-byte document, 65136 spaces are
  // appended.
  serve("BIG", head + std::string(65536 - head.size(), ' '));
  const std::string fits = versionDoc("FITS", package("01.05"));
  serve("FITS", fits + std::string(65535 - fits.size(), ' '));
  startCore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(game(gameParam(c.title), &r), 0);
    EXPECT_EQ(hex(r.checkResult), hex(c.code));
    // Only FITS yields kind 1. The status-table titles with code 0 found no patch, so their kind
    // stays 0.
    EXPECT_EQ(r.kind, c.code == 0 && c.status == 0 ? 1 : 0);
    EXPECT_EQ(r.flags & 0x2, c.flag2);
    // A failed check is still reported, and its code is what the cache
    // holds for the title.
    const auto events = gameEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(hex(events[0].code), hex(c.code));
    VykUpsrvUpdateCheckGameUpdateResult cached{};
    // Mode 2 reads the cache without fetching. The cached entry must hold the same code and kind
    // as the fetch, failures included.
    ASSERT_EQ(hex(game(gameParam(c.title, 2), &cached)), hex(0));
    EXPECT_EQ(hex(cached.checkResult), hex(c.code));
    EXPECT_EQ(cached.kind, r.kind);
  }
}

// The certificate's validity window ended a day before the test runs, so the handshake fails. That
// happens before any request is sent.
TEST_F(PatchCheck, ExpiredServerCertificateFailsTheCheck) {
  TlsCertRequest expired;
  expired.notBeforeDays = -30;
  expired.notAfterDays = -1;
  cert_ = issueCert(dir_, "expired", expired, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
  ASSERT_FALSE(cert_.certPath.empty());
  startPatchNginx();
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.05")));
  startCore();
  VykUpsrvUpdateCheckGameUpdateResult r{};
  ASSERT_EQ(game(gameParam("CUSA00001_00"), &r), 0);
  // The code is only required to be negative and not the HTTP status error, which shows the
  // failure came before any HTTP exchange.
  EXPECT_LT(r.checkResult, 0);
  EXPECT_NE(r.checkResult, gu::kErrHttpStatus);
  EXPECT_EQ(r.kind, 0);
  EXPECT_TRUE(patchLog_->fresh("PQ ").empty());
}

// The python3 peer serves these files chunked or with no length announced. CHUNK1 lists 01.03 and
// 01.07 and must report 01.07. CHUNKBIG runs past the size limit through its 70000 trailing
// spaces.
TEST_F(PatchCheck, ChunkedAndUnannouncedDocumentsAreReadToTheirEnd) {
  startPeer();
  std::ofstream(dir_ + "/CHUNK1.xml") << versionDoc("CHUNK1", package("01.03") + package("01.07"));
  std::ofstream(dir_ + "/BARE1.xml") << versionDoc("BARE1", package("02.01"));
  std::ofstream(dir_ + "/CHUNKBIG.xml") << versionDoc("CHUNKBIG", package("01.05")) << std::string(70000, ' ');
  startCore();
  const struct {
    const char* title;
    int32_t code;
    int32_t kind;
    const char* version;
  } cases[] = {{"CHUNK1", 0, 1, "01.07"},
               {"BARE1", 0, 1, "02.01"},
               {"CHUNKBIG", gu::kErrHttpStatus, 0, ""},
               {"JUNK1", 0, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(game(gameParam(c.title), &r), 0);
    // JUNK1 has no file: the peer's answer to it is what fails. Only the sign of its code is
    // fixed.
    if (std::string(c.title) == "JUNK1") {
      EXPECT_LT(r.checkResult, 0);  // a status line that is no HTTP
    } else {
      EXPECT_EQ(hex(r.checkResult), hex(c.code));
    }
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_STREQ(r.version, c.version);
  }
}

// The client itself: abort from another thread and term during a run.
TEST_F(PatchCheck, AbortAndTermFromAnotherThreadEndAStalledRun) {
  // The client is driven directly here, without startCore, so the registry is loaded by hand
  // first. The first pass aborts; the second only terminates.
  startPeer();
  reloadRegistry();
  for (const bool term : {false, true}) {
    SCOPED_TRACE(term ? "term" : "abort");
    const std::string title = term ? "STALL2" : "STALL1";
    VykGameUpdateInitParamInternal init{};
    init.allocate = &std::malloc;
    init.free = &std::free;
    std::snprintf(init.titleId, sizeof init.titleId, "%s", title.c_str());
    std::snprintf(init.appVersion, sizeof init.appVersion, "01.00");
    std::snprintf(init.contentId, sizeof init.contentId, "%s", kCid);
    VykGameUpdateHandle h{};
    ASSERT_EQ(hex(vykGameUpdateInitInternal(&init, &h)), hex(0));
    VykGameUpdateResultInternal result{};
    // ran starts at 1, a value the run never returns in these cases, so any other value proves the
    // run ended.
    std::atomic<int32_t> ran{1};
    std::atomic<bool> ended{false};
    std::thread run([&] {
      ran = vykGameUpdateRunInternal(&h, &result);
      ended = true;
    });
    // Waiting for the peer's "answered" line makes the abort or term land while the run is stalled
    // inside its request.
    ASSERT_TRUE(peerSaid("answered " + title));
    if (!term) {
      EXPECT_EQ(vykGameUpdateAbortInternal(&h), 0);
      run.join();
      EXPECT_EQ(hex(ran), hex(gu::kErrAborted));
      EXPECT_EQ(vykGameUpdateTermInternal(&h), 0);
    } else {
      // Term is called without an abort. The ended flag being already set when it returns shows
      // term waits for the running call; the run still ends with kErrAborted.
      EXPECT_EQ(vykGameUpdateTermInternal(&h), 0);
      EXPECT_TRUE(ended.load());  // term returned only after the run ended
      run.join();
      EXPECT_EQ(hex(ran), hex(gu::kErrAborted));
    }
  }
}

// A check on a handler stalls at the peer until the handler is cancelled from this thread.
TEST_F(PatchCheck, HandleCancelDuringACheckAbortsItsRequest) {
  startPeer();
  startCore();
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  VykUpsrvUpdateCheckGameUpdateResult r{};
  int32_t ret = 1;
  auto p = gameParam("STALL3");
  std::thread check([&] { ret = vykUpsrvUpdateCheckDoCheckGameInt(h, &p, &r); });
  ASSERT_TRUE(peerSaid("answered STALL3"));
  EXPECT_EQ(vykUpsrvUpdateCheckCancelInt(h), 0);
  check.join();
  // The call itself succeeds; the cancellation shows only in checkResult and in the one event
  // raised.
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(hex(r.checkResult), hex(ck::kErrCanceled));
  const auto events = gameEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(hex(events[0].code), hex(ck::kErrCanceled));
  // Once cancelled, the handler refuses further checks with kHandleCanceled, but it can still be
  // destroyed normally.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckDoCheckGameInt(h, &p, &r)), hex(kHandleCanceled));
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

// Modes as the steps show them: 0 fetches, 1 reads the cache or fetches when empty, 2 reads the
// cache only, 3 clears it, 4 dumps it. A cached 01.05 is newer only for an installed 01.04, giving
// kind 1. An installed 01.05 or 01.06 gives kind 0.
TEST_F(PatchCheck, ModesThroughTheCore) {
  startPatchNginx();
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.05")));
  startCore();
  // Asks the patch log for the expected number of new PQ lines and returns how many came, so a
  // fetch the table does not expect shows as a mismatch.
  const auto fetches = [&](size_t expected) { return patchLog_->fresh("PQ ", expected).size(); };
  VykUpsrvUpdateCheckGameUpdateResult r{};
  const struct {
    const char* what;
    int32_t mode;
    const char* appVersion;
    int32_t code;
    int32_t kind;
    size_t fetches;
  } steps[] = {
      {"cache only, empty", 2, "01.00", kCacheEmpty, 0, 0},
      {"cache else fetch, empty", 1, "01.00", 0, 1, 1},
      {"cache only, older installed", 2, "01.04", 0, 1, 0},
      {"cache only, same installed", 2, "01.05", 0, 0, 0},
      {"cache only, newer installed", 2, "01.06", 0, 0, 0},
      {"cache else fetch, cached", 1, "01.00", 0, 1, 0},
      {"dump", 4, "01.00", 0, 0, 0},
      {"clear", 3, "01.00", 0, 0, 0},
      {"cache only, cleared", 2, "01.00", kCacheEmpty, 0, 0},
      {"fetch", 0, "01.00", 0, 1, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // appVersion is the installed version compared with the cached one. The mode decides whether
    // the cache alone is read, a fetch happens, or the cache is cleared or dumped.
    EXPECT_EQ(hex(game(gameParam("CUSA00001_00", s.mode, s.appVersion), &r)), hex(s.code));
    EXPECT_EQ(r.kind, s.kind);
    EXPECT_EQ(fetches(s.fetches), s.fetches);
    EXPECT_EQ(gameEvents().size(), s.fetches);  // one event per fetch
  }
  // The package of the last fetch stays readable through its handle.
  UpsrvUpdateChecker* h = nullptr;
  ASSERT_EQ(vykUpsrvUpdateCheckCreateHandlerInt(&h), 0);
  VykUpsrvUpdateCheckGameUpdatePackageInfo info{};
  // A new handler has no package list before its own game check, whatever the cache holds.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckGetPackageInfoInt(h, 0, &info)), hex(kInvalid));  // no game check yet
  const auto p = gameParam("CUSA00001_00");
  ASSERT_EQ(vykUpsrvUpdateCheckDoCheckGameInt(h, &p, &r), 0);
  ASSERT_EQ(vykUpsrvUpdateCheckGetPackageInfoInt(h, 0, &info), 0);
  EXPECT_STREQ(info.manifestUrl, "https://cdn.example/01.05.json");
  EXPECT_EQ(info.size, 1000);
  // The document lists one package, so index 1 is out of range.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckGetPackageInfoInt(h, 1, &info)), hex(ck::kErrInvalidArgument));
  EXPECT_EQ(vykUpsrvUpdateCheckDestroyHandlerInt(h), 0);
}

// A cached entry older than one day must be refused by a cache-only read, and a cache-or-fetch
// read must fetch again.
TEST_F(PatchCheck, StaleEntryIsRefusedAndFetchedAgain) {
  startPatchNginx();
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.05")));
  startCore();
  VykRtcTick start = 0;
  ASSERT_EQ(vykRtcGetCurrentTick(&start), 0);
  VykUpsrvUpdateCheckGameUpdateResult r{};
  ASSERT_EQ(game(gameParam("CUSA00001_00", 1), &r), 0);
  EXPECT_EQ(patchLog_->fresh("PQ ", 1u).size(), 1u);
  // 86401 seconds is one second past a day from the store time.
  const VykRtcTick later = start + 86401ULL * kVykRtcTicksPerSecond;
  ASSERT_EQ(vykRtcSetCurrentTick(&later), 0);
  EXPECT_EQ(hex(game(gameParam("CUSA00001_00", 2), &r)), hex(ck::kErrCacheExpired));
  ASSERT_EQ(game(gameParam("CUSA00001_00", 1), &r), 0);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(patchLog_->fresh("PQ ", 1u).size(), 1u);  // fetched again
  // The clock is moved back to the recorded start for whatever runs next.
  ASSERT_EQ(vykRtcSetCurrentTick(&start), 0);
}

// With the skip setting at 1, a check fetches nothing unless the param's flags carry 0x2. A
// setting of 0 or an unreadable one always fetches.
TEST_F(PatchCheck, SkipSettingUnlessTheParamInsists) {
  startPatchNginx();
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.05")));
  startCore();
  const struct {
    const char* what;
    const char* registry;
    uint32_t flags;
    bool fetched;
  } cases[] = {
      {"skip 1, flag clear", "0x642ef0a5 int 1\n", 0, false},
      {"skip 1, flag 0x2", "0x642ef0a5 int 1\n", 0x2, true},
      {"skip 0", "0x642ef0a5 int 0\n", 0, true},
      {"skip unreadable", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setPatchRegistry(c.registry);
    VykUpsrvUpdateCheckGameUpdateResult r;
    // Filling the result with 0x5a first makes it visible whether a skipped check writes the
    // result.
    std::memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(game(gameParam("CUSA00001_00", 0, "01.00", c.flags), &r), 0);
    EXPECT_EQ(r.kind, c.fetched ? 1 : 0);
    EXPECT_EQ(patchLog_->fresh("PQ ", c.fetched ? 1u : 0u).size(), c.fetched ? 1u : 0u);
    EXPECT_EQ(gameEvents().size(), c.fetched ? 1u : 0u);
    if (!c.fetched) {
      // A skipped check must zero every byte of the result.
      const std::string zero(sizeof r, '\0');
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r), sizeof r), zero);
      EXPECT_EQ(game(gameParam("CUSA00001_00", 2, "01.00", c.flags), &r), 0);  // Get skips alike
    }
  }
}

// The first queued check stalls at the peer until the gate file reads "open", so the queue's
// capacity, duplicate handling and order can be tested while it runs.
TEST_F(PatchCheck, QueuedRequestsRunOneAtATimeInOrderAsFetches) {
  startPeer();
  startCore();
  // A listener to wait on; the fixture keeps it past the core's end.
  int32_t id = 0;
  // The listener registered under id 1 is removed, and the waiter is registered instead so its
  // events can be counted.
  ASSERT_EQ(vykUpsrvUpdateCheckUnregisterCallbackInt(1), 0);
  ASSERT_EQ(vykUpsrvUpdateCheckRegisterCallbackInt(&EventWaiter::listener, &waiter_, &id), 0);
  auto first = gameParam("GATE1", 3);  // queued requests run as fetches whatever their mode
  first.origin = 1;
  ASSERT_EQ(vykUpsrvUpdateCheckRequestCheckGameInt(&first), 0);
  // Once the peer has logged GATE1's request, that check is running and no longer occupies a queue
  // slot.
  ASSERT_TRUE(peerSaid("request /plo/host/GATE1/"));
  // GATE1 is running: its title may be queued again; each other title once.
  const char* titles[] = {"GATE1", "Q2", "Q3", "Q2"};
  for (const char* t : titles) {
    const auto p = gameParam(t);
    EXPECT_EQ(vykUpsrvUpdateCheckRequestCheckGameInt(&p), 0) << t;
  }
  for (int i = 3; i < 64; ++i) {  // GATE1, Q2, Q3 are queued: 61 more fill it
    const auto p = gameParam("L" + std::to_string(i));
    EXPECT_EQ(vykUpsrvUpdateCheckRequestCheckGameInt(&p), 0) << i;
  }
  const auto full = gameParam("OVER");
  // The queue now holds 64 requests, so a 65th new title is refused.
  EXPECT_EQ(hex(vykUpsrvUpdateCheckRequestCheckGameInt(&full)), hex(ck::kErrQueueFull));
  const auto again = gameParam("Q3");
  // A title already waiting is accepted again without taking a new slot, which is why Q2 and Q3
  // are each fetched once.
  EXPECT_EQ(vykUpsrvUpdateCheckRequestCheckGameInt(&again), 0);  // already queued
  std::ofstream(gate_) << "open";
  // 65 events: the running GATE1 plus the 64 queued requests, in the order they were queued.
  ASSERT_TRUE(waiter_.waitFor(65));
  ASSERT_EQ(vykUpsrvUpdateCheckUnregisterCallbackInt(id), 0);
  const std::vector<VykUpsrvUpdateCheckCallbackEvent> events = waiter_.events;
  ASSERT_EQ(events.size(), 65u);  // GATE1 twice, Q2, Q3, L3..L63
  std::vector<std::string> order;
  for (const auto& e : events) {
    order.push_back(e.gameParam.titleId);
    // Every queued request is run with mode 0 and origin 0, whatever the caller passed.
    EXPECT_EQ(e.gameParam.mode, 0);
    EXPECT_EQ(e.gameParam.origin, 0);
  }
  EXPECT_EQ(order[0], "GATE1");
  EXPECT_EQ(order[1], "GATE1");
  EXPECT_EQ(order[2], "Q2");
  EXPECT_EQ(order[3], "Q3");
  EXPECT_EQ(order[4], "L3");
  EXPECT_EQ(order[64], "L63");
  EXPECT_EQ(peerCount("request /plo/host/Q2/"), 1u);
  EXPECT_EQ(peerCount("request /plo/host/OVER/"), 0u);
}

// A second cache object of its own is used: its queued STALL4 check stalls at the peer, and
// Finalize must end it.
TEST_F(PatchCheck, FinalizeCancelsTheRunningQueuedCheck) {
  startPeer();
  startCore();
  PatchCheckCache cache(nullptr);
  ASSERT_EQ(cache.Initialize(), 0);
  const auto p = gameParam("STALL4");
  ASSERT_EQ(cache.RequestCheck(&p), 0);
  ASSERT_TRUE(peerSaid("answered STALL4"));
  EXPECT_EQ(cache.Finalize(), 0);
  const auto events = gameEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(hex(events[0].code), hex(ck::kErrCanceled));
  // After Finalize the cache refuses new requests with kErrNotParsed.
  EXPECT_EQ(hex(cache.RequestCheck(&p)), hex(ck::kErrNotParsed));
}

// Whether a found patch boots the download depends on the auto-download setting and on param
// flags. With the setting off, flags 0 still boots and flags 1 does not. CUSA00002_00 asks for
// system version 4294967295, so its result is kind 2 and it boots once regardless.
TEST_F(PatchCheck, NewerPatchIsHandedToTheAutomaticDownload) {
  startPatchNginx();
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.03") + package("01.05")));
  serve("CUSA00002_00", versionDoc("CUSA00002_00", package("01.05", " system_ver=\"4294967295\"")));
  // This second nginx provides the system update list, which the kind-2 case relies on.
  startNginx();  // the update list offers a newer system package
  startCore();
  const struct {
    const char* what;
    const char* title;
    const char* setting;
    uint32_t flags;
    size_t boots;
  } cases[] = {
      {"on", "CUSA00001_00", "0x226e56e3 int 1\n", 0, 1},
      {"off, a caller's check", "CUSA00001_00", "0x226e56e3 int 0\n", 0, 1},
      {"off, an automatic check", "CUSA00001_00", "0x226e56e3 int 0\n", 1, 0},
      // The system package first, whatever the setting; the patch itself
      // lists no package to fetch yet.
      {"needs newer system software, automatic check, off", "CUSA00002_00", "0x226e56e3 int 0\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setAutoDownload(c.setting);
    // The boot count is reset before each check, so updateBoots counts only the boots of this
    // check.
    clearBoots();
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(game(gameParam(c.title, 0, "01.00", c.flags), &r), 0);
    EXPECT_EQ(r.kind, std::string(c.title) == "CUSA00002_00" ? 2 : 1);
    EXPECT_EQ(updateBoots(), c.boots);
  }
  // The engine holds a download of patch 01.05 for this content: only a
  // newer patch replaces it.
  registerPatch("01.05", kCid);
  // With 01.05 registered as held, 01.05 again causes no boot, while 01.07 causes one.
  serve("CUSA00003_00", versionDoc("CUSA00003_00", package("01.07")));
  setAutoDownload("0x226e56e3 int 1\n");
  const struct {
    const char* title;
    size_t boots;
  } held[] = {{"CUSA00001_00", 0}, {"CUSA00003_00", 1}};
  for (const auto& c : held) {
    SCOPED_TRACE(c.title);
    clearBoots();
    VykUpsrvUpdateCheckGameUpdateResult r{};
    ASSERT_EQ(game(gameParam(c.title), &r), 0);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(updateBoots(), c.boots);
  }
}

// The proxy's credentials answer only the proxy: tinyproxy with BasicAuth
// lets the check through, and an origin asking for credentials gets none.
TEST_F(PatchCheck, ProxyCredentialsGoToTheProxyOnly) {
  // The proxy runs through tinyproxy with BasicAuth. Its ConnectPort lines let CONNECT reach both
  // the nginx port and the peer port.
  startPatchNginx();
  serve("CUSA00001_00", versionDoc("CUSA00001_00", package("01.05")));
  const uint16_t nginxPort = patchNginx_->port();
  startPeer();
  http::TinyproxyPeer proxy(dir_, "BasicAuth proxyuser proxysecret\nConnectPort " + std::to_string(nginxPort) +
                                      "\nConnectPort " + std::to_string(peer_->port()) + "\n");
  ASSERT_NE(proxy.port(), 0);
  setPatchRegistry("0x396d53e3 int 1\n0xfaa01d27 string:256 127.0.0.1\n0x3ee92dc4 int " +
                   std::to_string(proxy.port()) + "\n0xddfba1f0 string:65 proxyuser\n0x04a7ee53 string:65 proxysecret\n");
  startCore();
  useHost(nginxPort);
  VykUpsrvUpdateCheckGameUpdateResult r{};
  ASSERT_EQ(game(gameParam("CUSA00001_00"), &r), 0);
  EXPECT_EQ(hex(r.checkResult), hex(0));
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(patchLog_->fresh("PQ ", 1u).size(), 1u);
  bool tunnelled = false;
  // The check counts as tunnelled if any request line seen by the proxy begins with a CONNECT to
  // the nginx port.
  for (const std::string& line : proxy.requests()) tunnelled |= line.find("CONNECT localhost:" + std::to_string(nginxPort)) == 0;
  EXPECT_TRUE(tunnelled);

  // Over the same proxy, AUTH1's peer asks for credentials. The check fails with the HTTP status
  // code, and the proxy's user and password must not appear in any form in what the peer received.
  useHost(peer_->port());
  ASSERT_EQ(game(gameParam("AUTH1"), &r), 0);
  EXPECT_EQ(hex(r.checkResult), hex(gu::kErrHttpStatus));
  ASSERT_TRUE(peerSaid("answered AUTH1"));
  EXPECT_EQ(peerCount("authorization"), 0u);
  EXPECT_EQ(readHostFile(peerOut_).find("cHJveHl1c2VyOnByb3h5c2VjcmV0"), std::string::npos);  // the Base64 pair
}

// Cache operations without a server: entries, ages and guards.
TEST_F(PatchCheck, CacheEntriesAndTheirAge) {
  // Before Initialize, Get and the entry count answer kErrNotParsed, and IsNearlyExpired answers
  // false. After Initialize, a title with no entry counts as nearly expired.
  startCore();
  PatchCheckCache cache(nullptr);
  const auto p = gameParam("CUSA00001_00", 2, "01.04");
  VykUpsrvUpdateCheckGameUpdateResult r{};
  EXPECT_EQ(hex(cache.Get(&p, &r)), hex(ck::kErrNotParsed));
  EXPECT_EQ(hex(cache.GetNumOfCacheEntry()), hex(ck::kErrNotParsed));
  EXPECT_FALSE(cache.IsNearlyExpired(&p));
  ASSERT_EQ(cache.Initialize(), 0);
  EXPECT_EQ(hex(cache.Initialize()), hex(ck::kErrNotParsed));
  EXPECT_TRUE(cache.IsNearlyExpired(&p));  // no entry
  EXPECT_EQ(hex(cache.Get(&p, nullptr)), hex(ck::kErrInvalidArgument));
  EXPECT_EQ(hex(cache.Update(nullptr, &r)), hex(ck::kErrInvalidArgument));

  VykRtcTick start = 0;
  ASSERT_EQ(vykRtcGetCurrentTick(&start), 0);
  VykUpsrvUpdateCheckGameUpdateResult found{};
  found.kind = 1;
  std::memcpy(found.version, "01.05", 6);
  found.flags = 0x10;
  found.checkResult = 7;
  // Updates to the same title replace the entry rather than adding one, so two titles give exactly
  // two entries.
  ASSERT_EQ(cache.Update("CUSA00001_00", &found), 0);
  VykUpsrvUpdateCheckGameUpdateResult older = found;
  std::memcpy(older.version, "01.01", 6);
  ASSERT_EQ(cache.Update("CUSA00001_00", &older), 0);  // replaces
  ASSERT_EQ(cache.Update("CUSA00001_00", &found), 0);
  VykUpsrvUpdateCheckGameUpdateResult second{};
  second.kind = 2;  // no version text: read as nothing newer
  ASSERT_EQ(cache.Update("CUSA00002_00", &second), 0);
  EXPECT_EQ(cache.GetNumOfCacheEntry(), 2);
  EXPECT_EQ(cache.GetNumOfRequest(), 0);
  // p's installed version 01.04 is older than the stored 01.05, so Get reports kind 1. The stored
  // flags and checkResult come back unchanged.
  ASSERT_EQ(cache.Get(&p, &r), 0);
  EXPECT_EQ(r.kind, 1);
  EXPECT_STREQ(r.version, "01.05");
  EXPECT_EQ(r.flags, 0x10u);
  EXPECT_EQ(r.checkResult, 7);
  // A stored kind 2 with no version text reads back as kind 0.
  const auto p2 = gameParam("CUSA00002_00", 2, "");
  ASSERT_EQ(cache.Get(&p2, &r), 0);
  EXPECT_EQ(r.kind, 0);

  // Nearly expired with fewer than 300 s of its day left; stale after it.
  const struct {
    int64_t seconds;
    bool nearly;
    int32_t get;
  } ages[] = {{86100 - 1, false, 0}, {86100 + 1, true, 0}, {86399, true, 0}, {86401, true, ck::kErrCacheExpired}};
  // storedAt is in RTC ticks, so each age is converted from seconds with kVykRtcTicksPerSecond
  // before the clock is set.
  ck::PatchCheckCache::PatchCheckCacheEntry entry{};
  ASSERT_EQ(cache.find("CUSA00001_00", &entry), 0);
  for (const auto& a : ages) {
    SCOPED_TRACE(a.seconds);
    // Ages 86099, 86101, 86399 and 86401 seconds fall just before the 300-second window, just
    // inside it, inside it at the last second, and past the day.
    const VykRtcTick t = static_cast<VykRtcTick>(entry.storedAt) + static_cast<VykRtcTick>(a.seconds) * kVykRtcTicksPerSecond;
    ASSERT_EQ(vykRtcSetCurrentTick(&t), 0);
    EXPECT_EQ(cache.IsNearlyExpired(&p), a.nearly);
    EXPECT_EQ(hex(cache.Get(&p, &r)), hex(a.get));
  }
  // 300 and 299 whole seconds left (the clock runs on after it is set: half
  // a second of slack keeps the whole seconds).
  for (const int64_t left : {300, 299}) {
    // For left = 300, 86099.5 s have passed and 300.5 s remain, which is 300 whole seconds: not
    // nearly expired. For left = 299, 299.5 s remain, which is 299 whole seconds: nearly expired.
    const VykRtcTick t = static_cast<VykRtcTick>(entry.storedAt) +
                         static_cast<VykRtcTick>(86400 - left) * kVykRtcTicksPerSecond - kVykRtcTicksPerSecond / 2;
    ASSERT_EQ(vykRtcSetCurrentTick(&t), 0);
    EXPECT_EQ(cache.isNearlyExpired(entry), left < 300) << left;
  }
  ASSERT_EQ(vykRtcSetCurrentTick(&start), 0);
  // An entry from the future is not valid.
  entry.storedAt = static_cast<int64_t>(start + 3600ULL * kVykRtcTicksPerSecond);
  // The clock is back at start, so this entry is stored an hour ahead of now.
  EXPECT_FALSE(cache.isValidCache(entry));

  EXPECT_EQ(cache.Clear("CUSA00001_00"), 0);
  // Clearing a title with no entry is not an error.
  EXPECT_EQ(cache.Clear("CUSA00001_00"), 0);  // none: still 0
  EXPECT_EQ(hex(cache.Get(&p, &r)), hex(ck::kErrCacheEmpty));
  EXPECT_EQ(cache.ClearAll(), 0);
  EXPECT_EQ(cache.GetNumOfCacheEntry(), 0);
  uint32_t n = 0;
  // "01.05" becomes 105: the two parts are read as digits, the dot dropped. "123456" has no dot
  // and is refused.
  EXPECT_EQ(hex(PatchCheckCache::convertAppVersion("123456", 6, &n)), hex(kInvalid));
  ASSERT_EQ(PatchCheckCache::convertAppVersion("01.05", 6, &n), 0);
  EXPECT_EQ(n, 105u);
  EXPECT_EQ(cache.Finalize(), 0);
  EXPECT_EQ(hex(cache.Finalize()), hex(ck::kErrNotParsed));
}

// The two thread objects on their own, not started: guards, the refresh
// wait, and what a cancelled request thread still answers.
TEST_F(PatchCheck, ThreadObjectsAnswerTheirCodes) {
  // The thread objects are only initialized, never started: this covers their guards and their
  // answers without any server.
  startCore();
  PatchCheckCache cache(nullptr);
  ck::PatchCheckThread requests;
  EXPECT_EQ(requests.name(), "PatchChecker::Thread");
  EXPECT_EQ(hex(requests.Finalize()), hex(ck::kErrNotParsed));
  EXPECT_EQ(hex(requests.Initialize(nullptr)), hex(ck::kErrInvalidArgument));
  ASSERT_EQ(requests.Initialize(&cache), 0);
  EXPECT_EQ(hex(requests.Initialize(&cache)), hex(ck::kErrNotParsed));
  EXPECT_EQ(hex(requests.RequestCheck(nullptr)), hex(ck::kErrInvalidArgument));
  EXPECT_EQ(hex(requests.GetRequest(nullptr)), hex(ck::kErrInvalidArgument));
  // The request is queued with mode 3, origin 1 and caller word 77. GetRequest must keep the
  // caller word and title and reset origin and mode to 0.
  auto p = gameParam("CUSA00001_00", 3);
  p.origin = 1;
  p.callerWord = 77;
  ASSERT_EQ(requests.RequestCheck(&p), 0);
  VykUpsrvUpdateCheckGameUpdateParam out{};
  ASSERT_EQ(requests.GetRequest(&out), 0);
  EXPECT_STREQ(out.titleId, "CUSA00001_00");
  EXPECT_EQ(out.callerWord, 77);
  EXPECT_EQ(out.origin, 0);
  EXPECT_EQ(out.mode, 0);
  ASSERT_EQ(requests.Cancel(), 0);
  EXPECT_TRUE(requests.IsCanceled());
  // Once cancelled, an empty queue answers kErrCanceled at once rather than waiting for a request.
  EXPECT_EQ(hex(requests.GetRequest(&out)), hex(ck::kErrCanceled));  // an empty queue does not block
  VykUpsrvUpdateCheckGameUpdateResult r{};
  EXPECT_EQ(hex(requests.Check(&p, &r)), hex(ck::kErrCanceled));
  EXPECT_EQ(requests.Finalize(), 0);

  ck::PatchCheckCacheUpdateThread refresh;
  EXPECT_EQ(refresh.name(), "CacheUpdate::Thread");
  // Before Initialize gives it a cache, the refresh thread has nothing to check with and answers
  // kErrNoProcessor.
  EXPECT_EQ(hex(refresh.CheckExpiredCache()), hex(ck::kErrNoProcessor));
  ASSERT_EQ(refresh.Initialize(&cache), 0);
  EXPECT_EQ(refresh.CheckExpiredCache(), 0);
  // A zero wait returns 0 at once instead of blocking.
  EXPECT_EQ(refresh.Wait(0), 0);  // times out at once
  EXPECT_EQ(hex(refresh.getGameUpdateParam("", &out)), hex(ck::kErrInvalidArgument));
  std::memset(&out, 0x5a, sizeof out);
  // Even for a real title, the 0x5a fill is overwritten: the title id comes back empty.
  ASSERT_EQ(refresh.getGameUpdateParam("CUSA00001_00", &out), 0);
  EXPECT_EQ(out.titleId[0], '\0');
  ASSERT_EQ(refresh.Cancel(), 0);
  // After Cancel, even a 60-second wait returns kErrCanceled at once.
  EXPECT_EQ(hex(refresh.Wait(60)), hex(ck::kErrCanceled));  // cancelled: no wait
  EXPECT_EQ(refresh.Finalize(), 0);
  // This cache was never initialized, so it refuses requests with kErrNotParsed.
  EXPECT_EQ(hex(cache.RequestCheck(&p)), hex(ck::kErrNotParsed));
}

// Callers store and read while another thread replaces entries: one entry
// per title whatever the interleaving.
TEST_F(PatchCheck, UpdatesFromTwoThreadsKeepOneEntryPerTitle) {
  // Two threads each store, read and sometimes clear the same twenty titles, T0 to T19, 300 times.
  startCore();
  PatchCheckCache cache(nullptr);
  ASSERT_EQ(cache.Initialize(), 0);
  auto writer = [&](const char* version) {
    VykUpsrvUpdateCheckGameUpdateResult r{};
    r.kind = 1;
    std::memcpy(r.version, version, 6);
    // Every seventh pass clears the title just stored, so the other thread's Get can find it
    // empty.
    for (int i = 0; i < 300; ++i) {
      const std::string title = "T" + std::to_string(i % 20);
      EXPECT_EQ(cache.Update(title.c_str(), &r), 0);
      // Installed version 00.01 is older than both 01.00 and 02.00, so any entry found reads as
      // kind 1.
      const auto p = gameParam(title, 2, "00.01");
      VykUpsrvUpdateCheckGameUpdateResult out{};
      const int32_t got = cache.Get(&p, &out);  // the other thread may have cleared it
      EXPECT_TRUE(got == 0 || got == ck::kErrCacheEmpty) << hex(got);
      if (got == 0) {
        EXPECT_EQ(out.kind, 1);
      }
      if (i % 7 == 0) {
        EXPECT_EQ(cache.Clear(title.c_str()), 0);
      }
    }
  };
  std::thread other(writer, "02.00");
  writer("01.00");
  other.join();
  // However the updates and clears interleave, each title keeps at most one entry, so twenty is
  // the ceiling.
  EXPECT_LE(cache.GetNumOfCacheEntry(), 20);
  EXPECT_EQ(cache.Finalize(), 0);
}

}  // namespace
}  // namespace vyk::test::upsrv
