// Integer conversions of JSON values for every width.
#include <cstring>

#include "common_lib/vuru/core/transfer/eseBase/ese_json_ut.h"
#include "json/json_test_support.h"

namespace {

using ese::EseJsonUT;

// Checks the EseJsonUT integer converters on parsed JSON values. For a JSON integer, each width
// keeps the low 8, 16, 32 or 64 bits, read as signed or unsigned two's complement. A real (even
// "5.0"), a string, a boolean, null, an array or an object gives 0 in every width.
class EseJsonUTTest : public vyk::json_test::JsonTest {};

// Worked values: 300 is 0x12C, whose low byte 0x2C is 44. 128 is -128 as int8 but 128 as uint8.
// 4294967297 is 2^32+1, so 1 in every width up to 32. -9223372036854775807 as uint64 is 2^64 minus
// that magnitude, 9223372036854775809.
TEST_F(EseJsonUTTest, LowBitsOfIntegersAndZeroForEverythingElse) {
  struct Case {
    const char* json;
    int64_t i8, u8, i16, u16, i32, u32;
    int64_t i64;
    uint64_t u64;
  } cases[] = {
      {"300", 44, 44, 300, 300, 300, 300, 300, 300},
      {"-1", -1, 255, -1, 65535, -1, 4294967295, -1, 18446744073709551615u},
      {"4294967297", 1, 1, 1, 1, 1, 1, 4294967297, 4294967297u},
      {"65535", -1, 255, -1, 65535, 65535, 65535, 65535, 65535},
      {"18446744073709551615", -1, 255, -1, 65535, -1, 4294967295, -1, 18446744073709551615u},
      {"-9223372036854775807", 1, 1, 1, 1, 1, 1, -INT64_MAX, 9223372036854775809u},
      {"-256", 0, 0, -256, 65280, -256, 4294967040, -256, 18446744073709551360u},
      {"128", -128, 128, 128, 128, 128, 128, 128, 128},
      {"5.0", 0, 0, 0, 0, 0, 0, 0, 0},
      {"\"5\"", 0, 0, 0, 0, 0, 0, 0, 0},
      {"true", 0, 0, 0, 0, 0, 0, 0, 0},
      {"null", 0, 0, 0, 0, 0, 0, 0, 0},
      {"[7]", 0, 0, 0, 0, 0, 0, 0, 0},
      {"{\"a\":7}", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    vyk::Json::Value v;
    // Every case, the non-integers included, must parse, so the zeros come from the converters and
    // not from a failed parse.
    ASSERT_EQ(vyk::Json::Parser::parse(v, c.json, std::strlen(c.json)), 0);
    EXPECT_EQ(EseJsonUT::ToInteger8(v), c.i8);
    EXPECT_EQ(EseJsonUT::ToUInteger8(v), c.u8);
    EXPECT_EQ(EseJsonUT::ToInteger16(v), c.i16);
    EXPECT_EQ(EseJsonUT::ToUInteger16(v), c.u16);
    EXPECT_EQ(EseJsonUT::ToInteger32(v), c.i32);
    // The expected u32 is held in an int64_t field, so it is cast to match the return type.
    EXPECT_EQ(EseJsonUT::ToUInteger32(v), static_cast<uint32_t>(c.u32));
    EXPECT_EQ(EseJsonUT::ToInteger64(v), c.i64);
    EXPECT_EQ(EseJsonUT::ToUInteger64(v), c.u64);
  }
}

}  // namespace
