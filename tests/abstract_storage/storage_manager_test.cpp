// The storage manager with scripted services: lifecycle, registry, storage
// choice, listeners, memory and two threads on the one manager.
#include <functional>
#include <thread>

#include "scripted_services.h"

namespace vyk::test::storage {
namespace {

// resetScript restores the default names and start results before the singleton is built with
// alloc_ as both allocator and context. expectedContext lets the allocator check that context on
// each call. Teardown checks that no memory is live, that every context matched and that every
// scripted service was destroyed.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    resetScript();
    alloc_.expectedContext = &alloc_;
    manager_ = StorageManager::GetInstance(&alloc_, &alloc_);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(hex(manager_->Initialize()), hex(0));
  }
  void TearDown() override {
    manager_->Terminate();
    StorageManager::ReleaseInstance();
    EXPECT_EQ(alloc_.live.load(), 0) << "storage-layer memory left behind";
    EXPECT_TRUE(alloc_.contexts_ok.load());
    EXPECT_EQ(script().made.load(), script().destroyed.load()) << "a service was not released";
  }
  // Copies the registry's names, in the manager's order, into std::string for comparison.
  std::vector<std::string> names() {
    StringList list;
    manager_->GetStorageNameList(&list);
    std::vector<std::string> out;
    for (const String& s : list) out.push_back(T(s));
    return out;
  }

  CountingAllocator alloc_;
  StorageManager* manager_ = nullptr;
};

