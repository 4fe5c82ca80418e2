// Packet texts that are dear to hold parsed: many one-digit members, or
// many one-digit array elements, each a node of the parsed document.
#pragma once

#include <string>

namespace vyk::test::pushtext {

// A data object of exactly `total` characters: "m0":0,"m1":1,... and one
// text member filling up to the length.
inline std::string smallMembersOf(size_t total) {
  std::string out = "{";
  for (int i = 0;; ++i) {
    const std::string member = std::string(i != 0 ? "," : "") + "\"m" + std::to_string(i) + "\":" + std::to_string(i % 10);
    if (out.size() + member.size() + 1 + 12 > total) break;
    out += member;
  }
  out += ",\"f\":\"" + std::string(total - out.size() - 1 - 7, 'x') + "\"";
  return out + "}";
}

// A data object of exactly `total` characters: {"a":[0,1,2,...]} padded
// with one text element.
inline std::string digitsOf(size_t total) {
  std::string out = "{\"a\":[";
  for (int i = 0; out.size() + 2 + 2 + 12 <= total; ++i) out += std::to_string(i % 10) + ",";
  out += "\"" + std::string(total - out.size() - 2 - 2, 'x') + "\"";
  return out + "]}";
}

// A notification for `onlineId` whose whole text is `total` characters, its
// data made by `data` (smallMembersOf or digitsOf).
inline std::string notificationOfSize(size_t total, const std::string& dataType, const std::string& accountId,
                                      const std::string& onlineId, std::string (*data)(size_t)) {
  const std::string head = R"({"method":3001,"dataType":")" + dataType + R"(","to":{"accountId":)" + accountId +
                           R"(,"onlineId":")" + onlineId + R"("},"body":{"data":)";
  return head + data(total - head.size() - 2) + "}}";
}

}  // namespace vyk::test::pushtext
