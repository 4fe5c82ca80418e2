// RFC 2822 / RFC 3339 writers and the date-time readers.  Every text is
// parsed from a heap buffer of exactly its size, so a read past the
// terminator is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/vyk_rtc.h"

namespace {

// Builds a tick from full calendar fields; a failed conversion is recorded and 0 is returned.
VykRtcTick tickOf(int y, int mo, int d, int h, int mi, int s, uint32_t us = 0) {
  VykRtcDateTime dt{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h),
                    uint16_t(mi), uint16_t(s), us};
  VykRtcTick t = 0;
  EXPECT_EQ(0, vykRtcGetTick(&dt, &t));
  return t;
}

// Renders a tick as fixed-width UTC fields so that a mismatch shows every field; a tick that
// vykRtcSetTick refuses becomes a fixed string, which no case expects.
std::string utcText(VykRtcTick t) {
  VykRtcDateTime d{};
  if (vykRtcSetTick(&d, &t) != 0) return "out of range";
  char b[64];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%06u", d.year, d.month, d.day, d.hour,
                d.minute, d.second, d.microsecond);
  return b;
}

// Parses from an exact-size copy of the text.
int32_t parse(int32_t (*parser)(VykRtcTick*, const char*), const std::string& text,
              VykRtcTick* tick) {
  // Size plus one keeps the terminator and nothing more, so any read past it leaves the
  // allocation.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return parser(tick, copy.get());
}

// Zones are subtracted to reach UTC: "+0130" gives 08:49 - 1:30 = 07:19, "-0500" gives 13:49, PDT
// gives 15:49. Two-digit years below 50 land in the 2000s (49 becomes 2049, 50 becomes 1950), and
// ".52" becomes 520000 microseconds.
TEST(RtcFormatTest, ParsesTheAcceptedForms) {
  struct Case {
    const char* text;
    const char* utc;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000000"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37.000000"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 +0130", "1994-11-06 07:19:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 -0500", "1994-11-06 13:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 PDT", "1994-11-06 15:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 B", "1994-11-06 06:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 JT", "1994-11-06 08:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 jt", "1994-11-06 01:19:37.000000"},
      {"Sun, 06 Nov 49 08:49:37 GMT", "2049-11-06 08:49:37.000000"},
      {"Sun, 06 Nov 50 08:49:37 GMT", "1950-11-06 08:49:37.000000"},
      {"1985-04-12T23:20:50.52Z", "1985-04-12 23:20:50.520000"},
      {"1996-12-19T16:39:57-08:00", "1996-12-20 00:39:57.000000"},
  };
  for (const Case& c : cases) {
    VykRtcTick t = 0;
    ASSERT_EQ(0, parse(vykRtcParseDateTime, c.text, &t)) << c.text;
    EXPECT_EQ(c.utc, utcText(t)) << c.text;
  }
}

// Leading blanks, lowercase names and single-digit day or hour are read. Missing seconds are taken
// as 0 and a missing zone as UTC, and an hour of 25 rolls into the next day. Military letters and
// named zones shift both ways: m is +12 (20:49 the day before), Y is -12, NZDT is +13 and nt is
// -11. Fraction digits beyond six are dropped, so .123456789 keeps .123456.
TEST(RtcFormatTest, ParsesVariantsOfTheForms) {
  struct Case {
    const char* text;
    const char* utc;
  } cases[] = {
      {" \tsun, 6 nov 1994 8:49:37 gmt", "1994-11-06 08:49:37.000000"},
      {"Thu, 01 Jan 2015 10:20 GMT", "2015-01-01 10:20:00.000000"},  // no seconds
      {"Thu, 01 Jan 2015 10:20:30", "2015-01-01 10:20:30.000000"},   // no zone
      {"Sat, 31 Dec 2016 25:00:00 UTC", "2017-01-01 01:00:00.000000"},  // hour 25 rolls over
      {"Sun, 06 Nov 1994 08:49:37 z", "1994-11-06 08:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 m", "1994-11-05 20:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 Y", "1994-11-06 20:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 NZDT", "1994-11-05 19:49:37.000000"},
      {"Sun, 06 Nov 1994 08:49:37 nt", "1994-11-06 19:49:37.000000"},
      {"Sun Nov 16 08:49:37 1994", "1994-11-16 08:49:37.000000"},
      {"1985-04-12t23:20:50z", "1985-04-12 23:20:50.000000"},
      {"1985-04-12T23:20:50.123456789+05:30", "1985-04-12 17:50:50.123456"},
  };
  for (const Case& c : cases) {
    VykRtcTick t = 0;
    ASSERT_EQ(0, parse(vykRtcParseDateTime, c.text, &t)) << c.text;
    EXPECT_EQ(c.utc, utcText(t)) << c.text;
  }
}

