/*
 * Encodes registry descriptions through regwriter, writes the bytes to the registry path under the
 * host data root, and starts the registry module. Failures become gtest failures rather than
 * exceptions, so the calling test goes on.
 */
#include "support/registry_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/data_root.h"
#include "platform/vyk_registry.h"
#include "regwriter/registry_encoder.h"
#include "support/data_root.h"

namespace vyk::test {

std::string encodeRegistry(const std::string& description, bool scrambled) {
  regwriter::Description d;
  std::string bytes;
  std::string error;
  // The || skips encoding when parsing fails; error then holds the parser's message.
  if (regwriter::parseDescription(description, &d, &error) != regwriter::kOk ||
      regwriter::encodeRegistry(d, scrambled, &bytes, &error) != regwriter::kOk) {
    ADD_FAILURE() << "registry description: " << error;
    return std::string();
  }
  return bytes;
}

void writeRegistryFile(const std::string& bytes) {
  std::string error;
  if (regwriter::writeRegistryFile(platform::hostPath(regfile::kPath), bytes, &error) !=
      regwriter::kOk)
    ADD_FAILURE() << "registry file: " << error;
}

void removeRegistryFile() { std::remove(platform::hostPath(regfile::kPath).c_str()); }

void loadRegistryBytes(const std::string& bytes) {
  writeRegistryFile(bytes);
  // EXPECT rather than ASSERT, so a failed start does not end the test.
  EXPECT_EQ(vykRegMgrModuleStart(), 0);
}

void loadRegistry(const std::string& description, bool scrambled) {
  loadRegistryBytes(encodeRegistry(description, scrambled));
}

void loadDefaultRegistry(bool scrambled) {
  std::ifstream f(sourceDir() + "/tools/registry/default.txt", std::ios::binary);
  std::ostringstream text;
  text << f.rdbuf();
  // ASSERT returns from this function, so an empty or missing description loads nothing.
  ASSERT_FALSE(text.str().empty()) << "default registry description not found";
  loadRegistry(text.str(), scrambled);
}

}  // namespace vyk::test
