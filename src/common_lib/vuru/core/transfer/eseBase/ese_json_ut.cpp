/*
 * Narrows JSON integers to fixed-width integers. bits takes the 64-bit pattern of a signed or
 * unsigned JSON integer, or 0 for any other type, and each converter keeps only the low bits its
 * width holds.
 */
#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"

namespace ese {

namespace {

// The value's 64-bit pattern; no range check by design.
uint64_t bits(const vyk::Json::Value& value) {
  // A negative Integer keeps its two's-complement pattern, so -1 becomes all ones.
  switch (value.getType()) {
    case vyk::Json::ValueType::Integer: return static_cast<uint64_t>(value.getInteger());
    case vyk::Json::ValueType::UInteger: return value.getUInteger();
    default: return 0;
  }
}

}  // namespace

// The casts keep the low bits: 300 gives ToUInteger8 44, and -1 gives ToUInteger32 4294967295.
int8_t EseJsonUT::ToInteger8(const vyk::Json::Value& v) { return static_cast<int8_t>(bits(v)); }
uint8_t EseJsonUT::ToUInteger8(const vyk::Json::Value& v) { return static_cast<uint8_t>(bits(v)); }
int16_t EseJsonUT::ToInteger16(const vyk::Json::Value& v) { return static_cast<int16_t>(bits(v)); }
uint16_t EseJsonUT::ToUInteger16(const vyk::Json::Value& v) { return static_cast<uint16_t>(bits(v)); }
int32_t EseJsonUT::ToInteger32(const vyk::Json::Value& v) { return static_cast<int32_t>(bits(v)); }
uint32_t EseJsonUT::ToUInteger32(const vyk::Json::Value& v) { return static_cast<uint32_t>(bits(v)); }
int64_t EseJsonUT::ToInteger64(const vyk::Json::Value& v) { return static_cast<int64_t>(bits(v)); }
uint64_t EseJsonUT::ToUInteger64(const vyk::Json::Value& v) { return bits(v); }

}  // namespace ese
