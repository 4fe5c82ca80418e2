/*
 * Translates engine result codes into the codes of the two public front ends. The vyk::Xml map is
 * an explicit pair table searched linearly, because engine and front-end numbers under the same
 * facility mean different things. The vyk::kQVe map keeps each engine number and shifts it by
 * 0x1000 inside known ranges, after checking a few special cases first. Both maps accept any
 * 32-bit value and fall back to an "unknown" code.
 */
#include "xml/result_codes.h"

namespace vyk::Xml {

ResultType kQVeResultToResultType(int32_t engineCode) {
  struct Row {
    uint32_t engine;
    uint32_t xml;
  };
  // Each engine code appears once, so the first match is the only match. For example, engine
  // 0x80850002 (kBadArgument) becomes 0x80850003, which is Code::kBadArgument here.
  static constexpr Row kTable[] = {
      {0x0, 0x0},
      {0x850000, 0x850003},
      {0x80850000, 0x80850001},
      {0x80850001, 0x80850002},
      {0x80850002, 0x80850003},
      {0x80850004, 0x80850004},
      {0x80850006, 0x80850005},
      {0x80850007, 0x80850006},
      {0x80850008, 0x80850007},
      {0x8085000A, 0x80850008},
      {0x8085000B, 0x80850009},
      {0x8085000D, 0x8085000A},
      {0x80850011, 0x8085000B},
      {0x80850013, 0x8085000E},
      {0x80850014, 0x8085000F},
      {0x80850015, 0x80850010},
      {0x80850016, 0x80850012},
      {0x80850017, 0x80850013},
      {0x80850019, 0x80850011},
      {0x80850020, 0x80850015},
      {0x80850024, 0x80850016},
      {0x80850025, 0x80850017},
      {0x80850026, 0x80850018},
      {0x80850027, 0x80850019},
      {0x80850029, 0x80850014},
      {0x8085002A, 0x8085001A},
      {0x80850100, 0x850001},
      {0x80850101, 0x850002},
      {0x80850205, 0x80850201},
      {0x80850209, 0x80850202},
      {0x8085020B, 0x80850205},
      {0x8085020C, 0x80850203},
      {0x8085020D, 0x80850204},
      {0x8085020E, 0x80850209},
      {0x8085020F, 0x8085020A},
      {0x80850210, 0x80850200},
      {0x80850500, 0x8085000B},
      {0x80850502, 0x8085000C},
      {0x80850503, 0x8085000D},
  };
  const auto key = static_cast<uint32_t>(engineCode);
  for (const Row& r : kTable) {
    if (r.engine == key) return static_cast<ResultType>(r.xml);
  }
  // Any engine code absent from the table ends here, including kQVeCode::kPoolGrown (0x850001).
  return Code::kUnknownEngineCode;
}

}  // namespace vyk::Xml

namespace vyk::kQVe {

Result_t kQVeResultToResult_t(kQVeResult engineCode) {
  if (engineCode == kQVeCode::kOk) return Code::kOk;
  if (engineCode == kQVeCode::kMemMgrExists) return Code::kMemMgrExists;
  // kMoreData needs its own check because 0x80850100 lies outside every shifted range below; it
  // maps to 0x851001 rather than a shifted number.
  if (engineCode == kQVeCode::kMoreData) return Code::kMoreData;
  struct Range {
    uint32_t first;
    uint32_t last;
  };
  // Engine codes that keep their number, moved up by 0x1000.
  static constexpr Range kShifted[] = {
      {0x80850000, 0x8085002A}, {0x80850101, 0x80850103}, {0x80850200, 0x80850210},
      {0x80850300, 0x80850300}, {0x80850500, 0x80850503}, {0x80850600, 0x80850602},
  };
  const auto key = static_cast<uint32_t>(engineCode);
  for (const Range& r : kShifted) {
    // Ranges are inclusive; for example, 0x80850011 becomes 0x80851011.
    if (key >= r.first && key <= r.last) return static_cast<Result_t>(key + 0x1000);
  }
  // Only the sign of an unlisted code survives: negative codes give kUnknownNegative, and
  // zero-or-positive codes give kUnknownPositive.
  return engineCode < 0 ? Code::kUnknownNegative : Code::kUnknownPositive;
}

}  // namespace vyk::kQVe
