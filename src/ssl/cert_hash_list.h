// SHA-1 digests of the root-certificate list entries, by digest index: 20
// bytes and a zero byte each.  Generated with the list file it belongs to
// (tools/certlist); the table the program links decides which list it trusts.
#pragma once

#include <cstdint>

namespace vyk::ssl {

constexpr int kCertHashCount = 52;
extern const uint8_t CertHashList[kCertHashCount][21];

}  // namespace vyk::ssl
