// The version document, streamed into the parser in pieces of any size:
// verdict inputs, package list, hybrid replacement and the error codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/registry_fixture.h"
#include "updater/game_update/game_update_internal.h"
#include "updater/game_update/game_update_result.h"

namespace {

using namespace vyk::GameUpdate;

// Default content id of every fixture package; packages or hybrids carrying any other id are
// neither listed nor counted.
const std::string kCid = "EP0001-CUSA00001_00-GAME000000000001";
// 64 hex digits each; list() prints only the first digest byte, so kD1 shows as aa, kD2 as bb and
// kD3 as cc.
const std::string kD1(64, 'a');
const std::string kD2(64, 'b');
const std::string kD3(64, 'c');

// Builds a handle by hand from zeroed blocks, so the parser can run without init or a server;
// allocations go straight to malloc and free. The installed version is read in form 1 (DD.DD); an
// empty string leaves curMajor and curMinor at 0, and then every package counts as newer.
struct Client {
  VykGameUpdateHandle h{};
  explicit Client(const char* version, const std::string& cid = kCid) {
    h.context = static_cast<VykGameUpdateContext*>(std::calloc(1, sizeof(VykGameUpdateContext)));
    h.http = static_cast<VykGameUpdateHttp*>(std::calloc(1, sizeof(VykGameUpdateHttp)));
    h.parse = static_cast<VykGameUpdateParse*>(std::calloc(1, sizeof(VykGameUpdateParse)));
    h.context->allocate = &std::malloc;
    h.context->free = &std::free;
    std::snprintf(h.context->contentId, sizeof h.context->contentId, "%s", cid.c_str());
    if (*version != '\0') {
      EXPECT_EQ(GameUpdateParseVersionStr(version, &h.context->curMajor, &h.context->curMinor, 1), 0);
    }
  }
  // The package list hangs from the context, so it is released before the context block itself.
  ~Client() {
    freePackages(h.context);
    std::free(h.context);
    std::free(h.http);
    std::free(h.parse);
  }
  // Starts a parse, then hands the document over in pieces of `piece` bytes, the last one shorter:
  // a 120-byte document takes 120 calls at piece 1 and one call at piece 2048. The first negative
  // return is passed back at once without calling Term; otherwise the result is Term's code.
  int32_t feed(const std::string& doc, size_t piece) {
    int32_t ret = GameUpdateVersionFileParseInit(&h);
    if (ret < 0) return ret;
    for (size_t at = 0; at < doc.size(); at += piece) {
      ret = GameUpdateVersionFileParse(&h, doc.data() + at, static_cast<int64_t>(std::min(piece, doc.size() - at)));
      if (ret < 0) return ret;
    }
    return GameUpdateVersionFileParseTerm(&h);
  }
  // One entry per record in list order, as major.minor/size/packageType/first digest byte; an
  // incremental 01.10 of size 20 with kD1 prints as 01.10/20/1/aa; and a cumulative one has type
  // 0.
  std::string list() const {
    std::string s;
    for (auto* r = h.context->packages; r != nullptr; r = r->next) {
      char one[96];
      std::snprintf(one, sizeof one, "%02u.%02u/%lld/%d/%02x;", r->major, r->minor, static_cast<long long>(r->size),
                    r->packageType, r->digest[0]);
      s += one;
    }
    return s;
  }
  // Title and change-info address of the last record, which is the highest version because the
  // list is kept in version order; an empty list gives the empty string.
  std::string newestTitle() const {
    const VykGameUpdatePackage* last = nullptr;
    for (auto* r = h.context->packages; r != nullptr; r = r->next) last = r;
    return last ? std::string(last->title) + "|" + last->changeInfoUrl : "";
  }
};

// Package element with every attribute the parser needs; `extra` is inserted raw after the type
// attribute and `inner` becomes its children.
std::string pkg(const std::string& version, int size, const std::string& inner = "", const std::string& cid = kCid,
                const std::string& extra = "", const std::string& digest = kD1, const std::string& type = "incremental") {
  return "<package version=\"" + version + "\" size=\"" + std::to_string(size) + "\" digest=\"" + digest +
         "\" manifest_url=\"https://m/" + version + ".json\" content_id=\"" + cid + "\" type=\"" + type + "\"" +
         extra + ">" + inner + "</package>";
}

// Wraps packages in a titlepatch root and one tag element, named T1 unless other attributes are
// given.
std::string doc(const std::string& packages, const std::string& tagAttrs = " name=\"T1\"") {
  return "<?xml version=\"1.0\"?>\n<titlepatch titleid=\"CUSA00001_00\"><tag" + tagAttrs + ">" + packages +
         "</tag></titlepatch>";
}

// Self-closing hybrid element with size, digest, manifest address and content id; its manifest
// address is the same for every size.
std::string hybrid(int size, const std::string& digest = kD3, const std::string& cid = kCid) {
  return "<hybrid_package size=\"" + std::to_string(size) + "\" digest=\"" + digest +
         "\" manifest_url=\"https://m/h.json\" content_id=\"" + cid + "\"/>";
}

// One fixture: `code` is feed()'s expected return, `latest` is empty when the latest version stays
// 0.0, `packages` is in list() form, and tag and flags are compared only when `code` is 0.
struct Case {
  const char* name;
  std::string document;
  const char* installed;
  int32_t code;
  const char* latest;   // "" for 0.0
  uint32_t required;
  const char* packages; // list() form
  const char* tag;
  uint32_t flags;
  const char* newest;   // newestTitle() form, nullptr: not checked
};

// Language 07 matches the registry value 7 loaded in SetUp. The t7/c7 strings put the language
// element before the plain one and the *after* forms put it after; in both orders the language
// title and change-info address win.
std::vector<Case> cases() {
  const std::string t7 = "<paraminfo><title_07>Seven</title_07><title>Plain</title></paraminfo>";
  const std::string t7after = "<paraminfo><title>Plain</title><title_07>Seven</title_07></paraminfo>";
  const std::string c7 = "<change_info_07 url=\"https://c/7\"/><change_info url=\"https://c/plain\"/>";
  const std::string c7after = "<change_info url=\"https://c/plain\"/><change_info_07 url=\"https://c/7\"/>";
  // Hybrid arithmetic: the chain 01.10 (30) plus 01.20 (40) totals 70, so a hybrid of 60 or 70 in
  // the latest package replaces both with one cumulative entry (01.20/60/0/cc), while 80 keeps the
  // chain. A version listed twice fails, but the first package and the latest version are already
  // recorded and are still compared.
  return {
      {"older and equal only: kind 0 inputs", doc(pkg("01.00", 10) + pkg("01.05", 20)), "01.05", 0, "", 0, "", "T1", 0, nullptr},
      {"newer packages listed in version order", doc(pkg("01.20", 30, "", kCid, "", kD2) + pkg("01.10", 20)), "01.05", 0,
       "01.20", 0, "01.10/20/1/aa;01.20/30/1/bb;", "T1", 0, nullptr},
      {"nothing installed takes every package", doc(pkg("00.01", 5)), "", 0, "00.01", 0, "00.01/5/1/aa;", "T1", 0, nullptr},
      {"other content id neither listed nor counted", doc(pkg("02.00", 9, "", "OTHER-ID") + pkg("01.10", 20)), "01.00", 0,
       "01.10", 0, "01.10/20/1/aa;", "T1", 0, nullptr},
      {"content id compared without case", doc(pkg("01.10", 20, "", "ep0001-cusa00001_00-game000000000001")), "01.00",
       0, "01.10", 0, "01.10/20/1/aa;", "T1", 0, nullptr},
      {"largest system version kept", doc(pkg("01.10", 20, "", kCid, " system_ver=\"500\"") +
                                          pkg("01.20", 20, "", kCid, " system_ver=\"300\"", kD2)),
       "01.00", 0, "01.20", 500, "01.10/20/1/aa;01.20/20/1/bb;", "T1", 0, nullptr},
      {"tag name past 16 characters stops the tag", doc(pkg("01.10", 20), " name=\"Tag_16_characters\" mandatory=\"true\""), "01.00",
       kErrDocumentValue, "", 0, "", "", 0, nullptr},
      {"mandatory true with 16-char name", doc(pkg("01.10", 20), " name=\"ABCDEFGHIJKLMNOP\" mandatory=\"TRUE\""), "01.00",
       0, "01.10", 0, "01.10/20/1/aa;", "ABCDEFGHIJKLMNOP", 0x2, nullptr},
      {"mandatory false leaves flags", doc(pkg("01.10", 20), " name=\"x\" mandatory=\"false\""), "01.00", 0, "01.10",
       0, "01.10/20/1/aa;", "x", 0, nullptr},
      {"cumulative type", doc(pkg("01.10", 20, "", kCid, "", kD1, "cumulative")), "01.00", 0, "01.10", 0,
       "01.10/20/0/aa;", "T1", 0, nullptr},
      {"language title first wins", doc(pkg("01.10", 20, t7 + c7)), "01.00", 0, "01.10", 0, "01.10/20/1/aa;", "T1", 0,
       "Seven|https://c/7"},
      {"language title after replaces", doc(pkg("01.10", 20, t7after + c7after)), "01.00", 0, "01.10", 0,
       "01.10/20/1/aa;", "T1", 0, "Seven|https://c/7"},
      {"plain title without language element", doc(pkg("01.10", 20,
           "<paraminfo><title>Plain</title></paraminfo><change_info url=\"https://c/plain\"/>")),
       "01.00", 0, "01.10", 0, "01.10/20/1/aa;", "T1", 0, "Plain|https://c/plain"},
      {"other language ignored", doc(pkg("01.10", 20, "<paraminfo><title_08>Eight</title_08><title>Plain</title></paraminfo>")),
       "01.00", 0, "01.10", 0, "01.10/20/1/aa;", "T1", 0, "Plain|"},
      // Hybrid: 30 + 40 incremental against one cumulative.
      {"hybrid no larger than the chain replaces it", doc(pkg("01.10", 30) + pkg("01.20", 40, hybrid(60), kCid, "", kD2)),
       "01.00", 0, "01.20", 0, "01.20/60/0/cc;", "T1", 0, nullptr},
      {"hybrid equal to the chain replaces it", doc(pkg("01.10", 30) + pkg("01.20", 40, hybrid(70), kCid, "", kD2)),
       "01.00", 0, "01.20", 0, "01.20/70/0/cc;", "T1", 0, nullptr},
      {"hybrid larger than the chain leaves it", doc(pkg("01.10", 30) + pkg("01.20", 40, hybrid(80), kCid, "", kD2)),
       "01.00", 0, "01.20", 0, "01.10/30/1/aa;01.20/40/1/bb;", "T1", 0, nullptr},
      {"hybrid in an older package is not the latest", doc(pkg("01.10", 30, hybrid(10)) + pkg("01.20", 40, "", kCid, "", kD2)),
       "01.00", 0, "01.20", 0, "01.10/30/1/aa;01.20/40/1/bb;", "T1", 0, nullptr},
      {"hybrid of another content id ignored", doc(pkg("01.10", 30) + pkg("01.20", 40, hybrid(10, kD3, "X"), kCid, "", kD2)),
       "01.00", 0, "01.20", 0, "01.10/30/1/aa;01.20/40/1/bb;", "T1", 0, nullptr},
      {"hybrid missing an attribute", doc(pkg("01.20", 40, "<hybrid_package size=\"1\" digest=\"" + kD3 + "\" content_id=\"" + kCid + "\"/>")),
       "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"hybrid with bad digest", doc(pkg("01.20", 40, hybrid(10, "xyz"))), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      // Out of place.
      {"package directly in titlepatch is not read", "<titlepatch titleid=\"a\">" + pkg("01.10", 1) + "</titlepatch>",
       "01.00", 0, "", 0, "", "", 0, nullptr},
      {"title outside paraminfo", doc(pkg("01.10", 20, "<change_info url=\"u\"><title>x</title></change_info>")),
       "01.00", kErrDocumentStructure, "", 0, "", "T1", 0, nullptr},
      {"nested hybrid, outer without attributes", doc(pkg("01.10", 20, "<hybrid_package><hybrid_package/></hybrid_package>")), "01.00",
       kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"second root", doc(pkg("01.10", 20)) + "<titlepatch titleid=\"b\"></titlepatch>" + "<tag name=\"z\"/>", "01.00",
       0, "01.10", 0, "01.10/20/1/aa;", "T1", 0, nullptr},
      {"truncated document", doc(pkg("01.10", 20)).substr(0, 120), "01.00", kErrDocumentStructure, "", 0, "", "T1", 0, nullptr},
      // Bad or missing values.
      {"titleid missing", "<titlepatch><tag name=\"a\"></tag></titlepatch>", "01.00", kErrDocumentValue, "", 0, "", "a", 0, nullptr},
      {"tag name missing", "<titlepatch titleid=\"a\"><tag></tag></titlepatch>", "01.00", kErrDocumentValue, "", 0, "", "", 0, nullptr},
      {"version form D.DD", doc(pkg("1.10", 20)), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"size with trailing characters", doc("<package version=\"01.10\" size=\"20x\"/>"), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"size past 64 bits", doc(pkg("01.10", 1, "", kCid, "").replace(30, 0, "")
                                 .replace(std::string("<package version=\"01.10\" size=\"").size(), 1, "99999999999999999999")),
       "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"digest of 63 digits", doc(pkg("01.10", 20, "", kCid, "", std::string(63, 'a'))), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"digest not hex", doc(pkg("01.10", 20, "", kCid, "", std::string(63, 'a') + "g")), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"unknown type", doc(pkg("01.10", 20, "", kCid, "", kD1, "delta")), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"system_ver not a number", doc(pkg("01.10", 20, "", kCid, " system_ver=\"-1\"")), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"content id of 48 characters", doc(pkg("01.10", 20, "", std::string(48, 'E'))), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"manifest address of 256 characters",
       doc("<package version=\"01.10\" manifest_url=\"" + std::string(256, 'm') + "\"/>"), "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"tag name of 17 characters", doc(pkg("01.10", 20), " name=\"ABCDEFGHIJKLMNOPQ\""), "01.00", kErrDocumentValue, "", 0, "", "", 0, nullptr},
      {"package without type", doc("<package version=\"01.10\" size=\"1\" digest=\"" + kD1 +
                                   "\" manifest_url=\"u\" content_id=\"" + kCid + "\"/>"),
       "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
      {"same version listed twice", doc(pkg("01.10", 20) + pkg("01.10", 21)), "01.00", kErrDocumentValue, "01.10", 0,
       "01.10/20/1/aa;", "T1", 0, nullptr},
      {"title of 128 characters", doc(pkg("01.10", 20, "<paraminfo><title>" + std::string(128, 't') + "</title></paraminfo>")),
       "01.00", kErrDocumentValue, "", 0, "", "T1", 0, nullptr},
  };
}

