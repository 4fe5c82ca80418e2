// The Facebook and Twitter uploads as this system answers them: the
// token getters have no token, so every attempt ends at the token step
// with 0x80990008, releasing only what it brought up of the storage
// layer; a task already uploaded ends at once without touching it; a
// refused run state leaves its trace; media paths and parameter files
// are checked before the token is asked for.
#include <unistd.h>

#include <functional>

#include "abstract_storage/storage_manager.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_upload.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "recording_storage.h"
#include "upload_fixture.h"

namespace vyk::test::upload_action {
namespace {

namespace AS = AbstractStorage;
namespace rec = vyk::test::recording_storage;

// The result each attempt that gets as far as the token step is expected to end with.
constexpr int32_t kNoToken = static_cast<int32_t>(0x80990008u);

// One upload service: the sub_type and service_type used when registering, the storage type the
// test loads itself, and the trace line stdout must contain in the run-state test.
struct Service {
  const char* name;
  int32_t subType, service;
  AS::ServiceType type;
  const char* trace;
};
const Service kServices[] = {
    {"Facebook", 1, 1, AS::SERVICE_TYPE_FACEBOOK, "[VURU] ERROR [1024][242]"},
    {"Twitter", 3, 3, AS::SERVICE_TYPE_TWITTER, "[VURU] ERROR [1025][78]"},
};

class SocialUploadTest : public UploadActionTest {
 protected:
  void SetUp() override {
    UploadActionTest::SetUp();
    // Clears the recording storage's counts and journal so each test counts from zero.
    rec::reset();
  }
  void TearDown() override {
    UploadActionTest::TearDown();
    // Releases the manager singleton after each test, so the next test does not reuse this test's
    // manager.
    AS::StorageManager::ReleaseInstance();
  }
  static AS::StorageManager* manager() { return AS::StorageManager::GetInstance(); }

