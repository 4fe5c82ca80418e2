// The account-information document of the user-information server: the
// fixed, variable and parental-control records, and the server's web-API
// error shape, read from a reply or from a text handed over whole.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

// Member names are compared over at most their first 32 characters.
constexpr size_t kNameChars = 32;
constexpr size_t kOnlineIdChars = 16;
constexpr size_t kLanguageChars = 5;
constexpr size_t kLanguageSize = 16;
constexpr size_t kMAccountIdChars = 64;
constexpr size_t kErrorTextChars = 64;
constexpr size_t kDescriptionChars = 256;
constexpr size_t kDateChars = 31;

// One bit per member seen, gathered in the record's found field.
enum : uint32_t {
  kFoundAccountId = 1,
  kFoundDomain = 2,
  kFoundCountry = 4,
  kFoundOnlineId = 8,
  kFoundLanguage = 16,
  kFoundAge = 32,
  kFoundChat = 64,
  kFoundUgc = 128,
  kFoundContent = 256,
  kFoundMAccountId = 512,
  kFoundDateOfBirth = 1024,
  kFoundSubAccount = 2048,
};
// 511 is the sum of the nine bits from kFoundAccountId to kFoundContent, so a reply must carry
// each of them.
constexpr uint32_t kReplyRequired = 511;  // bits 1 to 256
// A text handed over whole needs only the four members that make up the account id and the
// VykOzmId.
constexpr uint32_t kTextRequired = kFoundAccountId | kFoundDomain | kFoundCountry | kFoundOnlineId;

constexpr JsonDefRow kRoot[] = {{kJsonRowMember, nullptr, 1}, {0, nullptr, 0}};
// Each member is listed under both its spellings; the names here and in kLevel2 are the ones
// level1 and level2 below test for.
constexpr JsonDefRow kLevel1[] = {
    {kJsonRowMember, "account_id", 0},    {kJsonRowMember, "domain", 0},       {kJsonRowMember, "online_id", 0},
    {kJsonRowMember, "country_code", 0},  {kJsonRowMember, "accountId", 0},    {kJsonRowMember, "communityDomain", 0},
    {kJsonRowMember, "onlineId", 0},      {kJsonRowMember, "region", 0},       {kJsonRowMember, "mAccountId", 0},
    {kJsonRowMember, "language", 0},      {kJsonRowMember, "age", 0},          {kJsonRowMember, "dateOfBirth", 0},
    {kJsonRowMember, "subaccount", 0},    {kJsonRowMember, "parentalControl", 1},
    {kJsonRowMember, "error_code", 0},    {kJsonRowMember, "error_description", 0},
    {kJsonRowMember, "error", 1},         {0, nullptr, 0}};
constexpr JsonDefRow kLevel2[] = {
    {kJsonRowMember, "chatRestriction", 0}, {kJsonRowMember, "ugcRestriction", 0},
    {kJsonRowMember, "contentRestriction", 0}, {kJsonRowMember, "RestrictChat", 0},
    {kJsonRowMember, "RestrictUGM", 0},     {kJsonRowMember, "RestrictStoreContent", 0},
    {kJsonRowMember, "code", 0},            {kJsonRowMember, "message", 0},
    {kJsonRowMember, "messageKey", 0},      {0, nullptr, 0}};
constexpr const JsonDefRow* kLevels[] = {kRoot, kLevel1, kLevel2};
constexpr JsonDef kUserInfoDef = {kLevels, 3};

using Record = auth::UserInfoRecord;

// Case-insensitive, so "AccountID" matches "accountId".
bool named(const char* name, const char* a, const char* b = nullptr) {
  return strncasecmp(name, a, kNameChars) == 0 || (b != nullptr && strncasecmp(name, b, kNameChars) == 0);
}

// Case-sensitive, unlike named: "DateOfBirth" or "Code" are not taken.
bool exactly(const char* name, const char* member) { return std::strncmp(name, member, kNameChars) == 0; }

// The VykOzmId lives inside the fixed info's bytes, so the domain, country and online id land in
// the fixed record.
VykOzmId* ozmIdOf(Record* r) { return reinterpret_cast<VykOzmId*>(r->fixed.data + kVykOzmFixedInfoOzmIdOffset); }

// JSON true, or a text equal to one of the words.
bool flag(const JsonValueElm* value, bool yesToo) {
  if (value->kind == kJsonValueTrue) return true;
  if (value->kind != kJsonValueString) return false;
  // yesToo is passed only for the parental-control members; subaccount accepts "true" alone.
  return strcasecmp(value->text, "true") == 0 || (yesToo && strcasecmp(value->text, "yes") == 0);
}

