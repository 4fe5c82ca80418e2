// JSON requests to the commerce server over the engine's HTTP layer, and
// what the engine reads of its answers.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"
#include "json/json.h"

namespace ese {

class EseCancel;

class EseOzmWebApi {
 public:
  struct CreateParam {
    // A null client means the shared one.
    CreateParam(EseHttpClient* client, int32_t userId, const EseCancel* cancel);
    EseHttpClient* client;
    int32_t userId;
    const EseCancel* cancel;
  };

  explicit EseOzmWebApi(const CreateParam& param);

  // GET (parameters as the query) or POST (parameters as the JSON body);
  // the response body parsed while it is read.  0, kEseErrHttpStatus for a
  // status of 400 or more (out holds the parsed body), or the HTTP or
  // JSON error.  Without the host setting: VYK_HTTP_ERROR_INVALID_URL.
  int32_t Request(vyk::Json::Value& out, const char* path, const vyk::Json::Value& params,
                  const char* method);
  int32_t Get(vyk::Json::Value& out, const char* path, const vyk::Json::Value& params);
  int32_t Post(vyk::Json::Value& out, const char* path, const vyk::Json::Value& body);

  // "https://" and the commerce host of VYK_VURU_COMMERCE_HOST ("%s" stands
  // for the environment name); empty when the setting is unset.
  static esestring getBaseUrl();

 private:
  EseHttpTransaction m_transaction;
  int32_t m_userId;
  const EseCancel* m_cancel;
};

struct EseOzmEntitlement {
  uint32_t entitlementType = 0;
  esestring id;
  esestring productId;
  esestring referencePackageUrl;
  uint64_t packageFileSize = 0;
  esestring iconUrl;
  esestring name;
  esestring playableDate;
};

struct EseOzmRemoteNotification {
  struct Notification {
    uint32_t entitlementType = 0;
    esestring entitlementId;
    esestring scenarioId;
    esestring createdTime;
  };
  eselist<Notification> notifications;
  uint32_t start = 0;
  uint32_t totalResults = 0;
};

}  // namespace ese