// For RFC 3339 text, each shorter prefix names the first field the reader could not complete, for
// example "1994-11" gives an invalid month. A space in place of T is reported against the day.
// Hour 26 is refused while hour 25 rolls over.
TEST(RtcFormatTest, RefusesBadText) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"", kVykRtcErrInvalidFormat},
      {"1994", kVykRtcErrInvalidYear},
      {"1994-11", kVykRtcErrInvalidMonth},
      {"1994-11-06", kVykRtcErrInvalidDay},
      {"1994-11-06T08", kVykRtcErrInvalidHour},
      {"1994-11-06T08:49", kVykRtcErrInvalidMinute},
      {"1994-11-06T08:49:37", kVykRtcErrInvalidFormat},  // no zone
      {"1994-11-06T08:49:37.5", kVykRtcErrInvalidFormat},
      {"1994-11-06T08:49:37+01", kVykRtcErrInvalidFormat},
      {"1994-11-06T08:49:37+01:", kVykRtcErrInvalidFormat},
      {"1994-11-06 08:49:37Z", kVykRtcErrInvalidDay},
      {"1994-1x-06T08:49:37Z", kVykRtcErrInvalidFormat},
      {"1994-11-06T0a:49:37Z", kVykRtcErrInvalidFormat},
      {"1994-11-06T08:49:3", kVykRtcErrInvalidFormat},
      {"1994-13-06T08:49:37Z", kVykRtcErrInvalidMonth},
      {"1994-00-06T08:49:37Z", kVykRtcErrInvalidMonth},
      {"0000-01-01T00:00:00Z", kVykRtcErrOutOfRange},
      {"Sun", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:49:", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:49", kVykRtcErrInvalidFormat},  // neither seconds nor a space
      {"Sun, 06 Nov 1994 26:49:37 GMT", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:49:37 XYZ", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:49:37 J", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:49:37 +05", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:49:37 -5:00", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:49:37 (GMT)", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 199 08:49:37 GMT", kVykRtcErrInvalidFormat},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", kVykRtcErrInvalidFormat},
      {"Sun, x6 Nov 1994 08:49:37 GMT", kVykRtcErrInvalidFormat},
      {"Sun, 06 Nov 1994 08:4x:37 GMT", kVykRtcErrInvalidFormat},
      {"Funday, 06 Nov 1994 08:49:37 GMT", kVykRtcErrInvalidFormat},
      {"Sun Nov  6 08:49:37", kVykRtcErrInvalidFormat},
      {"Sun Nov  6 08:49:37 94", kVykRtcErrInvalidFormat},
      {"Sun Nov", kVykRtcErrInvalidFormat},
  };
  for (const Case& c : cases) {
    // The tick is preset so the second check proves that a refused text leaves it unwritten.
    VykRtcTick t = 12345;
    EXPECT_EQ(c.want, parse(vykRtcParseDateTime, c.text, &t)) << '"' << c.text << '"';
    EXPECT_EQ(12345U, t) << c.text;
  }
  // The RFC 3339 reader alone: no HTTP forms, no leading blanks.
  VykRtcTick t = 0;
  // The RFC 3339 reader takes no HTTP date forms. It does accept 2000-02-29, since 2000 is
  // divisible by 400.
  EXPECT_EQ(kVykRtcErrInvalidFormat, parse(vykRtcParseRFC3339, "Sun, 06 Nov 1994", &t));
  EXPECT_EQ(0, parse(vykRtcParseRFC3339, "2000-02-29T12:00:00Z", &t));
  EXPECT_EQ("2000-02-29 12:00:00.000000", utcText(t));

  // The readers report null pointers as invalid arguments, while the writers report them as
  // invalid pointers.
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcParseDateTime(nullptr, "1994"));
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcParseDateTime(&t, nullptr));
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcParseRFC3339(nullptr, "1994"));
  EXPECT_EQ(kVykRtcErrInvalidArgument, vykRtcParseRFC3339(&t, nullptr));
}

