// Registration through the function interface: the common frame every kind
// shares (pointer checks, no engine, the new waiting task and its event,
// the caller's id on failure, the duplicate rules, free space first, the
// prohibited content id, a full queue, two threads at once) and the
// package downloads with their records, option bits, the URL rule with
// the entitlement lookup at a commerce test server, the query string and
// the finalized-package switch.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"
// Connection control reports an IP address and no proxy.
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "net/vyk_net.h"
#include "json/json_test_support.h"
#include "platform/vyk_registry.h"
#include "registration_fixture.h"
#include "support/server_process.h"
#include "support/tls_peer.h"

namespace vyk::test::registration {
namespace {

// Title part of every content id cid() builds; packageKeys expects key 124 to hold it, so the
// registration takes the title from inside the content id.
constexpr char kTitle[] = "ABCD12345";
// Put before the stored name once for each URL the finalized switch rewrote, so two rewritten
// patch URLs give this mark twice before the name.
constexpr char kMark[] = "[\xE2\x98\x85]";

// Content ids of one title that differ in their last five characters.
std::string cid(int n) {
  // "UP0001-" (7) + title (9) + "_00-" (4) + "GAMEPACKAGE" (11) + five digits is 36 characters, so
  // 40 bytes hold it with its terminator; cid(7) ends in "GAMEPACKAGE00007".
  char text[40];
  std::snprintf(text, sizeof text, "UP0001-%s_00-GAMEPACKAGE%05d", kTitle, n);
  return text;
}

std::string cdnPkg(int32_t user) {
  ese::esestring out;
  // Built with the same call the registration makes, so the expected key 133 follows the user's
  // account; "<failed>" never equals the "<absent>" the tests expect for a missing key, so a
  // failing query here fails the check instead of passing as absence.
  if (ese::EseCdn::getCdnQueryGamePkg(user, out) < 0) return "<failed>";
  return str(out);
}
std::string cdnPatch() {
  // The patch query takes no user, unlike the game query above.
  ese::esestring out;
  if (ese::EseCdn::getCdnQueryGamePatch(out) < 0) return "<failed>";
  return str(out);
}

// A usable game or add-on record; brace-initializing with just a content id keeps every other
// default, and further values fill id, url, name, icon, option, scenario, user in that order.
struct Download {
  std::string id, url = "http://cdn.invalid/g.pkg", name = "A game", icon = "http://cdn.invalid/i.png";
  int32_t option = 0;
  const char* scenario = nullptr;
  int32_t user = kUser;
  VykVuruDownloadParam param() const {
    // The returned record points into this object's strings, so it is valid only while the
    // Download lives; temporaries such as {cid(1)} last until the registering call returns.
    return {user, 5, id.c_str(), url.c_str(), name.c_str(), icon.c_str(), "SKU", option, scenario};
  }
};

// A patch record with one item per URL; package type 2 takes two or more items in the tests, while
// types 1 and 0 refuse a second one.
struct Patch {
  std::string id;
  std::vector<std::string> urls{"http://cdn.invalid/p0.pkg"};
  std::string name = "A patch", icon = "/icon.png";
  int32_t option = 0;
  uint32_t packageType = 2;
  std::vector<VykVuruDownloadPatchItem> items{};
  VykVuruDownloadPatchParam param() {
    // Items are rebuilt from urls on each call and kept as a member so the returned items pointer
    // outlives the call; a record taken before another param() call must be taken again, since the
    // rebuild may move the items.
    items.clear();
    for (const std::string& u : urls) items.push_back({u.c_str(), {}});
    VykVuruDownloadPatchParam p{};
    p.iconPath = icon.c_str();
    p.contentName = name.c_str();
    p.items = items.data();
    p.itemCount = static_cast<uint32_t>(items.size());
    p.option = option;
    // Five characters and the terminator; the record's key 132 reads back "01.23".
    std::memcpy(p.patchVersion, "01.23", 6);
    p.packageType = packageType;
    p.contentId = id.c_str();
    return p;
  }
};

int32_t registerGame(const Download& d, int32_t& id) {
  VykVuruDownloadParam p = d.param();
  // The caller's id is passed through untouched, so failure tests can check it keeps its value.
  return vykVuruDownloadRegisterTask(&p, &id);
}
int32_t registerAddon(const Download& d, int32_t& id) {
  VykVuruDownloadParam p = d.param();
  return vykVuruDownloadRegisterTaskAddcont(&p, &id);
}
int32_t registerPatch(Patch& d, int32_t& id) {
  VykVuruDownloadPatchParam p = d.param();
  return vykVuruDownloadRegisterTaskPatch(&p, &id);
}

// The whole record expected of a game (subType 12) or an add-on (subType 7); keys 118 and 119
// accept any value, and the tests check them against each other separately.
Golden packageKeys(int32_t subType, const Download& d, const std::string& url, const std::string& name) {
  return {{100, Value::i32(1)},
          {101, Value::i32(1)},
          {102, Value::i32(0)},
          {107, Value::i32(subType)},
          {104, Value::i32(0)},
          {108, Value::u64(0)},
          {109, Value::i32(0)},
          {114, Value::i32(0)},
          {117, Value::i32(d.user)},
          {116, Value::s(d.id)},
          {124, Value::s(kTitle)},
          {106, Value::s(d.icon)},
          {105, Value::s(name)},
          {112, Value::i32(0)},
          {403, Value::u64(ese::EseQavelUT::getSystemLanguageBit())},
          {500, Value::i32(1)},
          {5000, Value::s(url)},
          {119, Value::any()},
          {120, Value::i32(0)},
          {127, Value::i32(1)},
          {118, Value::any()},
          {131, Value::i32(0)},
          {133, Value::s(cdnPkg(d.user))}};
}

class DownloadRegistrationTest : public RegistrationTest {
 protected:
  // The task folder the factory made last.
  int32_t lastFolder() const {
    // Folder names are hexadecimal task ids, so "1a" counts as 26 and the largest is the latest;
    // an empty folder gives 0, and a name that is not hex makes stoul throw.
    int32_t last = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_.host("/user/vuru/task")))
      last = std::max(last, static_cast<int32_t>(std::stoul(e.path().filename().string(), nullptr, 16)));
    return last;
  }
};

