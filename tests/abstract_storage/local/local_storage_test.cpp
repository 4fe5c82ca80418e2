// The local storages "/user" and "/hostfs" on the test's own data root:
// items, listings, file access, the notices of every change, the text
// references, and paths that try to leave the two storages.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "../storage_test_support.h"
#include "abstract_storage/local/local_storage.h"
#include "common_lib/qib/qib_result.h"
#include "support/data_root.h"

namespace vyk::test::storage {
namespace {

using vykMetadataReaderWriter::kMimeTypeJpeg;
using vykMetadataReaderWriter::kMimeTypeMp4;

// Fixture for all tests below. Each test gets a fresh temporary data root with "/user" and
// "/hostfs" folders, a storage manager with the local service loaded, the "/user" storage held as
// a LocalStorage, and a recorder registered for item notices.
class Local : public ::testing::Test {
 protected:
  // Order matters: the manager is initialised before the local service is loaded, and both host
  // folders exist before GetStorage is asked for "/user". The recorder is registered last, so it
  // sees each notice the test body causes.
  void SetUp() override {
    manager_ = StorageManager::GetInstance(&alloc_, nullptr);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->Initialize(), 0);
    ASSERT_EQ(manager_->Load(SERVICE_TYPE_LOCAL), 0);
    root_.mkdirs("/user");
    root_.mkdirs("/hostfs");
    std::shared_ptr<Storage> s;
    ASSERT_EQ(manager_->GetStorage(S("/user"), &s), 0);
    // The cast is unchecked. It relies on the local service's "/user" storage being a
    // LocalStorage.
    user_ = std::static_pointer_cast<LocalStorage>(s);
    ASSERT_EQ(manager_->RegisterListener(static_cast<ItemEventListener*>(&rec_)), 0);
  }
  // The test's own reference to the storage is dropped first, then the manager is terminated and
  // the instance released. Only after that is the allocator's live count expected back at zero, so
  // anything still held through the manager fails the test.
  void TearDown() override {
    user_.reset();
    EXPECT_EQ(manager_->Terminate(), 0);
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0);
  }
  // Registers parser 10 for mp4 and jpg, with each extension mapped to its media type, so a
  // content's media types follow its file extension. The metadata test does not call it and
  // expects the library to fail.
  void registerTestParser() {
    vykMetadataReaderWriter::ParserInfo p;
    p.parserId = 10;
    p.parserName = "test";
    p.mimeTypes = {kMimeTypeMp4, kMimeTypeJpeg};
    p.supportedExtensions = {{"mp4", kMimeTypeMp4}, {"jpg", kMimeTypeJpeg}};
    p.storageIds = {1};
    ASSERT_EQ(vykMetadataReaderWriter::registerParserInfo({p}), 0);
  }
  // EXPECT is used instead of ASSERT because a gtest ASSERT cannot appear in a function that
  // returns a value. A failed lookup is reported with its path, and a null folder comes back.
  std::shared_ptr<Folder> folder(const std::string& path) {
    std::shared_ptr<Folder> f;
    EXPECT_EQ(user_->GetForder(S(path), &f), 0) << path;
    return f;
  }
  std::shared_ptr<Content> content(const std::string& path) {
    std::shared_ptr<Content> c;
    EXPECT_EQ(user_->GetContent(S(path), &c), 0) << path;
    return c;
  }
  // The media type container is copied into a vector so it can be compared, order included, with a
  // literal list.
  static std::vector<uint32_t> mimes(Content& c) {
    auto m = c.GetMimeTypes();
    return std::vector<uint32_t>(m.begin(), m.end());
  }
  // Every entry below a host folder (links not followed): its kind, mode
  // and, for a file, its bytes.
  static std::map<std::string, std::string> tree(const std::string& host) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Without follow options, recursive_directory_iterator does not descend into linked folders. A
    // link therefore shows up as one entry, not the tree behind it. An iteration error ends the
    // walk quietly and leaves a partial map.
    for (auto it = fs::recursive_directory_iterator(host, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::file_status st = it->symlink_status();
      // The value joins the numeric file type and the permission bits in decimal. For example, a
      // 0600 regular file holding "x" gives its type number, then 384, then "x".
      std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                         std::to_string(static_cast<unsigned>(st.permissions()));
      if (st.type() == fs::file_type::regular) {
        std::ifstream in(it->path(), std::ios::binary);
        what += " " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      if (st.type() == fs::file_type::symlink) what += " -> " + fs::read_symlink(it->path()).string();
      // Keys are relative to host, so a snapshot taken before and one taken after compare by entry
      // name, whatever the temporary path is.
      out[fs::relative(it->path(), host).string()] = what;
    }
    return out;
  }

  // Declared first, the data root exists before SetUp uses it and is destroyed after all other
  // members.
  TempRoot root_;
  CountingAllocator alloc_;
  StorageManager* manager_ = nullptr;
  std::shared_ptr<LocalStorage> user_;
  // Notices are compared as text: an action word, a path, and " r" where a recursive operation
  // caused the change.
  Recorder rec_;
};

TEST_F(Local, StoragesAndTheirRootFolders) {
  StringList names;
  manager_->GetStorageNameList(&names);
  // Exactly two storages, "/user" first and then "/hostfs".
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(T(names[0]), "/user");
  EXPECT_EQ(T(names[1]), "/hostfs");
  for (const char* name : {"/user", "/hostfs"}) {
    std::shared_ptr<Storage> s;
    ASSERT_EQ(manager_->GetStorage(S(name), &s), 0);
    EXPECT_EQ(T(s->GetPathName()), name);
    EXPECT_EQ(s->GetCapability(), 0x00FC00000000001Aull);
    std::shared_ptr<Folder> root;
    ASSERT_EQ(s->GetRootFolder(&root), 0);
    EXPECT_EQ(T(root->GetPathName()), std::string(name) + "/");
    EXPECT_EQ(T(root->GetName()), "/");
    Stat st{};
    // A local storage has no stat of its own and answers kErrorNotServed.
    EXPECT_EQ(hex(s->GetStat(&st)), hex(kErrorNotServed));
  }
  // A service object made here, apart from the manager. A Stop before Start and a second Start
  // both give kErrorNoEntry.
  LocalService service;
  EXPECT_EQ(hex(service.Stop()), hex(kErrorNoEntry));
  ASSERT_EQ(service.Start(), 0);
  EXPECT_EQ(hex(service.Start()), hex(kErrorNoEntry));
  EXPECT_EQ(T(service.GetSandBoxRandomWord()), "xom");
  ASSERT_EQ(service.SearchStorage(), 0);
  EXPECT_FALSE(service.isSandBoxRandomWord(S("/user/a")));
  EXPECT_EQ(service.Stop(), 0);
}

TEST_F(Local, CreatingItemsReportsWhatWasMade) {
  std::shared_ptr<Item> item;
  // CreateRecursive for a content makes only the missing parent folders, reported as one recursive
  // create of "/user/a/b". The file itself does not exist yet.
  ASSERT_EQ(user_->CreateRecursive(S("/user/a/b/c.mp4"), ITEM_TYPE_CONTENT, &item), 0);
  EXPECT_EQ(rec_.take(), std::vector<std::string>{"create /user/a/b r"});
  EXPECT_TRUE(root_.exists("/user/a/b"));
  EXPECT_FALSE(root_.exists("/user/a/b/c.mp4"));
  ASSERT_EQ(item->GetType(), ITEM_TYPE_CONTENT);
  auto c = std::static_pointer_cast<Content>(item);
  // The file appears only when it is opened with create. After a write, the close gives a create
  // and a writeclose notice together.
  ASSERT_EQ(c->Open(kOpenWrite | kOpenCreate, 0644), 0);
  int32_t count = 0;
  ASSERT_EQ(c->Write("data", 4, &count), 0);
  EXPECT_EQ(count, 4);
  ASSERT_EQ(c->Close(), 0);
  EXPECT_EQ(rec_.take(), (std::vector<std::string>{"create /user/a/b/c.mp4", "writeclose /user/a/b/c.mp4"}));
  // Once the path exists, a second CreateRecursive gives kErrorAlreadyDone, not success.
  EXPECT_EQ(hex(user_->CreateRecursive(S("/user/a/b/c.mp4"), ITEM_TYPE_CONTENT, &item)), hex(kErrorAlreadyDone));
  // A content in a folder that exists reports nothing until written.
  ASSERT_EQ(user_->CreateRecursive(S("/user/a/b/d.mp4"), ITEM_TYPE_CONTENT, &item), 0);
  EXPECT_TRUE(rec_.take().empty());
  ASSERT_EQ(user_->CreateRecursive(S("/user/f/g"), ITEM_TYPE_FOLDER, &item), 0);
  EXPECT_EQ(item->GetType(), ITEM_TYPE_FOLDER);
  EXPECT_EQ(rec_.take(), std::vector<std::string>{"create /user/f/g r"});

  auto root = folder("/user");
  std::shared_ptr<Folder> x;
  // NewFolder makes the folder at once and reports its path with a trailing slash, unlike the
  // recursive create above.
  ASSERT_EQ(root->NewFolder(S("x"), &x), 0);
  EXPECT_EQ(T(x->GetPathName()), "/user/x/");
  EXPECT_EQ(rec_.take(), std::vector<std::string>{"create /user/x/"});
  // For a name already present, NewFolder answers kErrorNoEntry.
  EXPECT_EQ(hex(root->NewFolder(S("x"), &x)), hex(kErrorNoEntry));  // exists
  std::shared_ptr<Content> y;
  // Like CreateRecursive, NewContent makes no file until the content is opened with create.
  ASSERT_EQ(x->NewContent(S("y.jpg"), &y), 0);
  EXPECT_TRUE(rec_.take().empty());
  EXPECT_FALSE(root_.exists("/user/x/y.jpg"));
  ASSERT_EQ(y->Open(kOpenWrite | kOpenCreate, 0600), 0);
  ASSERT_EQ(y->Close(), 0);
  EXPECT_EQ(rec_.take(), (std::vector<std::string>{"create /user/x/y.jpg", "writeclose /user/x/y.jpg"}));
  // On an existing file, a read open and close report nothing. A write open and close report only
  // writeclose, with no create.
  ASSERT_EQ(y->Open(kOpenRead, 0), 0);
  ASSERT_EQ(y->Close(), 0);
  ASSERT_EQ(y->Open(kOpenWrite, 0), 0);
  ASSERT_EQ(y->Close(), 0);
  EXPECT_EQ(rec_.take(), std::vector<std::string>{"writeclose /user/x/y.jpg"});
}

TEST_F(Local, ListingsByFilter) {
  root_.mkdirs("/user/l/d");
  root_.write("/user/l/f.txt", "x");
  // A named pipe is an entry that is neither a folder nor a regular file.
  ASSERT_EQ(::mkfifo(root_.host("/user/l/p").c_str(), 0600), 0);
  struct Case {
    ItemType filter;
    std::set<std::string> items;
    int others;  // entries of another kind
  };
  // "." and ".." are listed as folders. The pipe counts under others only with ITEM_TYPE_ANY; the
  // other filters skip it silently. ITEM_TYPE_STORAGE matches nothing inside a folder.
  const std::vector<Case> cases = {
      {ITEM_TYPE_ANY, {"/user/l/./", "/user/l/../", "/user/l/d/", "/user/l/f.txt"}, 1},
      {ITEM_TYPE_FOLDER, {"/user/l/./", "/user/l/../", "/user/l/d/"}, 0},
      {ITEM_TYPE_CONTENT, {"/user/l/f.txt"}, 0},
      {ITEM_TYPE_STORAGE, {}, 0},
  };
  auto l = folder("/user/l");
  for (const Case& c : cases) {
    ASSERT_EQ(l->Open(c.filter), 0);
    std::set<std::string> seen;
    int others = 0;
    // The guard caps a pass at 20 calls, so a listing that never returns kResultDirEnd fails
    // instead of hanging. The folder holds five entries at most.
    for (int guard = 0; guard < 20; ++guard) {
      std::shared_ptr<Item> item;
      const int32_t rc = l->NextItem(&item);
      if (rc == qib::kResultDirEnd) break;
      // kErrorNoEntry marks an entry of another kind, and the listing goes on after it.
      if (rc == kErrorNoEntry) {
        ++others;
        continue;
      }
      ASSERT_EQ(hex(rc), hex(0));
      // The kind must match the path form: folder paths end in "/", content paths do not.
      EXPECT_EQ(item->GetType(), T(item->GetPathName()).back() == '/' ? ITEM_TYPE_FOLDER : ITEM_TYPE_CONTENT);
      seen.insert(T(item->GetPathName()));
    }
    EXPECT_EQ(seen, c.items) << c.filter;
    EXPECT_EQ(others, c.others) << c.filter;
    EXPECT_EQ(l->Close(), 0);
  }
  // newItem builds an item for a path that was never made. Opening it fails with the library's
  // kResultDirCannotOpen.
  std::shared_ptr<Folder> missing = newItem<LocalFolder>(S("/user/none"));
  EXPECT_EQ(hex(missing->Open(ITEM_TYPE_ANY)), hex(qib::kResultDirCannotOpen));
}

TEST_F(Local, FileAccessStatusAndModes) {
  std::shared_ptr<Content> c = newItem<LocalContent>(S("/user/io.bin"));
  ASSERT_EQ(c->Open(0x602, 0600), 0);
  int32_t count = 0;
  // The 11 bytes are written and then read back through seeks within the same open.
  ASSERT_EQ(c->Write("hello world", 11, &count), 0);
  EXPECT_EQ(c->Flush(), 0);
  int64_t pos = -1;
  ASSERT_EQ(c->SeekByte(0, kSeekSet, &pos), 0);
  EXPECT_EQ(pos, 0);
  char buf[16] = {};
  ASSERT_EQ(c->Read(buf, 5, &count), 0);
  EXPECT_EQ(std::string(buf, count), "hello");
  // Seeking -5 from the end of the 11 bytes gives position 6, where "world" starts.
  ASSERT_EQ(c->SeekByte(-5, kSeekEnd, &pos), 0);
  EXPECT_EQ(pos, 6);
  ASSERT_EQ(c->Read(buf, 16, &count), 0);
  EXPECT_EQ(std::string(buf, count), "world");
  // At the end of the file, a read succeeds with a count of 0 rather than failing.
  EXPECT_EQ(c->Read(buf, 16, &count), 0);  // the end
  EXPECT_EQ(count, 0);
  // A seek before the start fails with a negative code. A local content does not support SeekTime.
  EXPECT_LT(c->SeekByte(-100, kSeekSet, &pos), 0);
  int64_t t = 0;
  EXPECT_EQ(hex(c->SeekTime(0, &t)), hex(kErrorNotSupported));
  ASSERT_EQ(c->Close(), 0);

  // The mode is changed by path through the storage while the content is closed. GetStat then
  // shows the new bits, 0640, and the size, 11.
  ASSERT_EQ(user_->ChMod(S("/user/io.bin"), 0640), 0);
  Stat st{};
  ASSERT_EQ(c->GetStat(&st), 0);
  EXPECT_EQ(st.size, 11u);
  EXPECT_EQ(st.mode & 0777, 0640);
  EXPECT_TRUE(S_ISREG(st.mode));
  EXPECT_GT(st.mtime, 0);
  ASSERT_EQ(folder("/user")->GetStat(&st), 0);
  EXPECT_TRUE(S_ISDIR(st.mode));
  // On a missing path, ChMod and a folder's GetStat give kErrorNoEntry, while a content's GetStat
  // gives only some negative code.
  EXPECT_EQ(hex(user_->ChMod(S("/user/none"), 0600)), hex(kErrorNoEntry));
  EXPECT_EQ(hex(newItem<LocalFolder>(S("/user/none"))->GetStat(&st)), hex(kErrorNoEntry));
  EXPECT_LT(newItem<LocalContent>(S("/user/none"))->GetStat(&st), 0);

  // Kinds of items by path.
  std::shared_ptr<Item> item;
  // GetItem reports a missing path as kErrorNoItem. Asking for the wrong kind, a folder at a file
  // or a content at a folder, gives the same code.
  EXPECT_EQ(hex(user_->GetItem(S("/user/none"), &item)), hex(kErrorNoItem));
  ASSERT_EQ(user_->GetItem(S("/user/io.bin"), &item), 0);
  EXPECT_EQ(item->GetType(), ITEM_TYPE_CONTENT);
  ASSERT_EQ(user_->GetItem(S("/user"), &item), 0);
  EXPECT_EQ(item->GetType(), ITEM_TYPE_FOLDER);
  std::shared_ptr<Folder> f;
  std::shared_ptr<Content> k;
  EXPECT_EQ(hex(user_->GetForder(S("/user/io.bin"), &f)), hex(kErrorNoItem));
  EXPECT_EQ(hex(user_->GetContent(S("/user"), &k)), hex(kErrorNoItem));
  EXPECT_TRUE(user_->IsExist(S("/user/io.bin")));
  EXPECT_FALSE(user_->IsExist(S("/user/none")));
}

TEST_F(Local, RenameKeepsOrChangesTheMediaTypesByExtension) {
  registerTestParser();
  // The file is written before content() so that GetContent finds it, and its .mp4 extension gives
  // kMimeTypeMp4.
  root_.write("/user/r/a.mp4", "v");
  auto c = content("/user/r/a.mp4");
  EXPECT_EQ(mimes(*c), std::vector<uint32_t>{kMimeTypeMp4});
  // A rename is reported as a remove of the old path, then a create of the new one. The media
  // types are worked out again from the new extension: .mp4 stays mp4 and .jpg becomes jpeg.
  ASSERT_EQ(c->Rename(S("/user/r/b.mp4")), 0);
  EXPECT_EQ(rec_.take(), (std::vector<std::string>{"remove /user/r/a.mp4", "create /user/r/b.mp4"}));
  EXPECT_EQ(mimes(*c), std::vector<uint32_t>{kMimeTypeMp4});
  ASSERT_EQ(c->Rename(S("/user/r/c.jpg")), 0);
  EXPECT_EQ(mimes(*c), std::vector<uint32_t>{kMimeTypeJpeg});
  EXPECT_EQ(T(c->GetPathName()), "/user/r/c.jpg");
  EXPECT_TRUE(root_.exists("/user/r/c.jpg"));
  EXPECT_FALSE(root_.exists("/user/r/a.mp4"));
  // The notices so far are taken and dropped, so the empty check below covers only the failed
  // rename.
  rec_.take();
  // A file that is not there is not renamed and nothing is reported.
  auto ghost = newItem<LocalContent>(S("/user/r/ghost.mp4"));
  // A failed rename keeps the item's old path.
  EXPECT_LT(ghost->Rename(S("/user/r/g2.mp4")), 0);
  EXPECT_EQ(T(ghost->GetPathName()), "/user/r/ghost.mp4");
  EXPECT_TRUE(rec_.take().empty());
}

TEST_F(Local, RemovalsReportPathAndRecursion) {
  root_.write("/user/t/a/b/c.txt", "x");
  root_.write("/user/t2/z", "x");
  root_.mkdirs("/user/e");
  root_.write("/user/k.txt", "x");
  root_.write("/user/t3/q.txt", "x");
  auto root = folder("/user");
  // Here kErrorNoEntry means the folder is not empty. Nothing is removed and nothing is reported.
  EXPECT_EQ(hex(folder("/user/t")->Remove(false)), hex(kErrorNoEntry));  // not empty
  EXPECT_TRUE(rec_.take().empty());
  ASSERT_EQ(folder("/user/t")->Remove(true), 0);
  ASSERT_EQ(folder("/user/e")->Remove(false), 0);
  ASSERT_EQ(user_->RemoveRecursive(S("/user/t2")), 0);
  ASSERT_EQ(content("/user/k.txt")->Remove(), 0);
  ASSERT_EQ(folder("/user/t3")->RemoveContent(S("q.txt")), 0);
  ASSERT_EQ(root->RemoveFolder(S("t3"), false), 0);
  // The notice form follows the call. A folder's Remove(true) gives its path with "/" and " r",
  // Remove(false) gives only the slash, RemoveRecursive gives " r" without the slash, and removals
  // by name give the joined path.
  EXPECT_EQ(rec_.take(), (std::vector<std::string>{"remove /user/t/ r", "remove /user/e/", "remove /user/t2 r",
                                                   "remove /user/k.txt", "remove /user/t3/q.txt",
                                                   "remove /user/t3"}));
  for (const char* gone : {"/user/t", "/user/e", "/user/t2", "/user/k.txt", "/user/t3"})
    EXPECT_FALSE(root_.exists(gone)) << gone;
  // Removing a name that is not there fails and reports nothing.
  EXPECT_EQ(hex(root->RemoveContent(S("never"))), hex(kErrorNoEntry));
  EXPECT_LT(newItem<LocalContent>(S("/user/never"))->Remove(), 0);
  EXPECT_TRUE(rec_.take().empty());
}

TEST_F(Local, MetadataWithoutAParserGivesTheLibrarysCode) {
  root_.write("/user/m.mp4", "v");
  auto c = content("/user/m.mp4");
  Metadata request, result, direct;
  // The expected code is what the metadata library itself returns for the same path with no parser
  // registered. ParseMetadata must pass that code through with or without a request; only a
  // missing result gives kErrorBadArgument.
  const int32_t expected = vykMetadataReaderWriter::readMetadata("/user/m.mp4", request, 0, direct);
  ASSERT_LT(expected, 0);
  EXPECT_EQ(hex(c->ParseMetadata(&request, &result)), hex(expected));
  EXPECT_EQ(hex(c->ParseMetadata(nullptr, &result)), hex(expected));
  EXPECT_EQ(hex(c->ParseMetadata(nullptr, nullptr)), hex(kErrorBadArgument));
}

TEST_F(Local, ReferencesRoundTripAndBadOnesLeaveNoItem) {
  registerTestParser();
  std::string longName;  // a path of more than 256 bytes
  // Five segments of 60 letters plus a slash make 305 bytes, and "clip" makes 309. With "/user/v/"
  // and ".mp4" added, the full path is 321 bytes, past 256.
  for (int i = 0; i < 5; ++i) longName += std::string(60, static_cast<char>('a' + i)) + "/";
  longName += "clip";
  root_.write("/user/v/" + longName + ".mp4", "v");
  root_.mkdirs("/user/w");
  // One reference file serves both round trips and every bad text below.
  std::shared_ptr<Content> ref = newItem<LocalContent>(S("/user/ref.txt"));
  struct Case {
    std::string path;
    bool folder;
  };
  // Each case serialises an item, reads it back with Deserialize and compares kind and path. A
  // content also compares its media types.
  for (const Case& c : std::vector<Case>{{"/user/v/" + longName + ".mp4", false}, {"/user/w", true}}) {
    std::shared_ptr<Item> item;
    if (c.folder) {
      item = folder(c.path);
    } else {
      item = content(c.path);
    }
    ASSERT_EQ(user_->Serialize(ref, item), 0);
    // For the content, the file must exceed 256 bytes because the 321-byte path is in it. For the
    // folder the bound drops to 0, so the file only has to be non-empty.
    EXPECT_GT(root_.read("/user/ref.txt").size(), 256u - (c.folder ? 256u : 0u));
    std::shared_ptr<Item> back;
    ASSERT_EQ(hex(user_->Deserialize(ref, &back)), hex(0)) << c.path;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetType(), item->GetType());
    EXPECT_EQ(T(back->GetPathName()), T(item->GetPathName()));
    if (!c.folder) {
      auto a = std::static_pointer_cast<Content>(item), b = std::static_pointer_cast<Content>(back);
      EXPECT_EQ(mimes(*b), mimes(*a));
      EXPECT_EQ(mimes(*b), std::vector<uint32_t>{kMimeTypeMp4});
      // Read back through the content's own reader as well.
      auto fresh = newItem<LocalContent>(S(""));
      ASSERT_EQ(fresh->readExternal(ref), 0);
      EXPECT_EQ(T(fresh->GetPathName()), T(item->GetPathName()));
    }
  }
  // The file now holds the later case, the folder. The storage-type line is 2 and the path ends in
  // a slash.
  EXPECT_EQ(root_.read("/user/ref.txt"), "AbstractStorage\n0\n2\n/user/w/\n");