class VersionDocument : public ::testing::Test {
 protected:
  // Registry value 7 makes the parser pick the _07 language elements of every fixture.
  void SetUp() override { vyk::test::loadRegistry("0x256e2dc4 int 7\n"); }
};

// Each fixture is fed one byte at a time and in 2048-byte pieces, which for these sizes is the
// whole document at once. Matching outcomes show that the parser carries its state across any
// piece boundary.
TEST_F(VersionDocument, FixturesGiveTheSameOutcomeInAnyPieceSize) {
  for (const Case& c : cases()) {
    for (size_t piece : {size_t{1}, size_t{2048}}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      Client client(c.installed);
      ASSERT_EQ(client.feed(c.document, piece), c.code);
      // A failure that built no packages has nothing more to compare; one that did, such as the
      // repeated version, still has its latest version and list checked.
      if (c.code != 0 && std::string(c.packages).empty()) continue;
      char latest[16] = "";
      // The latest version is formatted only when it is nonzero, so 0.0 compares equal to the
      // fixture's empty string.
      if (client.h.context->latestMajor != 0 || client.h.context->latestMinor != 0) {
        std::snprintf(latest, sizeof latest, "%02u.%02u", client.h.context->latestMajor, client.h.context->latestMinor);
      }
      EXPECT_STREQ(latest, c.latest);
      EXPECT_EQ(client.h.context->requiredSystemVersion, c.required);
      EXPECT_EQ(client.list(), c.packages);
      if (c.code == 0) {
        EXPECT_STREQ(client.h.context->tagName, c.tag);
        EXPECT_EQ(client.h.context->flags, c.flags);
      }
      if (c.newest != nullptr) {
        EXPECT_EQ(client.newestTitle(), c.newest);
      }
    }
  }
}