// The offset is in minutes east of UTC. The RFC 2822 text is always 31 characters, and the RFC
// 3339 fraction is cut to hundredths, not rounded: 527000 microseconds is written as .52. An
// offset of 960 minutes pushes 08:49 past midnight, so the weekday changes to Mon.
TEST(RtcFormatTest, WritesWithOffsets) {
  const VykRtcTick t = tickOf(1994, 11, 6, 8, 49, 37, 527000);
  struct Case {
    int32_t offset;
    const char* rfc2822;
    const char* rfc3339;
  } cases[] = {
      {0, "Sun, 06 Nov 1994 08:49:37 +0000", "1994-11-06T08:49:37.52Z"},
      {540, "Sun, 06 Nov 1994 17:49:37 +0900", "1994-11-06T17:49:37.52+09:00"},
      {-330, "Sun, 06 Nov 1994 03:19:37 -0530", "1994-11-06T03:19:37.52-05:30"},
      {960, "Mon, 07 Nov 1994 00:49:37 +1600", "1994-11-07T00:49:37.52+16:00"},
  };
  for (const Case& c : cases) {
    char a[32], b[29];
    ASSERT_EQ(0, vykRtcFormatRFC2822(a, &t, c.offset));
    EXPECT_STREQ(c.rfc2822, a);
    EXPECT_EQ(31U, std::strlen(a));
    ASSERT_EQ(0, vykRtcFormatRFC3339(b, &t, c.offset));
    EXPECT_STREQ(c.rfc3339, b);
  }

  // The local-time writers take the kernel's pair, daylight saving included.
  ASSERT_EQ(0, sys_time_set_timezone(540, 60));
  char a[32], b[29];
  ASSERT_EQ(0, vykRtcFormatRFC2822LocalTime(a, &t));
  EXPECT_STREQ("Sun, 06 Nov 1994 18:49:37 +1000", a);
  ASSERT_EQ(0, vykRtcFormatRFC3339LocalTime(b, &t));
  EXPECT_STREQ("1994-11-06T18:49:37.52+10:00", b);
  ASSERT_EQ(0, sys_time_set_timezone(0, 0));

  // A local time outside years 1..9999 is not written.
  const VykRtcTick first = 0;
  std::memset(a, 'x', sizeof a);
  EXPECT_NE(0, vykRtcFormatRFC2822(a, &first, -60));
  EXPECT_EQ('x', a[0]);
  EXPECT_NE(0, vykRtcFormatRFC3339(b, &first, -1));

  // Each writer checks both its buffer and its tick pointer before writing anything.
  EXPECT_EQ(kVykRtcErrInvalidPointer, vykRtcFormatRFC2822(nullptr, &t, 0));
  EXPECT_EQ(kVykRtcErrInvalidPointer, vykRtcFormatRFC2822(a, nullptr, 0));
  EXPECT_EQ(kVykRtcErrInvalidPointer, vykRtcFormatRFC3339(nullptr, &t, 0));
  EXPECT_EQ(kVykRtcErrInvalidPointer, vykRtcFormatRFC3339LocalTime(b, nullptr));
  EXPECT_EQ(kVykRtcErrInvalidPointer, vykRtcFormatRFC2822LocalTime(nullptr, &t));
}

