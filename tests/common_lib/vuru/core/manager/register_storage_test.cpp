// Copies of package files from USB storage through the function interface:
// the file checks, each package kind taken from its header with its record,
// duplicates, the storage area with its symbolic links, and which copies a
// re-start of the engine restores.  Also the disc copy with the daemon's
// own play-while-installing entries, which do not read chunk tables yet.
#include <unistd.h>

#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"
#include "registration_fixture.h"
#include "support/pkg_fixture.h"

namespace vyk::test::registration {
namespace {

namespace pkg = vyk::test::pkg;

// Title id put into every content id by cid() and expected back at key 124 of each copied
// package's record.
constexpr char kTitle[] = "ABCD12345";
// The copy's return codes for an empty file, a missing file and a header size that differs from
// the file's size; only FileChecks expects them.
constexpr int32_t kEmpty = static_cast<int32_t>(0x80990069u);
constexpr int32_t kNoSize = static_cast<int32_t>(0x8099006Au);
constexpr int32_t kSizeDiffers = static_cast<int32_t>(0x80990061u);

// Builds a content id with a zero-padded five-digit number; cid(1) gives
// "UP0001-ABCD12345_00-STORAGEPACK00001", 36 characters plus the terminator, which fits the
// 40-byte buffer.
std::string cid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "UP0001-%s_00-STORAGEPACK%05d", kTitle, n);
  return text;
}

// Expected value of key 133 for game and add-on records, read from the same query the engine
// offers; a failed query yields the text "<failed>" so the mismatch shows instead of an empty
// string.
std::string cdnPkg(int32_t user) {
  ese::esestring out;
  if (ese::EseCdn::getCdnQueryGamePkg(user, out) < 0) return "<failed>";
  return str(out);
}
// Same as cdnPkg but for key 133 of a patch record, which takes no user.
std::string cdnPatch() {
  ese::esestring out;
  if (ese::EseCdn::getCdnQueryGamePatch(out) < 0) return "<failed>";
  return str(out);
}

class StorageRegistrationTest : public RegistrationTest {
 protected:
  // A package of the kind and content at a daemon path; its size.
  uint64_t place(const std::string& path, pkg::Type type, const std::string& contentId) {
    pkg::Blueprint b;
    b.type = type;
    b.contentId = contentId;
    std::string bytes = pkg::build(b);
    root_.write(path, bytes);
    return bytes.size();
  }
  // Fills the parameter in its field order; the URL slot is "ignored" for a storage copy, and the
  // default name and icon are the values packageKeys expects at keys 105 and 106.
  int32_t copy(const char* path, int32_t& id, int32_t option = 0, const char* scenario = nullptr,
               const char* name = "Copied", const char* icon = "/icon.png") {
    VykVuruDownloadParam p{kUser, 0, "ignored", path, name, icon, nullptr, option, scenario};
    return vykVuruDownloadRegisterTaskByStorage(&p, &id);
  }
  // Expected record of a game or add-on copy; hidden lands at key 120, the scenario at key 402
  // only when non-null, and keys 119 and 118 accept any value.
  static Golden packageKeys(int32_t subType, const std::string& contentId, const std::string& path,
                            int32_t hidden, const char* scenario) {
    Golden g{{100, Value::i32(1)},  {101, Value::i32(1)},     {102, Value::i32(0)},
             {107, Value::i32(subType)}, {104, Value::i32(0)}, {108, Value::u64(0)},
             {109, Value::i32(0)},  {114, Value::i32(0)},     {117, Value::i32(kUser)},
             {116, Value::s(contentId)}, {124, Value::s(kTitle)}, {106, Value::s("/icon.png")},
             {105, Value::s("Copied")}, {112, Value::i32(2)}};
    if (scenario != nullptr) g.push_back({402, Value::s(scenario)});
    g.insert(g.end(), {{403, Value::u64(ese::EseQavelUT::getSystemLanguageBit())},
                       {500, Value::i32(1)},
                       {5000, Value::s(path)},
                       {119, Value::any()},
                       {120, Value::i32(hidden)},
                       {127, Value::i32(1)},
                       {118, Value::any()},
                       {131, Value::i32(0)},
                       {130, Value::i32(1)},
                       {133, Value::s(cdnPkg(kUser))}});
    return g;
  }
};

