// In a process of its own: a manager made without an allocator (so the
// default one serves it) released while it still holds loaded services and
// registered listeners.  Every object must stay alive while it is used; the
// sanitizers watch the release.
#include "storage_test_support.h"

namespace vyk::test::storage {
namespace {

TEST(Release, AManagerOnTheDefaultAllocatorReleasedWhileInUse) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    StorageManager* m = nullptr;
    captureStdout([&] { m = StorageManager::GetInstance(); });
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->allocator(), nullptr);
    ASSERT_EQ(m->Initialize(), 0);
    ASSERT_EQ(m->Load(SERVICE_TYPE_LOCAL), 0);
    ASSERT_EQ(m->Load(SERVICE_TYPE_TWITTER), 0);
    Recorder first, second;
    ASSERT_EQ(m->RegisterListener(static_cast<StorageEventListener*>(&first)), 0);
    ASSERT_EQ(m->RegisterListener(static_cast<StorageEventListener*>(&second)), 0);
    ASSERT_EQ(m->RegisterListener(static_cast<ItemEventListener*>(&first)), 0);
    std::shared_ptr<Storage> user;
    ASSERT_EQ(m->GetStorage(S("/user"), &user), 0);
    StorageManager::ReleaseInstance();
    // The services went with it, each storage with a notice.
    EXPECT_EQ(first.take(), (std::vector<std::string>{"detach /user", "detach /hostfs", "detach twitter:"}));
    EXPECT_EQ(second.take().size(), 3u);
    user.reset();  // made before the release, given back to the default allocator after it
  }
}

}  // namespace
}  // namespace vyk::test::storage
