// The saved form of a suspended video upload, kept by the caller in a local
// content: a new form replaces the old one whole, a writer killed at any
// file call leaves the old or the new form readable, and two writers at
// once leave one of theirs.
#include <dirent.h>

#include <cstdlib>
#include <thread>

#include "../storage_test_support.h"
#include "abstract_storage/youtube/youtube_storage.h"
#include "support/data_root.h"
#include "support/file_call_hooks.h"

namespace vyk::test::storage {
namespace {

namespace calls = vyk::test::file_calls;

class MallocJson : public vyk::Json::MemAllocator {
 public:
  void* allocate(size_t size, void*) override { return std::malloc(size); }
  void deallocate(void* block, void*) override { std::free(block); }
};

constexpr const char* kForm = "/user/saved/upload.json";

class SavedForm : public ::testing::Test {
 protected:
  void SetUp() override {
    vyk::Json::InitParameter param;
    param.allocator = &json_;
    ASSERT_EQ(jsonInit_.initialize(&param), 0);
    manager_ = StorageManager::GetInstance(&alloc_, nullptr);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->Initialize(), 0);
    ASSERT_EQ(manager_->Load(SERVICE_TYPE_YOUTUBE), 0);
    ASSERT_EQ(manager_->Load(SERVICE_TYPE_LOCAL), 0);
    ASSERT_EQ(manager_->GetStorage(S("youtube:"), &storage_), 0);
    ASSERT_EQ(manager_->GetStorage(S("/user"), &user_), 0);
    root_.mkdirs("/user/saved");
    calls::g_watched = "/user/saved";
  }
  void TearDown() override {
    calls::disarm();
    storage_.reset();
    user_.reset();
    EXPECT_EQ(manager_->Terminate(), 0);
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0);
    jsonInit_.terminate();
  }
  // A suspended upload whose form carries `description`.
  std::shared_ptr<Content> upload(const std::string& description) {
    std::shared_ptr<Folder> folder;
    EXPECT_EQ(storage_->GetForder(S("youtube:/me"), &folder), 0);
    std::shared_ptr<Content> content;
    EXPECT_EQ(folder->NewContent(S("clip.mp4"), &content), 0);
    Metadata m;
    Item::set_meta(m, S("content_type"), S("video/mp4"));
    Item::set_meta(m, S("title"), S("clip"));
    Item::set_meta(m, S("description"), S(description));
    Item::set_meta(m, S("upload_location"), S("https://localhost/session/1"));
    Item::set_meta(m, S("content_length"), static_cast<uint64_t>(3000));
    EXPECT_EQ(content->SetMetadata(&m), 0);
    return content;
  }
  // The caller's handle on the form, made as a caller makes it.
  std::shared_ptr<Content> target() {
    std::shared_ptr<Content> c;
    if (user_->GetContent(S(kForm), &c) == 0) return c;
    std::shared_ptr<Item> item;
    EXPECT_EQ(user_->CreateRecursive(S(kForm), ITEM_TYPE_CONTENT, &item), 0);
    c = std::static_pointer_cast<Content>(item);
    EXPECT_EQ(c->Open(kOpenWrite | kOpenCreate, 0600), 0);
    EXPECT_EQ(c->Close(), 0);
    return c;
  }
  // The description the stored form gives back, or why it gives none.
  std::string savedDescription() {
    const std::string text = root_.read(kForm);
    vyk::Json::Value doc;
    if (vyk::Json::Parser::parse(doc, text.data(), text.size()) != 0) return "<unreadable: " + text + ">";
    vyk::Json::String again;
    if (doc.serialize(again) != 0 || std::string(again.data(), again.size()) != text)
      return "<not the form alone: " + text + ">";
    std::shared_ptr<Item> item;
    const int32_t rc = storage_->Deserialize(target(), &item);
    if (rc != 0) return "<not restored: " + hex(rc) + ">";
    return doc["metadata"]["description"].getString().c_str();
  }
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> out;
    DIR* dir = opendir(root_.host("/user/saved").c_str());
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    closedir(dir);
    return out;
  }

  TempRoot root_;
  MallocJson json_;
  vyk::Json::Initializer jsonInit_;
  CountingAllocator alloc_;
  StorageManager* manager_ = nullptr;
  std::shared_ptr<Storage> storage_, user_;
};

const std::string kLong(6000, 'L');

TEST_F(SavedForm, ANewFormReplacesALongerOneWhole) {
  ASSERT_EQ(hex(storage_->Serialize(target(), upload(kLong))), hex(0));
  EXPECT_EQ(savedDescription(), kLong);
  ASSERT_EQ(hex(storage_->Serialize(target(), upload("short"))), hex(0));
  EXPECT_EQ(savedDescription(), "short");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"upload.json"}) << "nothing is left beside the form";
}

// Killed before or after any of the writer's file calls, the form reads as
// the old one or the new one; the next save still succeeds.
TEST_F(SavedForm, AWriterKilledPartWayLeavesAReadableForm) {
  const struct {
    const char* call;
    calls::Action action;
    bool mustHappen;  // every writer makes this call
  } cases[] = {
      {"open", calls::Action::kKillAfter, false},  {"write", calls::Action::kKillBefore, true},
      {"write", calls::Action::kKillAfter, true},  {"fsync", calls::Action::kKillBefore, false},
      {"fsync", calls::Action::kKillAfter, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.action == calls::Action::kKillAfter ? " after" : " before"));
    ASSERT_EQ(hex(storage_->Serialize(target(), upload(kLong))), hex(0));
    ASSERT_EQ(savedDescription(), kLong);
    auto next = upload("short");
    auto form = target();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      calls::arm(calls::Plan{c.call, "", 1, c.action});
      storage_->Serialize(form, next);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (c.mustHappen) {
      EXPECT_TRUE(killed) << status;
    } else if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string now = savedDescription();
    EXPECT_TRUE(now == kLong || now == "short") << now.substr(0, 200);
    ASSERT_EQ(hex(storage_->Serialize(target(), upload("after"))), hex(0));
    EXPECT_EQ(savedDescription(), "after");
  }
}

TEST_F(SavedForm, TwoWritersAtOnceLeaveOneWholeForm) {
  const std::string first(4000, 'a'), second(3000, 'b');
  std::atomic<int> failures{0};
  target();
  auto writer = [&](const std::string& description) {
    auto content = upload(description);
    for (int i = 0; i < 50; ++i) {
      if (storage_->Serialize(target(), content) != 0) ++failures;
    }
  };
  std::thread a(writer, first);
  std::thread b(writer, second);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string now = savedDescription();
  EXPECT_TRUE(now == first || now == second) << now.substr(0, 200);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"upload.json"});
}

}  // namespace
}  // namespace vyk::test::storage