// Steps run in order on one manager, and each checks its code and then the whole registry, which
// shows a refused step changes nothing. Update re-registers a type's names at the end of the list.
// Terminate empties the registry, and a second Terminate answers kErrorInitState until Initialize
// runs again.
TEST_F(Manager, LifecycleAndRegistryEdgeCases) {
  Recorder stranger;
  struct Step {
    const char* what;
    std::function<int32_t()> run;
    int32_t code;
    std::vector<std::string> registry;
  };
  StorageManager* m = manager_;
  const std::vector<Step> steps = {
      {"second Initialize", [&] { return m->Initialize(); }, kErrorAlreadyDone, {}},
      {"unload never loaded", [&] { return m->Unload(SERVICE_TYPE_TWITTER); }, kErrorNotFound, {}},
      {"update never loaded", [&] { return m->Update(SERVICE_TYPE_TWITTER); }, kErrorNotFound, {}},
      {"load an unknown type", [&] { return m->Load(static_cast<ServiceType>(7)); }, kErrorNoEntry, {}},
      {"load a negative type", [&] { return m->Load(static_cast<ServiceType>(-1)); }, kErrorNoEntry, {}},
      {"load facebook", [&] { return m->Load(SERVICE_TYPE_FACEBOOK); }, 0, {"facebook:", "facebook-page:"}},
      {"load twitter", [&] { return m->Load(SERVICE_TYPE_TWITTER); }, 0,
       {"facebook:", "facebook-page:", "twitter:"}},
      {"load facebook again", [&] { return m->Load(SERVICE_TYPE_FACEBOOK); }, kErrorAlreadyDone,
       {"facebook:", "facebook-page:", "twitter:"}},
      {"update facebook moves its names last", [&] { return m->Update(SERVICE_TYPE_FACEBOOK); }, 0,
       {"twitter:", "facebook:", "facebook-page:"}},
      {"unregister a stranger", [&] { return m->UnregisterListener(static_cast<StorageEventListener*>(&stranger)); },
       kErrorNotFound, {"twitter:", "facebook:", "facebook-page:"}},
      {"unload facebook", [&] { return m->Unload(SERVICE_TYPE_FACEBOOK); }, 0, {"twitter:"}},
      {"unload facebook again", [&] { return m->Unload(SERVICE_TYPE_FACEBOOK); }, kErrorNotFound, {"twitter:"}},
      {"terminate", [&] { return m->Terminate(); }, 0, {}},
      {"second Terminate", [&] { return m->Terminate(); }, kErrorInitState, {}},
      {"initialize again", [&] { return m->Initialize(); }, 0, {}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(hex(s.run()), hex(s.code)) << s.what;
    EXPECT_EQ(names(), s.registry) << s.what;
  }
}

// A name matches when a registered storage name occurs anywhere in it, and the earliest registered
// wins. "tube:" is loaded first and occurs inside "youtube:", so youtube paths resolve to the
// local service.
TEST_F(Manager, GetStorageChoosesTheEarliestRegisteredNameFoundAnywhereInTheName) {
  script().names[0] = {"tube:"};  // occurs inside "youtube:"
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_LOCAL), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_YOUTUBE), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_FACEBOOK), 0);
  struct Case {
    std::string name;
    int32_t code;
    std::string storage;  // the storage object's path
    ServiceType type;
  };
  // 64 KiB strings check that the whole name is searched: "facebook:" between two of them still
  // resolves. The string with an embedded null shows the bytes after the null count as well.
  const std::string big(65536, 'x');
  const std::vector<Case> cases = {
      {"youtube:", 0, "tube:", SERVICE_TYPE_LOCAL},
      {"youtube:/me/clip.mp4", 0, "tube:", SERVICE_TYPE_LOCAL},
      {"x/facebook-page:/y", 0, "facebook-page:", SERVICE_TYPE_FACEBOOK},
      {"facebook-page", kErrorNotFound, "", SERVICE_TYPE_LOCAL},
      {"", kErrorNotFound, "", SERVICE_TYPE_LOCAL},
      {big, kErrorNotFound, "", SERVICE_TYPE_LOCAL},
      {big + "facebook:" + big, 0, "facebook:", SERVICE_TYPE_FACEBOOK},
      {std::string("face\0book:", 10), kErrorNotFound, "", SERVICE_TYPE_LOCAL},
  };
  // Each case starts from a stale object, so every failure must clear the pointer.
  for (const Case& c : cases) {
    std::shared_ptr<Storage> storage = newItem<MiniStorage>(S("stale"), SERVICE_TYPE_TWITTER);
    EXPECT_EQ(hex(manager_->GetStorage(S(c.name), &storage)), hex(c.code)) << c.name.substr(0, 40);
    if (c.code != 0) {
      EXPECT_EQ(storage, nullptr) << c.name.substr(0, 40);
      continue;
    }
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(T(storage->GetPathName()), c.storage);
    EXPECT_EQ(storage->GetService(), c.type);
  }
  // A null output pointer is refused as a bad argument, even though the name would match.
  EXPECT_EQ(hex(manager_->GetStorage(S("youtube:"), nullptr)), hex(kErrorBadArgument));

  // A new object each time, and still usable once its service is gone.
  std::shared_ptr<Storage> a, b;
  // Each GetStorage builds a new object, and that object keeps answering its path, name and type
  // after Unload removes its service.
  ASSERT_EQ(manager_->GetStorage(S("facebook:"), &a), 0);
  ASSERT_EQ(manager_->GetStorage(S("facebook:"), &b), 0);
  EXPECT_NE(a.get(), b.get());
  ASSERT_EQ(manager_->Unload(SERVICE_TYPE_FACEBOOK), 0);
  EXPECT_EQ(T(a->GetPathName()), "facebook:");
  EXPECT_EQ(T(a->GetName()), "facebook:");
  EXPECT_EQ(a->GetService(), SERVICE_TYPE_FACEBOOK);
  EXPECT_EQ(hex(manager_->GetStorage(S("facebook:"), &b)), hex(kErrorNotFound));
  EXPECT_EQ(b, nullptr);

  // The storage name of a path: the first registered name in it.
  EXPECT_EQ(T(manager_->get_storage_name(S("youtube:/me/"))), "tube:");
  // facebook is unloaded, so no registered name occurs in the path and the answer is empty.
  EXPECT_EQ(T(manager_->get_storage_name(S("facebook:/me/"))), "");
  EXPECT_EQ(T(manager_->get_storage_name(S(""))), "");
}

