// The snapshot of a title's play-while-installing state, rebuilt from its
// task's record and package alone (no action running), with the chunk
// table, the scenario lookup and the status document of this program.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_status_xml_doc_builder.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/vyk_vuru.h"
#include "platform/data_root.h"
#include "qavel_fixture.h"
#include "support/pkg_fixture.h"

// The chunk table: `g_chunks` chunks of locus 3; scenario 0 asks for
// chunks 2 and 0, scenario 1 for chunk 1, scenario 2 for a chunk the
// table lacks; the default scenario is `g_defaultScenario` (one past the
// table's scenarios has none).
namespace {
// When this answer is nonzero, Load returns it before building any table.
int32_t g_loadAnswer = 0;
// Chunk count built by Load. It is set before each snapshot call because Load runs during that
// call.
uint16_t g_chunks = 3;
// Offset and size last passed to Load. The log test checks that the size was nonzero.
uint64_t g_loadOffset = 0, g_loadSize = 0;
// Scenario Load names as the default. Setting it to 3, one past scenarios 0 to 2, leaves the
// default without a scenario.
uint16_t g_defaultScenario = 0;
}  // namespace

// Defined here for this test program. It records offset and size, then returns g_loadAnswer if
// that is nonzero. Otherwise it builds g_chunks chunks with ids 0 upward and three scenarios.
// Scenario 2 names chunk 40, which no table of 3 or 4 chunks holds.
int32_t ese::EseQavelChunkResolver::Load(EseReader&, uint64_t offset, uint64_t size) {
  g_loadOffset = offset;
  g_loadSize = size;
  if (g_loadAnswer != 0) return g_loadAnswer;
  m_chunks.assign(g_chunks, EseQavelChunk{});
  for (uint16_t i = 0; i < g_chunks; ++i) m_chunks[i] = {i, 1, 0, 0, 1, 3, true};
  m_scenarios.assign(3, EseQavelScenario{});
  m_scenarios[0].chunkIds = {2, 0};
  m_scenarios[1].chunkIds = {1};
  m_scenarios[2].chunkIds = {40};
  m_defaultScenarioId = g_defaultScenario;
  return 0;
}

// Writes what it was given as one line of text.
int32_t ese::EseQavelStatusXmlDocBuilder::build(const char* path, const esevector<int8_t>& status,
                                                const esevector<VykQavelToDo>& todo, uint64_t mask) {
  std::ostringstream text;
  text << "status";
  for (int8_t s : status) text << ' ' << int(s);
  text << " todo";
  for (const VykQavelToDo& t : todo) text << ' ' << t.chunkId << ':' << int(t.locus);
  text << " mask " << mask;
  std::ofstream out(vyk::platform::hostPath(path));
  out << text.str();
  return out ? 0 : -1;
}