TEST_F(DownloadRegistrationTest, PointerChecksAndNoEngine) {
  Download d{cid(1)};
  VykVuruDownloadParam p = d.param();
  Patch pt{cid(2)};
  VykVuruDownloadPatchParam pp = pt.param();
  VykVuruDownloadZubItem zi{"http://cdn.invalid/u.pup", "/update/u.pup", 10, 0, 0};
  VykVuruDownloadZubParam z{5, 0, 10, nullptr, nullptr, &zi, 1, 0};
  VykVuruDownloadMediaContentParam m{"http://cdn.invalid/m.mp4", {}};
  // Each entry point wrapped so a null record and a null id can be tried on every kind in one
  // loop.
  struct Entry {
    const char* name;
    std::function<int32_t(bool record, int32_t* id)> call;
  } entries[] = {
      {"game", [&](bool r, int32_t* id) { return vykVuruDownloadRegisterTask(r ? &p : nullptr, id); }},
      {"add-on", [&](bool r, int32_t* id) { return vykVuruDownloadRegisterTaskAddcont(r ? &p : nullptr, id); }},
      {"patch", [&](bool r, int32_t* id) { return vykVuruDownloadRegisterTaskPatch(r ? &pp : nullptr, id); }},
      {"storage", [&](bool r, int32_t* id) { return vykVuruDownloadRegisterTaskByStorage(r ? &p : nullptr, id); }},
      {"disc", [&](bool r, int32_t* id) { return vykVuruDownloadRegisterTaskBDCopy(r ? &p : nullptr, id); }},
      {"emulated host", [&](bool r, int32_t* id) { return vykVuruQavelRegisterTaskHost(r ? &p : nullptr, id); }},
      {"system update", [&](bool r, int32_t* id) { return vykVuruDownloadRegisterTaskZub(r ? &z : nullptr, id); }},
      {"media", [&](bool r, int32_t* id) { return vykVuruDownloadRegisterTaskMediaContent(r ? &m : nullptr, id); }},
  };
  // With the engine running, a null record or a null id is refused with kBad, and the caller's id
  // is left alone.
  for (const Entry& e : entries) {
    int32_t id = kUntouched;
    EXPECT_EQ(e.call(false, &id), kBad) << e.name << ": null record";
    EXPECT_EQ(id, kUntouched) << e.name;
    EXPECT_EQ(e.call(true, nullptr), kBad) << e.name << ": null id";
  }
  int32_t id = kUntouched;
  // A complete media record passes the pointer checks, but the kind itself is refused as
  // unsupported.
  EXPECT_EQ(vykVuruDownloadRegisterTaskMediaContent(&m, &id), kUnsupported);
  EXPECT_EQ(id, kUntouched);
  EXPECT_EQ(taskCount(), 0u) << "nothing was registered";

  // With the engine stopped, every kind given complete pointers answers kNoEngine, and so does an
  // upload registered through the manager directly.
  stop();
  for (const Entry& e : entries) {
    id = kUntouched;
    EXPECT_EQ(e.call(true, &id), kNoEngine) << e.name << ": no engine";
    EXPECT_EQ(id, kUntouched) << e.name;
  }
  // id still holds kUntouched from the loop's last pass.
  EXPECT_EQ(ese::EseTaskManager::register_upload(VykVuruUploadParam{}, id), kNoEngine);
  EXPECT_EQ(id, kUntouched);
}

