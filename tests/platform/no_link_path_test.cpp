// Calls that follow no link below the data root: a link on the way fails
// each of them and leaves what it points at alone; a link as the last entry
// is acted on as itself; paths without links behave as the plain calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/no_link_path.h"
#include "platform/vyk_kernel.h"
#include "support/data_root.h"

namespace {

constexpr int32_t kLoop = static_cast<int32_t>(0x8002003Eu);  // ELOOP as the co-processor numbers it

class NoLinkPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing /user/src also creates /user, which the links below need.
    root.write("/target/f", "t");
    root.write("/user/src", "s");
    // l holds an absolute host path to the target folder and serves as a middle entry; lf is a
    // relative link to the file, serving as the last entry.
    ASSERT_EQ(::symlink(root.host("/target").c_str(), root.host("/user/l").c_str()), 0);  // /user exists now
    ASSERT_EQ(::symlink("../target/f", root.host("/user/lf").c_str()), 0);
  }
  // lstat reports the entry's own mode, and "none" marks a missing one. Joining the file and
  // folder modes catches a chmod that went through a link.
  std::string mode(const std::string& path) {
    struct stat st {};
    return ::lstat(root.host(path).c_str(), &st) == 0 ? std::to_string(st.st_mode) : "none";
  }
  vyk::test::TempRoot root;
};

TEST_F(NoLinkPath, ALinkOnTheWayFailsEveryCall) {
  const std::string before = mode("/target/f") + mode("/target");
  // Every path has the link /user/l as its second entry. The NOFOLLOW_ANY flag asks open to check
  // every entry, and the create case uses the same 0x601 flags as the other tests.
  const struct {
    const char* what;
    std::function<int32_t()> run;
  } cases[] = {
      {"open", [] { return vykKernelOpen("/user/l/f", VYK_KERNEL_O_RDONLY | VYK_KERNEL_O_NOFOLLOW_ANY, 0); }},
      {"open to create",
       [] { return vykKernelOpen("/user/l/g", 0x601 | VYK_KERNEL_O_NOFOLLOW_ANY, 0600); }},
      {"status", [] {
         struct stat st;
         return vykKernelLinkStatNoLinks("/user/l/f", &st);
       }},
      {"unlink", [] { return vykKernelUnlinkNoLinks("/user/l/f"); }},
      {"rmdir", [] { return vykKernelRmdirNoLinks("/user/l/"); }},
      {"mkdir", [] { return vykKernelMkdirNoLinks("/user/l/d", 0700); }},
      {"rename from", [] { return vykKernelRenameNoLinks("/user/l/f", "/user/g"); }},
      {"rename to", [] { return vykKernelRenameNoLinks("/user/src", "/user/l/g"); }},
      {"chmod", [] { return vykKernelChmodNoLinks("/user/l/f", 0777); }},
  };
  for (const auto& c : cases) {
    const int32_t rc = c.run();
    // "/user/l/" names the link itself as its last entry, and a link is no folder.
    EXPECT_EQ(rc, std::string(c.what) == "rmdir" ? VYK_KERNEL_ERROR_ENOTDIR : kLoop) << c.what;
    // After each call, nothing under the link's target and nothing at the source may have been
    // read, made, moved or changed.
    EXPECT_EQ(root.read("/user/src"), "s") << c.what;
    EXPECT_EQ(root.read("/target/f"), "t") << c.what;
    EXPECT_FALSE(root.exists("/target/g")) << c.what;
    EXPECT_FALSE(root.exists("/target/d")) << c.what;
    EXPECT_EQ(mode("/target/f") + mode("/target"), before) << c.what;
  }
}

TEST_F(NoLinkPath, ALinkAsTheLastEntryIsThatEntry) {
  struct stat st {};
  // The link itself is reported, not the file it points at.
  ASSERT_EQ(vykKernelLinkStatNoLinks("/user/lf", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Open refuses a link even as the last entry, for reading and for creating alike, and so does
  // chmod; rename and unlink act on the link itself.
  EXPECT_EQ(vykKernelOpen("/user/lf", VYK_KERNEL_O_RDONLY | VYK_KERNEL_O_NOFOLLOW_ANY, 0), kLoop);
  EXPECT_EQ(vykKernelOpen("/user/lf", 0x601 | VYK_KERNEL_O_NOFOLLOW_ANY, 0600), kLoop);
  EXPECT_EQ(vykKernelChmodNoLinks("/user/lf", 0777), kLoop);
  ASSERT_EQ(vykKernelRenameNoLinks("/user/lf", "/user/moved"), 0);
  ASSERT_EQ(::lstat(root.host("/user/moved").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(vykKernelUnlinkNoLinks("/user/moved"), 0);
  // Removing the link leaves the file it pointed at in place with its mode unchanged.
  EXPECT_EQ(root.read("/target/f"), "t");
  EXPECT_NE(mode("/target/f"), std::to_string(S_IFREG | 0777));
}

TEST_F(NoLinkPath, PathsWithoutLinks) {
  ASSERT_EQ(vykKernelMkdirNoLinks("/user/d", 0700), 0);
  // A second mkdir of the same folder reports EEXIST.
  EXPECT_EQ(vykKernelMkdirNoLinks("/user/d", 0700), VYK_KERNEL_ERROR_EEXIST);
  // ".." between real folders is accepted: /user/d/../d/f lands at /user/d/f.
  int32_t fd = vykKernelOpen("/user/d/../d/f", 0x601 | VYK_KERNEL_O_NOFOLLOW_ANY, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(vykKernelWrite(fd, "abc", 3), 3);
  EXPECT_EQ(vykKernelClose(fd), 0);
  EXPECT_EQ(root.read("/user/d/f"), "abc");
  EXPECT_EQ(vykKernelChmodNoLinks("/user/d/f", 0640), 0);
  struct stat st {};
  ASSERT_EQ(vykKernelLinkStatNoLinks("/user/d/f", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(vykKernelRenameNoLinks("/user/d/f", "/user/g"), 0);
  EXPECT_EQ(root.read("/user/g"), "abc");
  EXPECT_EQ(vykKernelUnlinkNoLinks("/user/g"), 0);
  // Unlinking an entry already gone reports ENOENT.
  EXPECT_EQ(vykKernelUnlinkNoLinks("/user/g"), VYK_KERNEL_ERROR_ENOENT);
  EXPECT_EQ(vykKernelRmdirNoLinks("/user/d"), 0);
  ASSERT_EQ(vykKernelLinkStatNoLinks("/", &st), 0);  // the root itself
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Paths must be absolute from the data root: a relative one is EINVAL, and null is EFAULT.
  EXPECT_EQ(vykKernelUnlinkNoLinks("relative"), VYK_KERNEL_ERROR_EINVAL);
  EXPECT_EQ(vykKernelUnlinkNoLinks(nullptr), VYK_KERNEL_ERROR_EFAULT);
}

}  // namespace