// Load passes Start's negative result back unchanged. The service is deleted and nothing is
// registered, so no listener hears of it.
TEST_F(Manager, AServiceThatFailsToStartIsNeitherRegisteredNorKept) {
  Recorder rec;
  ASSERT_EQ(manager_->RegisterListener(static_cast<StorageEventListener*>(&rec)), 0);
  script().startResult[SERVICE_TYPE_YOUTUBE] = -0x1234;
  EXPECT_EQ(manager_->Load(SERVICE_TYPE_YOUTUBE), -0x1234);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(manager_->get_service_instance(SERVICE_TYPE_YOUTUBE), nullptr);
  EXPECT_EQ(script().made.load(), script().destroyed.load());
  EXPECT_TRUE(rec.take().empty());
  // The type can be loaded once its service starts.
  script().startResult[SERVICE_TYPE_YOUTUBE] = 0;
  EXPECT_EQ(manager_->Load(SERVICE_TYPE_YOUTUBE), 0);
  // One attach notice per scripted name once the start succeeds.
  EXPECT_EQ(rec.take(), std::vector<std::string>{"attach youtube:"});
  EXPECT_EQ(manager_->UnregisterListener(static_cast<StorageEventListener*>(&rec)), 0);
}

// Notices go one name at a time, each to every listener in turn: both listeners hear the detach of
// "facebook:" before either hears about "facebook-page:".
TEST_F(Manager, StorageNoticesGoToEveryListenerInRegistrationOrderAndOnlyForTheUnloadedType) {
  Recorder first("1"), second("2");
  std::vector<std::string> both;
  // One log for both listeners shows the order between them.
  struct Shared : StorageEventListener {
    Recorder* a;
    std::vector<std::string>* log;
    std::string tag;
    void OnStorageAttached(const String& n) override { log->push_back(tag + " attach " + T(n)); }
    void OnStorageDetached(const String& n) override { log->push_back(tag + " detach " + T(n)); }
  } s1, s2;
  s1.log = s2.log = &both;
  s1.tag = "1";
  s2.tag = "2";
  ASSERT_EQ(manager_->RegisterListener(&s1), 0);
  ASSERT_EQ(manager_->RegisterListener(&s2), 0);
  // A listener already registered is refused, so it never receives a notice twice.
  EXPECT_EQ(hex(manager_->RegisterListener(&s1)), hex(kErrorAlreadyDone));
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_FACEBOOK), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_TWITTER), 0);
  both.clear();
  ASSERT_EQ(manager_->Unload(SERVICE_TYPE_FACEBOOK), 0);
  EXPECT_EQ(both, (std::vector<std::string>{"1 detach facebook:", "2 detach facebook:", "1 detach facebook-page:",
                                            "2 detach facebook-page:"}));
  both.clear();
  // Unregistering one keeps the other in place.
  ASSERT_EQ(manager_->UnregisterListener(&s1), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_YOUTUBE), 0);
  EXPECT_EQ(both, std::vector<std::string>{"2 attach youtube:"});
  both.clear();

  // Storage notices from outside: a type not loaded adds nothing.
  manager_->NotifyStorageAttached(S("local:x"), SERVICE_TYPE_LOCAL);
  EXPECT_TRUE(both.empty());
  manager_->NotifyStorageAttached(S("youtube:2"), SERVICE_TYPE_YOUTUBE);
  EXPECT_EQ(names(), (std::vector<std::string>{"twitter:", "youtube:", "youtube:2"}));
  // A detach needs an exact name: "youtube" matches nothing, even though both youtube names begin
  // with it.
  manager_->NotifyStorageDetached(S("youtube"));  // not exactly a name
  manager_->NotifyStorageDetached(S("youtube:2"));
  EXPECT_EQ(both, (std::vector<std::string>{"2 attach youtube:2", "2 detach youtube:2"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"twitter:", "youtube:"}));

  // Item notices: every item listener, in order, with the same arguments.
  ASSERT_EQ(manager_->RegisterListener(static_cast<ItemEventListener*>(&first)), 0);
  ASSERT_EQ(manager_->RegisterListener(static_cast<ItemEventListener*>(&second)), 0);
  EXPECT_EQ(hex(manager_->RegisterListener(static_cast<ItemEventListener*>(&second))), hex(kErrorAlreadyDone));
  manager_->NotifyCreate(S("/user/a/"), true);
  manager_->NotifyWriteClose(S("/user/a/b"));
  manager_->NotifyRemove(S("/user/a/"), false);
  manager_->NotifySetMetadata(S("/user/a/b"));
  const std::vector<std::string> expected = {"create /user/a/ r", "writeclose /user/a/b", "remove /user/a/",
                                             "setmeta /user/a/b"};
  std::vector<std::string> one = first.take(), two = second.take();
  // substr(3) cuts the first three characters, the part where the two recorders' lines differ, so
  // both can be compared with one list.
  for (auto& l : one) l = l.substr(3);
  for (auto& l : two) l = l.substr(3);
  EXPECT_EQ(one, expected);
  EXPECT_EQ(two, expected);
  EXPECT_EQ(manager_->UnregisterListener(static_cast<ItemEventListener*>(&first)), 0);
  EXPECT_EQ(hex(manager_->UnregisterListener(static_cast<ItemEventListener*>(&first))), hex(kErrorNotFound));
  EXPECT_EQ(manager_->Terminate(), 0);  // before the listeners go
}