  struct Bad {
    const char* what;
    std::string text;
    int32_t code;
  };
  // Each text spoils one part of a reference: the header word, the service line, the storage-type
  // line, the line count, the size of a number, the bytes of the path, or where the path leads.
  const std::vector<Bad> bad = {
      {"another word", "Storage\n0\n3\n/user/x\nmp4\n", kErrorNotSupported},
      {"another service", "AbstractStorage\n2\n3\n/user/x\nmp4\n", kErrorNotSupported},
      {"storage type", "AbstractStorage\n0\n1\n/user\n", kErrorNotSupported},
      {"missing lines", "AbstractStorage\n0\n", kErrorNotSupported},
      {"no path", "AbstractStorage\n0\n3\n", kErrorNoEntry},
      {"huge number", "AbstractStorage\n99999999999999999999\n3\n/user/x\n", kErrorNotSupported},
      {"binary bytes", std::string("AbstractStorage\n0\n3\n\x01\xff\x00/user\n", 26), kErrorNoEntry},
      {"outside the storages", "AbstractStorage\n0\n3\n/etc/passwd\n\n", kErrorNoEntry},
      {"climbing out", "AbstractStorage\n0\n2\n/user/../etc/\n", kErrorNoEntry},
      {"empty", "", kErrorNotSupported},
  };
  for (const Bad& b : bad) {
    root_.write("/user/ref.txt", b.text);
    // A non-null "stale" item shows whether Deserialize clears its output or leaves it alone.
    std::shared_ptr<Item> item = newItem<MiniContent>(S("stale"));
    const int32_t rc = user_->Deserialize(ref, &item);
    EXPECT_EQ(hex(rc), hex(b.code)) << b.what;
    // A refused header gives kErrorNotSupported and leaves the item as it was. A bad path sets the
    // item to null, and so does the storage-type case despite its kErrorNotSupported.
    if (b.code == kErrorNotSupported && std::string(b.what) != "storage type") {
      ASSERT_NE(item, nullptr) << b.what;  // a wrong header leaves it untouched
      EXPECT_EQ(T(item->GetPathName()), "stale");
    } else {
      EXPECT_EQ(item, nullptr) << b.what;
    }
    // The item's own reader refuses them too and stays as it was.
    auto c = newItem<LocalContent>(S("/user/keep.mp4"));
    // readExternal answers each bad text with kErrorNoEntry, header faults included, and keeps its
    // path.
    EXPECT_EQ(hex(c->readExternal(ref)), hex(kErrorNoEntry)) << b.what;
    EXPECT_EQ(T(c->GetPathName()), "/user/keep.mp4");
  }
  // Serialising what is not a local folder or content.
  std::shared_ptr<Item> storage = user_;
  EXPECT_EQ(hex(user_->Serialize(ref, storage)), hex(kErrorNotSupported));
  EXPECT_EQ(hex(user_->Serialize(ref, newItem<MiniStorage>(S("x:"), SERVICE_TYPE_YOUTUBE))), hex(kErrorNoEntry));
}