// Up to three groups of at most four digits: year, month, day.  Fields
// the text does not reach keep their value.
void readDate(Record* r, const char* text) {
  char t[kDateChars + 1] = {};
  // At most 31 characters are copied, and the zeroed array keeps t terminated.
  std::memcpy(t, text, strnlen(text, kDateChars));
  uint8_t* dob = r->fixed.data + kVykOzmFixedInfoDateOfBirthOffset;
  size_t i = 0;
  for (int group = 0; group < 3; ++group) {
    while (t[i] != '\0' && !std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (t[i] == '\0') break;
    uint32_t value = 0;
    // "1990-07-15" gives year 1990 in two bytes, then 7 into dob[2] and 15 into dob[3].
    for (int digits = 0; digits < 4 && std::isdigit(static_cast<unsigned char>(t[i])); ++digits) value = value * 10 + static_cast<uint32_t>(t[i++] - '0');
    if (group == 0) {
      const uint16_t year = static_cast<uint16_t>(value);
      std::memcpy(dob, &year, sizeof year);
    } else {
      dob[group + 1] = static_cast<uint8_t>(value);
    }
    // One character past the group is skipped; with more than four digits that character is a
    // digit and is lost, so "123456" reads year 1234 and month 6.
    if (t[i] != '\0') ++i;
  }
}

// Members at level 2 mark a server error as well; at level 1 only error_code sets errorFlag and
// error_description sets no flag at all.
void parsecbWebApiError(Record* r, uint32_t level, const char* name, const JsonValueElm* value) {
  VykOzmAuthCoreServerError& e = r->error;
  if (level == 2) {
    if (exactly(name, "code")) {
      e.errorCode = auth::signedValue32(value->text);
      e.errorFlag = 1;
      e.serverErrorFlag = 1;
    } else if (exactly(name, "messageKey")) {
      auth::copyCut(e.errorText, kErrorTextChars, value->text);
      e.serverErrorFlag = 1;
    } else if (exactly(name, "message")) {
      auth::copyCut(e.errorDescription, kDescriptionChars, value->text);
      e.serverErrorFlag = 1;
    }
  } else if (level == 1) {
    if (exactly(name, "error_code")) {
      e.errorCode = auth::signedValue32(value->text);
      e.errorFlag = 1;
    } else if (exactly(name, "error_description")) {
      auth::copyCut(e.errorDescription, kDescriptionChars, value->text);
    }
  }
}

void level1(Record* r, const char* name, const JsonValueElm* value) {
  const char* text = value->text;
  VykOzmId* id = ozmIdOf(r);
  if (named(name, "account_id", "accountId")) {
    const uint64_t account = auth::unsignedValue(text);
    std::memcpy(r->fixed.data, &account, sizeof account);
    r->found |= kFoundAccountId;
  } else if (named(name, "domain", "communityDomain")) {
    // A value shorter than two characters is ignored and leaves its bit unset, which fails the
    // required-member check later.
    if (std::strlen(text) < 2) return;
    std::memcpy(id->opt, text, 2);
    r->found |= kFoundDomain;
  } else if (named(name, "country_code", "region")) {
    if (std::strlen(text) < 2) return;
    // "US" becomes "us", written into the id and into the fixed info's country field as "us"
    // followed by two zero bytes.
    char country[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(text[0]))),
                       static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])))};
    std::memcpy(id->opt + 2, country, 2);
    std::memset(r->fixed.data + kVykOzmFixedInfoCountryOffset, 0, 4);
    std::memcpy(r->fixed.data + kVykOzmFixedInfoCountryOffset, country, 2);
    r->found |= kFoundCountry;
  } else if (named(name, "online_id", "onlineId")) {
    std::memset(id->onlineId.data, 0, sizeof id->onlineId.data);
    // Cut at 16 characters; the id's marker and platform type are set each time the member is
    // seen.
    std::memcpy(id->onlineId.data, text, strnlen(text, kOnlineIdChars));
    id->marker = 1;
    vykOzmSetPlatformType(id, kVykOzmPlatformQz7);
    r->found |= kFoundOnlineId;
  } else if (named(name, "language")) {
    std::memset(r->variable.data, 0, kLanguageSize);
    // The 16 bytes are cleared and at most 5 characters kept: "en-GB-x" becomes "en-GB".
    std::memcpy(r->variable.data, text, strnlen(text, kLanguageChars));
    r->found |= kFoundLanguage;
  } else if (named(name, "age")) {
    // Only the low byte is kept: 300 gives 44.
    r->variable.data[kVykOzmVariableInfoAgeOffset] = static_cast<uint8_t>(auth::signedValue(text) & 0xff);
    r->found |= kFoundAge;
  } else if (named(name, "mAccountId")) {
    auth::copyCut(reinterpret_cast<char*>(r->fixed.data + kVykOzmFixedInfoMAccountIdOffset), kMAccountIdChars, text);
    r->found |= kFoundMAccountId;
  } else if (exactly(name, "dateOfBirth")) {
    readDate(r, text);
    r->found |= kFoundDateOfBirth;
  } else if (named(name, "subaccount")) {
    r->fixed.data[kVykOzmFixedInfoSubAccountOffset] = flag(value, false) ? 1 : 0;
    r->found |= kFoundSubAccount;
  } else {
    // Any other name goes to the error handler, which ignores names it does not know.
    parsecbWebApiError(r, 1, name, value);
  }
}

