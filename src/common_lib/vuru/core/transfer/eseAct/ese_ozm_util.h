// The engine's account operations: the service environment, the hashed
// account id of the content-server queries, and the getters that are
// fixed answers in this system; the debug rewrite of manifest URLs.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseCancel;
struct EseOzmEntitlement;
struct EseOzmRemoteNotification;

// Tokens and records the upload actions ask for; no getter fills them
// in this system.
struct EseOzmToken {
  esestring token;
};
struct EseOzmTwAuthInfo {
  esestring consumerKey;
  esestring consumerSecret;
  esestring token;
  esestring tokenSecret;
};
struct EseOzmContainer {
  esestring id;
};

class EseOzmUtil {
 public:
  static int32_t getOzmEnv(esestring& out);

  // Commerce server requests (ese_ozm_commerce.cpp); 0 or the request's
  // error with the output untouched.
  static int32_t getEntitlement(int32_t userId, const char* entitlementId, EseOzmEntitlement& out,
                                const EseCancel* cancel);
  static int32_t getNotificationDetail(int32_t userId, EseOzmRemoteNotification& out,
                                       const char* status, uint32_t start, uint32_t size,
                                       const EseCancel* cancel);
  static int32_t updateNotificationStatus(int32_t userId, const char* status,
                                          const char* entitlementId, int32_t reasonCode,
                                          const EseCancel* cancel);
  // Appends the 64 lower-case hex digits of the SHA-256 of the user's
  // online account id in network byte order; the user service's or the
  // digest's error, output unchanged.
  static int32_t getAccountIdHash(int32_t userId, esestring& out);
  // Succeeds and leaves the output as it was.
  static int32_t getAccountCountry(int32_t userId, esestring& out);

  // Fixed answers (ese_ozm_token.cpp).
  static int32_t getToken(int32_t userId, EseOzmToken& out, const EseCancel* cancel);
  static int32_t getToken(int32_t userId, int32_t serviceType, EseOzmToken& out,
                          const EseCancel* cancel);
  static int32_t getFbToken(int32_t userId, EseOzmToken& out, const EseCancel* cancel);
  static int32_t getYtToken(int32_t userId, esestring& first, esestring& second,
                            const EseCancel* cancel);
  static int32_t getTwToken(int32_t userId, EseOzmTwAuthInfo& out, const EseCancel* cancel);
  static int32_t getDebugToken(const char* text, EseOzmToken& out, const EseCancel* cancel);
  static int32_t getContainer(int32_t userId, const char* containerId, EseOzmContainer& out,
                              const EseCancel* cancel);
};

class EseOzmDebugUT {
 public:
  // /.../p/<name>.json becomes /.../f/<name>.json (the URL rebuilt without
  // an explicit port); false and the URL untouched otherwise.
  static bool fakeFinalizedPackageManifest(esestring& url);
};

}  // namespace ese