TEST_F(DownloadRegistrationTest, EachPackageKindWritesItsRecord) {
  Download game{cid(1)};
  int32_t id = kUntouched;
  ASSERT_EQ(registerGame(game, id), 0);
  // A game package is type 1 with sub-type 12; the add-on below gets sub-type 7 and the patch
  // sub-type 8.
  expectNew(id, 1, 12, "game package");
  expectRecord(id, packageKeys(12, game, game.url, game.name), "game package");
  uint64_t registered = 0, created = 0;
  EXPECT_EQ(ese::EseParamExtraction::get(id, 119, registered), 0);
  EXPECT_EQ(ese::EseParamExtraction::get(id, 118, created), 0);
  EXPECT_NE(registered, 0u);
  // Key 119 must be set and not later than key 118.
  EXPECT_LE(registered, created) << "both are the registration's clock";

  // Values in member order: content id, URL, name, icon.
  Download addon{cid(2), "https://cdn.invalid/a.pkg", "An add-on", "/ac.png"};
  ASSERT_EQ(registerAddon(addon, id), 0);
  expectNew(id, 1, 7, "add-on");
  expectRecord(id, packageKeys(7, addon, addon.url, addon.name), "add-on");

  Patch patch{cid(3), {"http://cdn.invalid/p0.pkg", "http://cdn.invalid/p1.pkg"}};
  // 0x2 hides the patch (key 120 and kHidden); with 0x8 the task object also carries kFlag20,
  // checked below.
  patch.option = 0x8 | 0x2;
  ASSERT_EQ(registerPatch(patch, id), 0);
  expectNew(id, 1, 8, "patch");
  // A patch record differs from a package's: no user key 117, key 500 is 2, the version sits in
  // key 132, and the second item's URL is stored 32 keys after the first, at 5032.
  expectRecord(id,
               {{100, Value::i32(1)},    {101, Value::i32(1)},
                {102, Value::i32(0)},    {107, Value::i32(8)},
                {104, Value::i32(0)},    {108, Value::u64(0)},
                {109, Value::i32(0)},    {114, Value::i32(0)},
                {116, Value::s(patch.id)}, {124, Value::s(kTitle)},
                {106, Value::s("/icon.png")}, {105, Value::s("A patch")},
                {112, Value::i32(0)},    {403, Value::u64(ese::EseQavelUT::getSystemLanguageBit())},
                {5000, Value::s(patch.urls[0])}, {5032, Value::s(patch.urls[1])},
                {500, Value::i32(2)},    {132, Value::s("01.23")},
                {129, Value::i32(1)},    {120, Value::i32(1)},
                {127, Value::i32(1)},    {118, Value::any()},
                {131, Value::i32(0)},    {133, Value::s(cdnPatch())}},
               "patch");
  namespace pw = vyk::vuru::param;
  EXPECT_NE(task(id)->getParam() & pw::kFlag20, 0u);
  EXPECT_NE(task(id)->getParam() & pw::kHidden, 0u);
}

TEST_F(DownloadRegistrationTest, OptionBits) {
  // The table reads: 0x2 hides the task, 0x4 stores a non-empty scenario under key 402 and clears
  // key 127 even when the scenario is null or empty, 0x10 sets key 131, 0x10000 leaves the query
  // key 133 out, other bits change nothing, and an add-on ignores 0x4.
  struct Case {
    const char* what;
    bool addon;
    int32_t option;
    const char* scenario;
    int32_t hidden, key127, key131;
    const char* key402;  // null: absent
    bool query;
  } cases[] = {
      {"none", false, 0, "S1", 0, 1, 0, nullptr, true},
      {"hidden", false, 0x2, nullptr, 1, 1, 0, nullptr, true},
      {"scenario named", false, 0x4, "S1", 0, 0, 0, "S1", true},
      {"scenario bit, null scenario", false, 0x4, nullptr, 0, 0, 0, nullptr, true},
      {"scenario bit, empty scenario", false, 0x4, "", 0, 0, 0, nullptr, true},
      {"flag 22", false, 0x10, nullptr, 0, 1, 1, nullptr, true},
      {"no query", false, 0x10000, nullptr, 0, 1, 0, nullptr, false},
      {"bits not listed", false, 0x1 | 0x8 | 0x20 | 0x100, "S1", 0, 1, 0, nullptr, true},
      {"all", false, 0x2 | 0x4 | 0x10 | 0x10000, "S2", 1, 0, 1, "S2", false},
      {"add-on ignores the scenario bit", true, 0x4, "S1", 0, 1, 0, nullptr, true},
      {"add-on hidden, no query", true, 0x2 | 0x10000, nullptr, 1, 1, 0, nullptr, false},
  };
  // Each case takes its own content id, cid(10) to cid(20), since a second game or add-on of one
  // content is refused as a duplicate.
  int n = 10;
  for (const Case& c : cases) {
    Download d{cid(n++)};
    d.option = c.option;
    d.scenario = c.scenario;
    int32_t id = kUntouched;
    ASSERT_EQ(c.addon ? registerAddon(d, id) : registerGame(d, id), 0) << c.what;
    EXPECT_EQ(i32(id, 120), c.hidden) << c.what;
    EXPECT_EQ(i32(id, 127), c.key127) << c.what;
    EXPECT_EQ(i32(id, 131), c.key131) << c.what;
    EXPECT_EQ(text(id, 402), c.key402 ? c.key402 : "<absent>") << c.what;
    EXPECT_EQ(text(id, 133), c.query ? cdnPkg(kUser) : "<absent>") << c.what;
    namespace pw = vyk::vuru::param;
    // The task object's bits follow the record: kHidden with key 120, kFlag22 with key 131.
    EXPECT_EQ((task(id)->getParam() & pw::kHidden) != 0, c.hidden == 1) << c.what;
    EXPECT_EQ((task(id)->getParam() & pw::kFlag22) != 0, c.key131 == 1) << c.what;
  }
}

TEST_F(DownloadRegistrationTest, AFailingQueryLeavesTheKeyOut) {
  // A user without an online account: the query cannot be built, the
  // registration still succeeds.
  Download d{cid(1)};
  d.user = 7;
  int32_t id = kUntouched;
  ASSERT_EQ(registerGame(d, id), 0);
  EXPECT_FALSE(hasKey(id, 133));
  // The user is stored even though the query that needed it could not be built.
  EXPECT_EQ(i32(id, 117), 7);
}

