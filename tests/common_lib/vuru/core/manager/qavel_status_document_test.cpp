// The status document end to end: a Qavel task's record and its package's
// real chunk table rebuilt into a model by the snapshot command, written
// below the core-dump folder as exact text; a path climbing out of the
// folder refused by the function interface and by the JSON command.
#include <string>

#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "json_command_fixture.h"
#include "support/pkg_fixture.h"
#include "support/qavel_table.h"

namespace vyk::test::json_commands {
namespace {

constexpr char kGameId[] = "UP0001-ABCD12345_00-GAMEPACKAGE00001";
constexpr char kTitle[] = "ABCD12345";
constexpr char kPackage[] = "/user/app/ABCD12345/app.pkg";
constexpr uint32_t kSnapshotByTitle = 0x80000312;

class QavelStatusDocumentTest : public JsonCommandTest {
 protected:
  void SetUp() override {
    JsonCommandTest::SetUp();
    root_.mkdirs("/user/data/vyk_coredumps");
    root_.mkdirs("/user/data/other");
    // The package: three chunks, every one of language 1.
    pkg::Blueprint b;
    b.contentId = kGameId;
    b.chunkTable = qavel::build(qavel::simple(3));
    root_.write(kPackage, pkg::build(b));

    Reply r = call(kRegisterTaskGame, std::string("{\"data\":{\"id\":\"") + kGameId +
                                          "\",\"content_url\":\"http://cdn.invalid/g.pkg\",\"content_name\":"
                                          "\"A game\",\"icon_path\":\"/g.png\",\"user_id\":4660}}");
    ASSERT_EQ(r.rc, 0) << r.text;
    const int32_t game = std::stoi(dataOf(r.text).substr(11));
    // What the running action stores: mask 1, loci 3, 0, 0, the to-do
    // list (1, 3), (2, 2).
    const VykQavelToDo todo[] = {{1, 3, 0}, {2, 2, 0}};
    const int8_t status[] = {3, 0, 0};
    ASSERT_EQ(ese::EseTaskManager::callLocked([&](ese::EseTaskManager& m) {
                // What the game's package action records before the
                // Qavel task is made of it.
                ese::EseParamTransaction gameKeys(game);
                int32_t rc = gameKeys.open();
                if (rc == 0) rc = gameKeys.set(112, static_cast<int32_t>(0));
                if (rc == 0) rc = gameKeys.set(403, static_cast<uint64_t>(1));
                if (rc == 0) rc = gameKeys.set(405, "", 0);
                if (rc == 0) rc = gameKeys.set(500, static_cast<int32_t>(0));
                if (rc == 0) rc = gameKeys.commit();
                if (rc == 0) rc = m.createQavelTask(game);
                VykVuruQavelQueryTaskResult rows[8];
                uint32_t n = 0;
                if (rc == 0) rc = m.qavelQueryTask(8, rows, &n);
                if (rc == 0 && n != 1) rc = -1;
                if (rc != 0) return rc;
                ese::EseParamTransaction keys(rows[0].taskId);
                if ((rc = keys.open()) != 0) return rc;
                if (rc == 0) rc = keys.set(5001, kPackage);
                if (rc == 0) rc = keys.set(403, static_cast<uint64_t>(1));
                if (rc == 0) rc = keys.set(401, todo, sizeof todo);
                if (rc == 0) rc = keys.set(404, status, sizeof status);
                if (rc == 0) rc = keys.commit();
                return rc;
              }),
              0);
  }
};

TEST_F(QavelStatusDocumentTest, WrittenBelowTheCoreDumpFolderOnly) {
  const char* path = "/user/data/vyk_coredumps/qavel.xml";
  ASSERT_EQ(vykVuruQavelSnapshotByTitleId(kTitle, path), 0);
  EXPECT_EQ(root_.read(path),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<qzproject fmt=\"qavel-status\" version=\"1000\"><chunk_status chunk_count=\"3\">"
            "<chunks language_mask=\"1\"><chunk id=\"0\" locus=\"3\"/><chunk id=\"1\" locus=\"0\" req_locus=\"3\"/>"
            "<chunk id=\"2\" locus=\"0\" req_locus=\"2\"/></chunks>"
            "<scenarios><scenario>1 2</scenario></scenarios></chunk_status></qzproject>");

  const char* climbing = "/user/data/vyk_coredumps/../other/qavel.xml";
  EXPECT_EQ(vykVuruQavelSnapshotByTitleId(kTitle, climbing), static_cast<int32_t>(0x80990007u));
  Reply r = call(kSnapshotByTitle,
                 std::string("{\"data\":{\"title_id\":\"") + kTitle + "\",\"filename\":\"" + climbing + "\"}}");
  EXPECT_EQ(r.rc, static_cast<int32_t>(0x80B2000Fu)) << r.text;
  EXPECT_FALSE(root_.exists("/user/data/other/qavel.xml"));
}

// A folder where the document should go is refused with an engine code,
// converted by the command like any other.
TEST_F(QavelStatusDocumentTest, AFolderIsNoSnapshotFile) {
  root_.mkdirs("/user/data/vyk_coredumps/folder");
  const char* folder = "/user/data/vyk_coredumps/folder";
  EXPECT_EQ(vykVuruQavelSnapshotByTitleId(kTitle, folder), static_cast<int32_t>(0x80990008u));
  Reply r = call(kSnapshotByTitle,
                 std::string("{\"data\":{\"title_id\":\"") + kTitle + "\",\"filename\":\"" + folder + "\"}}");
  EXPECT_EQ(r.rc, static_cast<int32_t>(0x80B20002u)) << r.text;
  EXPECT_EQ(runCommand("test -d '" + root_.host(folder) + "'"), 0) << "the folder stays a folder";
}

}  // namespace
}  // namespace vyk::test::json_commands