TEST_F(Local, PathsOutsideTheStoragesTouchNothing) {
  root_.write("/etc/x", "keep");
  root_.write("/userx/a", "keep");
  root_.write("/b", "keep");
  // "/user/" plus 4090 bytes makes a path of 4096 bytes.
  const std::string deep = "/user/" + std::string(4090, 'd');
  // Each path lies outside both storages once resolved, or is not absolute. "/userx/a" shares the
  // "/user" prefix yet names another folder, "/hostfs/a/../../b" resolves to "/b", "etc/x" is
  // relative, and "/" and "/.." are the root itself.
  const std::vector<std::string> paths = {"/user/../etc/x", "/userx/a", "/hostfs/a/../../b", "etc/x", "",
                                          "/user/../../etc/x", "/..", "/"};
  for (const std::string& p : paths) {
    std::shared_ptr<Item> item;
    // Each call below refuses every one of these paths with kErrorBadArgument, and IsExist answers
    // false.
    EXPECT_EQ(hex(user_->CreateRecursive(S(p), ITEM_TYPE_CONTENT, &item)), hex(kErrorBadArgument)) << p;
    EXPECT_EQ(hex(user_->RemoveRecursive(S(p))), hex(kErrorBadArgument)) << p;
    EXPECT_EQ(hex(user_->ChMod(S(p), 0777)), hex(kErrorBadArgument)) << p;
    EXPECT_EQ(hex(user_->GetItem(S(p), &item)), hex(kErrorBadArgument)) << p;
    EXPECT_FALSE(user_->IsExist(S(p))) << p;
    auto c = newItem<LocalContent>(S(p));
    EXPECT_EQ(hex(c->Open(0x602, 0666)), hex(kErrorBadArgument)) << p;
    EXPECT_EQ(hex(c->Remove()), hex(kErrorBadArgument)) << p;
    EXPECT_EQ(hex(newItem<LocalFolder>(S(p))->Remove(true)), hex(kErrorBadArgument)) << p;
  }
  auto root = folder("/user");
  std::shared_ptr<Folder> f;
  // Names given to a folder are checked as well, and so is a rename target.
  EXPECT_EQ(hex(root->NewFolder(S("../etc/y"), &f)), hex(kErrorBadArgument));
  EXPECT_EQ(hex(root->RemoveFolder(S("../etc"), true)), hex(kErrorBadArgument));
  EXPECT_EQ(hex(root->RemoveContent(S("../etc/x"))), hex(kErrorBadArgument));
  root_.write("/user/mv.txt", "m");
  EXPECT_EQ(hex(content("/user/mv.txt")->Rename(S("/user/../etc/mv.txt"))), hex(kErrorBadArgument));
  // Afterwards the outside files keep their text, "/etc/y" does not exist and no notice was given.
  EXPECT_TRUE(root_.exists("/user/mv.txt"));
  EXPECT_EQ(root_.read("/etc/x"), "keep");
  EXPECT_EQ(root_.read("/userx/a"), "keep");
  EXPECT_EQ(root_.read("/b"), "keep");
  EXPECT_FALSE(root_.exists("/etc/y"));
  EXPECT_TRUE(rec_.take().empty());
  // Inside after resolving is fine; a 4 KiB path fails with a code.
  std::shared_ptr<Item> item;
  // The path is created through the "/user" storage object yet lands inside "/hostfs": a path that
  // resolves inside either local storage is accepted.
  EXPECT_EQ(user_->CreateRecursive(S("/hostfs/a/../b/c"), ITEM_TYPE_FOLDER, &item), 0);
  EXPECT_TRUE(root_.exists("/hostfs/b/c"));
  // The 4096-byte path fails with some non-zero code, and GetItem gives kErrorNoItem rather than
  // kErrorBadArgument.
  EXPECT_NE(user_->CreateRecursive(S(deep), ITEM_TYPE_FOLDER, &item), 0);
  EXPECT_EQ(hex(user_->GetItem(S(deep), &item)), hex(kErrorNoItem));
  // A path cut short by a NUL would name another item.
  rec_.take();
  root_.write("/user/keep/f", "k");
  // The 16-byte string holds a NUL after "/user/keep". Read only up to the NUL, it would name the
  // folder holding f, so each call must refuse it and f must stay.
  const String cut = S(std::string("/user/keep\0/gone", 16));
  EXPECT_EQ(hex(user_->RemoveRecursive(cut)), hex(kErrorBadArgument));
  EXPECT_EQ(hex(newItem<LocalFolder>(cut)->Remove(true)), hex(kErrorBadArgument));
  EXPECT_EQ(hex(user_->ChMod(cut, 0)), hex(kErrorBadArgument));
  EXPECT_EQ(hex(user_->GetItem(cut, &item)), hex(kErrorBadArgument));
  EXPECT_EQ(root_.read("/user/keep/f"), "k");
  EXPECT_TRUE(rec_.take().empty());
}

