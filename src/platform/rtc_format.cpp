// RFC 2822 and RFC 3339 text of a tick, and date-time text (RFC 3339,
// RFC 1123, RFC 850, asctime) read back into a UTC tick.  The readers
// never look past the text's terminator.
#include <cstring>

#include "platform/vyk_rtc.h"

namespace {

// Full names, indexed from 0 for Sunday and January; readName also accepts their first three
// letters.
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
// Three letters per name, packed together: entry i starts at offset 3 * i.
const char kDayShort[] = "SunMonTueWedThuFriSat";
const char kMonthShort[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Minutes the zone is ahead of UTC, negative west of Greenwich.
struct ZoneName {
  const char* name;
  int16_t minutes;
};
// Searched in this order; the first name that starts the word wins.
const ZoneName kZones[] = {
    {"GMT", 0},      {"EST", -300},   {"EDT", -240},   {"CST", -360},   {"CDT", -300},
    {"MST", -420},   {"MDT", -360},   {"PST", -480},   {"PDT", -420},   {"NZDT", 780},
    {"NZST", 720},   {"IDLE", 720},   {"NZT", 720},    {"AESST", 660},  {"ACSST", 630},
    {"CADT", 630},   {"SADT", 630},   {"AEST", 600},   {"EAST", 600},   {"GST", 600},
    {"LIGT", 600},   {"ACST", 570},   {"SAST", 570},   {"CAST", 570},   {"AWSST", 540},
    {"JST", 540},    {"KST", 540},    {"WDT", 540},    {"MT", 510},     {"AWST", 480},
    {"CCT", 480},    {"WADT", 480},   {"WST", 480},    {"JT", 450},     {"WAST", 420},
    {"IT", 210},     {"BT", 180},     {"EETDST", 180}, {"EET", 120},    {"CETDST", 120},
    {"FWT", 120},    {"IST", 120},    {"MEST", 120},   {"METDST", 120}, {"SST", 120},
    {"BST", 60},     {"CET", 60},     {"DNT", 60},     {"FST", 60},     {"MET", 60},
    {"MEWT", 60},    {"MEZ", 60},     {"NOR", 60},     {"SET", 60},     {"SWT", 60},
    {"WETDST", 60},  {"WET", 0},      {"WAT", -60},    {"NDT", -90},    {"ADT", -180},
    {"NFT", -150},   {"NST", -150},   {"AST", -240},   {"YDT", -480},   {"HDT", -540},
    {"YST", -540},   {"AHST", -600},  {"CAT", -600},   {"NT", -660},    {"IDLW", -720},
};

// ASCII only, so parsing never depends on the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Returns false on reaching text's terminator first, so it never reads past the end of a shorter
// text.
bool startsWithNoCase(const char* text, const char* prefix, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

// Reads min..max digits; false when fewer than min are there.
bool readDigits(const char*& p, int min, int max, int* value) {
  int n = 0, v = 0;
  // Stops at max digits even if more follow: with max 2, "123" gives 12 and leaves p on the 3. On
  // failure p and *value are untouched.
  while (n < max && isDigit(p[n])) {
    v = v * 10 + (p[n] - '0');
    ++n;
  }
  if (n < min) return false;
  p += n;
  *value = v;
  return true;
}

void skipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

// A full or three-letter name from the table; its index, or -1.
int readName(const char*& p, const char* const* names, int count) {
  // Full names are tried before three-letter ones, so "March" consumes five letters instead of
  // leaving "ch" behind.
  for (int i = 0; i < count; ++i) {
    size_t full = std::strlen(names[i]);
    if (startsWithNoCase(p, names[i], full)) {
      p += full;
      return i;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (startsWithNoCase(p, names[i], 3)) {
      p += 3;
      return i;
    }
  }
  return -1;
}

// Writes only the last two digits; put4 builds four from two pairs, so year 999 becomes "0999".
void put2(char*& out, int value) {
  *out++ = char('0' + (value / 10) % 10);
  *out++ = char('0' + value % 10);
}

void put4(char*& out, int value) {
  put2(out, value / 100);
  put2(out, value % 100);
}

// Local fields of tick shifted by the offset, checked.
int32_t localFields(const VykRtcTick* tick, int32_t offsetMinutes, VykRtcDateTime* dt) {
  // Negative offsets wrap in the unsigned sum and subtract; the fields are then checked, so a tick
  // past year 9999 fails.
  VykRtcTick local = *tick + uint64_t(int64_t(offsetMinutes) * 60000000LL);
  int32_t r = vykRtcSetTick(dt, &local);
  if (r != 0) return r;
  return vykRtcCheckValid(dt);
}

int32_t localOffset(int32_t* minutes) {
  int32_t offset = 0, dst = 0;
  int32_t r = sys_time_get_timezone(&offset, &dst);
  // *minutes is set only when the kernel call succeeds.
  if (r == 0) *minutes = offset + dst;
  return r;
}

int32_t finish(VykRtcTick* tick, VykRtcDateTime dt, int32_t offsetMinutes) {
  VykRtcTick t;
  int32_t r = vykRtcGetTick(&dt, &t);
  if (r != 0) return r;
  *tick = t - uint64_t(int64_t(offsetMinutes) * 60000000LL);
  return 0;
}

// The zone word of the HTTP forms.
int32_t readZone(const char* p, int32_t* minutes) {
  // Numeric zones are +hhmm or -hhmm without a colon, so -0530 gives -330.
  if (*p == '+' || *p == '-') {
    int sign = *p == '-' ? -1 : 1;
    ++p;
    int hh, mm;
    if (!readDigits(p, 2, 2, &hh) || !readDigits(p, 2, 2, &mm)) return kVykRtcErrInvalidFormat;
    *minutes = sign * (hh * 60 + mm);
    return 0;
  }
  // A terminator right after the blanks means there is no zone, which is taken as UTC.
  if (*p == '\0') {
    *minutes = 0;
    return 0;
  }
  size_t length = 0;
  while (isAlpha(p[length])) ++length;
  if (length == 0) return kVykRtcErrInvalidFormat;
  if (p[0] == 'U' || (length >= 2 && p[1] == 'T')) {
    *minutes = 0;
    return 0;
  }
  for (const ZoneName& z : kZones) {
    size_t n = std::strlen(z.name);
    // A name matches only if it is no longer than the word, and letters after it are ignored, so
    // "ESTX" is read as EST.
    if (n <= length && startsWithNoCase(p, z.name, n)) {
      *minutes = z.minutes;
      return 0;
    }
  }
  if (length != 1) return kVykRtcErrInvalidFormat;
  char c = upper(p[0]);
  if (c >= 'A' && c <= 'I') {
    *minutes = (c - 'A' + 1) * 60;
  } else if (c >= 'K' && c <= 'M') {
    *minutes = (c - 'K' + 10) * 60;
  } else if (c >= 'N' && c <= 'Y') {
    *minutes = -(c - 'N' + 1) * 60;
  } else if (c == 'Z') {
    *minutes = 0;
  } else {
    return kVykRtcErrInvalidFormat;
  }
  return 0;
}

int32_t parseRfc3339(VykRtcTick* tick, const char* p) {
  VykRtcDateTime dt = {};
  int v;
  // Each field has a fixed digit count, the characters allowed after it, and the error returned
  // when none of them follows; the seconds end the list.
  struct Field {
    uint16_t* field;
    int digits;
    const char* separators;  // one of these must follow
    int32_t missing;
  } fields[] = {
      {&dt.year, 4, "-", kVykRtcErrInvalidYear},
      {&dt.month, 2, "-", kVykRtcErrInvalidMonth},
      {&dt.day, 2, "Tt", kVykRtcErrInvalidDay},
      {&dt.hour, 2, ":", kVykRtcErrInvalidHour},
      {&dt.minute, 2, ":", kVykRtcErrInvalidMinute},
      {&dt.second, 2, nullptr, 0},
  };
  for (const Field& f : fields) {
    if (!readDigits(p, f.digits, f.digits, &v)) return kVykRtcErrInvalidFormat;
    *f.field = uint16_t(v);
    if (f.separators == nullptr) break;
    // The terminator is tested first because strchr finds the terminator in any string and would
    // report it as an allowed separator.
    if (*p == '\0' || std::strchr(f.separators, *p) == nullptr) return f.missing;
    ++p;
  }
  if (*p == '.') {
    ++p;
    // Each digit weighs a tenth of the one before, so ".5" gives 500000 microseconds; after six
    // digits the weight is 0 and further digits add nothing.
    uint32_t weight = 100000;
    while (isDigit(*p)) {
      dt.microsecond += uint32_t(*p - '0') * weight;
      weight /= 10;
      ++p;
    }
  }
  int32_t offset = 0;
  // A zone is required: Z, z, or a sign with hh:mm including the colon; anything else is an
  // invalid format.
  if (*p == 'Z' || *p == 'z') {
    offset = 0;
  } else if (*p == '+' || *p == '-') {
    int sign = *p == '-' ? -1 : 1;
    ++p;
    int hh, mm;
    if (!readDigits(p, 2, 2, &hh) || *p != ':') return kVykRtcErrInvalidFormat;
    ++p;
    if (!readDigits(p, 2, 2, &mm)) return kVykRtcErrInvalidFormat;
    offset = sign * (hh * 60 + mm);
  } else {
    return kVykRtcErrInvalidFormat;
  }
  return finish(tick, dt, offset);
}

// hh:mm:ss with one or two digits each.
bool readTime(const char*& p, VykRtcDateTime* dt) {
  int h, m, s;
  // One or two digits each, with no range check here, so 8:5:7 reads as 08:05:07.
  if (!readDigits(p, 1, 2, &h) || *p++ != ':') return false;
  if (!readDigits(p, 1, 2, &m) || *p++ != ':') return false;
  if (!readDigits(p, 1, 2, &s)) return false;
  dt->hour = uint16_t(h);
  dt->minute = uint16_t(m);
  dt->second = uint16_t(s);
  return true;
}

int32_t parseAsctime(VykRtcTick* tick, const char* p, int month) {
  VykRtcDateTime dt = {};
  dt.month = uint16_t(month + 1);
  int v;
  // p is just past the month name. A day below 10 may be padded with a second space, as in "Nov
  // 6", and then only one digit is allowed.
  if (*p++ != ' ') return kVykRtcErrInvalidFormat;
  if (*p == ' ') {
    ++p;
    if (!readDigits(p, 1, 1, &v)) return kVykRtcErrInvalidFormat;
  } else if (!readDigits(p, 1, 2, &v)) {
    return kVykRtcErrInvalidFormat;
  }
  dt.day = uint16_t(v);
  if (*p++ != ' ' || !readTime(p, &dt)) return kVykRtcErrInvalidFormat;
  if (*p++ != ' ' || !readDigits(p, 4, 4, &v)) return kVykRtcErrInvalidFormat;
  dt.year = uint16_t(v);
  // asctime text carries no zone, so it is read as UTC.
  return finish(tick, dt, 0);
}

int32_t parseHttpDate(VykRtcTick* tick, const char* p) {
  VykRtcDateTime dt = {};
  int v;
  if (!readDigits(p, 1, 2, &v)) return kVykRtcErrInvalidFormat;
  dt.day = uint16_t(v);
  // A space or a dash follows both the day and the month, covering "06 Nov 1994" and "06-Nov-94".
  if (*p != ' ' && *p != '-') return kVykRtcErrInvalidFormat;
  ++p;
  int month = readName(p, kMonthNames, 12);
  if (month < 0) return kVykRtcErrInvalidFormat;
  dt.month = uint16_t(month + 1);
  if (*p != ' ' && *p != '-') return kVykRtcErrInvalidFormat;
  ++p;
  const char* yearStart = p;
  if (!readDigits(p, 2, 4, &v) || (p - yearStart) == 3) return kVykRtcErrInvalidFormat;
  // Two-digit years below 50 become 20xx and the others 19xx: 49 gives 2049 and 94 gives 1994.
  // Three digits are refused.
  if (p - yearStart == 2) v += v < 50 ? 2000 : 1900;
  dt.year = uint16_t(v);
  if (*p++ != ' ') return kVykRtcErrInvalidFormat;
  int h, m, s = 0;
  if (!readDigits(p, 1, 2, &h) || h > 25 || *p++ != ':') return kVykRtcErrInvalidFormat;
  if (!readDigits(p, 1, 2, &m)) return kVykRtcErrInvalidFormat;
  // Seconds are optional, but without them a space must follow the minutes, so text that ends at
  // the minutes fails.
  if (*p == ':') {
    ++p;
    if (!readDigits(p, 1, 2, &s)) return kVykRtcErrInvalidFormat;
  } else if (*p != ' ') {
    return kVykRtcErrInvalidFormat;
  }
  dt.hour = uint16_t(h);
  dt.minute = uint16_t(m);
  dt.second = uint16_t(s);
  int32_t offset = 0;
  // A zone is read only after a space; time that ends at the terminator means UTC.
  if (*p == ' ') {
    ++p;
    skipBlanks(p);
    int32_t r = readZone(p, &offset);
    if (r != 0) return r;
  }
  return finish(tick, dt, offset);
}

}  // namespace

// buffer must hold 32 bytes: "Sun, 06 Nov 1994 08:49:37 +0900" is 31 characters plus the
// terminator. An offset of 0 is written as +0000.
extern "C" int32_t vykRtcFormatRFC2822(char* buffer, const VykRtcTick* tick,
                                       int32_t offsetMinutes) {
  if (buffer == nullptr || tick == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcDateTime dt;
  int32_t r = localFields(tick, offsetMinutes, &dt);
  if (r != 0) return r;
  // Day of week 0 is Sunday, matching the order of kDayShort.
  int dow = vykRtcGetDayOfWeek(dt.year, dt.month, dt.day);
  char* out = buffer;
  std::memcpy(out, kDayShort + 3 * dow, 3);
  out += 3;
  *out++ = ',';
  *out++ = ' ';
  put2(out, dt.day);
  *out++ = ' ';
  std::memcpy(out, kMonthShort + 3 * (dt.month - 1), 3);
  out += 3;
  *out++ = ' ';
  put4(out, dt.year);
  *out++ = ' ';
  put2(out, dt.hour);
  *out++ = ':';
  put2(out, dt.minute);
  *out++ = ':';
  put2(out, dt.second);
  *out++ = ' ';
  *out++ = offsetMinutes >= 0 ? '+' : '-';
  // Hours and minutes of the offset's magnitude, so -330 gives -0530.
  int32_t abs = offsetMinutes >= 0 ? offsetMinutes : -offsetMinutes;
  put2(out, abs / 60);
  put2(out, abs % 60);
  *out = '\0';
  return 0;
}

extern "C" int32_t vykRtcFormatRFC2822LocalTime(char* buffer, const VykRtcTick* tick) {
  if (buffer == nullptr || tick == nullptr) return kVykRtcErrInvalidPointer;
  int32_t minutes = 0;
  int32_t r = localOffset(&minutes);
  if (r != 0) return r;
  return vykRtcFormatRFC2822(buffer, tick, minutes);
}

// buffer must hold 29 bytes, as in "2024-03-05T08:49:37.12+09:00" with its terminator; an offset
// of 0 is written as Z.
extern "C" int32_t vykRtcFormatRFC3339(char* buffer, const VykRtcTick* tick,
                                       int32_t offsetMinutes) {
  if (buffer == nullptr || tick == nullptr) return kVykRtcErrInvalidPointer;
  VykRtcDateTime dt;
  int32_t r = localFields(tick, offsetMinutes, &dt);
  if (r != 0) return r;
  char* out = buffer;
  put4(out, dt.year);
  *out++ = '-';
  put2(out, dt.month);
  *out++ = '-';
  put2(out, dt.day);
  *out++ = 'T';
  put2(out, dt.hour);
  *out++ = ':';
  put2(out, dt.minute);
  *out++ = ':';
  put2(out, dt.second);
  *out++ = '.';
  // Only hundredths are written: 123456 microseconds appear as 12.
  put2(out, int(dt.microsecond / 10000));
  if (offsetMinutes == 0) {
    *out++ = 'Z';
  } else {
    *out++ = offsetMinutes > 0 ? '+' : '-';
    int32_t abs = offsetMinutes > 0 ? offsetMinutes : -offsetMinutes;
    put2(out, abs / 60);
    *out++ = ':';
    put2(out, abs % 60);
  }
  *out = '\0';
  return 0;
}

extern "C" int32_t vykRtcFormatRFC3339LocalTime(char* buffer, const VykRtcTick* tick) {
  if (buffer == nullptr || tick == nullptr) return kVykRtcErrInvalidPointer;
  int32_t minutes = 0;
  int32_t r = localOffset(&minutes);
  if (r != 0) return r;
  return vykRtcFormatRFC3339(buffer, tick, minutes);
}

extern "C" int32_t vykRtcParseRFC3339(VykRtcTick* tick, const char* text) {
  // Null arguments give kVykRtcErrInvalidArgument here; unlike vykRtcParseDateTime, no leading
  // blanks are skipped.
  if (tick == nullptr || text == nullptr) return kVykRtcErrInvalidArgument;
  return parseRfc3339(tick, text);
}

extern "C" int32_t vykRtcParseDateTime(VykRtcTick* tick, const char* text) {
  if (tick == nullptr || text == nullptr) return kVykRtcErrInvalidArgument;
  const char* p = text;
  skipBlanks(p);
  // Four leading digits mean RFC 3339; otherwise the text must start with a full or three-letter
  // day name, followed by an optional comma.
  if (isDigit(p[0]) && isDigit(p[1]) && isDigit(p[2]) && isDigit(p[3])) {
    return parseRfc3339(tick, p);
  }
  if (readName(p, kDayNames, 7) < 0) return kVykRtcErrInvalidFormat;
  if (*p == ',') ++p;
  skipBlanks(p);
  // The month is tried on a copy: a month name here means asctime, and otherwise parseHttpDate
  // starts again at the day number.
  const char* q = p;
  int month = readName(q, kMonthNames, 12);
  if (month >= 0) return parseAsctime(tick, q, month);
  return parseHttpDate(tick, p);
}
