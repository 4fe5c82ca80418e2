// The failure rule's classes of result codes and the commands it may sign
// out, as tables.
#include <gtest/gtest.h>

#include <cstdio>

#include "ozm/wyx_core/ozm_manager/ozm_result.h"
#include "ozm/wyx_core/ozm_manager/user_commands.h"

using namespace VykOzmManager;

namespace {

// Keeps the bit pattern of a code written as unsigned hex, so any code with the top bit set
// becomes a negative int32_t, as the classifier receives it.
constexpr int32_t c(uint32_t bits) { return static_cast<int32_t>(bits); }

TEST(CommandFailureRule, CodeClasses) {
  using F = CommandFailureClass;
  const struct {
    uint32_t code;
    F failure;
  } cases[] = {
      // temporary: update needed, ticket NG 0x4f, unlisted server error codes,
      // and server codes without both bits 22 and 23
      {0x8055000d, F::kTemporary},
      {0x8055044f, F::kTemporary},
      {0x82e00012, F::kTemporary},
      {0x82e00000, F::kTemporary},
      {0x82e0ffff, F::kTemporary},
      {0x82e01046, F::kTemporary},
      {0x82000000, F::kTemporary},
      {0x82000123, F::kTemporary},
      {0x82800000, F::kTemporary},  // bit 23 alone
      {0x82400000, F::kTemporary},  // bit 22 alone
      {0x823fffff, F::kTemporary},
      // full
      {0x80550400, F::kFull},
      {0x82e00014, F::kFull},
      {0x82e0103f, F::kFull},
      {0x82e01045, F::kFull},
      {0x82e1019a, F::kFull},  // status 410
      // full with an error flag
      {0x80550430, F::kFullErrorFlag1},
      {0x80550431, F::kFullErrorFlag1},
      {0x82e0001b, F::kFullErrorFlag1},
      {0x82e0001c, F::kFullErrorFlag1},
      {0x82e01050, F::kFullErrorFlag1},
      {0x80550427, F::kFullErrorFlag2},
      {0x82e0001d, F::kFullErrorFlag2},
      // none: other manager codes, an abort, status 503, both bits set outside
      // the server's error codes, anything not negative
      {0x80550402, F::kNone},
      {0x80550480, F::kNone},
      {0x80559b0e, F::kNone},
      {0x80559b02, F::kNone},
      {0x80550005, F::kNone},
      {0x82e101f7, F::kNone},
      {0x82e10190, F::kNone},
      {0x82c00000, F::kNone},
      {0x82f00190, F::kNone},
      {0x82ffffff, F::kNone},
      {0x83e00014, F::kNone},
      {0x80e00014, F::kNone},
      {0x00000000, F::kNone},
      {0x00000001, F::kNone},
  };
  // Each row is checked on its own, and the hex name in the message tells a failing row apart.
  for (const auto& t : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%08x", t.code);
    EXPECT_EQ(classifyCommandFailure(c(t.code)), t.failure) << name;
  }
}

TEST(CommandFailureRule, SignOutSetByCommandType) {
  const bool expected[] = {
      // 0     1     2     3     4     5     6     7      8      9      10     11     12
      false, true, true, true, true, true, true, true, false, false, false, false, false,
      // 13  14    15     16    17     18     19    20     21    22     23     24     25
      true, true, false, true, false, false, true, false, true, false, false, false, false};
  // Each type from 0 up to the table's last entry must match its row.
  for (int32_t type = 0; type < static_cast<int32_t>(sizeof expected); ++type)
    EXPECT_EQ(isForceSignoutType(type), expected[type]) << "type " << type;
  // Values below zero or past the table, down to INT32_MIN, are expected to give false.
  EXPECT_FALSE(isForceSignoutType(-1));
  EXPECT_FALSE(isForceSignoutType(32));
  EXPECT_FALSE(isForceSignoutType(INT32_MIN));
}

// Each row gives a result, its folded form and its binds mapping. Any non-negative result folds to
// 0 and any negative one to itself. Among these rows, the binds mapping changes only 0x82e00014,
// and it also gives 0 for the non-negative rows.
TEST(CommandFailureRule, FoldingAndTheBindsMapping) {
  const struct {
    int32_t result;
    int32_t folded;
    int32_t bind;
  } cases[] = {
      {0, 0, 0},
      {7, 0, 0},
      {INT32_MAX, 0, 0},
      {c(0x82e00014), c(0x82e00014), c(0x80559b0b)},
      {c(0x82e00015), c(0x82e00015), c(0x82e00015)},
      {c(0x80559b02), c(0x80559b02), c(0x80559b02)},
      {-1, -1, -1},
  };
  for (const auto& t : cases) {
    // Both functions are checked on the same input, so a row shows where they part ways.
    EXPECT_EQ(foldCommandResult(t.result), t.folded) << t.result;
    EXPECT_EQ(bindCommandResult(t.result), t.bind) << t.result;
  }
}

}  // namespace