void level2(Record* r, const char* name, const JsonValueElm* value) {
  // The restrictions are taken at level 2 whichever object holds them, with "true" or "yes" in any
  // case as set.
  if (named(name, "chatRestriction", "RestrictChat")) {
    r->parental.data[kVykOzmParentalChat] = flag(value, true) ? 1 : 0;
    r->found |= kFoundChat;
  } else if (named(name, "ugcRestriction", "RestrictUGM")) {
    r->parental.data[kVykOzmParentalUgc] = flag(value, true) ? 1 : 0;
    r->found |= kFoundUgc;
  } else if (named(name, "contentRestriction", "RestrictStoreContent")) {
    r->parental.data[kVykOzmParentalContent] = flag(value, true) ? 1 : 0;
    r->found |= kFoundContent;
  } else {
    parsecbWebApiError(r, 2, name, value);
  }
}

int parsecbUserInfo(JsonParseInfo*, int event, uint32_t level, uint32_t, const char* name, const JsonValueElm* value,
                    int, void* userData) {
  auto* r = static_cast<Record*>(userData);
  if (r == nullptr) return kManagerErrorInvalidArgument;
  // Only value events with both a name and a value fill the record; every other event is passed
  // over.
  if (event != kJsonEventValue || name == nullptr || value == nullptr) return 0;
  if (level == 1) level1(r, name, value);
  if (level == 2) level2(r, name, value);
  return 0;
}

// The web-API conversion of a failed reply.
int32_t webApiError(const Record& r) {
  // 410 and 503 decide before anything in the body.
  if (r.error.httpStatus == 410) return kAuthErrorUserInfoGone;
  if (r.error.httpStatus == 503) return kAuthErrorUserInfoUnavailable;
  // A server code of -1 counts as none: a code 0x1234 gives kWebApiCodeBase | 0x1234, and one
  // outside 0 to 0xbfffff gives kServerErrorUnknown.
  if (r.error.serverErrorFlag != 0 && r.error.errorCode != -1) {
    if (r.error.errorCode >= 0 && r.error.errorCode <= 0xbfffff)
      return code(kWebApiCodeBase | static_cast<uint32_t>(r.error.errorCode));
    return kServerErrorUnknown;
  }
  // Otherwise the HTTP status is used: 404 gives kWebApiStatusBase | 404.
  if (r.error.httpStatus >= 100 && r.error.httpStatus <= 599)
    return code(kWebApiStatusBase | static_cast<uint32_t>(r.error.httpStatus));
  return kServerErrorUnknown;
}

}  // namespace

namespace vyk::ozm::auth {

int32_t vykOzmAuthCoreUserInfoParse(RequestObject* request, const Reply& reply, UserInfoRecord* record) {
  record->error.httpStatus = reply.status;
  // A status outside 200 to 207 marks the error before parsing, so members of the body only fill
  // in its detail.
  if (reply.status < 200 || reply.status > 207) record->error.errorFlag = 1;
  JsonParseInfo parser;
  int32_t ret = vykOzmJsonParseInit(&parser, &kUserInfoDef, parsecbUserInfo, record);
  int32_t readError = 0;
  if (ret >= 0) ret = readJson(request, reply, &parser, &readError);
  // A parse or read failure returns before the error and member checks.
  if (ret < 0) return ret;
  if (record->error.errorFlag != 0) return webApiError(*record);
  if ((record->found & kReplyRequired) != kReplyRequired) return kAuthErrorBadReply;
  // A reply with both dateOfBirth and subaccount must also carry mAccountId.
  if ((record->found & kFoundDateOfBirth) != 0 && (record->found & kFoundSubAccount) != 0 &&
      (record->found & kFoundMAccountId) == 0)
    return kAuthErrorBadReply;
  // Whatever readJson left in readError, or 0 when it set none.
  return readError;
}

}  // namespace vyk::ozm::auth

int32_t vykOzmAuthCoreParseJsonUserInfo(const char* text, size_t maxLength, VykOzmFixedAccountInfo* fixed,
                                        VykOzmVariableAccountInfo* variable, VykOzmParentalControlInfo* parental) {
  Record r{};
  // Status 200 is assumed here, so only an error_code or code member can mark an error.
  r.error.httpStatus = 200;
  if (text == nullptr || maxLength == 0) return kManagerErrorInvalidArgument;
  const size_t length = strnlen(text, maxLength);
  JsonParseInfo parser;
  if (vykOzmJsonParseInit(&parser, &kUserInfoDef, parsecbUserInfo, &r) >= 0) {
    // One call; the found members decide, not the parser's own result.
    for (size_t done = 0; done < length;) {
      // Pieces of at most 0x40000000 bytes, so each length passes as an int.
      const size_t piece = length - done > 0x40000000 ? 0x40000000 : length - done;
      if (vykOzmJsonParse(&parser, text + done, static_cast<int>(piece)) < 0) break;
      done += piece;
    }
  }
  if (r.error.errorFlag != 0) return webApiError(r);
  if ((r.found & kTextRequired) != kTextRequired) return kAuthErrorBadReply;
  // The outputs are written only on success, and a null one is skipped.
  if (fixed != nullptr) *fixed = r.fixed;
  if (variable != nullptr) *variable = r.variable;
  if (parental != nullptr) *parental = r.parental;
  return 0;
}