// A second caller's Initialize and Load answer kErrorAlreadyDone without side effects. Terminate
// unloads twitter with a detach notice and forgets both listener lists, so after a fresh
// Initialize the recorder hears nothing and is not found when unregistering.
TEST_F(Manager, TerminateUnloadsWhatAnotherCallerLoadedAndForgetsListeners) {
  Recorder rec;
  ASSERT_EQ(manager_->RegisterListener(static_cast<StorageEventListener*>(&rec)), 0);
  ASSERT_EQ(manager_->RegisterListener(static_cast<ItemEventListener*>(&rec)), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_TWITTER), 0);
  // Another caller finds things done and leaves them alone.
  EXPECT_EQ(hex(manager_->Initialize()), hex(kErrorAlreadyDone));
  EXPECT_EQ(hex(manager_->Load(SERVICE_TYPE_TWITTER)), hex(kErrorAlreadyDone));
  ASSERT_EQ(manager_->Terminate(), 0);
  EXPECT_EQ(script().made.load(), script().destroyed.load());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"attach twitter:", "detach twitter:"}));
  ASSERT_EQ(manager_->Initialize(), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_TWITTER), 0);
  manager_->NotifyCreate(S("/user/x"), false);
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(hex(manager_->UnregisterListener(static_cast<StorageEventListener*>(&rec))), hex(kErrorNotFound));
}

// A listener that works with the manager from inside its notices.
class Reentrant : public StorageEventListener {
 public:
  explicit Reentrant(StorageManager* m) : m_(m) {}
  // GetStorage and GetStorageNameList called inside the attach notice must return and not block.
  // names=1 and then names=2 show that each name is registered before its own notice goes out.
  void OnStorageAttached(const String& name) override {
    std::shared_ptr<Storage> s;
    seen.push_back("attach " + T(name) + " get=" + hex(m_->GetStorage(name, &s)));
    StringList list;
    m_->GetStorageNameList(&list);
    seen.push_back("names=" + std::to_string(list.size()));
  }
  void OnStorageDetached(const String& name) override {
    seen.push_back("detach " + T(name));
    // Dropping out while being called does not disturb the walk.
    m_->UnregisterListener(this);
  }
  std::vector<std::string> seen;

 private:
  StorageManager* m_;
};

// The Reentrant listener unregisters during the first detach, so it sees only "detach facebook:".
// The Recorder registered after it still gets both detaches.
TEST_F(Manager, AListenerMayCallBackIntoTheManagerOnTheSameThread) {
  Reentrant listener(manager_);
  Recorder after;
  ASSERT_EQ(manager_->RegisterListener(&listener), 0);
  ASSERT_EQ(manager_->RegisterListener(static_cast<StorageEventListener*>(&after)), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_FACEBOOK), 0);
  ASSERT_EQ(manager_->Unload(SERVICE_TYPE_FACEBOOK), 0);
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"attach facebook: get=0x00000000", "names=1",
                                                     "attach facebook-page: get=0x00000000", "names=2",
                                                     "detach facebook:"}));
  EXPECT_TRUE(names().empty());
  // A listener dropping out does not make the next one miss its notice.
  EXPECT_EQ(after.take(), (std::vector<std::string>{"attach facebook:", "attach facebook-page:",
                                                    "detach facebook:", "detach facebook-page:"}));
  EXPECT_EQ(manager_->Terminate(), 0);  // before the listeners go
}

