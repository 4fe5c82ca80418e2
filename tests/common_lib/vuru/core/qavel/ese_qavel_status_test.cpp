// The status document and the model's snapshot: the document's exact text
// for the cases that matter (targets, repeats, an empty model, the top
// bit of the mask), the file's mode, the path rules (the folder, "..",
// relative paths, symbolic links at or below the folder), and a disk that
// takes only part of the document.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../task/record_fixture.h"
#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_status_xml_doc_builder.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_xml.h"

namespace vyk::test::qavel {
namespace {

using ese::EseQavel;
using ese::EseQavelLocusList;
using ese::EseQavelToDoList;

// Drives EseQavelStatusXmlDocBuilder directly, and through EseQavel::snapshot, into the file root
// that RecordStoreTest provides, and compares the written bytes with exact XML. The XML layer is
// set up before every test and shut down after it, and the snapshot folder is created first so the
// path rules meet a real directory. The snapshot tests fill a model whose status, to-do list and
// mask reproduce kThreeChunks, so every accepted path must end up holding exactly that text.
constexpr int32_t kNotAllowed = static_cast<int32_t>(0x80990007u);
constexpr int32_t kWriteShort = static_cast<int32_t>(0x80990054u);
constexpr int32_t kRefused = static_cast<int32_t>(0x80990008u);
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80B20004u);
constexpr char kFolder[] = "/user/data/vyk_coredumps";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

class QavelStatusTest : public RecordStoreTest {
 protected:
  void SetUp() override {
    RecordStoreTest::SetUp();
    // The XML layer is initialized before any document is built; TearDown shuts it down before the
    // base fixture's teardown.
    ese::EseXml::init();
    root_.mkdirs(kFolder);
  }
  void TearDown() override {
    ese::EseXml::term();
    RecordStoreTest::TearDown();
  }
  int32_t build(const char* path, const EseQavelLocusList& status, const EseQavelToDoList& todo,
                uint64_t mask) {
    ese::EseQavelStatusXmlDocBuilder builder;
    return builder.build(path, status, todo, mask);
  }
  // A model of three chunks at loci 3, 0, 0, mask 1, to-do (1, 3), (2, 2).
  void fill(EseQavel& model) {
    ese::EseQavelChunkList chunks(3);
    for (uint16_t i = 0; i < 3; ++i) {
      chunks[i].id = i;
      chunks[i].valid = true;
      chunks[i].language = 1;
    }
    ASSERT_EQ(model.setChunkList(chunks), 0);
    ASSERT_EQ(model.assignChunkStatus(EseQavelLocusList{3, 0, 0}), 0);
    ASSERT_EQ(model.setLanguageMask(1), 0);
    // These entries give chunk 1 req_locus 3, chunk 2 req_locus 2 and the scenario text "1 2" in
    // kThreeChunks.
    ASSERT_EQ(model.setTodoList(EseQavelToDoList{{1, 3, 0}, {2, 2, 0}}), 0);
  }
};

// chunk_count is the length of the status list. A chunk gets req_locus only when the to-do list
// names it, and the scenario element lists the to-do chunk ids in order.
const std::string kThreeChunks = std::string(kDeclaration) +
    "<qzproject fmt=\"qavel-status\" version=\"1000\"><chunk_status chunk_count=\"3\">"
    "<chunks language_mask=\"1\"><chunk id=\"0\" locus=\"3\"/><chunk id=\"1\" locus=\"0\" req_locus=\"3\"/>"
    "<chunk id=\"2\" locus=\"0\" req_locus=\"2\"/></chunks>"
    "<scenarios><scenario>1 2</scenario></scenarios></chunk_status></qzproject>";

TEST_F(QavelStatusTest, DocumentText) {
  struct Case {
    const char* what;
    EseQavelLocusList status;
    EseQavelToDoList todo;
    uint64_t mask;
    std::string text;
  };
  // In the second case chunk 1 appears twice: its req_locus is 2, taken from its first entry, yet
  // the scenario still lists all three ids, "1 0 1". The empty case writes self-closed chunks and
  // scenario elements and prints the top bit of the mask as the unsigned 9223372036854775808.
  const Case cases[] = {
      {"three chunks", {3, 0, 0}, {{1, 3, 0}, {2, 2, 0}}, 1, kThreeChunks},
      {"a chunk listed twice takes its first target", {0, -1}, {{1, 2, 0}, {0, 3, 0}, {1, 3, 0}}, 6,
       std::string(kDeclaration) +
           "<qzproject fmt=\"qavel-status\" version=\"1000\"><chunk_status chunk_count=\"2\">"
           "<chunks language_mask=\"6\"><chunk id=\"0\" locus=\"0\" req_locus=\"3\"/>"
           "<chunk id=\"1\" locus=\"-1\" req_locus=\"2\"/></chunks>"
           "<scenarios><scenario>1 0 1</scenario></scenarios></chunk_status></qzproject>"},
      {"empty", {}, {}, 1ull << 63,
       std::string(kDeclaration) +
           "<qzproject fmt=\"qavel-status\" version=\"1000\"><chunk_status chunk_count=\"0\">"
           "<chunks language_mask=\"9223372036854775808\"/><scenarios><scenario/></scenarios>"
           "</chunk_status></qzproject>"},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(kFolder) + "/doc.xml";
    root_.write(path, std::string(4096, 'x'));  // truncated, not overwritten in place
    ASSERT_EQ(build(path.c_str(), c.status, c.todo, c.mask), 0) << c.what;
    EXPECT_EQ(root_.read(path), c.text) << c.what;
  }
}

TEST_F(QavelStatusTest, FileMode) {
  // A umask of 0 means the mode seen is exactly the one the builder asks for; the old mask is
  // restored before any assertion can end the test early.
  const mode_t old = ::umask(0);
  const std::string path = std::string(kFolder) + "/mode.xml";
  const int32_t rc = build(path.c_str(), EseQavelLocusList{0}, EseQavelToDoList{}, 1);
  ::umask(old);
  ASSERT_EQ(rc, 0);
  struct stat st {};
  ASSERT_EQ(::stat(root_.host(path).c_str(), &st), 0);
  // Only the owner and the group get read, write and execute.
  EXPECT_EQ(st.st_mode & 07777, 0770u);
}

TEST_F(QavelStatusTest, SnapshotPathRules) {
  EseQavel model;
  fill(model);
  root_.mkdirs("/user/data/other");
  root_.mkdirs(std::string(kFolder) + "/sub");
  struct Case {
    const char* path;
    int32_t rc;
    const char* written;  // where the document lands, when accepted
  };
  // Paths are normalized before they are checked: "." and doubled slashes drop out and ".." is
  // resolved, so a path that enters the folder from outside is accepted and one that leaves it is
  // refused. The folder itself, a relative path, an empty path and a sibling whose name only
  // begins with the folder's name are all refused.
  const Case cases[] = {
      {"/user/data/vyk_coredumps/a.xml", 0, "/user/data/vyk_coredumps/a.xml"},
      {"/user/data/vyk_coredumps/./sub//b.xml", 0, "/user/data/vyk_coredumps/sub/b.xml"},
      {"/user/data/other/../vyk_coredumps/c.xml", 0, "/user/data/vyk_coredumps/c.xml"},
      {"/user/data/vyk_coredumps/../other/d.xml", kNotAllowed, nullptr},
      {"/user/data/vyk_coredumps/../../../../../e.xml", kNotAllowed, nullptr},
      {"user/data/vyk_coredumps/f.xml", kNotAllowed, nullptr},
      {"/user/data/vyk_coredumps", kNotAllowed, nullptr},
      // Allowed paths the file layer cannot open answer an engine code.
      {"/user/data/vyk_coredumps/sub", kRefused, nullptr},
      {"/user/data/vyk_coredumps/none/i.xml", kRefused, nullptr},
      {"/mnt/usb0/g.xml", kNotAllowed, nullptr},
      {"/user/data/vyk_coredumpsX/h.xml", kNotAllowed, nullptr},
      {"", kNotAllowed, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model.snapshot(c.path), c.rc) << c.path;
    if (c.written != nullptr) {
      EXPECT_EQ(root_.read(c.written), kThreeChunks) << c.path;
    }
  }
  // A refused path must leave no file behind.
  EXPECT_FALSE(root_.exists("/user/data/other/d.xml"));
  // A null path is an invalid argument rather than a refused one, while snapshotByFilename refuses
  // both a bare name and null.
  EXPECT_EQ(model.snapshot(nullptr), kInvalidArgument);
  EXPECT_EQ(model.snapshotByFilename("a.xml"), kNotAllowed);
  EXPECT_EQ(model.snapshotByFilename(nullptr), kNotAllowed);
}

TEST_F(QavelStatusTest, SymbolicLinksAreNotFollowed) {
  EseQavel model;
  fill(model);
  root_.mkdirs("/user/data/other");
  root_.write("/user/data/other/victim", "keep");
  // Two links are placed inside the folder, one to a file and one to a directory, both pointing
  // outside it.
  ASSERT_EQ(::symlink(root_.host("/user/data/other/victim").c_str(),
                      root_.host(std::string(kFolder) + "/link.xml").c_str()),
            0);
  ASSERT_EQ(::symlink(root_.host("/user/data/other").c_str(), root_.host(std::string(kFolder) + "/dir").c_str()),
            0);
  EXPECT_EQ(model.snapshot("/user/data/vyk_coredumps/link.xml"), kNotAllowed);
  EXPECT_EQ(model.snapshot("/user/data/vyk_coredumps/dir/x.xml"), kNotAllowed);
  // The target keeps its content, and nothing is created through the directory link.
  EXPECT_EQ(root_.read("/user/data/other/victim"), "keep");
  EXPECT_FALSE(root_.exists("/user/data/other/x.xml"));

  // The snapshot folder itself a link.
  ASSERT_EQ(::rename(root_.host(kFolder).c_str(), root_.host("/user/data/real").c_str()), 0);
  ASSERT_EQ(::symlink(root_.host("/user/data/real").c_str(), root_.host(kFolder).c_str()), 0);
  EXPECT_EQ(model.snapshot("/user/data/vyk_coredumps/y.xml"), kNotAllowed);
  EXPECT_FALSE(root_.exists("/user/data/real/y.xml"));
}

// A file that cannot grow past a few bytes takes only part of the text: the
// snapshot must not pass for written.
TEST_F(QavelStatusTest, ShortWriteIsAFailure) {
  EseQavel model;
  fill(model);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  // With SIGXFSZ ignored, a write past the size limit comes back short instead of killing the
  // process. The limit and the handler are both restored before the checks, so a failing
  // expectation leaves neither in place.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
  struct rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t rc = model.snapshot("/user/data/vyk_coredumps/short.xml");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(rc, kWriteShort);
  // The first 64 bytes stay on disk, and the call must still report the short write.
  EXPECT_EQ(root_.read("/user/data/vyk_coredumps/short.xml").size(), 64u);
}

}  // namespace
}  // namespace vyk::test::qavel