namespace vyk::test {
namespace {

constexpr const char* kPackage = "/user/app/ABCD12345/app.pkg";
constexpr const char* kSnapshot = "/user/data/vyk_coredumps/qavel.xml";

// Concatenates each entry's raw bytes in order, the form the to-do key 401 is stored in.
// statusBytes below gives one byte per locus for key 404.
std::string todoBytes(std::initializer_list<VykQavelToDo> entries) {
  std::string out;
  for (const VykQavelToDo& e : entries) out.append(reinterpret_cast<const char*>(&e), sizeof e);
  return out;
}
std::string statusBytes(std::initializer_list<int8_t> loci) {
  std::string out;
  for (int8_t l : loci) out.push_back(static_cast<char>(l));
  return out;
}

class QavelSnapshot : public QavelTest {
 protected:
  // Resets the globals that cases change. It writes one package with kContentId and an add-on
  // package at plain.pkg, then creates the folders that the path test uses.
  void SetUp() override {
    QavelTest::SetUp();
    g_loadAnswer = 0;
    g_chunks = 3;
    g_defaultScenario = 0;
    pkg::Blueprint blueprint;
    blueprint.contentId = kContentId;
    root_.write(kPackage, pkg::build(blueprint));
    // An add-on package has no chunk table.
    blueprint.type = pkg::Type::kAddon;
    root_.write("/user/app/ABCD12345/plain.pkg", pkg::build(blueprint));
    root_.mkdirs("/user/data/vyk_coredumps");
    root_.mkdirs("/mnt/usb");
  }
  // A Qavel task of the title whose record holds what the action stores.
  Record stored() {
    // Key 5001 holds the package path, 403 a mask of 1, 401 the to-do entries 1:3 and 2:2, 402 an
    // empty scenario label, and 404 the status 3, 0, 0.
    return with(qv(2), {{5001, RecordValue::str(kPackage)},
                        {403, RecordValue::u64(1)},
                        {401, RecordValue::str(todoBytes({{1, 3, 0}, {2, 2, 0}}))},
                        {402, RecordValue::str("")},
                        {404, RecordValue::str(statusBytes({3, 0, 0}))}});
  }
  // A missing file reads as "(none)", so a failing case can also be checked for having written
  // nothing.
  std::string snapshot() const {
    return root_.exists(kSnapshot) ? root_.read(kSnapshot) : std::string("(none)");
  }
};

TEST_F(QavelSnapshot, FromTheRecordAlone) {
  Record without = stored();
  without.erase(401);
  struct Case {
    const char* name;
    Record record;
    uint16_t chunks;
    int32_t rc;
    const char* written;
  };
  auto minus = [&](std::initializer_list<int32_t> keys, Record r) {
    for (int32_t k : keys) r.erase(k);
    return r;
  };
  const Case cases[] = {
      {"all stored", stored(), 3, 0, "status 3 0 0 todo 1:3 2:2 mask 1"},
      {"no to-do: the default scenario", minus({401}, stored()), 3, 0, "status 3 0 0 todo 2:3 0:3 mask 1"},
      {"no to-do: a named scenario", with(minus({401}, stored()), {{402, RecordValue::str("1")}}), 3, 0,
       "status 3 0 0 todo 1:3 mask 1"},
      {"no to-do: a scenario beyond the table", with(minus({401}, stored()), {{402, RecordValue::str("7")}}),
       3, kVykQavelErrUnknown, "(none)"},
      {"no to-do: a scenario of a missing chunk", with(minus({401}, stored()), {{402, RecordValue::str("2")}}),
       3, kVykQavelErrUnknown, "(none)"},
      {"no to-do, no label", minus({401, 402}, stored()), 3, ese::kEseErrKeyAbsent, "(none)"},
      {"no status: all 0", minus({404}, stored()), 4, 0, "status 0 0 0 0 todo 1:3 2:2 mask 1"},
      {"no status and no chunks", minus({404}, stored()), 0, ese::kEseErrNoChunks, "(none)"},
      {"a short status is kept", with(stored(), {{404, RecordValue::str(statusBytes({3}))}}), 3, 0,
       "status 3 todo 1:3 2:2 mask 1"},
      {"a long status is kept", with(stored(), {{404, RecordValue::str(statusBytes({3, 0, 0, 2, 2}))}}), 3, 0,
       "status 3 0 0 2 2 todo 1:3 2:2 mask 1"},
      {"no language mask", minus({403}, stored()), 3, ese::kEseErrKeyAbsent, "(none)"},
      {"a mask of 0", with(stored(), {{403, RecordValue::u64(0)}}), 3, kVykQavelErrInvalidArgument, "(none)"},
      {"no package path", minus({5001}, stored()), 3, ese::kEseErrKeyAbsent, "(none)"},
      {"no package file", with(stored(), {{5001, RecordValue::str("/user/app/none.pkg")}}), 3, -1, "(none)"},
      {"a package without chunk table",
       with(stored(), {{5001, RecordValue::str("/user/app/ABCD12345/plain.pkg")}}), 3, ese::kEseErrUnexpected,
       "(none)"},
      {"a to-do list the model refuses",
       with(stored(), {{401, RecordValue::str(todoBytes({{1, 3, 0}, {1, 3, 0}}))}}), 3, kQChunkId, "(none)"},
      {"a to-do locus the model refuses",
       with(stored(), {{401, RecordValue::str(todoBytes({{1, 4, 0}}))}}), 3, kQLocus, "(none)"},
  };
  // Each case gets its own task from id 10 up. Its title is CASE00010 and up, which is nine
  // characters plus the terminator in title[10].
  int32_t id = 10;
  for (const Case& c : cases) {
    char title[10], content[40];
    std::snprintf(title, sizeof title, "CASE%05d", id);
    std::snprintf(content, sizeof content, "AB1234-%s_00-0123456789ABCDEF", title);
    store(id, with(c.record, {{124, RecordValue::str(title)}, {116, RecordValue::str(content)}}));
    ++id;
  }
  start();
  id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the last case's file so that only this case's output is compared.
    std::remove(root_.host(kSnapshot).c_str());
    g_chunks = c.chunks;
    char title[10];
    std::snprintf(title, sizeof title, "CASE%05d", id);
    const int32_t rc = vykVuruQavelSnapshotByTitleId(title, kSnapshot);
    // An rc of -1 in the table accepts any negative result.
    if (c.rc == -1)
      EXPECT_LT(rc, 0);
    else
      EXPECT_EQ(rc, c.rc) << std::hex << rc;
    EXPECT_EQ(snapshot(), c.written);
    ++id;
  }
}

// The log names the title and file, then the task id and each step's result in hex. After
// breakRecord, the code printed for extractor.open equals the one returned.
TEST_F(QavelSnapshot, TheLogTellsEachStep) {
  store(2, stored());
  start();
  testing::internal::CaptureStdout();
  ASSERT_EQ(vykVuruQavelSnapshotByTitleId(kTitleId, kSnapshot), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[qaVelSnapshot] title_id=[ABCD12345], filename=[/user/data/vyk_coredumps/qavel.xml]\n"
                     "[qaVelSnapshot] task_id=[0x00000002]\n"
                     "[qaVelSnapshot] extractor.open=[0x00000000]\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[qaVelSnapshot] qa_vel.snapshot=[0x00000000]\n"), std::string::npos) << out;
  EXPECT_GT(g_loadSize, 0u) << "the table the package names";