// Every prefix of accepted texts, and every one-character change of them,
// is answered without reading past the terminator (the sanitizer watches
// the exact-size buffers) and without writing the tick on failure.
TEST(RtcFormatTest, TruncatedAndAlteredTextsStayInBounds) {
  // One text from each accepted form is used, covering both zone styles and fractions.
  const char* texts[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                         "Sun Nov  6 08:49:37 1994",      "Sun, 06 Nov 1994 08:49:37 +0130",
                         "1985-04-12T23:20:50.52Z",       "1996-12-19T16:39:57-08:00"};
  const char replacements[] = {'\0', ' ', '-', ':', '+', 'Z', 'T', '9', 'x', '.', ','};
  int accepted = 0, refused = 0;
  for (const char* text : texts) {
    const std::string full = text;
    // Every prefix length from 0 to the full size goes through both readers. Any refusal must
    // leave the preset 7 in place.
    for (size_t n = 0; n <= full.size(); ++n) {
      std::string variant = full.substr(0, n);
      for (auto parser : {vykRtcParseDateTime, vykRtcParseRFC3339}) {
        VykRtcTick t = 7;
        if (parse(parser, variant, &t) == 0) {
          ++accepted;
        } else {
          ++refused;
          ASSERT_EQ(7U, t) << variant;
        }
      }
    }
    for (size_t i = 0; i < full.size(); ++i) {
      for (char c : replacements) {
        std::string variant = full;
        variant[i] = c;
        // Reassigning from c_str() cuts the string at an inserted NUL, so the exact-size buffer
        // ends at that point too.
        variant = variant.c_str();  // a NUL ends the text there
        VykRtcTick t = 7;
        if (parse(vykRtcParseDateTime, variant, &t) != 0) {
          ASSERT_EQ(7U, t) << variant;
        }
      }
    }
  }
  // Both counts must be nonzero, which shows the loops really reached the accept and the refuse
  // paths.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// Written and read back, RFC 3339 keeps the instant to the hundredth.
TEST(RtcFormatTest, Rfc3339RoundTrip) {
  // A fixed seed keeps any failing instant reproducible.
  std::mt19937_64 rng(31);
  // Starting one day after year 1 begins and ending one day before 9999 ends keeps any offset of
  // up to twelve hours inside years 1 to 9999.
  const VykRtcTick from = tickOf(1, 1, 2, 0, 0, 0), to = tickOf(9999, 12, 30, 0, 0, 0);
  for (int i = 0; i < 5000; ++i) {
    VykRtcTick t = from + rng() % (to - from);
    // Clears everything below 10000 ticks, a hundredth of a second, because the writer keeps only
    // hundredths.
    t -= t % 10000;
    // rng() % 1441 - 720 gives offsets from -720 to +720 minutes, inclusive.
    int32_t offset = int32_t(rng() % (24 * 60 + 1)) - 12 * 60;
    // 29 bytes holds the longest text, such as "1994-11-06T08:49:37.52+09:00" at 28 characters,
    // plus its terminator.
    char text[29];
    ASSERT_EQ(0, vykRtcFormatRFC3339(text, &t, offset));
    VykRtcTick back = 0;
    ASSERT_EQ(0, parse(vykRtcParseRFC3339, text, &back)) << text;
    ASSERT_EQ(t, back) << text;
    // The general reader accepts RFC 3339 text as well and must give the same instant.
    ASSERT_EQ(0, parse(vykRtcParseDateTime, text, &back)) << text;
    ASSERT_EQ(t, back) << text;
  }
}

// RFC 2822 text read back through the general reader.
TEST(RtcFormatTest, Rfc2822RoundTrip) {
  std::mt19937_64 rng(32);
  // Starting at year 1000 keeps every year to four digits, since a three-digit year is refused by
  // the reader.
  const VykRtcTick from = tickOf(1000, 1, 2, 0, 0, 0), to = tickOf(9999, 12, 30, 0, 0, 0);
  for (int i = 0; i < 2000; ++i) {
    VykRtcTick t = from + rng() % (to - from);
    // RFC 2822 text has no fraction, so the tick is cut to whole seconds.
    t -= t % 1000000;
    int32_t offset = int32_t(rng() % (24 * 60 + 1)) - 12 * 60;
    char text[32];
    ASSERT_EQ(0, vykRtcFormatRFC2822(text, &t, offset));
    VykRtcTick back = 0;
    ASSERT_EQ(0, parse(vykRtcParseDateTime, text, &back)) << text;
    ASSERT_EQ(t, back) << text;
  }
}

}  // namespace
