// The update-list document: what is read into the records, every failure
// code, chunk boundaries and hostile input.
#include <cstring>
#include <random>

#include "checker_test_util.h"

namespace vyk::test::checker {
namespace {

class UpdateList : public ::testing::Test {
 protected:
  void SetUp() override { loadConsole(388); }  // region "us"
};

// Returns <unset> when GetUrl fails, so a missing URL shows as text in the failure message.
std::string url(const UpdateData& d) {
  char out[kTextSize];
  return d.GetUrl(out) == 0 ? std::string(out) : "<unset>";
}
// Also expects the getter to succeed; a failed read leaves 0.
uint64_t size(const UpdateData& d) {
  uint64_t s = 0;
  EXPECT_EQ(d.GetZubSize(&s), 0);
  return s;
}
// -1 stays if the getter writes nothing.
int32_t type(const UpdateData& d) {
  int32_t t = -1;
  EXPECT_EQ(d.GetUpdateType(&t), 0);
  return t;
}

// Each record must hold the us region's values; the jp region before it is skipped.
TEST_F(UpdateList, RecordsReadBackAsTheListWrites) {
  Records rec;
  ASSERT_EQ(hex(parseList(goodList(), rec)), hex(0));
  EXPECT_EQ(rec.system.version, 0x01600000u);
  EXPECT_STREQ(rec.system.label, "1.60");
  ASSERT_EQ(rec.system.m_updateData.size(), 1u);
  EXPECT_EQ(url(rec.system.m_updateData[0]), "https://cdn.example/sys.zub");
  EXPECT_EQ(size(rec.system.m_updateData[0]), 1000u);
  // update_type full reads as 1.
  EXPECT_EQ(type(rec.system.m_updateData[0]), 1);

  EXPECT_EQ(rec.systemEx.version, 0x01610000u);
  EXPECT_STREQ(rec.systemEx.productId, "PX1");
  EXPECT_STREQ(rec.systemEx.label, "EX");
  ASSERT_EQ(rec.systemEx.m_updateData.size(), 1u);
  EXPECT_EQ(size(rec.systemEx.m_updateData[0]), 3000000000u);  // past 2 GiB, as written
  EXPECT_EQ(type(rec.systemEx.m_updateData[0]), 1);              // no update_type: full

  EXPECT_STREQ(rec.recovery.recoveryType, "r");
  EXPECT_STREQ(rec.recovery.preinstVersion, "1.00");
  // The recovery version comes from its nested system_zub, while its system_ex version stays as
  // text.
  EXPECT_EQ(rec.recovery.version, 0x01600000u);
  EXPECT_STREQ(rec.recovery.systemLabel, "REC");
  EXPECT_STREQ(rec.recovery.systemExProductId, "RX");
  EXPECT_STREQ(rec.recovery.systemExVersion, "1.61");
  ASSERT_EQ(rec.recovery.m_updateData.size(), 1u);
  // The spaces around the recovery image text are trimmed.
  EXPECT_EQ(url(rec.recovery.m_updateData[0]), "https://cdn.example/rec.zub");
  // The recovery image sits outside update_data and has no update_type; its type reads as 0.
  EXPECT_EQ(type(rec.recovery.m_updateData[0]), 0);
  EXPECT_EQ(size(rec.recovery.m_updateData[0]), 77u);

  // level0_system_version fills systemLevel1, and level1_system_version fills systemLevel2.
  EXPECT_EQ(rec.force.systemLevel1, 0x01400000u);
  EXPECT_EQ(rec.force.systemLevel2, 0x01600000u);
  EXPECT_EQ(rec.force.systemExLevel1, 0x02000000u);
  EXPECT_EQ(rec.force.systemExLevel2, 0x02100000u);
  ASSERT_EQ(rec.force.requirements.size(), 1u);
  EXPECT_EQ(std::string(rec.force.requirements[0].productId), "QZAS00001");
  // The requirement's level 2 comes from its own level2_system_version.
  EXPECT_EQ(rec.force.requirements[0].level2, 0x01700000u);
}

TEST_F(UpdateList, SameRecordsWhateverTheChunking) {
  // Chunk 1 splits every token, 7 splits at odd places, and 100000 passes the whole list in one
  // short call marked last.
  for (size_t chunk : {1u, 7u, 512u, 100000u}) {
    Records rec;
    ASSERT_EQ(hex(parseList(goodList(), rec, chunk)), hex(0)) << chunk;
    EXPECT_EQ(url(rec.system.m_updateData.at(0)), "https://cdn.example/sys.zub") << chunk;
    EXPECT_EQ(url(rec.recovery.m_updateData.at(0)), "https://cdn.example/rec.zub") << chunk;
  }
}

TEST_F(UpdateList, ImageTextAcrossAChunkBoundaryIsTrimmedAndJoined) {
  std::string doc = goodList("@@");
  // Pad between elements so that the image text starts just before byte 1024, a chunk boundary.
  const size_t at0 = doc.find("@@");
  ASSERT_LT(at0, 1000u);
  // The spaces go between regions, outside any element, so they change no record.
  doc.insert(doc.find(" <region id=\"us\">"), std::string(1000 - at0, ' '));
  const size_t at = doc.find("@@");
  ASSERT_EQ(at, 1000u);
  // The text starts at byte 1000 with six whitespace characters. The 37-character URL then runs
  // from 1006 to 1042, across the chunk boundary at 1024, so the parser must join both parts and
  // trim both ends.
  doc.replace(at, 2, " \t\r\n  https://cdn.example/long/path/sys.zub \n\t ");
  Records rec;
  ASSERT_EQ(hex(parseList(doc, rec)), hex(0));
  EXPECT_EQ(url(rec.system.m_updateData.at(0)), "https://cdn.example/long/path/sys.zub");
}

std::string inRegion(const std::string& body) {
  return "<update_data_list><region id=\"us\">" + body + "</region></update_data_list>";
}
std::string sysZub(const std::string& attrs, const std::string& inner) {
  return "<system_zub " + attrs + ">" + inner + "</system_zub>";
}
// The smallest valid update_data: one image with a size.
const std::string kData = "<update_data><image size=\"5\">u</image></update_data>";

struct FailCase {
  const char* what;
  std::string doc;
  int32_t code;
};

TEST_F(UpdateList, EveryFailureHasItsCode) {
  // Even 1024 characters of image text are refused, as well as 1025.
  const std::string url1024(1024, 'a'), url1025(1025, 'a');
  // A size that overflows 64 bits is expected to give the too-long code. A foreign child that
  // holds update_data gives kErrFirstChild, and a foreign child with nothing after it gives
  // kErrStructure.
  const std::vector<FailCase> cases = {
      {"update_type neither full nor patch",
       inRegion(sysZub("version=\"1.6.0\"", "<update_data update_type=\"delta\"><image>u</image></update_data>")),
       kErrUpdateType},
      {"image text over 1024", inRegion(sysZub("version=\"1.6.0\"", "<update_data><image>" + url1025 + "</image></update_data>")),
       kErrUrlTooLong},
      {"image text of 1024 after trimming",
       inRegion(sysZub("version=\"1.6.0\"", "<update_data><image>" + url1024 + "</image></update_data>")),
       kErrUrlTooLong},
      {"size beyond 64 bits",
       inRegion(sysZub("version=\"1.6.0\"",
                       "<update_data><image size=\"99999999999999999999\">u</image></update_data>")),
       kErrUrlTooLong},
      {"region without id before the match",
       "<update_data_list><region/><region id=\"us\"/></update_data_list>", kErrRegionId},
      {"force system without level1", inRegion("<force_update><system level0_system_version=\"1.0\"/></force_update>"),
       kErrForceSystem},
      {"force system_ex without id",
       inRegion("<force_update><system_ex level1_system_version=\"1.0\" level2_system_version=\"1.0\"/></force_update>"),
       kErrForceSystemEx},
      {"product requirement with a letter in its version",
       inRegion("<force_update><system level0_system_version=\"1.0\" level1_system_version=\"1.0\">"
                "<product_requirement id=\"A\" level1_system_version=\"1.x\" level2_system_version=\"1.0\"/>"
                "</system></force_update>"),
       kErrProductRequirement},
      {"system_zub without version", inRegion(sysZub("label=\"x\"", kData)), kErrSystemZub},
      {"system_zub first part of three digits", inRegion(sysZub("version=\"123.5.0\"", kData)), kErrSystemZub},
      {"system_zub second part of four digits", inRegion(sysZub("version=\"1.5000.0\"", kData)), kErrSystemZub},
      {"system_zub version over 10 characters", inRegion(sysZub("version=\"01.500.0000\"", kData)), kErrSystemZub},
      {"system_ex_zub without label",
       inRegion("<system_ex_zub id=\"a\" version=\"1.0\">" + kData + "</system_ex_zub>"), kErrSystemExZub},
      {"recovery system_ex_zub without id",
       inRegion("<recovery_zub><system_ex_zub version=\"1\" label=\"l\"/></recovery_zub>"), kErrSystemExZub},
      {"preinst_zub without version", inRegion("<recovery_zub><preinst_zub/></recovery_zub>"), kErrPreinstZub},
      {"another root", "<update_list/>", kErrRoot},
      {"no region for the console", "<update_data_list><region id=\"eu\"/></update_data_list>", kErrNoRegion},
      {"system_ex_zub first child not update_data",
       inRegion("<system_ex_zub id=\"a\" version=\"1.0\" label=\"l\"><x/>" + kData + "</system_ex_zub>"),
       kErrFirstChild},
      {"system_zub foreign child then update_data",
       inRegion(sysZub("version=\"1.6.0\"", "<x></x>")), kErrStructure},
      {"system_zub with update_data after a foreign child",
       inRegion(sysZub("version=\"1.6.0\"", "<x>" + kData + "</x>")), kErrFirstChild},
      {"update_data whose first child is not image",
       inRegion(sysZub("version=\"1.6.0\"", "<update_data><y/></update_data>")), kErrStructure},
  };
  // A fresh Records for each case, so no record carries over.
  for (const FailCase& c : cases) {
    Records rec;
    EXPECT_EQ(hex(parseList(c.doc, rec)), hex(c.code)) << c.what;
  }
}

TEST_F(UpdateList, MalformedAndTruncatedXmlFailWithTheParsersCode) {
  const std::string full = goodList();
  // Half a list, an unclosed root, a stray end tag, bad markup and an empty document must each
  // fail; the empty one is fed as a single zero-length last call.
  for (const std::string& doc : {full.substr(0, full.size() / 2), std::string("<update_data_list><region id=\"us\">"),
                                 std::string("<update_data_list></region></update_data_list>"),
                                 std::string("<update_data_list><<</update_data_list>"), std::string()}) {
    Records rec;
    int32_t ret = parseList(doc, rec);
    EXPECT_LT(ret, 0) << doc;
  }
}

// 10000 nested elements must fail with a code instead of exhausting the stack.
TEST_F(UpdateList, DeepNestingIsRefusedWithoutCrash) {
  std::string doc = "<update_data_list>";
  for (int i = 0; i < 10000; ++i) doc += "<a>";
  for (int i = 0; i < 10000; ++i) doc += "</a>";
  doc += "</update_data_list>";
  Records rec;
  EXPECT_LT(parseList(doc, rec), 0);
}

// Only the first us region and its first system_zub count; jp, the later system_zub and the second
// us region leave no trace.
TEST_F(UpdateList, RegionAndPackageSelection) {
  Records rec;
  const std::string doc =
      "<update_data_list>"
      "<region id=\"jp\">" + sysZub("version=\"9.0\" label=\"jp\"", kData) + "</region>"
      "<region id=\"us\">" + sysZub("version=\"01.600.000\"", kData) +
      sysZub("version=\"02.000.000\" label=\"second\"", "<update_data><image>v</image></update_data>") +
      "<force_update><product_requirement id=\"A\" level1_system_version=\"1\" level2_system_version=\"1\"/>"
      "</force_update></region>"
      "<region id=\"us\">" + sysZub("version=\"03.000.000\" label=\"third\"", kData) + "</region>"
      "</update_data_list>";
  ASSERT_EQ(hex(parseList(doc, rec)), hex(0));
  EXPECT_EQ(rec.system.version, 0x01600000u);
  EXPECT_STREQ(rec.system.label, "01.600.000");  // no label: the version text as written
  ASSERT_EQ(rec.system.m_updateData.size(), 1u);
  EXPECT_EQ(url(rec.system.m_updateData[0]), "u");
  EXPECT_TRUE(rec.force.requirements.empty());  // only read inside <system>
}

// The first part is one or two digits, right-aligned in the top byte. The second and third parts
// are up to three digits each, left-aligned in three nibbles and zero-padded, so 1.5.01 gives
// 0x01, 0x500 and 0x010, together 0x01500010. Missing or empty parts count as zero. More than
// three parts, a letter, a leading space, an over-long part or more than 10 characters give -1.
TEST(UpdateListVersion, ConversionTable) {
  struct Case {
    const char* text;
    int32_t ret;
    uint32_t value;
  };
  const Case cases[] = {
      {"01.500.000", 0, 0x01500000}, {"1.5.0", 0, 0x01500000},   {"1.5", 0, 0x01500000},
      {"1.50", 0, 0x01500000},       {"1.5.", 0, 0x01500000},    {"", 0, 0},
      {"1", 0, 0x01000000},          {"12.345.678", 0, 0x12345678}, {"1.5.01", 0, 0x01500010},
      {"1.a.0", -1, 0},              {"1.5.0.0", -1, 0},         {"123.5.0", -1, 0},
      {"1.5000.0", -1, 0},           {"1.5.0000", -1, 0},        {"01.500.0000", -1, 0},
      {" 1.5", -1, 0},
  };
  for (const Case& c : cases) {
    // Seeded with a marker so that a success which writes nothing fails; the value is compared
    // only on success.
    uint32_t v = 0xdeadbeef;
    EXPECT_EQ(UpdateListProcessor::convertSystemVersion(c.text, &v), c.ret) << c.text;
    if (c.ret == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(UpdateList, RandomBytesNeverCrashTheReader) {
  const std::string base = goodList();
  // Fixed seed, so every run makes the same 1500 documents.
  std::mt19937 rng(67);
  for (int i = 0; i < 1500; ++i) {
    std::string doc = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    // Each edit overwrites a byte, erases up to 16 bytes, or inserts one to four copies of a
    // single markup character.
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % doc.size();
      switch (rng() % 3) {
        case 0: doc[at] = static_cast<char>(rng() % 256); break;
        case 1: doc.erase(at, 1 + rng() % 16); break;
        default: doc.insert(at, std::string(1 + rng() % 4, "<>/\"= &a"[rng() % 8])); break;
      }
      // Keeps the document non-empty so that the next rng() % doc.size() never divides by zero.
      if (doc.empty()) doc = "<";
    }
    Records rec;
    // Random chunks of 1 to 600 bytes. The result is ignored, so only a crash fails the test.
    parseList(doc, rec, 1 + rng() % 600);
  }
}

}  // namespace
}  // namespace vyk::test::checker
