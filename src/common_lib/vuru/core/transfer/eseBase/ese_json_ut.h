// Integer conversions of JSON values: the low bits of a JSON integer's
// 64-bit two's-complement pattern, 0 for anything that is not an integer.
#pragma once

#include <cstdint>

#include "json/json.h"

namespace ese {

class EseJsonUT {
 public:
  static int8_t ToInteger8(const vyk::Json::Value& value);
  static uint8_t ToUInteger8(const vyk::Json::Value& value);
  static int16_t ToInteger16(const vyk::Json::Value& value);
  static uint16_t ToUInteger16(const vyk::Json::Value& value);
  static int32_t ToInteger32(const vyk::Json::Value& value);
  static uint32_t ToUInteger32(const vyk::Json::Value& value);
  static int64_t ToInteger64(const vyk::Json::Value& value);
  static uint64_t ToUInteger64(const vyk::Json::Value& value);
};

}  // namespace ese