TEST_F(DownloadRegistrationTest, RecordChecks) {
  // "no user" sets option 0, no scenario and user -1; the short id is 25 characters against the 36
  // cid() makes; the off-pattern one has the right length but ends in '!'.
  struct Case {
    const char* what;
    Download d;
    int32_t rc;
  } cases[] = {
      {"no user", {cid(1), "http://cdn.invalid/g.pkg", "n", "i", 0, nullptr, -1}, kBad},
      {"content id too short", {"UP0001-ABCD12345_00-SHORT"}, static_cast<int32_t>(0x80990008u)},
      {"content id off its pattern", {"UP0001-ABCD12345_00-GAMEPACKAGE0000!"}, static_cast<int32_t>(0x80990055u)},
  };
  for (const Case& c : cases) {
    // Game and add-on registration check the record alike and return the same codes.
    for (bool addon : {false, true}) {
      int32_t id = kUntouched;
      EXPECT_EQ(addon ? registerAddon(c.d, id) : registerGame(c.d, id), c.rc) << c.what;
      EXPECT_EQ(id, kUntouched) << c.what;
    }
  }
  // Every text pointer null.
  VykVuruDownloadParam nulls{kUser, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
  int32_t id = kUntouched;
  EXPECT_EQ(vykVuruDownloadRegisterTask(&nulls, &id), kBad);
  EXPECT_EQ(vykVuruDownloadRegisterTaskAddcont(&nulls, &id), kBad);
  VykVuruDownloadPatchParam patchNulls{};
  EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&patchNulls, &id), kBad);
  // An item count and a package type do not get a patch record with null pointers past the checks.
  patchNulls.itemCount = 1;
  patchNulls.packageType = 2;
  EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&patchNulls, &id), kBad);
  EXPECT_EQ(id, kUntouched);
  EXPECT_EQ(taskCount(), 0u);
}

TEST_F(DownloadRegistrationTest, NullNameAndIconWithAUsableUrlReadAsEmpty) {
  std::string id1 = cid(1);
  VykVuruDownloadParam p{kUser, 0, id1.c_str(), "http://cdn.invalid/g.pkg", nullptr, nullptr, nullptr, 0, nullptr};
  int32_t id = kUntouched;
  ASSERT_EQ(vykVuruDownloadRegisterTask(&p, &id), 0);
  EXPECT_EQ(text(id, 105), "");
  EXPECT_EQ(text(id, 106), "");
  std::string id2 = cid(2);
  // A new content id for the add-on, since a game and an add-on of one content are duplicates.
  p.id = id2.c_str();
  ASSERT_EQ(vykVuruDownloadRegisterTaskAddcont(&p, &id), 0);
  EXPECT_EQ(text(id, 105), "");
  Patch patch{cid(3)};
  VykVuruDownloadPatchParam pp = patch.param();
  pp.iconPath = nullptr;
  ASSERT_EQ(vykVuruDownloadRegisterTaskPatch(&pp, &id), 0);
  EXPECT_EQ(text(id, 106), "");
}

TEST_F(DownloadRegistrationTest, PatchChecksInTheirOrder) {
  // A waiting patch of cid(9), which the "duplicate beats a missing name" case collides with.
  Patch waiting{cid(9)};
  int32_t id = kUntouched;
  ASSERT_EQ(registerPatch(waiting, id), 0);
  const std::string badId = "not a content id";
  // Each case changes a fresh cid(10) patch; the codes show the order: item count and package type
  // first, then the content id, then the duplicate rule, then the name and URLs.
  struct Case {
    const char* what;
    std::function<void(Patch&)> change;
    int32_t rc;
  } cases[] = {
      {"no items beat a bad content id", [&](Patch& p) { p.urls.clear(); p.id = badId; }, kBad},
      // Item keys are read back by an index of 0 to 31 only.
      {"33 items beat a bad content id", [&](Patch& p) { p.urls.resize(33, p.urls[0]); p.id = badId; }, kBad},
      {"one-item type with two items beats a bad content id",
       [&](Patch& p) { p.packageType = 1; p.urls.push_back("http://cdn.invalid/p1.pkg"); p.id = badId; }, kUnsupported},
      {"type 0 with two items", [&](Patch& p) { p.packageType = 0; p.urls.push_back("http://x/1"); }, kUnsupported},
      {"bad content id", [&](Patch& p) { p.id = badId; }, static_cast<int32_t>(0x80990008u)},
      {"duplicate beats a missing name", [&](Patch& p) { p.id = cid(9); p.name.clear(); }, kDuplicate},
      {"empty name", [&](Patch& p) { p.name.clear(); }, kBad},
      {"empty second url", [&](Patch& p) { p.urls.push_back(""); }, kBad},
  };
  for (const Case& c : cases) {
    // Every case here fails, so cid(10) is never registered in this loop and no case meets it as a
    // duplicate.
    Patch p{cid(10)};
    c.change(p);
    id = kUntouched;
    EXPECT_EQ(registerPatch(p, id), c.rc) << c.what;
    EXPECT_EQ(id, kUntouched) << c.what;
  }
  // Null pointers the record may carry.
  Patch p{cid(10), {"http://cdn.invalid/p0.pkg", "http://cdn.invalid/p1.pkg"}};
  VykVuruDownloadPatchParam pp = p.param();
  pp.contentName = nullptr;
  EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&pp, &id), kBad);
  pp = p.param();
  // pp was just taken from p.param(), so its items point at p.items and this change is seen
  // through pp.
  p.items[1].url = nullptr;
  EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&pp, &id), kBad);
  pp = p.param();
  pp.items = nullptr;
  EXPECT_EQ(vykVuruDownloadRegisterTaskPatch(&pp, &id), kBad);
  // A version text without its terminating zero is cut, not overrun.
  pp = p.param();
  // Six characters fill the field with no terminator; only the first five are stored.
  std::memcpy(pp.patchVersion, "12.345", 6);
  ASSERT_EQ(vykVuruDownloadRegisterTaskPatch(&pp, &id), 0);
  EXPECT_EQ(text(id, 132), "12.34");
  // Thirty-two items, the last one read back.
  Patch most;
  most.id = cid(11);
  // 31 copies plus one distinct URL make 32 items, the most accepted, so index 31 is the last.
  most.urls.resize(31, most.urls[0]);
  most.urls.push_back("http://cdn.invalid/p31.pkg");
  ASSERT_EQ(registerPatch(most, id), 0);
  char url[64] = {};
  uint32_t length = 0;
  ASSERT_EQ(vykVuruGetTaskInfoValueStringIndex(id, 31, VYK_VURU_TASK_INFO_ITEM_URL, url, sizeof url, &length), 0);
  EXPECT_STREQ(url, "http://cdn.invalid/p31.pkg");
  // The waiting cid(9) patch, the "12.34" patch of cid(10) and this one.
  EXPECT_EQ(taskCount(), 3u);
}

