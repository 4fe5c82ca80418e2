// The Facebook and Twitter uploads past the token step (the account's
// token getters answer fixture credentials here): the storage, folder
// and content calls in order with the metadata fields in order and kind,
// 64 KiB writes, key 5003 at each step, key 307 from the item's name,
// the run state and result of a finished upload, the codes of an empty
// item name, an empty content type and a failing write, and credentials
// that reach the storage layer but never the output or the data root.
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "abstract_storage/storage_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "recording_storage.h"
#include "upload_fixture.h"

namespace {
// Returned by the getFbToken below; the test expects it in the journaled storage calls but never
// in the captured output or in any file under the data root.
constexpr char kFbToken[] = "FIXTURE-FB-TOKEN-1f7c";
// Four distinct values, filled in by getTwToken below, so each Twitter credential can be told
// apart in the expected fields and searched for on its own.
constexpr char kTwKey[] = "FIXTURE-TW-KEY-22a1", kTwKeySecret[] = "FIXTURE-TW-KEYSECRET-3b9d",
               kTwToken[] = "FIXTURE-TW-TOKEN-4c0e", kTwTokenSecret[] = "FIXTURE-TW-TOKENSECRET-5d1f";
}  // namespace

// The account getters of ese_ozm_token.cpp, the social ones with a token.
namespace ese {
// Definitions of the account getters for this test binary: the three-argument getToken succeeds
// and leaves the token as it was passed.
int32_t EseOzmUtil::getToken(int32_t, EseOzmToken&, const EseCancel*) { return 0; }
// The other getters refuse, so only the Facebook and Twitter paths get credentials.
int32_t EseOzmUtil::getToken(int32_t, int32_t, EseOzmToken&, const EseCancel*) { return kEseErrRefused; }
// Fills only the token, which reaches the storage layer as the access_token field.
int32_t EseOzmUtil::getFbToken(int32_t, EseOzmToken& out, const EseCancel*) {
  out.token = kFbToken;
  return 0;
}
int32_t EseOzmUtil::getYtToken(int32_t, esestring&, esestring&, const EseCancel*) { return kEseErrRefused; }
// Fills all four fields, which reach the content's metadata as the four oauth10 fields in this
// order.
int32_t EseOzmUtil::getTwToken(int32_t, EseOzmTwAuthInfo& out, const EseCancel*) {
  out.consumerKey = kTwKey;
  out.consumerSecret = kTwKeySecret;
  out.token = kTwToken;
  out.tokenSecret = kTwTokenSecret;
  return 0;
}
int32_t EseOzmUtil::getDebugToken(const char*, EseOzmToken&, const EseCancel*) { return kEseErrRefused; }
int32_t EseOzmUtil::getContainer(int32_t, const char*, EseOzmContainer&, const EseCancel*) {
  return kEseErrNotSupported;
}
}  // namespace ese

namespace vyk::test::upload_action {
namespace {

namespace AS = AbstractStorage;
namespace rec = vyk::test::recording_storage;
// The step at which KeyFiveThousandThreeIsStoredAtEachStep expects progress to be recorded.
constexpr uint64_t kMiB = 1024 * 1024;

// Journal form of a text field: name, ":2:", the text's byte length, "=", the text; field("title",
// "My clip") gives "title:2:7=My clip".
std::string field(const std::string& name, const std::string& text) {
  return name + ":2:" + std::to_string(text.size()) + "=" + text;
}
// Journal form of a number field, with length 8 and the value in decimal: number("filesize",
// 204805) gives "filesize:0:8=204805".
std::string number(const std::string& name, uint64_t value) { return name + ":0:8=" + std::to_string(value); }

// Every file below a host folder whose bytes hold the needle.
void filesHolding(const std::string& dir, const std::string& needle, std::vector<std::string>& out) {
  // A folder that cannot be opened adds nothing to out.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links, entries it cannot stat are skipped, and only folders
    // and regular files are looked at.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      filesHolding(path, needle, out);
    } else if (S_ISREG(st.st_mode)) {
      // The whole file is read into memory, so the needle is found anywhere in it.
      std::ifstream f(path, std::ios::binary);
      std::stringstream bytes;
      bytes << f.rdbuf();
      // A file is listed once, however often it holds the needle.
      if (bytes.str().find(needle) != std::string::npos) out.push_back(path);
    }
  }
  ::closedir(d);
}

// Adds a reset of the recording storage to the base setup and a release of the storage manager's
// instance to the base teardown.
class SocialTokenTest : public UploadActionTest {
 protected:
  void SetUp() override {
    UploadActionTest::SetUp();
    rec::reset();
  }
  void TearDown() override {
    UploadActionTest::TearDown();
    AS::StorageManager::ReleaseInstance();
  }

