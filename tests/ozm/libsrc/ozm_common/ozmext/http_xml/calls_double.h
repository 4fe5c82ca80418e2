// A recording table of the upload client's library calls: each call is
// passed to the real library and logged with the names of the objects it
// made ("pool", "ssl", "http", "tmpl", "conn"), unless it is the call told
// to fail, which answers the given code instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test::upload {

void resetCalls(const std::string& failAt = "", int32_t code = 0);
std::vector<std::string> calls();
// The id the last call of a kind made ("tmpl", ...), -1 when none.
int32_t madeId(const std::string& kind);

}  // namespace vyk::test::upload
