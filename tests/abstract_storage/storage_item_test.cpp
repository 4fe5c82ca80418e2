// The item model's base behaviour: names, extensions, folder paths, the
// rename notices, metadata fields, unimplemented operations and the
// service's name list.
#include <functional>

#include "storage_test_support.h"

namespace vyk::test::storage {
namespace {

// Each test gets the singleton built on a counting allocator and initialized. Teardown terminates
// and releases it, then checks that nothing the layer took from alloc_ is still live.
class ItemModel : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = StorageManager::GetInstance(&alloc_, nullptr);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->Initialize(), 0);
  }
  void TearDown() override {
    manager_->Terminate();
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0);
  }
  CountingAllocator alloc_;
  StorageManager* manager_ = nullptr;
};

// A storage's name is its whole path. A content keeps what follows the last "/", so a content path
// ending in "/" names as empty. A folder's name ends in "/", and several short folder paths, such
// as "x/" and "/user/", name as just "/".
TEST_F(ItemModel, NamesOfItemsByTypeAndOfPaths) {
  struct Case {
    ItemType type;
    std::string path;
    std::string name;
  };
  const std::vector<Case> cases = {
      {ITEM_TYPE_STORAGE, "youtube:", "youtube:"},
      {ITEM_TYPE_FOLDER, "youtube:/me", "me/"},
      {ITEM_TYPE_FOLDER, "youtube:/me/", "me/"},
      {ITEM_TYPE_FOLDER, "youtube:/", "/"},
      {ITEM_TYPE_FOLDER, "/user/", "/"},
      {ITEM_TYPE_FOLDER, "a/b/c/", "c/"},
      {ITEM_TYPE_FOLDER, "x/", "/"},
      {ITEM_TYPE_FOLDER, "/", "/"},
      {ITEM_TYPE_FOLDER, "", ""},
      {ITEM_TYPE_CONTENT, "youtube:/me/", ""},
      {ITEM_TYPE_CONTENT, "/user/x/clip.mp4", "clip.mp4"},
      {ITEM_TYPE_CONTENT, "clip.mp4", "clip.mp4"},
      {ITEM_TYPE_CONTENT, "", ""},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Item> item;
    if (c.type == ITEM_TYPE_STORAGE) item = newItem<MiniStorage>(S(c.path), SERVICE_TYPE_YOUTUBE);
    if (c.type == ITEM_TYPE_FOLDER) item = newItem<MiniFolder>(S(c.path));
    if (c.type == ITEM_TYPE_CONTENT) item = newItem<MiniContent>(S(c.path));
    EXPECT_EQ(item->GetType(), c.type);
    EXPECT_EQ(T(item->GetName()), c.name) << c.path;
  }

  // Item::GetName of a bare path ignores a trailing "/" and returns the last component without it:
  // "a/b/" gives "b", while "/" and "//" give an empty name.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"facebook:/me/albums/", "albums"}, {"a/b/", "b"}, {"b", "b"}, {"a.mp4", "a.mp4"},
      {"/", ""},  {"", ""},   {"//", ""},  {"/user/x/y.jpg", "y.jpg"},
  };
  for (const auto& [path, name] : paths) EXPECT_EQ(T(Item::GetName(S(path))), name) << path;

  // The extension is the text after the last dot: "archive.tar.gz" gives "gz", a leading dot still
  // counts, and a trailing dot or no dot gives empty.
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"clip.mp4", "mp4"}, {".mp4", "mp4"}, {"archive.tar.gz", "gz"}, {"clip.", ""}, {"clip", ""}, {"", ""},
  };
  for (const auto& [name, ext] : extensions) EXPECT_EQ(T(Content::GetExtension(S(name))), ext) << name;

  // A folder's path gains one "/" and no more; a huge path survives.
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"youtube:/me", "youtube:/me/"}, {"x/", "x/"}, {"", ""}, {"nosl", "nosl/"}};
  for (const auto& [in, out] : folders) EXPECT_EQ(T(newItem<MiniFolder>(S(in))->GetPathName()), out);
  // The 64 KiB path has no "/" inside, so as a folder it names as "/", like "x/". GetName on the
  // same text plus "/" returns the whole 64 KiB text, so a long path is not cut short.
  const std::string big(65536, 'p');
  EXPECT_EQ(T(newItem<MiniFolder>(S(big))->GetName()), "/");  // no "/" before its own
  EXPECT_EQ(T(Item::GetName(S(big + "/"))), big);
}