TEST_F(StorageRegistrationTest, EachKindFromTheHeader) {
  place("/mnt/usb/game.pkg", pkg::Type::kApplication, cid(1));
  place("/mnt/usb/ac.pkg", pkg::Type::kAddon, cid(2));
  place("/mnt/usb/ac2.pkg", pkg::Type::kAddonNoImage, cid(3));
  place("/mnt/usb/patch.pkg", pkg::Type::kPatch, cid(4));

  // The scenario id is kept without the option bit; key 127 stays 1.
  int32_t id = kUntouched;
  // With these option bits key 120 reads 1, while the add-on copies made with option 0 below read
  // 0.
  ASSERT_EQ(copy("/mnt/usb/game.pkg", id, 0x2 | 0x4 | 0x10 | 0x10000, "S7"), 0);
  // The application header gives sub type 6, the same value key 107 must hold.
  expectNew(id, 1, 6, "game");
  expectRecord(id, packageKeys(6, cid(1), "/mnt/usb/game.pkg", 1, "S7"), "game");
  const int32_t game = id;

  ASSERT_EQ(copy("/mnt/usb/ac.pkg", id), 0);
  expectNew(id, 1, 7, "add-on");
  expectRecord(id, packageKeys(7, cid(2), "/mnt/usb/ac.pkg", 0, nullptr), "add-on");
  const int32_t addon = id;
  // The add-on without an image is still recorded with sub type 7, like the plain add-on.
  ASSERT_EQ(copy("/mnt/usb/ac2.pkg", id, 0, "S1"), 0);
  expectRecord(id, packageKeys(7, cid(3), "/mnt/usb/ac2.pkg", 0, "S1"), "add-on without image");

  ASSERT_EQ(copy("/mnt/usb/patch.pkg", id, 0x2 | 0x8 | 0x10 | 0x10000, "S1"), 0);
  expectNew(id, 1, 8, "patch");
  // A patch record differs from packageKeys: it has no user key 117 and no keys 119 and 130, it
  // adds 132 and 129, and the "S1" passed in leaves no key 402.
  expectRecord(id,
               {{100, Value::i32(1)},      {101, Value::i32(1)},   {102, Value::i32(0)},
                {107, Value::i32(8)},      {104, Value::i32(0)},   {108, Value::u64(0)},
                {109, Value::i32(0)},      {114, Value::i32(0)},   {116, Value::s(cid(4))},
                {124, Value::s(kTitle)},   {106, Value::s("/icon.png")}, {105, Value::s("Copied")},
                {112, Value::i32(2)},      {403, Value::u64(ese::EseQavelUT::getSystemLanguageBit())},
                {5000, Value::s("/mnt/usb/patch.pkg")}, {500, Value::i32(1)},
                {132, Value::s("99.99")},  {129, Value::i32(0)},   {120, Value::i32(1)},
                {127, Value::i32(1)},      {118, Value::any()},    {131, Value::i32(0)},
                {133, Value::s(cdnPatch())}},
               "patch");
  const int32_t patch = id;

  // Game and add-on copies are not restored (their folders stay); the
  // patch copy is.
  restart();
  EXPECT_EQ(task(game), nullptr);
  EXPECT_EQ(task(addon), nullptr);
  EXPECT_TRUE(root_.exists(folder(game)));
  // Only the patch task returns after the re-start, and with its sub type 8 intact.
  ASSERT_NE(task(patch), nullptr);
  EXPECT_EQ(task(patch)->getSubType(), 8);
}

