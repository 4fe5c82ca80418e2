/*
 * Tests the registry description parser and encoder and the vykregwrite tool. The tests pin the
 * plain byte layout, how each value is parsed, the line number in syntax errors, refusal of
 * versions and settings the loader would misread, and the tool's exit codes and file permissions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "regwriter/registry_encoder.h"
#include "support/data_root.h"

namespace {

using namespace vyk::regwriter;

// Lowercase hex of each byte, two characters per byte, so whole files can be compared as text.
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Lets tests that do not inspect the error message omit the error argument.
int32_t parse(const std::string& text, Description* d, std::string* error = nullptr) {
  std::string ignored;
  return parseDescription(text, d, error != nullptr ? error : &ignored);
}

// The plain form byte for byte: header, 16-byte records in order, then the
// items packed in record order at the offsets their records give.
TEST(RegistryEncoder, PlainLayout) {
  Description d;
  // The second and third keys have no 0x prefix and are still read as hex, as their encoded bytes
  // show.
  ASSERT_EQ(parse("version 0x85000\n"
                  "0x11223344 int -2\n"
                  "55667788 string ab\n"
                  "0a0b0c0d binary ff00\n",
                  &d),
            kOk);
  std::string out;
  ASSERT_EQ(encodeRegistry(d, false, &out, nullptr), kOk);
  // Header words are little-endian: version 0x85000, 3 records, then 5, the size of the data area,
  // "ab\0" (3 bytes) plus ff00 (2 bytes). The header is padded with zero bytes to 32. An int is
  // stored in its record; the string and binary records hold data offsets 0 and 3.
  EXPECT_EQ(hex(out),
            "00500800" "03000000" "05000000" "00000000" + std::string(32, '0') +
                "44332211" "0000" "0400" "0000" "0000" "feffffff"
                "88776655" "0100" "0300" "0000" "0000" "00000000"
                "0d0c0b0a" "0200" "0200" "0000" "0000" "03000000"
                "616200" "ff00");
}

TEST(RegistryEncoder, ValuesAndComments) {
  Description d;
  std::string error;
  ASSERT_EQ(parse("# a comment line\n"
                  "\n"
                  "  1 int 0xffffffff   # trailing comment\n"
                  "2 int -2147483648\n"
                  "3 string two words # comment\n"
                  "4 string \"  #kept  \" # comment\n"
                  "5 string \"\"\n"
                  "6 string:8 abc\n"
                  "7 string:3 abc\n"
                  "8 string a#b\n"
                  "9 binary 00FFa0\r\n",
                  &d, &error),
            kOk)
      << error;
  ASSERT_EQ(d.entries.size(), 9u);
  // 0xffffffff fits in 32 bits and is kept as its signed value, -1.
  EXPECT_EQ(d.entries[0].intValue, -1);
  EXPECT_EQ(d.entries[1].intValue, INT32_MIN);
  // An unquoted string runs to the comment, loses its trailing blanks and gains a NUL. A '#' with
  // no space before it, as in "a#b", stays in the value.
  EXPECT_EQ(d.entries[2].value, std::string("two words\0", 10));
  EXPECT_EQ(d.entries[3].value, std::string("  #kept  \0", 10));
  EXPECT_EQ(d.entries[4].value, std::string("\0", 1));
  // A sized string is padded with NULs to its size.
  EXPECT_EQ(d.entries[5].value, std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(d.entries[6].value, "abc");  // fills its size, stored without NUL
  EXPECT_EQ(d.entries[7].value, std::string("a#b\0", 4));
  EXPECT_EQ(d.entries[8].value, std::string("\x00\xff\xa0", 3));
  EXPECT_EQ(d.entries[8].type, vyk::regfile::kTypeBinary);
}

TEST(RegistryEncoder, BadLinesNameTheirLine) {
  const std::vector<std::string> bad = {
      "xyz int 1",         "123456789 int 1",   "1 float 1",          "1 int",
      "1 int 4294967296",  "1 int -2147483649", "1 int 12abc",        "1 string:2 abc",
      "1 string:0 \"\"",   "1 string:x abc",    "1 binary abc",       "1 binary",
      "1 binary zz",       "1 string \"abc",    "1 string \"a\" b",   "version zz",
      "1",
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    Description d;
    std::string error;
    EXPECT_EQ(parse("# header\n2 int 2\n" + line + "\n", &d, &error), kErrSyntax);
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
  }
}

TEST(RegistryEncoder, RefusesWhatTheLoaderWouldMisread) {
  Description d;
  // The text version 0x100000 is accepted by the parser; it is refused only at encoding.
  ASSERT_EQ(parse("version 0x100000\n1 int 1\n", &d), kOk);
  std::string out;
  std::string error;
  // Outside the plain range the loader would descramble a plain file.
  EXPECT_EQ(encodeRegistry(d, false, &out, &error), kErrEncode);
  EXPECT_EQ(encodeRegistry(d, true, &out, &error), kOk);

  // The key must be hex; anything else is a setting error whose message names the variable.
  setenv("VYK_REG_SCRAMBLE_KEY", "not-hex-at-all!!", 1);
  EXPECT_EQ(encodeRegistry(d, true, &out, &error), kErrSetting);
  EXPECT_NE(error.find("VYK_REG_SCRAMBLE_KEY"), std::string::npos);
  // A key that turns this version into a first word of 0.
  setenv("VYK_REG_SCRAMBLE_KEY", "0000100000000000", 1);
  EXPECT_EQ(encodeRegistry(d, true, &out, &error), kErrEncode);
  // The environment belongs to the whole process, so each variable is removed before later checks
  // and tests run.
  unsetenv("VYK_REG_SCRAMBLE_KEY");

  setenv("VYK_REG_HASH_ZERO_MULT", "0", 1);
  EXPECT_EQ(encodeRegistry(d, true, &out, &error), kErrSetting);
  unsetenv("VYK_REG_HASH_ZERO_MULT");
}

// The tool as the run command calls it.
TEST(RegistryWriterTool, WritesFilesAndReportsMistakes) {
  vyk::test::TempRoot root;
  const std::string tool = vyk::test::binaryDir() + "/tools/regwriter/vykregwrite";
  const std::string def = vyk::test::sourceDir() + "/tools/registry/default.txt";
  std::string out;

  // Exit code 2 with a usage message when no arguments are given.
  EXPECT_EQ(vyk::test::runCommand(tool + " 2>&1", &out), 2);
  EXPECT_NE(out.find("usage"), std::string::npos);

  const std::string plain = root.host("/user/settings/system.xom");
  EXPECT_EQ(vyk::test::runCommand(tool + " " + def + " " + plain), 0);
  const std::string scrambled = root.host("/a/b/scrambled.xom");
  EXPECT_EQ(vyk::test::runCommand(tool + " --scrambled " + def + " " + scrambled), 0);
  std::string p = root.read("/user/settings/system.xom");
  std::string s = root.read("/a/b/scrambled.xom");
  ASSERT_GE(p.size(), 32u);
  EXPECT_GT(s.size(), p.size());  // items carry check values and padding
  // The first word of the plain file reads as 0x90000 little-endian, and the scrambled file's
  // first 32 bytes differ from it.
  EXPECT_EQ(hex(p.substr(0, 4)), "00000900");
  EXPECT_NE(p.substr(0, 32), s.substr(0, 32));

  // Passwords and keys live in the file: readable by its owner only, also
  // when an older, wider file is overwritten, whatever the umask.
  const mode_t oldMask = umask(0);
  ::chmod(plain.c_str(), 0644);
  // A cleared umask and a 0644 file before the rewrite mean the 0600 checked below comes from the
  // tool itself.
  EXPECT_EQ(vyk::test::runCommand(tool + " " + def + " " + plain), 0);
  umask(oldMask);
  for (const std::string& file : {plain, scrambled}) {
    struct stat st = {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }

  root.write("/bad.txt", "1 int 1\n2 strin x\n");
  // Bad input gives exit code 1 and the failing line number, and leaves no output file behind.
  EXPECT_EQ(vyk::test::runCommand(tool + " " + root.host("/bad.txt") + " " + root.host("/o") +
                                      " 2>&1",
                                  &out),
            1);
  EXPECT_NE(out.find("line 2: "), std::string::npos) << out;
  EXPECT_FALSE(root.exists("/o"));

  EXPECT_EQ(vyk::test::runCommand(tool + " " + root.host("/missing.txt") + " " +
                                      root.host("/o") + " 2>/dev/null"),
            1);
}

}  // namespace