// The first client starts its parse under language 7 and the second after the registry is switched
// to 3. Both then parse the same document interleaved, and each still picks its own title, so the
// language is fixed when ParseInit runs and is held per handle.
TEST_F(VersionDocument, TwoClientsUnderDifferentLanguagesPickTheirOwnTitle) {
  const std::string d = doc(pkg("01.10", 20,
      "<paraminfo><title_07>Seven</title_07><title_03>Three</title_03><title>Plain</title></paraminfo>"));
  Client seven("01.00");
  ASSERT_EQ(GameUpdateVersionFileParseInit(&seven.h), 0);
  vyk::test::loadRegistry("0x256e2dc4 int 3\n");
  Client three("01.00");
  ASSERT_EQ(GameUpdateVersionFileParseInit(&three.h), 0);
  ASSERT_EQ(GameUpdateVersionFileParse(&seven.h, d.data(), static_cast<int64_t>(d.size())), 0);
  ASSERT_EQ(GameUpdateVersionFileParse(&three.h, d.data(), static_cast<int64_t>(d.size())), 0);
  ASSERT_EQ(GameUpdateVersionFileParseTerm(&seven.h), 0);
  ASSERT_EQ(GameUpdateVersionFileParseTerm(&three.h), 0);
  EXPECT_EQ(seven.newestTitle(), "Seven|");
  EXPECT_EQ(three.newestTitle(), "Three|");
}