TEST_F(DownloadRegistrationTest, DuplicatesInTheDownloadQueue) {
  int32_t id = 0;
  // The queue built below: game cid(1) and add-on cid(2) waiting, patch cid(3) waiting, patch
  // cid(4) finished, game cid(5) finished, patches cid(6) and cid(7) waiting.
  ASSERT_EQ(registerGame({cid(1)}, id), 0);
  ASSERT_EQ(registerAddon({cid(2)}, id), 0);
  Patch p3{cid(3)}, p4{cid(4)}, p6{cid(6)}, p7{cid(7)};
  ASSERT_EQ(registerPatch(p3, id), 0);
  ASSERT_EQ(registerPatch(p4, id), 0);
  // setState acts on the task just registered, whose id is in id.
  ASSERT_EQ(task(id)->setState(VYK_VURU_TASK_STATE_FINISHED), 0);
  ASSERT_EQ(registerGame({cid(5)}, id), 0);
  ASSERT_EQ(task(id)->setState(VYK_VURU_TASK_STATE_FINISHED), 0);
  ASSERT_EQ(registerPatch(p6, id), 0);
  ASSERT_EQ(registerPatch(p7, id), 0);
  // A game or add-on collides with any game or add-on of the content, waiting or finished; a patch
  // collides only with a waiting patch. Order matters: the p4 case that succeeds makes the next p4
  // case a duplicate.
  struct Case {
    const char* what;
    std::function<int32_t(int32_t&)> call;
    int32_t rc;
  } cases[] = {
      {"game after a waiting game", [](int32_t& i) { return registerGame({cid(1)}, i); }, kDuplicate},
      {"game after a finished game", [](int32_t& i) { return registerGame({cid(5)}, i); }, kDuplicate},
      {"game after an add-on of the content", [](int32_t& i) { return registerGame({cid(2)}, i); }, kDuplicate},
      {"add-on after an add-on", [](int32_t& i) { return registerAddon({cid(2)}, i); }, kDuplicate},
      {"add-on after a game", [](int32_t& i) { return registerAddon({cid(1)}, i); }, kDuplicate},
      {"patch after a waiting patch", [&](int32_t& i) { return registerPatch(p3, i); }, kDuplicate},
      {"patch after a finished patch", [&](int32_t& i) { return registerPatch(p4, i); }, 0},
      {"patch after that new waiting patch", [&](int32_t& i) { return registerPatch(p4, i); }, kDuplicate},
      {"patch after a game of the content", [](int32_t& i) { Patch p{cid(1)}; return registerPatch(p, i); }, 0},
      {"game after a patch only", [](int32_t& i) { return registerGame({cid(6)}, i); }, 0},
      {"add-on after a patch only", [](int32_t& i) { return registerAddon({cid(7)}, i); }, 0},
  };
  for (const Case& c : cases) {
    // On success one task is added; on refusal the count and the caller's id stay unchanged.
    size_t before = taskCount();
    id = kUntouched;
    EXPECT_EQ(c.call(id), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(taskCount(), before + 1) << c.what;
    } else {
      EXPECT_EQ(id, kUntouched) << c.what;
      EXPECT_EQ(taskCount(), before) << c.what;
    }
  }
}