// A name a folder is given is one entry of that folder: empty, ".", "..",
// or a name holding "/" or NUL is refused by every operation that takes a
// name, and nothing is made, removed or reported, in this storage or the
// other one.
TEST_F(Local, NamesThatAreNotOneEntryOfTheFolderAreRefused) {
  // The files are laid out so that each bad name could reach something: a sibling file, a deeper
  // entry, a file in the other storage.
  root_.write("/user/p/x/keep.txt", "k");
  root_.write("/user/p/sib.txt", "s");
  root_.write("/user/p/x/a/b", "deep");
  root_.write("/hostfs/x/other.txt", "o");
  const std::string names[] = {"",   ".",   "..",        "a/b",   "../sib.txt", "../../../hostfs/x", "/",
                               "a/", "/a",  "./keep.txt", std::string("keep.txt\0z", 10),
                               std::string("\0", 1), std::string("a\0/b", 4)};
  // Each operation is run with each name against the same folder, 13 names times 5 operations.
  const struct {
    const char* what;
    std::function<int32_t(Folder&, const String&)> run;
  } operations[] = {
      {"NewFolder", [](Folder& f, const String& n) { std::shared_ptr<Folder> out; return f.NewFolder(n, &out); }},
      {"RemoveFolder", [](Folder& f, const String& n) { return f.RemoveFolder(n, false); }},
      {"RemoveFolder recursive", [](Folder& f, const String& n) { return f.RemoveFolder(n, true); }},
      {"NewContent", [](Folder& f, const String& n) { std::shared_ptr<Content> out; return f.NewContent(n, &out); }},
      {"RemoveContent", [](Folder& f, const String& n) { return f.RemoveContent(n); }},
  };
  // The whole data root, "/hostfs" included, is snapshotted once and compared after each call. An
  // entry made, removed or changed in mode anywhere fails that call.
  const auto before = tree(root_.path());
  auto x = folder("/user/p/x");
  for (const auto& op : operations) {
    for (const std::string& name : names) {
      EXPECT_EQ(hex(op.run(*x, S(name))), hex(kErrorBadArgument)) << op.what << " \"" << name << "\"";
      EXPECT_EQ(tree(root_.path()), before) << op.what << " \"" << name << "\"";
    }
  }
  EXPECT_TRUE(rec_.take().empty());
  // One entry is fine, dots inside a name included.
  std::shared_ptr<Folder> made;
  // Despite its leading dots, "..new" is one entry and is accepted. Its create notice has a
  // trailing slash; the removal by name does not.
  ASSERT_EQ(x->NewFolder(S("..new"), &made), 0);
  ASSERT_EQ(x->RemoveFolder(S("..new"), false), 0);
  ASSERT_EQ(x->RemoveContent(S("keep.txt")), 0);
  EXPECT_EQ(rec_.take(), (std::vector<std::string>{"create /user/p/x/..new/", "remove /user/p/x/..new",
                                                   "remove /user/p/x/keep.txt"}));
}

