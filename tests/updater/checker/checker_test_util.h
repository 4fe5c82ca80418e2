// Shared pieces of the update-list tests: a console registry and a list
// read into fresh records in chunks of a given size.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/registry_fixture.h"
#include "updater/checker/update_checker.h"

namespace vyk::test::checker {

using namespace vyk::Updater::Checker;

// A console of a region code, with optional permit, IDU mode and list URL.
inline void loadConsole(int region, const std::string& extra = "") {
  // Writes the region code as an int entry under the first key; any extra text is appended
  // verbatim after that newline, so it must hold whole entries of the same form, each ending in a
  // newline.
  loadRegistry("0x2f447ea1 int " + std::to_string(region) + "\n" + extra);
}

// One record of each kind the parser fills; Initialize takes pointers to all four, so each parse
// needs its own fresh Records.
struct Records {
  SystemZub system;
  SystemExZub systemEx;
  RecoveryZub recovery;
  ForceUpdate force;
};

// Feeds the document in slices of chunk bytes and marks the first short slice as the last. A
// length that is a multiple of chunk ends with a zero-length last call: 1024 bytes at 512 gives
// calls of 512, 512 and 0, and an empty document gives one call of 0. GetResult is asked only if
// every slice was accepted, and Finalize runs on success and failure alike.
inline int32_t parseList(const std::string& doc, Records& rec, size_t chunk = 512) {
  UpdateListParser parser;
  int32_t ret = parser.Initialize(&rec.system, &rec.systemEx, &rec.recovery, &rec.force);
  size_t off = 0;
  while (ret >= 0) {
    // Cannot underflow: the loop stops as soon as a slice comes up short, so off never passes the
    // size.
    size_t n = std::min(chunk, doc.size() - off);
    ret = parser.Parser(doc.data() + off, n, n < chunk);
    off += n;
    if (n < chunk) break;
  }
  if (ret >= 0) ret = parser.GetResult();
  parser.Finalize();
  return ret;
}

// Prints the code as eight upper-case hex digits, so -1 shows as 0xFFFFFFFF and a failed
// comparison reads as two codes.
inline std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

// A full list for region "us" with a size-less-free system package.
inline std::string goodList(const std::string& systemImage = "https://cdn.example/sys.zub",
                            const std::string& size = "1000") {
  // A jp region comes first, so matching the console's region must skip it. The system_ex size
  // lies past 2^31, and the recovery image text has spaces around it. Both arguments are pasted in
  // unescaped.
  return "<?xml version=\"1.0\"?>\n"
         "<update_data_list>\n"
         " <region id=\"jp\"><system_zub version=\"09.000.000\" label=\"JP\"><update_data>"
         "<image size=\"1\">https://jp/x</image></update_data></system_zub></region>\n"
         " <region id=\"us\">\n"
         "  <force_update>\n"
         "   <system level0_system_version=\"01.400.000\" level1_system_version=\"01.600.000\">\n"
         "    <product_requirement id=\"QZAS00001\" level1_system_version=\"01.600.000\" "
         "level2_system_version=\"01.700.000\"/>\n"
         "   </system>\n"
         "   <system_ex id=\"x\" level1_system_version=\"2.0.0\" level2_system_version=\"2.1.0\"/>\n"
         "  </force_update>\n"
         "  <system_zub version=\"01.600.000\" label=\"1.60\">\n"
         "   <update_data update_type=\"full\"><image size=\"" + size + "\">" + systemImage +
         "</image></update_data>\n"
         "  </system_zub>\n"
         "  <system_ex_zub id=\"PX1\" version=\"01.610.000\" label=\"EX\">\n"
         "   <update_data><image size=\"3000000000\">https://cdn.example/ex.zub</image></update_data>\n"
         "  </system_ex_zub>\n"
         "  <recovery_zub type=\"r\">\n"
         "   <preinst_zub version=\"1.00\"/>\n"
         "   <system_zub version=\"01.600.000\" label=\"REC\"/>\n"
         "   <system_ex_zub id=\"RX\" version=\"1.61\" label=\"RL\"/>\n"
         "   <image size=\"77\"> https://cdn.example/rec.zub </image>\n"
         "  </recovery_zub>\n"
         " </region>\n"
         "</update_data_list>\n";
}

}  // namespace vyk::test::checker