TEST_F(DownloadRegistrationTest, FreeSpaceIsCheckedFirstAtTheReserve) {
  // A record that every later check refuses shows which check ran first.
  Download bad{cid(1)};
  bad.user = -1;
  Patch noItems{"not a content id", {}};
  struct Case {
    uint64_t free;
    int32_t rc;
  } cases[] = {{kReserve, kNoSpace}, {kReserve - 1, kNoSpace}, {0, kNoSpace}, {kReserve + 1, kBad}};
  for (const Case& c : cases) {
    s_free = c.free;
    int32_t id = kUntouched;
    EXPECT_EQ(registerGame(bad, id), c.rc) << c.free;
    EXPECT_EQ(registerAddon(bad, id), c.rc) << c.free;
    EXPECT_EQ(registerPatch(noItems, id), c.rc) << c.free;
    VykVuruDownloadParam p = bad.param();
    EXPECT_EQ(vykVuruDownloadRegisterTaskByStorage(&p, &id), c.rc) << c.free;
    EXPECT_EQ(id, kUntouched);
  }
  s_free = kReserve + 1;
  int32_t id = kUntouched;
  EXPECT_EQ(registerGame({cid(1)}, id), 0) << "one byte above the reserve is enough";
}

TEST_F(DownloadRegistrationTest, AProhibitedGameLeavesAFlaggedFolderAndNoTask) {
  ASSERT_EQ(vykVuruDownloadProhibitRegisterTask(cid(1).c_str()), 0);
  int32_t id = kUntouched;
  // A prohibited game is reported as a duplicate; its task folder is already made and is left
  // flagged, with no task object and no event.
  EXPECT_EQ(registerGame({cid(1)}, id), kDuplicate);
  EXPECT_EQ(id, kUntouched);
  int32_t folder = lastFolder();
  EXPECT_TRUE(flagged(folder));
  EXPECT_EQ(task(folder), nullptr);
  EXPECT_EQ(taskCount(), 0u);
  for (const auto& e : events()) EXPECT_NE(e.taskId, folder) << "no event for the refused task";
  // Only game packages consult the prohibition.
  ASSERT_EQ(registerAddon({cid(1)}, id), 0);
  // Ids keep rising past the flagged folder.
  EXPECT_GT(id, folder) << "the flagged folder's id is not used again";
  // A permitted content id registers again.
  ASSERT_EQ(vykVuruDownloadProhibitRegisterTask(cid(2).c_str()), 0);
  // Prohibiting and then permitting cid(2) lets its game register.
  ASSERT_EQ(vykVuruDownloadPermitRegisterTask(cid(2).c_str()), 0);
  int32_t game = kUntouched;
  EXPECT_EQ(registerGame({cid(2)}, game), 0);
  // The flagged folder stays on the disk and is not restored.
  restart();
  EXPECT_TRUE(root_.exists(RegistrationTest::folder(folder)));
  EXPECT_EQ(task(folder), nullptr);
  EXPECT_NE(task(id), nullptr);
  EXPECT_NE(task(game), nullptr);
}

TEST_F(DownloadRegistrationTest, AFullDownloadQueueLeavesAFlaggedFolderAndNoTask) {
  // An ordinary download finds room while fewer than 60 unfinished tasks
  // are queued.
  int32_t id = kUntouched;
  // Sixty unfinished add-ons fill the queue; the next registration of either kind is refused with
  // kQueueFull and leaves a flagged folder, as a prohibited game does.
  for (int n = 0; n < 60; ++n) ASSERT_EQ(registerAddon({cid(100 + n)}, id), 0) << n;
  id = kUntouched;
  EXPECT_EQ(registerGame({cid(1)}, id), kQueueFull);
  EXPECT_EQ(id, kUntouched);
  int32_t folder = lastFolder();
  EXPECT_TRUE(flagged(folder));
  EXPECT_EQ(task(folder), nullptr);
  EXPECT_EQ(registerAddon({cid(2)}, id), kQueueFull);
  EXPECT_TRUE(flagged(lastFolder()));
  EXPECT_EQ(taskCount(), 60u);
  // A finished task frees its place.
  ASSERT_EQ(task(1)->setState(VYK_VURU_TASK_STATE_FINISHED), 0);
  EXPECT_EQ(registerAddon({cid(2)}, id), 0);
}

TEST_F(DownloadRegistrationTest, TwoThreadsRegisteringOneGame) {
  // The same package from two clients at once: one task, one refusal.
  for (int round = 0; round < 5; ++round) {
    int32_t ids[2] = {kUntouched, kUntouched};
    // Codes start at 1, neither 0 nor kDuplicate, so a thread that never set its code fails the
    // check.
    int32_t rcs[2] = {1, 1};
    // Each round uses a new content id, cid(0) to cid(4), so rounds never collide with each other.
    std::thread a([&] { rcs[0] = registerGame({cid(round)}, ids[0]); });
    std::thread b([&] { rcs[1] = registerGame({cid(round)}, ids[1]); });
    a.join();
    b.join();
    EXPECT_TRUE((rcs[0] == 0 && rcs[1] == kDuplicate) || (rcs[0] == kDuplicate && rcs[1] == 0))
        << rcs[0] << " " << rcs[1];
    // The losing thread's id is left as given.
    EXPECT_EQ(ids[rcs[0] == 0 ? 1 : 0], kUntouched);
  }
  EXPECT_EQ(taskCount(), 5u);
}