// start counts the singleton's own allocation. Later GetInstance calls with other allocators
// return the same manager and keep the first allocator, which later.total staying at 0 shows.
TEST_F(Manager, EveryStringAndItemComesFromTheGivenAllocatorAndGoesBack) {
  const long start = alloc_.live.load();
  EXPECT_GE(start, 1);  // the singleton itself
  StorageManager* again = StorageManager::GetInstance(nullptr, nullptr);
  CountingAllocator later;
  EXPECT_EQ(StorageManager::GetInstance(&later, &later), manager_);
  EXPECT_EQ(again, manager_);
  Recorder rec;
  ASSERT_EQ(manager_->RegisterListener(static_cast<StorageEventListener*>(&rec)), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_FACEBOOK), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_YOUTUBE), 0);
  const long total = alloc_.total.load();
  {
    std::shared_ptr<Storage> s;
    ASSERT_EQ(manager_->GetStorage(S("youtube:/me"), &s), 0);
    // The storage object and its path are taken from alloc_.
    EXPECT_GT(alloc_.total.load(), total);  // the item and its path
    String name = s->GetName();
    EXPECT_EQ(T(name), "youtube:");
  }
  EXPECT_EQ(later.total.load(), 0);
  ASSERT_EQ(manager_->Terminate(), 0);
  // Terminate gives back everything except the singleton's own allocation, and ReleaseInstance
  // then gives back that as well.
  EXPECT_EQ(alloc_.live.load(), start);
  StorageManager::ReleaseInstance();
  EXPECT_EQ(alloc_.live.load(), 0);
  manager_ = StorageManager::GetInstance(&alloc_, &alloc_);  // for TearDown
  ASSERT_NE(manager_, nullptr);
}

TEST_F(Manager, AnAllocatorThatYieldsNothingGivesNoSingleton) {
  manager_->Terminate();
  StorageManager::ReleaseInstance();
  CountingAllocator empty;
  // A budget of 0 refuses the singleton's first allocation, so GetInstance yields null. The next
  // GetInstance takes alloc_, so the failed attempt left no allocator behind.
  empty.budget = 0;
  EXPECT_EQ(StorageManager::GetInstance(&empty, nullptr), nullptr);
  // Nothing was recorded: a working allocator still makes the singleton.
  manager_ = StorageManager::GetInstance(&alloc_, &alloc_);
  ASSERT_NE(manager_, nullptr);
  EXPECT_EQ(manager_->allocator(), &alloc_);
}