  // Writes a 1000-byte media file and a parameter file under /user/av_contents, then registers
  // with paths that leave out "/user"; `name` may include a sub-folder, as the path test below
  // uses.
  int32_t mediaTask(const Service& s, const std::string& name = "v.mp4",
                    const std::string& meta = "{\"meta\":[{\"title\":\"T\"}]}") {
    root_.write("/user/av_contents/" + name, pattern(1000));
    root_.write("/user/av_contents/meta.json", meta);
    return registerUpload("{\"sub_type\":" + std::to_string(s.subType) + ",\"service_type\":" +
                          std::to_string(s.service) + ",\"user_id\":" + std::to_string(registration::kUser) +
                          ",\"metadata_path\":\"/av_contents/meta.json\",\"mime_type\":\"video/mp4\","
                          "\"items\":[{\"path\":\"/av_contents/" +
                          name + "\"}]}");
  }
};

TEST_F(SocialUploadTest, EveryAttemptEndsAtTheTokenStepAndReleasesOnlyWhatItBroughtUp) {
  struct Before {
    const char* what;
    bool initialised, loaded;
  } befores[] = {{"nothing up", false, false}, {"manager initialised", true, false}, {"service loaded", true, true}};
  run();
  for (const Service& s : kServices) {
    for (const Before& b : befores) {
      const std::string what = std::string(s.name) + ", " + b.what;
      if (b.initialised) {
        ASSERT_EQ(manager()->Initialize(), 0) << what;
      }
      if (b.loaded) {
        ASSERT_EQ(manager()->Load(s.type), 0) << what;
      }
      // A snapshot, so the count below covers only this attempt.
      const int made = rec::servicesMade();
      const int32_t id = mediaTask(s);
      ASSERT_TRUE(settle(id)) << what;
      EXPECT_EQ(result(id), kNoToken) << what;
      EXPECT_EQ(task(id)->getState(), kStopped) << what;
      EXPECT_EQ(runState(id), 5) << what;
      // The attempt loads the service exactly when it was not already loaded, making one service
      // object.
      EXPECT_EQ(rec::servicesMade() - made, b.loaded ? 0 : 1) << what << ": loaded once, by whoever had not";
      EXPECT_TRUE(rec::journal().empty()) << what << ": no storage reached without a token";
      // What was up before is still up; what the attempt brought up is gone.
      EXPECT_EQ(rec::servicesLive(), b.loaded ? 1 : 0) << what;
      // If the test initialised the manager, Initialize now reports kErrorAlreadyDone, so the
      // attempt did not terminate it; otherwise 0 shows the attempt left it uninitialised.
      EXPECT_EQ(manager()->Initialize(), b.initialised ? AS::kErrorAlreadyDone : 0) << what;
      // Terminate brings everything back to nothing up for the next round.
      EXPECT_EQ(manager()->Terminate(), 0) << what;
      EXPECT_EQ(rec::servicesLive(), 0) << what;
    }
  }
}

TEST_F(SocialUploadTest, RunStates) {
  // Registered while no worker runs, each put in its run state.
  struct Case {
    const Service* s;
    int32_t runState;
    int32_t state, result, finalRunState;
    bool traced;
  };
  std::vector<Case> cases;
  for (const Service& s : kServices) {
    // Per service: run state 6 stops with result 0; 4 and 2 still run to the token step; all three
    // keep their run state.
    cases.push_back({&s, 6, kStopped, 0, 6, false});
    cases.push_back({&s, 4, kStopped, kNoToken, 4, true});
    cases.push_back({&s, 2, kStopped, kNoToken, 2, true});
  }
  std::vector<int32_t> ids;
  int n = 0;
  for (const Case& c : cases) {
    // A distinct media file per task, so no two share a source.
    const int32_t id = mediaTask(*c.s, "r" + std::to_string(n++) + ".mp4");
    task(id)->setRunStatus(c.runState, nullptr, false, false);
    ids.push_back(id);
  }
  // Trace lines go to stdout, captured until every task has settled.
  testing::internal::CaptureStdout();
  run();
  for (int32_t id : ids) ASSERT_TRUE(settle(id));
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::fputs(out.c_str(), stderr);  // failures went to the captured output
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string what = std::string(c.s->name) + " at run state " + std::to_string(c.runState);
    EXPECT_EQ(task(ids[i])->getState(), c.state) << what;
    EXPECT_EQ(result(ids[i]), c.result) << what;
    EXPECT_EQ(runState(ids[i]), c.finalRunState) << what;
    EXPECT_EQ(out.find(c.s->trace) != std::string::npos, true) << what;
  }
  // No service object is made in any run-state case.
  EXPECT_EQ(rec::servicesMade(), 0) << "the storage layer is never brought up";
  EXPECT_TRUE(rec::journal().empty());
}

// The media path and the parameter file are settled before the token.
TEST_F(SocialUploadTest, PathsAndParameterFiles) {
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(const std::string& sub, const std::string& dir)> prepare;
  };
  // Each case ends with its own code before the token is asked for, or passes these checks and
  // reaches kNoToken; unlike the save-data upload, an empty meta array is no error here, and a
  // parameter file over 64 KiB passes too.
  std::vector<Case> cases = {
      {"a good file reaches the token step", kNoToken, [](const std::string&, const std::string&) {}},
      {"source gone", code(0x80990059),
       [this](const std::string& sub, const std::string&) { ::unlink(root_.host(sub + "/v.mp4").c_str()); }},
      {"source reached through a link out of the media area", code(0x80990050),
       [this](const std::string& sub, const std::string&) {
         // The sub-folder is swapped for a link to a save-data folder holding a file of the same
         // name, so the path still names the media area but resolves outside it.
         root_.write("/user/savedata/elsewhere/v.mp4", "secret");
         const std::string host = root_.host(sub);
         ::unlink((host + "/v.mp4").c_str());
         ::rmdir(host.c_str());
         ASSERT_EQ(::symlink(root_.host("/user/savedata/elsewhere").c_str(), host.c_str()), 0);
       }},
      {"parameter file empty", code(0x8099003B),
       [this](const std::string&, const std::string& dir) { root_.write(dir + "/upload_param.json", ""); }},
      {"parameter file unreadable", code(0x8099003B),
       [this](const std::string&, const std::string& dir) {
         ::unlink(root_.host(dir + "/upload_param.json").c_str());
         // A folder in place of the parameter file ends with the same code as an empty one.
         root_.mkdirs(dir + "/upload_param.json/x");
       }},
      {"parameter file without meta", code(0x80990058),
       [this](const std::string&, const std::string& dir) { root_.write(dir + "/upload_param.json", "{\"x\":1}"); }},
      {"a null element", code(0x80990058),
       [this](const std::string&, const std::string& dir) {
         // A null element after an empty object still fails the meta check.
         root_.write(dir + "/upload_param.json", "{\"meta\":[{},null]}");
       }},
      {"empty meta is no error here", kNoToken,
       [this](const std::string&, const std::string& dir) { root_.write(dir + "/upload_param.json", "{\"meta\":[]}"); }},
      {"parameter file over 64 KiB", kNoToken,
       [this](const std::string&, const std::string& dir) {
         root_.write(dir + "/upload_param.json", "{\"meta\":[{\"title\":\"" + std::string(150 * 1024, 't') + "\"}]}");
       }},
  };
  std::vector<int32_t> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string sub = "sub" + std::to_string(i);
    // Cases alternate between the two services by index.
    const int32_t id = mediaTask(kServices[i % 2], sub + "/v.mp4");
    ASSERT_GT(id, 0) << cases[i].what;
    // prepare gets the media sub-folder in the test root and the task folder.
    cases[i].prepare("/user/av_contents/" + sub, folder(id));
    ids.push_back(id);
  }
  run();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string what = std::string(kServices[i % 2].name) + ": " + cases[i].what;
    ASSERT_TRUE(settle(ids[i])) << what;
    EXPECT_EQ(result(ids[i]), cases[i].code) << what;
    EXPECT_EQ(task(ids[i])->getState(), kStopped) << what;
  }
  EXPECT_TRUE(rec::journal().empty());
  // No service is left live after any of these attempts.
  EXPECT_EQ(rec::servicesLive(), 0);
}