  // A record that cannot be opened is told and answered.
  breakRecord(2);
  testing::internal::CaptureStdout();
  const int32_t rc = vykVuruQavelSnapshotByTitleId(kTitleId, kSnapshot);
  out = testing::internal::GetCapturedStdout();
  EXPECT_LT(rc, 0);
  char line[64];
  std::snprintf(line, sizeof line, "[qaVelSnapshot] extractor.open=[0x%08x]\n", static_cast<uint32_t>(rc));
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

// Load's own failure comes back unchanged. A default scenario missing from the table gives
// kVykQavelErrUnknown, and nothing is written.
TEST_F(QavelSnapshot, FailuresOfTheTableAndScenarioComeBackAsTheyAre) {
  store(2, with(stored(), {{401, RecordValue::str("")}}));
  Record noTodo = stored();
  noTodo.erase(401);
  store(3, with(noTodo, {{124, RecordValue::str("WXYZ99999")},
                         {116, RecordValue::str("AB1234-WXYZ99999_00-0123456789ABCDEF")}}));
  start();
  g_loadAnswer = ese::kEseErrNotSupported;  // this build's table reader
  EXPECT_EQ(vykVuruQavelSnapshotByTitleId(kTitleId, kSnapshot), ese::kEseErrNotSupported);
  g_loadAnswer = 0;
  g_defaultScenario = 3;  // the empty label's default scenario is missing
  EXPECT_EQ(vykVuruQavelSnapshotByTitleId("WXYZ99999", kSnapshot), kVykQavelErrUnknown);
  EXPECT_EQ(snapshot(), "(none)");
}

// A path is accepted only when, after "." and "//" are folded, it lies inside
// /user/data/vyk_coredumps/. A ".." that leaves the folder is refused, as are the folder itself, a
// sibling prefix, a relative path and an empty path; each refusal is kEseErrNotAllowed.
TEST_F(QavelSnapshot, OnlyTheCoreDumpFolderTakesSnapshots) {
  store(2, stored());
  start();
  struct Case {
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {"/user/data/vyk_coredumps/a.xml", true},
      {"/user/data/./vyk_coredumps//b.xml", true},
      {"/user/data/vyk_coredumps/../c.xml", false},
      {"/user/data/vyk_coredumps", false},
      {"/user/data/vyk_coredumpsX/d.xml", false},
      {"/mnt/usb/e.xml", false},  // development units only
      {"/mnt/usbstick/f.xml", false},
      {"vyk_coredumps/g.xml", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vykVuruQavelSnapshotByTitleId(kTitleId, c.path), c.accepted ? 0 : ese::kEseErrNotAllowed);
  }
  EXPECT_TRUE(root_.exists("/user/data/vyk_coredumps/a.xml"));
  EXPECT_TRUE(root_.exists("/user/data/vyk_coredumps/b.xml"));
  EXPECT_FALSE(root_.exists("/user/data/c.xml"));
  EXPECT_FALSE(root_.exists("/mnt/usb/e.xml"));
  // Null texts and unknown titles.
  EXPECT_EQ(vykVuruQavelSnapshotByTitleId(nullptr, kSnapshot), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruQavelSnapshotByTitleId(kTitleId, nullptr), ese::kEseErrInvalidArgument);
  EXPECT_EQ(vykVuruQavelSnapshotByTitleId("WXYZ99999", kSnapshot), ese::kEseErrNoSuchTask);
  EXPECT_EQ(EseTaskManager::qavel_snapshot("WXYZ99999", kSnapshot), ese::kEseErrNoSuchTask);
}

TEST_F(QavelSnapshot, TheRunningModelWritesByTitleThroughItsTask) {
  store(2, stored());
  start();
  // The by-title snapshot needs an attached model; without one it answers kQNoModel.
  EXPECT_EQ(EseTaskManager::qavel_snapshot_by_host(kTitleId, kSnapshot), kQNoModel);
  ese::EseQavel model;
  fill(model, 2);
  attach(2, model);
  EXPECT_EQ(EseTaskManager::qavel_snapshot_by_host(kTitleId, kSnapshot), 0);
  // The engine model set up by fill(model, 2) writes two status entries and an empty to-do list.
  EXPECT_EQ(snapshot(), "status 0 0 todo mask 1");
  // Refused paths come back in the play-while-installing space.
  EXPECT_EQ(EseTaskManager::qavel_snapshot_by_host(kTitleId, "/mnt/usb/x.xml"), kVykQavelErrBusy);
}

}  // namespace
}  // namespace vyk::test