TEST_F(VersionDocument, BinaryAndRandomInputEndsInACodeOrVerdict) {
  // A fixed seed makes all 300 rounds repeat exactly from run to run.
  std::mt19937 rng(70);
  const std::string base = doc(pkg("01.10", 30) + pkg("01.20", 40, hybrid(60)));
  for (int round = 0; round < 300; ++round) {
    std::string d = base;
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Each round overwrites 1 to 8 random positions with any byte value and feeds the result in
    // random pieces of 1 to 64 bytes. It requires only that no positive code comes back; the
    // Client destructor frees whatever partial list was built.
    for (int e = 0; e < edits; ++e) d[rng() % d.size()] = static_cast<char>(rng() % 256);
    Client client("01.00");
    const int32_t ret = client.feed(d, 1 + rng() % 64);
    EXPECT_TRUE(ret == 0 || ret < 0);
  }
}

// From these rows, the forms mask selects the accepted spellings: 1 for DD.DD, 8 for D.DD and 4
// for DD.DDDD, so 01.0507 under 4 gives major 1 and minor 507. 0xd allows all three and still
// refuses the empty string and DD.DDD.
TEST(VersionText, AcceptsOnlyTheFormsAsked) {
  struct Row {
    const char* text;
    uint32_t forms;
    int32_t code;
    uint16_t major, minor;
  } rows[] = {
      {"01.05", 1, 0, 1, 5},          {"99.99", 1, 0, 99, 99},      {"1.05", 1, kErrInvalidArgument, 0, 0},
      {"1.05", 8, 0, 1, 5},           {"01.0507", 4, 0, 1, 507},    {"01.0507", 1, kErrInvalidArgument, 0, 0},
      {"01,05", 1, kErrInvalidArgument, 0, 0}, {"0a.05", 1, kErrInvalidArgument, 0, 0},
      {"", 0xd, kErrInvalidArgument, 0, 0},    {"01.055", 0xd, kErrInvalidArgument, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    uint16_t major = 0, minor = 0;
    EXPECT_EQ(GameUpdateParseVersionStr(r.text, &major, &minor, r.forms), r.code);
    // Major and minor are compared only on success; a failing call may leave them untouched.
    if (r.code == 0) {
      EXPECT_EQ(major, r.major);
      EXPECT_EQ(minor, r.minor);
    }
  }
}

}  // namespace