// Links below the data root are never followed: not to a folder or a file
// outside the root, not to the other storage.  Each operation through a
// link fails with a code and leaves what the link points at as it was; a
// link itself can be removed.
TEST_F(Local, LinksAreNotFollowed) {
  // The target folder sits next to the data root, outside it, so following a link would reach
  // files the storages must not touch.
  const std::string outside = root_.path() + ".outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  // The destructor removes the outside folder even when an ASSERT returns early.
  struct Cleanup {
    std::string path;
    ~Cleanup() { removeTree(path); }
  } cleanup{outside};
  ASSERT_EQ(::mkdir((outside + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((outside + "/dir/sub").c_str(), 0700), 0);
  std::ofstream(outside + "/dir/victim.txt") << "v";
  std::ofstream(outside + "/dir/sub/deep.txt") << "d";
  std::ofstream(outside + "/file.txt") << "f";
  ASSERT_EQ(::chmod((outside + "/file.txt").c_str(), 0640), 0);
  root_.write("/hostfs/h/victim.txt", "h");
  root_.write("/user/real/a.txt", "a");
  ASSERT_EQ(::symlink((outside + "/dir").c_str(), root_.host("/user/ldir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/file.txt").c_str(), root_.host("/user/lfile").c_str()), 0);
  // A relative link from "/user" into the other storage.
  ASSERT_EQ(::symlink("../hostfs/h", root_.host("/user/lhost").c_str()), 0);
  // Snapshots of what the links point at. Each case must leave both unchanged.
  const auto outsideBefore = tree(outside);
  const auto hostfsBefore = tree(root_.host("/hostfs"));

  const struct {
    const char* what;
    std::function<int32_t()> run;
  } cases[] = {
      {"remove a content in a linked folder",
       [&] { return newItem<LocalFolder>(S("/user/ldir/"))->RemoveContent(S("victim.txt")); }},
      {"remove a content of the other storage through a link",
       [&] { return newItem<LocalFolder>(S("/user/lhost/"))->RemoveContent(S("victim.txt")); }},
      {"remove a content by its path through a link",
       [&] { return newItem<LocalContent>(S("/user/ldir/victim.txt"))->Remove(); }},
      {"remove a folder below a link", [&] { return user_->RemoveRecursive(S("/user/ldir/sub")); }},
      {"remove a folder of a linked folder",
       [&] { return newItem<LocalFolder>(S("/user/ldir/"))->RemoveFolder(S("sub"), true); }},
      {"remove a folder itself below a link", [&] { return newItem<LocalFolder>(S("/user/ldir/sub/"))->Remove(true); }},
      {"make a folder in a linked folder",
       [&] {
         std::shared_ptr<Folder> f;
         return newItem<LocalFolder>(S("/user/ldir/"))->NewFolder(S("made"), &f);
       }},
      {"make folders below a link",
       [&] {
         std::shared_ptr<Item> item;
         return user_->CreateRecursive(S("/user/ldir/new/deep"), ITEM_TYPE_FOLDER, &item);
       }},
      {"write a linked file",
       [&] {
         // Only the open's code decides the result. If the open succeeded, the write and close
         // follow, and the tree comparison shows the change.
         auto c = newItem<LocalContent>(S("/user/lfile"));
         int32_t rc = c->Open(kOpenWrite | 0x400, 0600);
         if (rc != 0) return rc;
         int32_t n = 0;
         c->Write("x", 1, &n);
         c->Close();
         return 0;
       }},
      {"write a file in a linked folder",
       [&] {
         auto c = newItem<LocalContent>(S("/user/ldir/victim.txt"));
         const int32_t rc = c->Open(kOpenWrite | 0x400, 0600);
         if (rc == 0) c->Close();
         return rc;
       }},
      {"create a file in a linked folder",
       [&] {
         auto c = newItem<LocalContent>(S("/user/ldir/new.txt"));
         const int32_t rc = c->Open(kOpenWrite | kOpenCreate, 0600);
         if (rc == 0) c->Close();
         return rc;
       }},
      {"read a linked file",
       [&] {
         auto c = newItem<LocalContent>(S("/user/lfile"));
         const int32_t rc = c->Open(kOpenRead, 0);
         if (rc == 0) c->Close();
         return rc;
       }},
      {"change the mode of a linked file", [&] { return user_->ChMod(S("/user/lfile"), 0777); }},
      {"change the mode below a link", [&] { return user_->ChMod(S("/user/ldir/victim.txt"), 0777); }},
      {"move a file into a linked folder",
       [&] { return newItem<LocalContent>(S("/user/real/a.txt"))->Rename(S("/user/ldir/a.txt")); }},
      {"move a file out of a linked folder",
       [&] { return newItem<LocalContent>(S("/user/ldir/victim.txt"))->Rename(S("/user/real/v.txt")); }},
      {"list a linked folder", [&] { return newItem<LocalFolder>(S("/user/ldir/"))->Open(ITEM_TYPE_ANY); }},
      {"status below a link",
       [&] {
         Stat st{};
         return newItem<LocalContent>(S("/user/ldir/victim.txt"))->GetStat(&st);
       }},
      {"a linked folder as a folder",
       [&] {
         std::shared_ptr<Folder> f;
         return user_->GetForder(S("/user/ldir"), &f);
       }},
      {"an item below a link",
       [&] {
         std::shared_ptr<Item> item;
         return user_->GetItem(S("/user/ldir/victim.txt"), &item);
       }},
  };
  // Each case needs a negative code and unchanged trees, both outside and in "/hostfs".
  for (const auto& c : cases) {
    EXPECT_LT(c.run(), 0) << c.what;
    EXPECT_EQ(tree(outside), outsideBefore) << c.what;
    EXPECT_EQ(tree(root_.host("/hostfs")), hostfsBefore) << c.what;
  }
  EXPECT_TRUE(root_.exists("/user/real/a.txt"));
  // IsExist does not look through the link either.
  EXPECT_FALSE(user_->IsExist(S("/user/ldir/victim.txt")));
  EXPECT_TRUE(rec_.take().empty());

  // The links themselves go, and only they.
  ASSERT_EQ(user_->RemoveRecursive(S("/user/ldir")), 0);
  ASSERT_EQ(newItem<LocalContent>(S("/user/lfile"))->Remove(), 0);
  ASSERT_EQ(folder("/user")->RemoveFolder(S("lhost"), true), 0);
  struct stat st {};
  // lstat is used rather than stat so the check concerns the link itself, not its target.
  EXPECT_NE(::lstat(root_.host("/user/ldir").c_str(), &st), 0);
  EXPECT_NE(::lstat(root_.host("/user/lfile").c_str(), &st), 0);
  EXPECT_NE(::lstat(root_.host("/user/lhost").c_str(), &st), 0);
  EXPECT_EQ(tree(outside), outsideBefore);
  EXPECT_EQ(tree(root_.host("/hostfs")), hostfsBefore);
}

TEST_F(Local, TwoThreadsWritingTheirOwnContentsReportEveryChange) {
  // Each run makes 30 contents in its own folder and writes one byte to each. A failure ends that
  // run early, and the count below then shows it.
  auto work = [&](const std::string& dir) {
    for (int i = 0; i < 30; ++i) {
      std::shared_ptr<Item> item;
      if (user_->CreateRecursive(S(dir + "/f" + std::to_string(i)), ITEM_TYPE_CONTENT, &item) != 0) return;
      auto c = std::static_pointer_cast<Content>(item);
      int32_t n = 0;
      if (c->Open(kOpenWrite | kOpenCreate, 0600) != 0 || c->Write("x", 1, &n) != 0 || c->Close() != 0) return;
    }
  };
  // One thread works in "/user/one" and the other in "/hostfs/two", both through the same storage
  // object and the same recorder.
  std::thread other(work, "/user/one");
  work("/hostfs/two");
  other.join();
  const auto notices = rec_.take();
  // Per thread there is one recursive create of the folder with the first file, then a create and
  // a writeclose per file: 1 + 30 × 2 = 61, so 122 in all.
  EXPECT_EQ(notices.size(), 2u * (1 + 30 * 2));
  // The folder create and the last file's writeclose must each appear exactly once.
  EXPECT_EQ(std::count(notices.begin(), notices.end(), "create /user/one r"), 1);
  EXPECT_EQ(std::count(notices.begin(), notices.end(), "writeclose /hostfs/two/f29"), 1);
}

}  // namespace
}  // namespace vyk::test::storage
