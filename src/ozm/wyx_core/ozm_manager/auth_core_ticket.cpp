// The service ticket: asked with the access token over a connection whose
// chain must lead to the online service's own root, refused by the
// server's "X-OZM-Status" word, or read whole into the caller's buffer.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/auth_internal.h"
#include "ozm/wyx_core/ozm_manager/ozm_result.h"

using namespace vyk::ozm;

namespace {

constexpr size_t kTokenChars = 255;
constexpr size_t kStatusMax = 256;
constexpr size_t kWordChars = 30;
constexpr size_t kReadPiece = 512;
constexpr uint32_t kNoReason = 128;

// The status word: spaces and ":" passed over, up to ";" or the end.
// Sets *semicolon to the ";" that ended it, or null.
int32_t statusWord(const char* text, char* word, const char** semicolon) {
  size_t n = 0;
  *semicolon = nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ';') {
      *semicolon = p;
      break;
    }
    if (*p == ' ' || *p == ':') continue;
    if (n == kWordChars) return kManagerErrorOutOfMemory;
    word[n++] = *p;
  }
  return 0;
}

// The reason of an "NG" word: the last "reason" after the ";" (one
// character after it passed over), as hexadecimal; 128 without one.
int32_t refusal(const char* semicolon, uint32_t* reason) {
  *reason = kNoReason;
  if (semicolon == nullptr || semicolon[1] == '\0') return 0;
  for (const char* p = semicolon + 2; *p != '\0';) {
    if (*p == ' ' || *p == ';') {
      ++p;
      continue;
    }
    if (std::strncmp(p, "reason", 6) != 0) {
      ++p;
      continue;
    }
    p += 6;
    char digits[kWordChars + 1] = {};
    size_t n = 0;
    for (; *p != '\0' && *p != ';'; ++p) {
      if (*p == ' ' || *p == '=') continue;
      if (n == kWordChars) return kManagerErrorOutOfMemory;
      digits[n++] = *p;
    }
    *reason = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
  }
  return 0;
}

struct TicketResponse {
  VykOzmAuthCoreServerError error;
};

int32_t vykOzmAuthCoreTicketParse(auth::RequestObject* request, const auth::Reply& reply, TicketResponse* r,
                                  size_t size, void* ticket, uint32_t* ticketLength) {
  const char* value = nullptr;
  uint32_t length = 0;
  int32_t ret = auth::findHeader(reply, "X-OZM-Status", &value, &length);
  if (ret < 0) return ret;
  if (value == nullptr || length == 0) return kManagerErrorInvalidArgument;
  if (length <= kStatusMax) {
    auth::WorkBuffer copy(request, length + 1);
    if (copy.get() == nullptr) return kManagerErrorOutOfMemory;
    std::memcpy(copy.get(), value, length);
    char word[kWordChars + 1] = {};
    const char* semicolon = nullptr;
    ret = statusWord(copy.get(), word, &semicolon);
    if (ret < 0) return ret;
    if (strncasecmp(word, "NG", 2) == 0) {
      uint32_t reason = kNoReason;
      ret = refusal(semicolon, &reason);
      if (ret < 0) return ret;
      return reason < 256 ? code(kAuthTicketRefusedBase | reason) : kAuthTicketRefusedOther;
    }
  }
  r->error.httpStatus = reply.status;
  if (reply.status < 200 || reply.status > 207) {
    r->error.errorFlag = 1;
    return vykOzmAuthTokenGetNativeError(reply.status, 0, 0);
  }
  *ticketLength = 0;
  auto* out = static_cast<uint8_t*>(ticket);
  // The caller's buffer bounds the size; the body's time is bounded here.
  auth::ReplyBody body(request, reply, auth::ReplyBody::kUnbounded);
  for (;;) {
    uint8_t piece[kReadPiece];
    const int32_t n = body.read(piece, sizeof piece);
    if (n < 0) return n;
    if (n == 0) break;
    // A ticket that would fill the buffer is refused.
    if (*ticketLength + static_cast<uint32_t>(n) >= size) return kManagerErrorOutOfMemory;
    std::memcpy(out + *ticketLength, piece, static_cast<size_t>(n));
    *ticketLength += static_cast<uint32_t>(n);
  }
  if (!body.complete()) return kAuthErrorBadReply;
  return reply.unknownLength != 0 ? body.readError() : 0;
}

}  // namespace

int32_t vykOzmAuthCoreGetTicket(VykOzmAuthCoreRequest* request, const VykOzmAccessToken* accessToken,
                                size_t bufferSize, uint32_t* ticketLength, void* ticket,
                                VykOzmAuthCoreServerError* error) {
  if (request == nullptr || accessToken == nullptr || ticket == nullptr || ticketLength == nullptr)
    return kManagerErrorInvalidArgument;
  TicketResponse response{};
  char token[kTokenChars + 1];
  if (!auth::copyWhole(token, kTokenChars, accessToken->token, sizeof accessToken->token))
    return kManagerErrorInvalidArgument;
  auth::CoreCall call;
  call.withBody = true;
  call.build = [&](auth::CoreBuffers& b, auth::SendArgs& args) {
    int32_t ret = auth::buildUrl(b.url, auth::kCoreBufferSize, vykOzmAuthTokenGetTicketFqdn, "/nav/auth_token");
    int32_t escapeError = 0;
    if (ret >= 0 && !auth::appendMember(b.body, auth::kCoreBufferSize, "access_token", token, true, *b.escape,
                                        &escapeError))
      ret = escapeError < 0 ? escapeError : kManagerErrorOutOfMemory;
    args = {VYK_HTTP_METHOD_POST,
            nullptr,
            b.body,
            std::strlen(b.body),
            {"X-OZM-Version", "X-Platform-Version"},
            {"4.00", "QZ7 0.91"},
            2,
            true};
    return ret;
  };
  call.read = [&](const auth::Reply& reply) {
    return vykOzmAuthCoreTicketParse(request, reply, &response, bufferSize, ticket, ticketLength);
  };
  call.response = &response.error;
  call.out = error;
  const int32_t ret = auth::runCore(request, call);
  auth::wipe(token, sizeof token);
  return ret;
}