TEST_F(StorageRegistrationTest, FileChecks) {
  const uint64_t size = place("/mnt/usb/ok.pkg", pkg::Type::kApplication, cid(1));
  root_.write("/mnt/usb/empty.pkg", "");
  pkg::Blueprint b;
  b.contentId = cid(2);
  std::string longer = pkg::build(b);
  // The header announces 1000 bytes more than the file holds; together with the next case it shows
  // that a mismatch in either direction gives the same code.
  pkg::set(longer, pkg::Field::kPackageSize, longer.size() + 1000);
  root_.write("/mnt/usb/longer.pkg", longer);
  std::string shorter = pkg::build(b);
  pkg::set(shorter, pkg::Field::kPackageSize, shorter.size() - 1);
  root_.write("/mnt/usb/shorter.pkg", shorter);
  pkg::Blueprint unknown;
  unknown.contentId = cid(3);
  std::string other = pkg::build(unknown);
  // Sets the header's content-type field to a value the copy reports as unsupported rather than as
  // a broken file.
  pkg::set(other, pkg::Field::kContentType, 0x1D);
  root_.write("/mnt/usb/other.pkg", other);
  // Garbage of the same length as a valid package, so the size alone cannot refuse it.
  root_.write("/mnt/usb/garbage.pkg", std::string(size, 'x'));
  root_.mkdirs("/mnt/usb/folder.pkg");
  struct Case {
    const char* what;
    const char* path;
    int32_t rc;  // 1: some failure code
  } cases[] = {
      {"empty file", "/mnt/usb/empty.pkg", kEmpty},
      {"missing file", "/mnt/usb/missing.pkg", kNoSize},
      {"header announces 1000 bytes more", "/mnt/usb/longer.pkg", kSizeDiffers},
      {"header announces one byte less", "/mnt/usb/shorter.pkg", kSizeDiffers},
      {"unknown package kind", "/mnt/usb/other.pkg", kUnsupported},
      {"not a package", "/mnt/usb/garbage.pkg", 1},
      {"a folder", "/mnt/usb/folder.pkg", 1},
  };
  // Every case is refused, so the id must keep its sentinel each time and no task may be left
  // afterwards.
  for (const Case& c : cases) {
    int32_t id = kUntouched;
    int32_t rc = copy(c.path, id);
    if (c.rc == 1) {
      EXPECT_LT(rc, 0) << c.what;
    } else {
      EXPECT_EQ(rc, c.rc) << c.what;
    }
    EXPECT_EQ(id, kUntouched) << c.what;
  }
  EXPECT_EQ(taskCount(), 0u);
  int32_t id = kUntouched;
  // A user of -1 is refused even though the path names a valid package.
  VykVuruDownloadParam noUser{-1, 0, nullptr, "/mnt/usb/ok.pkg", nullptr, nullptr, nullptr, 0, nullptr};
  EXPECT_EQ(vykVuruDownloadRegisterTaskByStorage(&noUser, &id), kBad);
  // Null name, icon and scenario read as empty.
  VykVuruDownloadParam nulls{kUser, 0, nullptr, "/mnt/usb/ok.pkg", nullptr, nullptr, nullptr, 0, nullptr};
  ASSERT_EQ(vykVuruDownloadRegisterTaskByStorage(&nulls, &id), 0);
  EXPECT_EQ(text(id, 105), "");
  EXPECT_EQ(text(id, 106), "");
  EXPECT_FALSE(hasKey(id, 402));
}

TEST_F(StorageRegistrationTest, OnlyFilesBelowTheUsbFolder) {
  place("/mnt/usb/dir/a.pkg", pkg::Type::kApplication, cid(1));
  place("/mnt/usb/dir/b.pkg", pkg::Type::kApplication, cid(4));
  place("/mnt/usbX/b.pkg", pkg::Type::kApplication, cid(2));
  place("/user/c.pkg", pkg::Type::kApplication, cid(3));
  root_.mkdirs("/mnt/usb");
  ASSERT_EQ(::symlink(root_.host("/user/c.pkg").c_str(), root_.host("/mnt/usb/link.pkg").c_str()), 0);
  ASSERT_EQ(::symlink(root_.host("/user").c_str(), root_.host("/mnt/usb/user").c_str()), 0);
  // A relative link whose target, "dir", lies inside /mnt/usb; the path through it is still
  // refused, so a link is refused even when it does not leave the folder.
  ASSERT_EQ(::symlink("dir", root_.host("/mnt/usb/inside").c_str()), 0);
  struct Case {
    const char* what;
    const char* path;
    const char* stored;  // null: refused with 0x80990004
  } cases[] = {
      {"neighbour folder", "/mnt/usbX/b.pkg", nullptr},
      {"climbing out", "/mnt/usb/../../user/c.pkg", nullptr},
      {"elsewhere", "/user/c.pkg", nullptr},
      {"the folder itself", "/mnt/usb/", nullptr},
      {"relative, read from the root", "mnt/usb/dir/a.pkg", "/mnt/usb/dir/a.pkg"},
      {"a link to a file outside", "/mnt/usb/link.pkg", nullptr},
      {"through a linked folder", "/mnt/usb/user/c.pkg", nullptr},
      {"through a link that stays inside", "/mnt/usb/inside/a.pkg", nullptr},
      {"null", nullptr, nullptr},
      {"empty", "", nullptr},
      {"steps that stay inside", "/mnt/usb/./dir/../dir//b.pkg", "/mnt/usb/dir/b.pkg"},
  };
  for (const Case& c : cases) {
    int32_t id = kUntouched;
    // Only the two cases with a stored path register, and each is stored in its normalised form;
    // every other case returns kBad, which accounts for the final count of two.
    EXPECT_EQ(copy(c.path, id), c.stored ? 0 : kBad) << c.what;
    if (c.stored != nullptr) {
      EXPECT_EQ(text(id, 5000), c.stored) << c.what;
    } else {
      EXPECT_EQ(id, kUntouched) << c.what;
    }
  }
  EXPECT_EQ(taskCount(), 2u);
}

