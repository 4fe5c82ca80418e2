// Connection settings: the registry getters, reading the wired, wireless
// and AOSS key sets, validating a record and deriving the wireless key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/netctl_internal.h"
#include "platform/vyk_registry.h"
#include "support/registry_fixture.h"

namespace {

using vyk::test::loadRegistry;

// Each registry line names a key, its type and its value. Every getter reads its one key into an
// int or a caller buffer and answers 0.
TEST(NetCtlRegistryGetters, AnswerTheirKeysValues) {
  loadRegistry(
      "0x256e2dc4 int 3\n"
      "0x3d9d276c string:17 np-test\n"
      "0x6423f0a5 int 1\n"
      "0x396d53e3 int 1\n"
      "0xfaa01d27 string:256 proxy.example\n"
      "0x3ee92dc4 int 8080\n"
      "0xddfba1f0 string:65 alice\n"
      "0x04a7ee53 string:65 s3cret\n"
      "0x05e1f1a6 int 2\n");
  int32_t v = 0;
  char text[256] = {};
  EXPECT_EQ(vykNetRegMgrGetSystemLanguage(&v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(vykNetRegMgrGetOzmEnv(text), 0);
  EXPECT_STREQ(text, "np-test");
  EXPECT_EQ(vykNetRegMgrGetOzmTestPatch(&v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(vykNetRegMgrGetOzmTppsProxyFlag(&v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(vykNetRegMgrGetOzmTppsProxySvr(text), 0);
  EXPECT_STREQ(text, "proxy.example");
  EXPECT_EQ(vykNetRegMgrGetOzmTppsProxyPort(&v), 0);
  EXPECT_EQ(v, 8080);
  EXPECT_EQ(vykNetRegMgrGetOzmTppsProxyUser(text), 0);
  EXPECT_STREQ(text, "alice");
  EXPECT_EQ(vykNetRegMgrGetOzmTppsProxyPwd(text), 0);
  EXPECT_STREQ(text, "s3cret");
  EXPECT_EQ(vykNetRegMgrGetFakeFinalized(&v), 0);
  EXPECT_EQ(v, 2);
}

// Only one key is loaded. Getters of keys that are absent pass the registry's kVykRegErrNoKey
// through unchanged, for ints and strings alike.
TEST(NetCtlRegistryGetters, MissingKeyAnswersTheRegistryCode) {
  loadRegistry("0x256e2dc4 int 3\n");
  int32_t v = 0;
  char text[256] = {};
  EXPECT_EQ(vykNetRegMgrGetOzmTppsProxyPort(&v), kVykRegErrNoKey);
  EXPECT_EQ(vykNetRegMgrGetOzmTppsProxyPwd(text), kVykRegErrNoKey);
}

// A complete wired key set, read whole by the next test. Empty fields are not used to tell which
// keys are read.
const char* kWiredDhcp =
    "0x3004216c int 1\n0x1fa56e2d int 1\n0x34f754e3 int 0\n0xb80421ee int 0\n"
    "0x34f052e3 string:33 home\n0xd063a3f0 int 0\n"
    "0xd064a9f0 int 1400\n0xb80927ee int 1\n0x7839cc7d string:256 console\n"
    "0x30092b6c string:128 user\n0x34fa5ee3 string:128 pppsecret\n"
    "0xd069a0f0 string:16 10.1.2.3\n0x09336e2d string:16 255.255.255.0\n"
    "0xfa47e024 string:16 10.1.2.1\n0x69b5f4a5 int 1\n0x337828c4 string:16 10.1.2.53\n"
    "0x47f7221d string:16 10.1.2.54\n0x3035266c int 1\n0x34c651e3 string:256 proxy\n"
    "0xd055a2f0 int 3128\n";

// The whole record comes from the registry in one call. With security 0 no key entry is read, and
// the result passes validation.
TEST(NetCtlSettingRead, WiredKeySetFillsTheRecord) {
  loadRegistry(kWiredDhcp);
  VykNetCtlSetting s;
  ASSERT_EQ(_vyk_net_ctl_get_setting_registry(&s), 0);
  EXPECT_EQ(s.device, 0);
  EXPECT_EQ(s.mtu, 1400);
  EXPECT_EQ(s.ipConfig, 1);
  EXPECT_STREQ(s.dhcpHostName, "console");
  EXPECT_STREQ(s.pppoePassword, "pppsecret");
  EXPECT_STREQ(s.ipAddress, "10.1.2.3");
  EXPECT_STREQ(s.defaultRoute, "10.1.2.1");
  EXPECT_STREQ(s.secondaryDns, "10.1.2.54");
  EXPECT_EQ(s.proxyMode, 1);
  EXPECT_STREQ(s.proxyServer, "proxy");
  EXPECT_EQ(s.proxyPort, 3128);
  EXPECT_STREQ(s.ssid, "home");
  EXPECT_EQ(s.key[0], '\0');  // security 0 reads no key
  EXPECT_EQ(_vyk_net_ctl_check_setting(&s), 0);
}

// Two key entries are loaded, but only "passphrase1" reaches s.key; the test's name ties that
// choice to the security value. Empty strings are written as "" in the registry text.
TEST(NetCtlSettingRead, WirelessKeySetAndItsKeyBySecurity) {
  loadRegistry(
      "0x34f754e3 int 0\n0xb80421ee int 1\n0x34f052e3 string:33 cafe\n0xd063a3f0 int 2\n"
      "0xfa4de724 string:65 passphrase1\n0x09396f2d string:27 wrongkey\n"
      "0xd063e1f1 int 0\n0xb80340ef int 0\n0x093e8e51 string:256 wl-host\n"
      "0x34f033e0 string:128 \"\"\n0xfa4d8320 string:128 \"\"\n0x47fd4418 string:16 \"\"\n"
      "0xf73a7d21 string:16 \"\"\n0x3003476b string:16 \"\"\n0x09390c25 int 0\n"
      "0x33724dcd string:16 \"\"\n0x7833a477 string:16 \"\"\n0x34f0d3e2 int 0\n"
      "0xfa4d6326 string:256 \"\"\n0x47fda41e int 0\n");
  VykNetCtlSetting s;
  ASSERT_EQ(_vyk_net_ctl_get_setting_registry(&s), 0);
  EXPECT_EQ(s.device, 1);
  EXPECT_STREQ(s.ssid, "cafe");
  EXPECT_STREQ(s.key, "passphrase1");
  EXPECT_STREQ(s.dhcpHostName, "wl-host");
  EXPECT_EQ(_vyk_net_ctl_check_setting(&s), 0);
}

TEST(NetCtlSettingRead, AossProfilesAreReadFromFourDownToOne) {
  // Profile 4's key is missing and profile 1's SSID has the wrong type: the
  // first failing read names the order.
  loadRegistry(
      "0x34f754e3 int 1\n0xb80421ee int 1\n0x47c0251d string:33 p4\n"
      "0xb83e22ee string:33 p3\n0x39e77ba1 string:65 key3key3\n"
      "0x780ec77d string:33 p2\n0x303e206c string:27 abcde\n"
      "0xf7071927 int 5\n0x34cd5be3 string:27 fghij\n");
  VykNetCtlSetting s;
  // The answer is NoKey rather than a type error: the missing key of profile 4 is reached before
  // the int stored where profile 1's SSID belongs.
  EXPECT_EQ(_vyk_net_ctl_get_setting_registry(&s), kVykRegErrNoKey);
  loadRegistry(
      "0x34f754e3 int 1\n0xb80421ee int 2\n0x47c0251d string:33 p4\n0x0903eb53 string:65 key4key4\n"
      "0xb83e22ee string:33 p3\n0x39e77ba1 string:65 key3key3\n"
      "0x780ec77d string:33 p2\n0x303e206c string:27 abcde\n"
      "0xf7071927 string:33 p1\n0x34cd5be3 string:27 fghij\n");
  // aoss[3] holds profile 4 and aoss[0] holds profile 1.
  ASSERT_EQ(_vyk_net_ctl_get_setting_registry(&s), 0);
  EXPECT_STREQ(s.aoss[3].ssid, "p4");
  EXPECT_STREQ(s.aoss[3].key, "key4key4");
  EXPECT_STREQ(s.aoss[2].key, "key3key3");
  EXPECT_STREQ(s.aoss[1].key, "abcde");
  EXPECT_STREQ(s.aoss[0].ssid, "p1");
  // The AOSS key set leaves the main SSID empty.
  EXPECT_EQ(s.ssid[0], '\0');
  // The record read from this key set is refused with INVALID_DEVICE, the same code the table
  // below gives for device 2.
  EXPECT_EQ(_vyk_net_ctl_check_setting(&s), VYK_NET_CTL_ERROR_INVALID_DEVICE);
}

// First a key set with keys missing, then no registry file at all after the module restarts. Both
// end with the getter's error code, not with a partly filled success.
TEST(NetCtlSettingRead, MissingKeyOrFileEndsWithTheGettersCode) {
  loadRegistry("0x34f754e3 int 0\n0xb80421ee int 0\n0x34f052e3 string:33 x\n0xd063a3f0 int 0\n");
  VykNetCtlSetting s;
  EXPECT_EQ(_vyk_net_ctl_get_setting_registry(&s), kVykRegErrNoKey);
  vyk::test::removeRegistryFile();
  vykRegMgrModuleStart();
  const int32_t rc = _vyk_net_ctl_get_setting_registry(&s);
  EXPECT_NE(rc, 0);
  int32_t flag = 1;
  EXPECT_EQ(_vyk_net_ctl_get_net_flag_registry(&flag), rc);
  // On failure the flag is written as 0 rather than left at its starting 1.
  EXPECT_EQ(flag, 0);
}

// An all-zero record (device 0, ipConfig 0, MTU 0, empty strings) is the valid baseline the first
// table case accepts.
VykNetCtlSetting wired() {
  VykNetCtlSetting s;
  std::memset(&s, 0, sizeof(s));
  return s;
}

// Starts from the zeroed record; snprintf cuts each string to its field's size.
VykNetCtlSetting wireless(int32_t security, const char* key, const char* ssid = "net") {
  VykNetCtlSetting s = wired();
  s.device = 1;
  s.security = security;
  std::snprintf(s.ssid, sizeof(s.ssid), "%s", ssid);
  std::snprintf(s.key, sizeof(s.key), "%s", key);
  return s;
}

TEST(NetCtlSettingCheck, ValidationTable) {
  struct Case {
    const char* name;
    VykNetCtlSetting setting;
    int32_t expected;
  };
  // Takes the record by value and returns the changed copy, so each case holds its own setting.
  auto with = [](VykNetCtlSetting s, auto change) {
    change(s);
    return s;
  };
  // 64 hex characters, and 63 followed by 'g', the one non-hex character.
  const std::string hex64(64, 'a');
  const std::string bad64 = std::string(63, 'a') + "g";
  const Case cases[] = {
      {"wired dhcp", wired(), 0},
      {"device 2", with(wired(), [](auto& s) { s.device = 2; }), VYK_NET_CTL_ERROR_INVALID_DEVICE},
      {"mtu 1500", with(wired(), [](auto& s) { s.mtu = 1500; }), 0},
      {"mtu 1501", with(wired(), [](auto& s) { s.mtu = 1501; }), VYK_NET_CTL_ERROR_INVALID_MTU},
      {"mode 3", with(wired(), [](auto& s) { s.ipConfig = 3; }), VYK_NET_CTL_ERROR_INVALID_IP_CONFIG},
      {"pppoe", with(wired(), [](auto& s) { s.ipConfig = 2; }), 0},
      {"static abc", with(wired(), [](auto& s) {
         s.ipConfig = 1;
         std::strcpy(s.ipAddress, "abc");
         std::strcpy(s.netmask, "255.255.255.0");
       }), VYK_NET_CTL_ERROR_INVALID_ADDR_TEXT},
      {"static no mask", with(wired(), [](auto& s) {
         s.ipConfig = 1;
         std::strcpy(s.ipAddress, "10.0.0.2");
       }), VYK_NET_CTL_ERROR_INVALID_ADDR_TEXT},
      {"dns mode 2", with(wired(), [](auto& s) { s.dnsMode = 2; }), VYK_NET_CTL_ERROR_INVALID_DNS_MODE},
      {"proxy mode 2", with(wired(), [](auto& s) { s.proxyMode = 2; }), VYK_NET_CTL_ERROR_INVALID_PROXY_MODE},
      {"empty ssid", wireless(0, "", ""), VYK_NET_CTL_ERROR_NO_SSID},
      {"security 7", wireless(7, "whatever"), VYK_NET_CTL_ERROR_INVALID_SECURITY},
      {"open", wireless(0, ""), 0},
      {"wep 5 printable", wireless(1, "ab de"), 0},
      {"wep 5 control char", wireless(1, "ab\x01" "de"), VYK_NET_CTL_ERROR_INVALID_KEY_CHAR},
      {"wep 10 hex", wireless(1, "0123456789"), 0},
      {"wep 11 hex", wireless(1, "0123456789a"), VYK_NET_CTL_ERROR_INVALID_KEY_LEN},
      {"wep 26 non-hex", wireless(1, "0123456789abcdef012345678x"), VYK_NET_CTL_ERROR_INVALID_KEY_CHAR},
      {"wpa 7", wireless(2, "1234567"), VYK_NET_CTL_ERROR_INVALID_KEY_LEN},
      {"wpa 63", wireless(2, std::string(63, 'p').c_str()), 0},
      {"wpa 64 hex", wireless(6, hex64.c_str()), 0},
      {"wpa 64 non-hex", wireless(2, bad64.c_str()), VYK_NET_CTL_ERROR_INVALID_KEY_CHAR},
      {"wired ignores wireless", with(wired(), [](auto& s) { s.security = 9; }), 0},
  };
  // EXPECT rather than ASSERT, so every case runs; the case name tells which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(_vyk_net_ctl_check_setting(&c.setting), c.expected) << c.name;
  }
}

// Method 1 checks all four AOSS key slots even with empty SSIDs. Profiles 1 and 2 take WEP lengths
// (5 and 10 here), and profiles 3 and 4 take WPA passphrases.
TEST(NetCtlSettingCheck, AossProfilesAllowEmptySsidsButCheckKeys) {
  VykNetCtlSetting s = wireless(0, "", "");
  s.method = 1;
  // Every profile's key is checked by its kind, even an unused one.
  EXPECT_EQ(_vyk_net_ctl_check_setting(&s), VYK_NET_CTL_ERROR_INVALID_KEY_LEN);
  std::strcpy(s.aoss[0].key, "abcde");
  std::strcpy(s.aoss[1].key, "0123456789");
  std::strcpy(s.aoss[2].key, "passphrase3");
  std::strcpy(s.aoss[3].key, "passphrase4");
  EXPECT_EQ(_vyk_net_ctl_check_setting(&s), 0);
  std::strcpy(s.aoss[0].key, "abc");  // profile 1 holds a WEP key
  // "abc" is 3 characters, which is no WEP length (5, 10 or 26).
  EXPECT_EQ(_vyk_net_ctl_check_setting(&s), VYK_NET_CTL_ERROR_INVALID_KEY_LEN);
  std::strcpy(s.aoss[0].key, "abcde");
  std::strcpy(s.aoss[2].key, "short");  // profile 3: a WPA kind
  // "short" is 5 characters, under the table's WPA minimum: 7 is rejected and 63 is accepted.
  EXPECT_EQ(_vyk_net_ctl_check_setting(&s), VYK_NET_CTL_ERROR_INVALID_KEY_LEN);
}

// Ten hex characters of WEP turn into 5 bytes with wifiKeyHex 0. A 5-character WEP key or a
// passphrase is kept as its text. 64 hex characters turn into 32 bytes with wifiKeyHex 1, and
// security 0 gives an empty key.
TEST(NetCtlSettingKey, DerivedKeys) {
  struct Case {
    int32_t security;
    std::string key;
    std::string bytes;
    uint8_t hex;
  };
  const Case cases[] = {
      {1, "0a1B2c3D4e", std::string("\x0a\x1b\x2c\x3d\x4e", 5), 0},
      {1, "hello", "hello", 0},
      {2, "my passphrase", "my passphrase", 0},
      {3, std::string(32, 'f') + std::string(32, '0'), std::string(16, '\xff') + std::string(16, '\0'), 1},
      {0, "", "", 0},
  };
  // Static, so it is zero-initialised and kept out of the stack frame; the memset before each case
  // keeps one case's key from leaking into the next.
  static VykNetCtlContext ctx;
  for (const Case& c : cases) {
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.setting = wireless(c.security, c.key.c_str());
    ASSERT_EQ(_vyk_net_ctl_set_wifi_setting(&ctx), 0) << c.key;
    // The comparison runs over wifiKeyLength bytes, so the 16 zero bytes of the fourth case count.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.wifiKey), ctx.wifiKeyLength), c.bytes) << c.key;
    EXPECT_EQ(ctx.wifiKeyHex, c.hex) << c.key;
  }
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.setting = wireless(1, "0123456789a");
  // An 11-character WEP key is refused with the validation's own code, so the key is not derived.
  EXPECT_EQ(_vyk_net_ctl_set_wifi_setting(&ctx), VYK_NET_CTL_ERROR_INVALID_KEY_LEN);
}

TEST(NetCtlSettingKey, SecurityFoundAtAssociation) {
  struct Case {
    VykNetCtlApSecurityInfo info;
    int32_t expected;
  };
  const Case cases[] = {
      {{false, true, 0x08, 0x02, 0, false, 0, 0, 0}, 0},
      {{true, false, 0, 0, 0, false, 0, 0, 0}, 1},
      {{true, true, 0x08, 0x02, 0, false, 0, 0, 0}, 6},
      {{true, true, 0x04, 0x02, 0, false, 0, 0, 0}, 5},
      {{true, true, 0x08, 0x01, 0x02, false, 0, 0, 0}, 1},
      {{true, true, 0x10, 0x02, 0x04, false, 0, 0, 0}, 7},
      {{true, false, 0, 0, 0, true, 0x0C, 0x02, 0}, 4},
      {{true, false, 0, 0, 0, true, 0x04, 0x02, 0}, 3},
      {{true, false, 0, 0, 0, true, 0x04, 0x01, 0x01}, 1},
      {{true, false, 0, 0, 0, true, 0, 0, 0}, 7},
  };
  // The cases carry no names, so the failure message names the index.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(_vyk_net_ctl_classify_ap_security(cases[i].info), cases[i].expected) << "case " << i;
  }
}

}  // namespace