TEST(ToActualPath, NormalisedAndConfinedToTheMediaArea) {
  TempRoot root;
  // The heap is set up before any esestring is made and torn down at the end.
  ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
  root.write("/user/av_contents/a/b.mp4", "x");
  root.write("/user/savedata/s/d.bin", "x");
  // "out" is a link inside the media area to a save-data folder.
  ASSERT_EQ(::symlink(root.host("/user/savedata/s").c_str(), root.host("/user/av_contents/out").c_str()), 0);
  // A link that points at the file beside it in the same folder.
  ASSERT_EQ(::symlink("b.mp4", root.host("/user/av_contents/a/link.mp4").c_str()), 0);
  struct Case {
    const char* path;
    int32_t code;
    const char* actual;
  } cases[] = {
      {"/user/av_contents/a/b.mp4", 0, "/user/av_contents/a/b.mp4"},
      {"/av_contents/a/b.mp4", 0, "/user/av_contents/a/b.mp4"},
      {"/user/av_contents//a/./b.mp4", 0, "/user/av_contents/a/b.mp4"},
      {"/av_contents/a/../a/b.mp4", 0, "/user/av_contents/a/b.mp4"},
      {"/user/av_contents/../savedata/s/d.bin", code(0x80990050), nullptr},
      {"/av_contents/../../etc/passwd", code(0x80990050), nullptr},
      {"/user/av_contents/out/d.bin", code(0x80990050), nullptr},
      {"/user/av_contents/a/link.mp4", code(0x80990050), nullptr},
      {"/user/av_contents/", code(0x80990050), nullptr},
      {"/user/av_contentsX/a.mp4", code(0x80990050), nullptr},
      {"/user/savedata/s/d.bin", code(0x80990050), nullptr},
      {"av_contents/a/b.mp4", code(0x80990050), nullptr},
      {"", code(0x80990050), nullptr},
  };
  // Accepted paths come back as /user/av_contents/...: "/av_contents" gains "/user", and "//", "."
  // and a ".." that stays inside are folded. Refused: a ".." leaving the area, any path through
  // either link (even link.mp4, which points at b.mp4 beside it), the area itself, a lookalike
  // prefix, a relative path and the empty string; a refused path is left as it was.
  for (const Case& c : cases) {
    ese::esestring path(c.path);
    EXPECT_EQ(ese::EseActUpStorage::toActualPath(path), c.code) << c.path;
    if (c.actual != nullptr) EXPECT_EQ(registration::str(path), c.actual) << c.path;
    else EXPECT_EQ(registration::str(path), c.path) << c.path << ": left as it was";
  }
  ese::EseHeap::term();
}

}  // namespace
}  // namespace vyk::test::upload_action