TEST_F(DownloadRegistrationTest, FinalizedSwitchMarksEachRewrittenUrl) {
  // With the switch on, a ".json" URL has its "/p/" segment replaced by "/f/"; a ".pkg" URL stays
  // as it is.
  const std::string manifest = "http://cdn.invalid/x/p/m.json";
  const std::string finalized = "http://cdn.invalid/x/f/m.json";
  struct Case {
    const char* what;
    bool on;
    std::vector<std::string> urls;
    std::vector<std::string> stored;
    int marks;
  } cases[] = {
      {"switch off", false, {manifest}, {manifest}, 0},
      {"rewritten", true, {manifest}, {finalized}, 1},
      {"not a manifest", true, {"http://cdn.invalid/x/p/m.pkg"}, {"http://cdn.invalid/x/p/m.pkg"}, 0},
      {"two patch urls rewritten", true, {manifest, "https://cdn.invalid/y/p/n.json"},
       {finalized, "https://cdn.invalid/y/f/n.json"}, 2},
      {"one of two rewritten", true, {"http://cdn.invalid/a.pkg", manifest}, {"http://cdn.invalid/a.pkg", finalized}, 1},
  };
  int n = 1;
  for (const Case& c : cases) {
    char line[64];
    // The registry line gives the key, its type and 0 or 1; at most 17 characters.
    std::snprintf(line, sizeof line, "0x%08x int %d\n", vyk::regkey::kFakeFinalized, c.on ? 1 : 0);
    loadRegistry(registry(line));
    std::string mark;
    for (int i = 0; i < c.marks; ++i) mark += kMark;
    int32_t id = kUntouched;
    // Only single-URL cases also register a game; every case registers a patch, each on a new
    // content id.
    if (c.urls.size() == 1) {
      Download d{cid(n++)};
      d.url = c.urls[0];
      ASSERT_EQ(registerGame(d, id), 0) << c.what;
      EXPECT_EQ(text(id, 5000), c.stored[0]) << c.what;
      EXPECT_EQ(text(id, 105), mark + d.name) << c.what;
    }
    Patch p{cid(n++), c.urls};
    ASSERT_EQ(registerPatch(p, id), 0) << c.what;
    for (size_t i = 0; i < c.stored.size(); ++i)
      EXPECT_EQ(text(id, 5000 + 32 * static_cast<int32_t>(i)), c.stored[i]) << c.what;
    EXPECT_EQ(text(id, 105), mark + p.name) << c.what;
  }
}