  // Writes a pattern item of size bytes and the metadata file under /user/av_contents, then
  // registers a one-item upload whose JSON names both relative to /user, with the given sub type,
  // service and MIME type.
  int32_t mediaTask(int32_t subType, int32_t service, const std::string& name, size_t size,
                    const std::string& meta, const std::string& mime = "video/mp4") {
    // Seed 5: the first test compares the written bytes with pattern(size, 5).
    root_.write("/user/av_contents/" + name, pattern(size, 5));
    root_.write("/user/av_contents/meta.json", meta);
    // Armed before registerUpload and bound right after, since the id exists only once registering
    // returns.
    rec::watchNextTask();
    const int32_t id = registerUpload(
        "{\"sub_type\":" + std::to_string(subType) + ",\"service_type\":" + std::to_string(service) +
        ",\"user_id\":" + std::to_string(registration::kUser) + ",\"metadata_path\":\"/av_contents/meta.json\"," +
        "\"mime_type\":\"" + mime + "\",\"items\":[{\"path\":\"/av_contents/" + name + "\"}]}");
    rec::watchedTaskIs(id);
    return id;
  }
};

TEST_F(SocialTokenTest, TheStorageLayerGetsTheCallsAndFieldsInOrder) {
  // Only the first meta entry is used: the second's title never shows up in the expected fields.
  const std::string fbMeta =
      "{\"meta\":[{\"title\":\"My clip\",\"description\":\"A day out\",\"privacy\":\"SELF\",\"album_id\":\"A_12\"},"
      "{\"title\":\"ignored\"}]}";
  const std::string fbAccess = field("access_token", kFbToken);
  // One upload per case, with the expected calls before the content is made and its metadata
  // fields, space-separated in the expected order.
  struct Case {
    const char* what;
    int32_t subType, service;
    std::string meta;
    std::vector<std::string> before;  // the calls up to the content's fields
    std::string fields;
    std::string folder;
  };
  // 204805 bytes: three 64 KiB writes make 196608, leaving a last write of 8197, the four sizes
  // checked below.
  const size_t size = 200 * 1024 + 5;
  // An empty title and album id drop those fields and leave the folder path as "facebook:/me/";
  // Twitter makes no SetMetadata call before the content, takes only the description from its meta
  // and places it after filename.
  std::vector<Case> cases = {
      {"Facebook into an album",
       1,
       1,
       fbMeta,
       {"storage.SetMetadata " + fbAccess, "storage.GetItem facebook:/me/A_12", "folder.SetMetadata " + fbAccess},
       field("title", "My clip") + " " + field("description", "A day out") + " " + fbAccess + " " +
           field("filename", "clip.mp4") + " " + number("filesize", size) + " " + field("privacy", "SELF") + " " +
           field("content_type", "video/mp4"),
       "facebook:/me/A_12"},
      {"Facebook, empty optional fields left out",
       1,
       1,
       "{\"meta\":[{\"title\":\"\",\"album_id\":\"\"}]}",
       {"storage.SetMetadata " + fbAccess, "storage.GetItem facebook:/me/", "folder.SetMetadata " + fbAccess},
       fbAccess + " " + field("filename", "clip.mp4") + " " + number("filesize", size) + " " +
           field("content_type", "video/mp4"),
       "facebook:/me"},
      {"Twitter",
       3,
       3,
       "{\"meta\":[{\"description\":\"Look\",\"title\":\"unused\",\"album_id\":\"unused\"}]}",
       {"storage.GetItem twitter:/me"},
       field("oauth10_consumer_key", kTwKey) + " " + field("oauth10_consumer_secret", kTwKeySecret) + " " +
           field("oauth10_token", kTwToken) + " " + field("oauth10_token_secret", kTwTokenSecret) + " " +
           field("filename", "clip.mp4") + " " + field("description", "Look") + " " + number("filesize", size) + " " +
           field("content_type", "video/mp4"),
       "twitter:/me"},
  };
  // Captured across all cases, so the credential search below covers every upload's output.
  testing::internal::CaptureStdout();
  run();
  int n = 0;
  for (const Case& c : cases) {
    // Reset per case, so the journal and written bytes hold only this case's upload.
    rec::reset();
    // Each case gets its own folder (d0, d1, d2) while the file name stays clip.mp4, the name the
    // filename field expects.
    const int32_t id = mediaTask(c.subType, c.service, "d" + std::to_string(n++) + "/clip.mp4", size, c.meta);
    ASSERT_GT(id, 0) << c.what;
    ASSERT_TRUE(settle(id)) << c.what;
    EXPECT_EQ(task(id)->getState(), kStopped) << c.what;
    EXPECT_EQ(result(id), 0) << c.what << ": stopped without error";
    // 6 for a finished upload; the failure test expects 5.
    EXPECT_EQ(runState(id), 6) << c.what;
    EXPECT_EQ(u64(id, 5003), size) << c.what;
    EXPECT_EQ(u64(id, 122), size) << c.what;
    // Key 307 holds the item name; the failure test empties rec::g_pathName and then expects no
    // key 307.
    EXPECT_EQ(text(id, 307), "9876543210") << c.what;

    // After the case's own calls every upload makes the content with an empty name, sets its
    // fields, opens it, writes four times, closes it and reads its path name.
    std::vector<std::string> want = c.before;
    want.push_back("folder.NewContent \"\"");
    want.push_back("content.SetMetadata " + c.fields);
    want.push_back("content.Open 513 0");
    for (int i = 0; i < 4; ++i) want.push_back("content.Write");
    want.push_back("content.Close");
    want.push_back("content.GetPathName");
    std::vector<std::string> got = rec::journal();
    // The storage object is made by the manager's look-up.
    ASSERT_FALSE(got.empty()) << c.what;
    // Only the prefix is checked: rfind from position 0 returns 0 just when the entry starts with
    // that text.
    EXPECT_EQ(got.front().rfind("service.CreateStorage ", 0), 0u) << c.what;
    // Dropped so the rest of the journal compares whole with want.
    got.erase(got.begin());
    EXPECT_EQ(got, want) << c.what;
    // The bytes reaching content.Write must match the item in the data root byte for byte.
    EXPECT_TRUE(rec::g_written == pattern(size, 5)) << c.what << ": bytes differ";
    EXPECT_EQ(rec::g_writeSizes, (std::vector<int32_t>{65536, 65536, 65536, 8197})) << c.what;
    // Every storage service object must be released once the attempt ends.
    EXPECT_EQ(rec::servicesLive(), 0) << c.what << ": released after the attempt";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Failed expectations printed into the captured stdout, so they are replayed on stderr where
  // they can be seen.
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // failures went to the captured output
  EXPECT_NE(out.find("averageRate : "), std::string::npos);
  // The credentials went to the storage layer and nowhere else.
  for (const char* secret : {kFbToken, kTwKey, kTwKeySecret, kTwToken, kTwTokenSecret}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in the output";
    std::vector<std::string> files;
    filesHolding(root_.path(), secret, files);
    EXPECT_TRUE(files.empty()) << secret << " stored in " << (files.empty() ? "" : files[0]);
  }
}

TEST_F(SocialTokenTest, KeyFiveThousandThreeIsStoredAtEachStep) {
  run();
  const uint64_t size = 3 * kMiB + 100;
  // 3145828 bytes on the Twitter path with an empty meta list.
  const int32_t id = mediaTask(3, 3, "big.mp4", size, "{\"meta\":[]}");
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(result(id), 0);
  // Recorded at 0, 1, 2 and 3 MiB; the last 100 bytes add no entry, yet the final value checked
  // next is the full size.
  EXPECT_EQ(rec::g_progressSeen, (std::vector<uint64_t>{0, kMiB, 2 * kMiB, 3 * kMiB}));
  EXPECT_EQ(u64(id, 5003), size);
}

// Each case fails at or after the content's creation; an empty content type ends the journal at
// folder.NewContent, so nothing is set or opened, and every case must stop with run state 5, no
// key 307 and no service left.
TEST_F(SocialTokenTest, FailuresAfterTheContentWasMade) {
  struct Case {
    const char* what;
    std::function<void()> script;
    const char* mime;
    int32_t code;
    const char* lastCall;
  } cases[] = {
      {"empty item name", [] { rec::g_pathName = ""; }, "video/mp4", code(0x8099002F), "content.GetPathName"},
      {"empty content type", [] {}, "", code(0x80990050), "folder.NewContent \"\""},
      {"write refused",
       [] {
         // A refused write still reaches content.Close, the last call journaled, and the task's
         // result is the storage layer's code.
         rec::g_failCall = "content.Write";
         rec::g_failCode = AS::kErrorRequestFailed;
       },
       "video/mp4", AS::kErrorRequestFailed, "content.Close"},
      {"content refuses its fields",
       [] {
         // The code is passed through; the last call is not checked here.
         rec::g_failCall = "content.SetMetadata";
         rec::g_failCode = AS::kErrorBadArgument;
       },
       "video/mp4", AS::kErrorBadArgument, nullptr},
  };
  run();
  int n = 0;
  for (const Case& c : cases) {
    rec::reset();
    // The script runs after reset, so its failure settings last into this case's upload.
    c.script();
    // 1000 bytes, sub type and service 1, one empty meta entry, and the case's MIME type, empty in
    // the second case.
    const int32_t id = mediaTask(1, 1, "f" + std::to_string(n++) + ".mp4", 1000, "{\"meta\":[{}]}", c.mime);
    ASSERT_TRUE(settle(id)) << c.what;
    EXPECT_EQ(result(id), c.code) << c.what;
    EXPECT_EQ(task(id)->getState(), kStopped) << c.what;
    EXPECT_EQ(runState(id), 5) << c.what;
    EXPECT_FALSE(hasKey(id, 307)) << c.what;
    // A null lastCall skips the journal check.
    if (c.lastCall != nullptr) {
      EXPECT_EQ(rec::journal().back(), c.lastCall) << c.what;
    }
    EXPECT_EQ(rec::servicesLive(), 0) << c.what;
  }
}

}  // namespace
}  // namespace vyk::test::upload_action
