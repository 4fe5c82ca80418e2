// Online-service settings of the registry.  The environment name is kept
// for the process after its first successful read, so the order of the
// steps matters and they share one test, run in a fresh process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ozm/libsrc/ozm_common/ozmext/ozm_result.h"
#include "ozm/libsrc/ozm_common/ozmext/util/ozm_util.h"
#include "platform/vyk_registry.h"
#include "support/child_run.h"
#include "support/registry_fixture.h"

namespace {

using namespace vyk::ozm;

// Runs the call with standard output captured; answers what it printed.
template <class F>
std::string printed(F call) {
  ::testing::internal::CaptureStdout();
  call();
  return ::testing::internal::GetCapturedStdout();
}

TEST(RegistrySettingsTest, EnvironmentIsReadOnceAfterTheFirstSuccess) {
  if (!vyk::test::inFreshProcess()) return;
  vyk::test::loadRegistry("0x256e2dc4 int 1\n");  // no environment key
  char env[16];
  std::memset(env, 'x', sizeof env);
  int32_t ret = 0;
  std::string out = printed([&] { ret = vykOzmUtilGetEnv(env); });
  EXPECT_EQ(kVykRegErrNoKey, ret);
  EXPECT_NE(std::string::npos,
            out.find("[ozmregistry]:vykRegMgrGetStr(OZM_env) failed. ret = 0x800d0105\n"))
      << out;
  EXPECT_EQ('x', env[0]);

  // Nothing was kept: the next call reads again.
  vyk::test::loadRegistry("0x3d9d276c string:17 prod\n");
  EXPECT_EQ(0, vykOzmUtilGetEnv(env));
  EXPECT_EQ(0, std::memcmp("prod\0\0\0\0\0\0\0\0\0\0\0\0", env, 16));

  // Kept: a changed file is not seen, and a missing key no longer matters.
  vyk::test::loadRegistry("0x3d9d276c string:17 dev\n");
  EXPECT_EQ(0, vykOzmUtilGetEnv(env));
  EXPECT_EQ(0, std::strcmp("prod", env));
  vyk::test::loadRegistry("0x256e2dc4 int 1\n");
  OzmEnv whole;
  std::memset(&whole, 'x', sizeof whole);
  EXPECT_EQ(0, OzmEnv::GetOzmEnv(&whole));
  EXPECT_STREQ("prod", whole.name);

  out = printed([&] { ret = vykOzmUtilGetEnv(nullptr); });
  EXPECT_EQ(kManagerErrorInvalidArgument, ret);
  EXPECT_EQ("[ozmregistry]:vykOzmUtilGetEnv(env) invalid argument\n", out);
}

TEST(RegistrySettingsTest, FlagsAndLanguage) {
  vyk::test::loadRegistry(
      "0x75acc47d int 5\n"
      "0x6423f0a5 int 0\n"
      "0x256e2dc4 int 7\n");
  EXPECT_EQ(1, vykOzmUtilGetOzmDebug());
  EXPECT_EQ(0, vykOzmUtilGetOzmTestPatch());
  int32_t language = -1;
  EXPECT_EQ(0, vykOzmUtilGetSystemLanguage(&language));
  EXPECT_EQ(7, language);

  vyk::test::loadRegistry("0x3d9d276c string:17 prod\n");
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t ret;
    const char* line;
  };
  language = -1;
  const Case cases[] = {
      {"debug", [] { return vykOzmUtilGetOzmDebug(); }, 0,
       "[ozmregistry]:vykRegMgrGetInt(OZM_debug) failed. ret = 0x800d0105\n"},
      {"test patch", [] { return vykOzmUtilGetOzmTestPatch(); }, 0,
       "[ozmregistry]:vykRegMgrGetInt(OZM/test_patch) failed. ret = 0x800d0105\n"},
      {"language", [&] { return vykOzmUtilGetSystemLanguage(&language); }, kVykRegErrNoKey,
       "[ozmregistry]:vykRegMgrGetInt(SYSTEM_language) failed. ret = 0x800d0105\n"},
      {"null language", [] { return vykOzmUtilGetSystemLanguage(nullptr); },
       kManagerErrorInvalidArgument,
       "[ozmregistry]:vykOzmUtilGetSystemLanguage(langCode) invalid argument\n"},
      {"null commerce mode", [] { return vykOzmUtilGetDbgCommerce(nullptr); },
       kManagerErrorInvalidArgument,
       "[ozmregistry]:vykOzmUtilGetDbgCommerce(mode) invalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t ret = 1;
    std::string out = printed([&] { ret = c.call(); });
    EXPECT_EQ(c.ret, ret);
    EXPECT_NE(std::string::npos, out.find(c.line)) << out;
  }
  EXPECT_EQ(-1, language);  // untouched on failure

  int32_t mode = 9;
  EXPECT_EQ(0, vykOzmUtilGetDbgCommerce(&mode));
  EXPECT_EQ(0, mode);
  EXPECT_EQ(0, vykOzmUtilGetDateSetAuto());
}

}  // namespace