TEST_F(StorageRegistrationTest, Duplicates) {
  place("/mnt/usb/game.pkg", pkg::Type::kApplication, cid(1));
  place("/mnt/usb/ac.pkg", pkg::Type::kAddon, cid(1));
  place("/mnt/usb/patch.pkg", pkg::Type::kPatch, cid(1));
  place("/mnt/usb/patch2.pkg", pkg::Type::kPatch, cid(2));
  place("/mnt/usb/ac2.pkg", pkg::Type::kAddon, cid(2));
  // The cases run in order against the tasks the earlier cases left, so reordering them changes
  // which ones count as duplicates.
  int32_t id = 0;
  struct Case {
    const char* what;
    const char* path;
    int32_t rc;
    bool finish;  // mark the new task finished
  } cases[] = {
      {"patch first", "/mnt/usb/patch.pkg", 0, false},
      {"a game beside a patch of its content", "/mnt/usb/game.pkg", 0, false},
      {"the game again", "/mnt/usb/game.pkg", kDuplicate, false},
      {"an add-on beside any task of its content", "/mnt/usb/ac.pkg", kDuplicate, false},
      {"the patch while one waits", "/mnt/usb/patch.pkg", kDuplicate, false},
      {"another patch, then finished", "/mnt/usb/patch2.pkg", 0, true},
      {"that patch again once finished", "/mnt/usb/patch2.pkg", 0, false},
      {"an add-on beside a finished patch", "/mnt/usb/ac2.pkg", kDuplicate, false},
  };
  for (const Case& c : cases) {
    id = kUntouched;
    EXPECT_EQ(copy(c.path, id), c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(id, kUntouched) << c.what;
    }
    if (c.finish) {
      // Finishing this patch is what lets the same patch file be copied again in the next case.
      ASSERT_EQ(task(id)->setState(VYK_VURU_TASK_STATE_FINISHED), 0);
    }
  }
  // A network download of a copied game's content is a duplicate too.
  std::string content = cid(1);
  VykVuruDownloadParam p{kUser, 0, content.c_str(), "http://cdn.invalid/g.pkg", "n", "i", nullptr, 0, nullptr};
  // The network registration carries the copied game's content id and is refused as a duplicate
  // even though it names a network URL.
  EXPECT_EQ(vykVuruDownloadRegisterTask(&p, &id), kDuplicate);
}

TEST_F(StorageRegistrationTest, DiscCopyStopsAtADamagedChunkTable) {
  // The package's chunk table is filler bytes: the copy stops at its
  // check, before anything is written.
  place("/mnt/disc/app/ABCD12345/app.pkg", pkg::Type::kApplication, cid(1));
  std::string content = cid(1);
  // A user of -1 is not what stops this copy: the return code is the chunk-table code, not kBad.
  VykVuruDownloadParam p{-1, 0, content.c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr};
  int32_t id = kUntouched;
  EXPECT_EQ(vykVuruDownloadRegisterTaskBDCopy(&p, &id), static_cast<int32_t>(0x80B20002u));
  EXPECT_EQ(id, kUntouched);
  // Nothing is written at the destination path under /user/app, and no task is left.
  EXPECT_FALSE(root_.exists("/user/app/ABCD12345/app.pkg"));
  EXPECT_EQ(taskCount(), 0u);
}

}  // namespace
}  // namespace vyk::test::registration
