// Small incremental XML reader for documents of known structure: the
// caller lists the expected elements level by level, feeds the document in
// chunks of any size and gets start, attribute and end events for the
// listed elements only (comments and character-data sections are
// skipped).  Beside it: escaping, unescaping and reading one
// character (UTF-8 or a predefined entity).  Codes are in ozm_result.h:
// kUtilErrorNullArgument, kUtilErrorBufferTooSmall (also "input cut"),
// kUtilErrorInvalidCharacter.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a level table; a table ends with a row whose name is empty.
// textFlag 1: the element's text is collected and delivered with its end.
struct VykOzmXmlTag {
  const char* name;
  int32_t textFlag;
};

constexpr int32_t kVykOzmXmlMaxLevels = 6;

struct VykOzmXmlDef {
  const VykOzmXmlTag* const* levels;
  int32_t levelNum;  // at most kVykOzmXmlMaxLevels
};

// Event types.
constexpr int32_t kVykOzmXmlEventStart = 1;      // first text: tag name
constexpr int32_t kVykOzmXmlEventEnd = 2;        // element without text flag ends
constexpr int32_t kVykOzmXmlEventEndText = 3;    // both texts: the element's text
constexpr int32_t kVykOzmXmlEventAttribute = 4;  // attribute name and value

struct VykOzmXmlParseContext;
// A negative answer stops the parse and is returned by vykOzmXmlParse.
typedef int32_t (*VykOzmXmlCallback)(VykOzmXmlParseContext* ctx, int32_t event, int32_t level,
                                     int32_t row, const char* text1, const char* text2, void* arg);

// Caller-owned; everything between two chunks lives here.
struct VykOzmXmlParseContext {
  const VykOzmXmlDef* def;
  char name[256];
  char value[256];
  uint8_t carried[6];        // start of a character cut by the chunk's end
  uint32_t carriedCount;
  uint32_t needed;           // bytes missing to complete it
  uint32_t depth;            // expected elements open
  uint32_t matched[kVykOzmXmlMaxLevels];
  uint32_t state;
  uint32_t valueFlags;
  uint32_t length;
  uint32_t endFlag;
  uint32_t previous;         // the last byte consumed ("/" before ">")
  VykOzmXmlCallback callback;
  void* arg;
};

int32_t vykOzmXmlParseInit(VykOzmXmlParseContext* ctx, const VykOzmXmlDef* def,
                           VykOzmXmlCallback callback, void* arg);
// Feeds the next chunk.  kUtilErrorBufferTooSmall when the chunk ended
// inside a character of element text (completed by the next chunk; no
// error); a negative callback answer; else 0 or the last callback's answer.
int32_t vykOzmXmlParse(VykOzmXmlParseContext* ctx, const void* chunk, int64_t length);

// Out size: the output length with its terminating zero; a null out with
// an out size only measures.
int32_t vykOzmUtilXmlEscape(char* out, size_t capacity, const char* text, size_t length,
                            size_t* outSize);
int32_t vykOzmUtilXmlUnescape(char* out, size_t capacity, const char* text, size_t length,
                              size_t* outSize);
// One character of `text`: its bytes to out (when given), their number to
// outLength and the input bytes it took to consumed.  A character cut by
// the end of the text answers kUtilErrorBufferTooSmall with the bytes it
// needs as consumed.
int32_t vykOzmUtilXmlGetOneChar(char* out, size_t capacity, const char* text, size_t length,
                                size_t* outLength, size_t* consumed);