// Refuse the n-th allocation of an operation, for every n until it succeeds:
// each refusal answers kErrorNoObject with the NOMEM line and leaves the
// manager as it was.
TEST_F(Manager, ExhaustionAtAnyAllocationLeavesNothingHalfBuilt) {
  Recorder rec;
  ASSERT_EQ(manager_->RegisterListener(static_cast<StorageEventListener*>(&rec)), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_TWITTER), 0);
  rec.take();
  int succeeded = 0;
  // n starts at 0, so the first pass refuses the very first allocation. The loop stops at the
  // first n that lets Load finish, and gives up after 64 tries. budget goes back to -1 as soon as
  // Load returns, so the checks below are not limited.
  for (long n = 0; n < 64 && succeeded == 0; ++n) {
    const long before = alloc_.live.load();
    int32_t rc = 0;
    const std::string out = captureStdout([&] {
      alloc_.budget = n;
      rc = manager_->Load(SERVICE_TYPE_FACEBOOK);
      alloc_.budget = -1;
    });
    if (rc == 0) {
      succeeded = 1;
      EXPECT_EQ(names(), (std::vector<std::string>{"twitter:", "facebook:", "facebook-page:"}));
      break;
    }
    EXPECT_EQ(hex(rc), hex(kErrorNoObject)) << n;
    EXPECT_NE(out.find("FATAL:NOMEM AbstractStorage Allocator\n"), std::string::npos) << n;
    EXPECT_EQ(names(), std::vector<std::string>{"twitter:"}) << n;
    EXPECT_EQ(manager_->get_service_instance(SERVICE_TYPE_FACEBOOK), nullptr) << n;
    EXPECT_EQ(alloc_.live.load(), before) << n;
    // Only twitter's service stays alive, so made runs exactly one ahead of destroyed, whether or
    // not the failed load got as far as building facebook's service.
    EXPECT_EQ(script().made.load(), script().destroyed.load() + 1) << n;
    // Every name attached before the refusal was detached again.
    int balance = 0;
    // rfind at position 0 tests for an "attach" prefix: each attach counts +1 and each other
    // notice, a detach, counts -1.
    for (const std::string& l : rec.take()) balance += l.rfind("attach", 0) == 0 ? 1 : -1;
    EXPECT_EQ(balance, 0) << n;
  }
  EXPECT_EQ(succeeded, 1);

  // A storage object that cannot be made.
  std::shared_ptr<Storage> s;
  const std::string out = captureStdout([&] {
    // Budget 0 refuses GetStorage's first allocation, so it fails with the NOMEM line and s stays
    // null. The same call then succeeds once the budget is lifted.
    alloc_.budget = 0;
    EXPECT_EQ(hex(manager_->GetStorage(S("twitter:"), &s)), hex(kErrorNoObject));
    alloc_.budget = -1;
  });
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(out.find("FATAL:NOMEM AbstractStorage Allocator\n"), std::string::npos);
  EXPECT_EQ(manager_->GetStorage(S("twitter:"), &s), 0);
  EXPECT_EQ(manager_->Terminate(), 0);  // before the listeners go
}

// One thread loads and unloads facebook 300 times while another reads. Each read must see
// facebook's two names either both present, after twitter's, or both absent.
TEST_F(Manager, TwoThreadsLoadingUnloadingAndGettingStoragesStayConsistent) {
  Recorder rec;
  ASSERT_EQ(manager_->RegisterListener(static_cast<StorageEventListener*>(&rec)), 0);
  ASSERT_EQ(manager_->Load(SERVICE_TYPE_TWITTER), 0);
  std::atomic<bool> bad{false};
  std::thread loader([&] {
    for (int i = 0; i < 300; ++i) {
      if (manager_->Load(SERVICE_TYPE_FACEBOOK) != 0) bad = true;
      if (manager_->Unload(SERVICE_TYPE_FACEBOOK) != 0) bad = true;
    }
  });
  std::thread getter([&] {
    for (int i = 0; i < 300; ++i) {
      std::shared_ptr<Storage> s;
      const int32_t rc = manager_->GetStorage(S("facebook:/me"), &s);
      // The only accepted results are a storage at "facebook:" or kErrorNotFound with a null
      // pointer; anything else sets bad.
      if (!((rc == 0 && s && T(s->GetPathName()) == "facebook:") || (rc == kErrorNotFound && !s))) bad = true;
      if (manager_->GetStorage(S("twitter:"), &s) != 0) bad = true;
      StringList list;
      manager_->GetStorageNameList(&list);
      // Facebook's names come and go together, after twitter's.
      if (!(list.size() == 1 || (list.size() == 3 && T(list[1]) == "facebook:"))) bad = true;
    }
  });
  loader.join();
  getter.join();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(names(), std::vector<std::string>{"twitter:"});
  const auto notices = rec.take();
  // One attach for twitter at the start, plus two attaches and two detaches for facebook's names
  // on each of the 300 loops: 1 + 300 × 4 = 1201.
  EXPECT_EQ(notices.size(), 1u + 300u * 4u);
  EXPECT_EQ(manager_->Terminate(), 0);  // before the listeners go
}

}  // namespace
}  // namespace vyk::test::storage