// The recorder is registered only as an item listener. The content's rename must produce exactly
// two notices, old path removed then new path created, and the folder's refused rename must
// produce none.
TEST_F(ItemModel, RenameOfAContentTellsOneRemovalThenOneCreation) {
  Recorder rec;
  ASSERT_EQ(manager_->RegisterListener(static_cast<ItemEventListener*>(&rec)), 0);
  auto content = newItem<MiniContent>(S("/user/a/old.mp4"));
  ASSERT_EQ(content->Rename(S("/user/a/new.mp4")), 0);
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"remove /user/a/old.mp4", "create /user/a/new.mp4"}));
  EXPECT_EQ(T(content->GetPathName()), "/user/a/new.mp4");
  // Storages and folders do not rename.
  auto folder = newItem<MiniFolder>(S("/user/a"));
  EXPECT_EQ(hex(folder->Rename(S("/user/b"))), hex(kErrorNotSupported));
  EXPECT_EQ(T(folder->GetPathName()), "/user/a/");
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(manager_->UnregisterListener(static_cast<ItemEventListener*>(&rec)), 0);
}

// set_meta on an existing key overwrites both value and type, so after three calls one field
// remains. The unsigned 0xfffffffffffffffe is stored in the signed integer slot and reads back
// with the same bits once cast. The embedded quote shows the string is kept byte for byte.
TEST_F(ItemModel, SetMetaReplacesValueAndType) {
  Metadata meta;
  Item::set_meta(meta, S("title"), S("first"));
  Item::set_meta(meta, S("title"), uint64_t{0xfffffffffffffffeull});
  vykMetadataReaderWriter::Value v;
  ASSERT_EQ(meta.getValue("title", v), 0);
  EXPECT_EQ(v.m_type, vykMetadataReaderWriter::TYPE_INTEGER);
  EXPECT_EQ(v.m_size, 8);
  EXPECT_EQ(static_cast<uint64_t>(v.m_data.integer), 0xfffffffffffffffeull);
  Item::set_meta(meta, S("title"), S(std::string("a\"b", 3)));
  ASSERT_EQ(meta.getValue("title", v), 0);
  EXPECT_EQ(v.m_type, vykMetadataReaderWriter::TYPE_STRING);
  EXPECT_EQ(std::string(v.m_data.string, v.m_size), "a\"b");
  EXPECT_EQ(meta.getFieldCount(), 1);
}

// Each of the six operations is run on a storage, a folder and a content. Each must return
// kErrorNotSupported without changing the item's path, setting thumb or adding fields to result.
TEST_F(ItemModel, OperationsAClassDoesNotImplementAnswerNotSupported) {
  std::shared_ptr<Item> items[] = {newItem<MiniStorage>(S("s:"), SERVICE_TYPE_LOCAL), newItem<MiniFolder>(S("f")),
                                   newItem<MiniContent>(S("c"))};
  auto target = newItem<MiniContent>(S("t"));
  Metadata request, result;
  std::shared_ptr<Content> thumb;
  struct Op {
    const char* name;
    std::function<int32_t(Item&)> run;
  };
  const std::vector<Op> ops = {
      {"writeExternal", [&](Item& i) { return i.writeExternal(target); }},
      {"readExternal", [&](Item& i) { return i.readExternal(target); }},
      {"ParseMetadata", [&](Item& i) { return i.ParseMetadata(&request, &result); }},
      {"SetMetadata", [&](Item& i) { return i.SetMetadata(&request); }},
      {"GetThumbnail", [&](Item& i) { return i.GetThumbnail(&thumb); }},
      {"CreateThumbnail", [&](Item& i) { return i.CreateThumbnail(nullptr, &thumb); }},
  };
  for (auto& item : items) {
    const std::string before = T(item->GetPathName());
    for (const Op& op : ops) EXPECT_EQ(hex(op.run(*item)), hex(kErrorNotSupported)) << op.name;
    EXPECT_EQ(T(item->GetPathName()), before);
  }
  EXPECT_EQ(thumb, nullptr);
  EXPECT_EQ(result.getFieldCount(), 0);
}

