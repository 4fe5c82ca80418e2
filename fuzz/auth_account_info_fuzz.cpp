// Account information handed over as text (the sign-in's stored JSON form
// of the user-information document): the reader over forged text held in
// a buffer of exactly its length, with every output and with none.  The
// answer does not depend on which outputs are asked for, and the records
// it fills hold terminated texts and 0/1 flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "account_records.h"
#include "ozm/wyx_core/ozm_manager/ozm_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::unique_ptr<char[]> text(new char[size]);
  std::memcpy(text.get(), data, size);
  vyk::fuzz::AccountRecords r;
  const int32_t all = vykOzmAuthCoreParseJsonUserInfo(text.get(), size, &r.fixed, &r.variable, &r.parental);
  const int32_t none = vykOzmAuthCoreParseJsonUserInfo(text.get(), size, nullptr, nullptr, nullptr);
  if (all != none || all > 0) std::abort();
  if (all == 0) r.check();
  return 0;
}
