// The commerce server's entitlement and download-notification requests.
#include <cstdio>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_web_api.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http_uri.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"

namespace ese {

namespace {

using vyk::Json::Value;
using vyk::Json::ValueType;

// The platform string sent with both notification requests and matched against each entitlement
// attribute's platform_id.
constexpr const char* kPlatform = "qz7";

// A member's text.  One that no engine string can hold throws
// std::length_error before anything is copied, a smaller one the heap
// cannot serve std::bad_alloc: the operation answers out of memory.
esestring text(const Value& v) {
  // A member that is not a string reads as an empty string, so a non-string field clears the
  // matching output string rather than keeping its old value.
  if (v.getType() != ValueType::String) return esestring();
  return esestring(v.getString().data(), v.getString().size());
}

// A null C string becomes an empty JSON string, so a null status or entitlement id is sent as an
// empty value.
vyk::Json::String jsonText(const char* s) { return vyk::Json::String(s != nullptr ? s : ""); }

// Adds a member to an object value.
void put(Value& object, const char* key, const Value& member) {
  object.referObject()->insert_or_assign(vyk::Json::String(key), member);
}

}  // namespace

int32_t EseOzmUtil::getEntitlement(int32_t userId, const char* entitlementId, EseOzmEntitlement& out,
                                   const EseCancel* cancel) {
  try {
    EseOzmWebApi api(EseOzmWebApi::CreateParam(nullptr, userId, cancel));
    esestring path = "/commerce/api/v100/users/me/internal_entitlements/";
    path += EseHttpUrl::encode(entitlementId);
    path += "?fields=game_meta";
    Value response;
    int32_t rc = api.Get(response, path.c_str(), Value());
    if (rc != 0) return rc;
    // Filled on a copy and moved into out only at the end, so a request error or a thrown
    // allocation failure leaves out as it was. Fields read through text() are overwritten even
    // when the response lacks them.
    EseOzmEntitlement got = out;
    got.entitlementType = EseJsonUT::ToUInteger32(response["entitlement_type"]);
    got.id = text(response["id"]);
    got.productId = text(response["product_id"]);
    const Value& attributes = response["entitlement_attributes"];
    if (attributes.getType() == ValueType::Array) {
      for (const Value& a : attributes.getArray()) {
        // Only the first non-null attribute whose platform_id equals kPlatform supplies the
        // package URL and size. If none matches, those two fields keep the values out already had.
        if (a.getType() == ValueType::Null || text(a["platform_id"]) != kPlatform) continue;
        got.referencePackageUrl = text(a["reference_package_url"]);
        got.packageFileSize = EseJsonUT::ToUInteger64(a["package_file_size"]);
        break;
      }
    }
    const Value& meta = response["game_meta"];
    // Without game_meta, the name, icon URL and playable date keep out's earlier values.
    if (meta.getType() != ValueType::Null) {
      got.name = text(meta["name"]);
      got.iconUrl = text(meta["icon_url"]);
      got.playableDate = text(meta["playable_date"]);
    }
    out = std::move(got);
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseOzmUtil::getNotificationDetail(int32_t userId, EseOzmRemoteNotification& out,
                                          const char* status, uint32_t start, uint32_t size,
                                          const EseCancel* cancel) {
  try {
    EseOzmWebApi api(EseOzmWebApi::CreateParam(nullptr, userId, cancel));
    Value params(ValueType::Object);
    put(params, "platformString", Value(jsonText(kPlatform)));
    put(params, "status", Value(jsonText(status)));
    put(params, "start", Value(static_cast<int64_t>(start)));
    put(params, "size", Value(static_cast<int64_t>(size)));
    Value response;
    int32_t rc = api.Get(response, "/commerce/api/v100/users/me/notification/download", params);
    if (rc != 0) return rc;
    const Value& list = response["notifications"];
    // Built aside: a failure leaves the output's list as it was.
    decltype(out.notifications) taken;
    // A size of 0 takes no items even when the response lists some. Otherwise at most size items
    // are kept: size 10 with 25 listed keeps the first 10.
    if (list.getType() == ValueType::Array && size != 0) {
      for (const Value& n : list.getArray()) {
        if (taken.size() == size) break;
        EseOzmRemoteNotification::Notification item;
        item.entitlementType = EseJsonUT::ToUInteger32(n["entitlementType"]);
        item.entitlementId = text(n["entitlementId"]);
        item.scenarioId = text(n["qavelScenarioId"]);
        item.createdTime = text(n["createdTime"]);
        taken.push_back(std::move(item));
      }
    }
    // start and totalResults are taken from the response as a whole, not counted from the items
    // kept.
    out.start = EseJsonUT::ToUInteger32(response["start"]);
    out.totalResults = EseJsonUT::ToUInteger32(response["totalResults"]);
    // The new items go after any already in out.notifications, so the list grows across calls
    // instead of being replaced.
    out.notifications.splice(out.notifications.end(), taken);
    return 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

int32_t EseOzmUtil::updateNotificationStatus(int32_t userId, const char* status,
                                             const char* entitlementId, int32_t reasonCode,
                                             const EseCancel* cancel) {
  try {
    EseOzmWebApi api(EseOzmWebApi::CreateParam(nullptr, userId, cancel));
    Value one(ValueType::Object);
    put(one, "status", Value(jsonText(status)));
    put(one, "platformString", Value(jsonText(kPlatform)));
    put(one, "entitlementId", Value(jsonText(entitlementId)));
    // A zero reason code leaves reasonCode out. Other codes are formatted with at least two
    // digits, so 5 is sent as "05" and 123 as "123".
    if (reasonCode != 0) {
      char code[16];
      std::snprintf(code, sizeof code, "%02d", reasonCode);
      put(one, "reasonCode", Value(jsonText(code)));
    }
    Value list(ValueType::Array);
    list.referArray()->push_back(one);
    Value body(ValueType::Object);
    put(body, "notifications", list);
    Value response;
    // The body is an object whose notifications array holds this single item. The response value
    // is discarded and only the Post result is returned.
    return api.Post(response, "/commerce/api/v100/users/me/notification/download/status", body);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