// Its search always lists "one:" then "two:", which exercises the base class's start state, name
// cursor and CreateStorage matching.
class ListService : public Service {
 public:
  int32_t SearchStorage() override {
    clear_storage_list();
    m_storageNames.push_back(S("one:"));
    m_storageNames.push_back(S("two:"));
    return 0;
  }
  ServiceType GetServiceType() const override { return SERVICE_TYPE_TWITTER; }
  std::shared_ptr<Storage> create_storage_instance(const String& name) override {
    return newItem<MiniStorage>(name, SERVICE_TYPE_TWITTER);
  }
};

// Start and Stop each succeed only from the other state and answer kErrorNoEntry otherwise.
// NextStorage leaves name untouched when it fails, and after the walk name still holds the last
// name given.
TEST_F(ItemModel, ServiceStartStopAndItsNameList) {
  ListService service;
  String name = S("unchanged");
  EXPECT_EQ(hex(service.Stop()), hex(kErrorNoEntry));  // never started
  EXPECT_EQ(service.Start(), 0);
  EXPECT_EQ(hex(service.Start()), hex(kErrorNoEntry));
  EXPECT_EQ(hex(service.NextStorage(name)), hex(kErrorNoEntry));  // not searched yet
  EXPECT_EQ(T(name), "unchanged");
  ASSERT_EQ(service.SearchStorage(), 0);
  std::vector<std::string> seen;
  while (service.NextStorage(name) == 0) seen.push_back(T(name));
  EXPECT_EQ(seen, (std::vector<std::string>{"one:", "two:"}));
  EXPECT_EQ(T(name), "two:");

  struct Case {
    std::string name;
    int32_t code;
    std::string storage;
  };
  // CreateStorage picks a listed name found inside the argument. For "x two: one:" the result is
  // "one:", the name listed first, so list order and not position in the text decides.
  const std::vector<Case> cases = {
      {"two:/x", 0, "two:"}, {"x two: one:", 0, "one:"}, {"three:", kErrorNotFound, ""}, {"", kErrorNotFound, ""}};
  for (const Case& c : cases) {
    // Seeded with a stale object, so a failure must reset s to null instead of leaving the old
    // storage.
    std::shared_ptr<Storage> s = newItem<MiniStorage>(S("stale"), SERVICE_TYPE_LOCAL);
    EXPECT_EQ(hex(service.CreateStorage(S(c.name), &s)), hex(c.code)) << c.name;
    EXPECT_EQ(s ? T(s->GetPathName()) : "", c.storage) << c.name;
  }
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_EQ(hex(service.NextStorage(name)), hex(kErrorNoEntry));
  std::shared_ptr<Storage> s;
  // Stop clears the name list, so even a formerly listed name is not found.
  EXPECT_EQ(hex(service.CreateStorage(S("one:"), &s)), hex(kErrorNotFound));  // the list went with Stop
  EXPECT_EQ(hex(service.Stop()), hex(kErrorNoEntry));
}

TEST(ServiceLoad, TypesWithoutAServiceGiveNone) {
  // Values on both sides of the defined types give no service object.
  for (int t : {-1, 4, 7}) EXPECT_EQ(Service::Load(static_cast<ServiceType>(t)), nullptr) << t;
}

}  // namespace
}  // namespace vyk::test::storage