// The URL rule and the entitlement lookup, against the commerce test
// server reached through the engine's setting.
class EntitlementRegistrationTest : public DownloadRegistrationTest {
 protected:
  // The CA list is put in the tree, a server certificate is issued from the test CA, and the
  // commerce server is started with its log and routes files; the host variable and the JSON
  // library are ready before the base SetUp starts the engine.
  void SetUp() override {
    const std::string list = readHostFile(tlsTestFile("CA_LIST.cer"));
    ASSERT_FALSE(list.empty());
    root_.write("/xom_jaq/common/cert/CA_LIST.cer", list);
    const std::string dir = root_.path() + "/tls";
    // mkdir fails on an existing folder, so each test needs a fresh tree.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    cert_ = issueCert(dir, "good", TlsCertRequest{}, tlsTestFile("ca1.pem"), tlsTestFile("ca1.key"));
    ASSERT_FALSE(cert_.certPath.empty());
    log_ = root_.path() + "/commerce.log";
    routes_ = root_.path() + "/routes.json";
    // An empty routes object: until entitlements() rewrites it, no entitlement is answered.
    std::ofstream(routes_) << "{}";
    const std::string script = sourceDir() + "/tests/support/commerce_server.py";
    server_ = std::make_unique<ServerProcess>([&](uint16_t port) {
      return std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port), cert_.certPath,
                                      cert_.keyPath, log_, routes_};
    });
    ASSERT_NE(server_->port(), 0);
    // "%s" is the environment name "host" of the registry.
    setenv("VYK_VURU_COMMERCE_HOST", ("local%s:" + std::to_string(server_->port())).c_str(), 1);
    // The daemon's JSON library, which the commerce answers are read with.
    vyk::Json::InitParameter param;
    param.allocator = &alloc_;
    param.fileReadBufferSize = 512;
    ASSERT_EQ(json_.initialize(&param), 0);
    // Last, so the engine starts with the host variable and JSON library already set.
    DownloadRegistrationTest::SetUp();
  }
  void TearDown() override {
    // The engine stops first, before the host variable, the server and the JSON library go; by
    // then every JSON block must be freed.
    DownloadRegistrationTest::TearDown();
    unsetenv("VYK_VURU_COMMERCE_HOST");
    server_.reset();
    EXPECT_EQ(json_.terminate(), 0);
    EXPECT_EQ(alloc_.liveBlocks(), 0u) << "JSON blocks left";
  }
  // An entitlement answer for each content id.
  void entitlements(const std::vector<std::string>& ids) {
    std::string routes = "{";
    for (const std::string& id : ids) {
      // The body is escaped as a JSON string inside the routes file; its one attribute gives the
      // package URL, and game_meta gives the name and icon the registration stores.
      std::string body = "{\\\"id\\\":\\\"" + id +
                         "\\\",\\\"entitlement_attributes\\\":[{\\\"platform_id\\\":\\\"qz7\\\","
                         "\\\"reference_package_url\\\":\\\"http://cdn.invalid/e/" + id +
                         ".json\\\",\\\"package_file_size\\\":5}],\\\"game_meta\\\":{\\\"name\\\":"
                         "\\\"Name " + id + "\\\",\\\"icon_url\\\":\\\"http://cdn.invalid/e/" + id + ".png\\\"}}";
      // A comma before each entry but the first, since routes starts as "{" of size 1.
      if (routes.size() > 1) routes += ",";
      routes += "\"/commerce/api/v100/users/me/internal_entitlements/" + id + "\":{\"status\":200,\"body\":\"" +
                body + "\"}";
    }
    // The whole file is rewritten, replacing any earlier routes.
    std::ofstream(routes_) << routes << "}";
  }
  // The server logs one line per request, so the line count is the number of requests made.
  size_t requests() const {
    std::ifstream in(log_);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  }

  // Counts live allocations so TearDown can check the JSON library freed everything it took.
  vyk::json_test::CountingAllocator alloc_;
  vyk::Json::Initializer json_;
  TlsCert cert_;
  std::string log_, routes_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(EntitlementRegistrationTest, UrlRuleAndLookup) {
  struct Case {
    const char* what;
    const char* url;
    bool lookedUp;
  } cases[] = {
      {"http", "http://cdn.invalid/g.pkg", false},
      {"https", "https://cdn.invalid/g.pkg", false},
      {"local path", "/mnt/usb/g.pkg", false},
      {"upper-case scheme", "HTTP://cdn.invalid/g.pkg", true},
      {"mixed-case scheme", "Https://cdn.invalid/g.pkg", true},
      {"upper-case local path", "/MNT/usb/g.pkg", true},
      {"other scheme", "ftp://cdn.invalid/g.pkg", true},
      {"empty", "", true},
      {"null", nullptr, true},
  };
  std::vector<std::string> ids;
  // Two ids per case, one for the game and one for the add-on, 18 in all, each with its own route.
  for (int n = 0; n < 2 * static_cast<int>(std::size(cases)); ++n) ids.push_back(cid(n));
  entitlements(ids);
  int n = 0;
  for (const Case& c : cases) {
    for (bool addon : {false, true}) {
      const std::string id = cid(n++);
      VykVuruDownloadParam p{kUser, 0, id.c_str(), c.url, "Client name", "/client.png", nullptr, 0, nullptr};
      size_t before = requests();
      int32_t taskId = kUntouched;
      ASSERT_EQ(addon ? vykVuruDownloadRegisterTaskAddcont(&p, &taskId) : vykVuruDownloadRegisterTask(&p, &taskId), 0)
          << c.what;
      EXPECT_EQ(requests(), before + (c.lookedUp ? 1 : 0)) << c.what;
      if (c.lookedUp) {
        EXPECT_EQ(text(taskId, 5000), "http://cdn.invalid/e/" + id + ".json") << c.what;
        EXPECT_EQ(text(taskId, 105), "Name " + id) << c.what;
        EXPECT_EQ(text(taskId, 106), "http://cdn.invalid/e/" + id + ".png") << c.what;
        uint64_t tick = 0;
        EXPECT_EQ(ese::EseParamExtraction::get(taskId, 119, tick), 0) << c.what;
        EXPECT_NE(tick, 0u) << c.what << ": the registration's clock";
      } else {
        EXPECT_EQ(text(taskId, 5000), c.url) << c.what;
        EXPECT_EQ(text(taskId, 105), "Client name") << c.what;
      }
    }
  }
}

TEST_F(EntitlementRegistrationTest, AFailedLookupIsReturnedAndCreatesNothing) {
  // Only cid(2) has a route, and its body is not JSON; cid(1) has none.
  std::ofstream(routes_) << "{\"/commerce/api/v100/users/me/internal_entitlements/" + cid(2) +
                                "\":{\"status\":200,\"body\":\"{not json\"}}";
  struct Case {
    const char* what;
    std::string id;
    int32_t rc;
  } cases[] = {
      {"no such entitlement", cid(1), static_cast<int32_t>(0x80990027u)},
      {"a broken answer", cid(2), 1},
  };
  for (const Case& c : cases) {
    VykVuruDownloadParam p{kUser, 0, c.id.c_str(), nullptr, "n", "i", nullptr, 0, nullptr};
    int32_t id = kUntouched;
    int32_t rc = vykVuruDownloadRegisterTask(&p, &id);
    // 1 in the table asks only for some negative code.
    if (c.rc == 1) {
      EXPECT_LT(rc, 0) << c.what;
    } else {
      EXPECT_EQ(rc, c.rc) << c.what;
    }
    EXPECT_EQ(id, kUntouched) << c.what;
  }
  EXPECT_EQ(taskCount(), 0u);
  // The host is read when a lookup is made, so with it unset the registration fails and creates no
  // task.
  unsetenv("VYK_VURU_COMMERCE_HOST");
  std::string keep = cid(3);
  VykVuruDownloadParam p{kUser, 0, keep.c_str(), nullptr, "n", "i", nullptr, 0, nullptr};
  int32_t id = kUntouched;
  EXPECT_LT(vykVuruDownloadRegisterTask(&p, &id), 0) << "no commerce host set";
  EXPECT_EQ(id, kUntouched);
}

}  // namespace
}  // namespace vyk::test::registration
