// Registry files for tests of every subsystem: written from the text
// description that vykregwrite reads (see tools/registry/default.txt) into
// the current data root at "/user/settings/system.xom", then loaded.
#pragma once

#include <string>

namespace vyk::test {

// File bytes of a description, plain or scrambled; a bad description fails
// the running test and gives "".
std::string encodeRegistry(const std::string& description, bool scrambled = false);

// Writes file bytes to "/user/settings/system.xom" under the current root.
void writeRegistryFile(const std::string& bytes);
void removeRegistryFile();

// Writes the description (or bytes) and (re)loads the registry.
void loadRegistry(const std::string& description, bool scrambled = false);
void loadRegistryBytes(const std::string& bytes);

// Loads the default registry of tools/registry/default.txt.
void loadDefaultRegistry(bool scrambled = false);

}  // namespace vyk::test
