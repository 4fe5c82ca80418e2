// vykregwrite [--scrambled] <description.txt> <output file>
// Writes a registry database file from its text description.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "regwriter/registry_encoder.h"

// "--scrambled" is recognised only as the first argument; the exit code is 2 for bad usage, 1 for
// any read, parse, encode or write failure, and 0 on success.
int main(int argc, char** argv) {
  bool scrambled = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--scrambled") == 0) {
    scrambled = true;
    ++arg;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: vykregwrite [--scrambled] <description.txt> <output file>\n");
    return 2;
  }
  const char* input = argv[arg];
  const char* output = argv[arg + 1];

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vykregwrite: cannot read %s\n", input);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  vyk::regwriter::Description description;
  std::string bytes;
  std::string error;
  if (vyk::regwriter::parseDescription(text.str(), &description, &error) != 0) {
    std::fprintf(stderr, "vykregwrite: %s: %s\n", input, error.c_str());
    return 1;
  }
  // The output file is written only after encoding succeeds, and either failure leaves its message
  // in error.
  if (vyk::regwriter::encodeRegistry(description, scrambled, &bytes, &error) != 0 ||
      vyk::regwriter::writeRegistryFile(output, bytes, &error) != 0) {
    std::fprintf(stderr, "vykregwrite: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
