/*
 * Turns client paths into confined daemon paths by resolving "." and ".." as text, and reads and
 * writes the text reference of a local item. A written reference is the header word, the service
 * number, the type number, the path and an optional extension, each on its own line. Reading
 * splits the whole content on any whitespace, so only the order of the words matters.
 */
#include "abstract_storage/local/local_path.h"

#include <charconv>
#include <vector>

namespace AbstractStorage::local {

namespace {

constexpr const char* kHeader = "AbstractStorage";
constexpr int32_t kReadPiece = 256;
constexpr int32_t kOpenReadWriteCreateTruncate = 0x602;
constexpr uint16_t kReferenceMode = 0666;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Whitespace-separated words, as a stream reader would take them.
std::vector<std::string> words(const String& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) out.emplace_back(text.data() + start, i - start);
  }
  return out;
}

// Only a whole-word decimal is taken: "12" gives 12, while "12a", "+5", an empty word or a value
// outside int range fail.
bool decimal(const std::string& word, int& value) {
  const char* end = word.data() + word.size();
  auto [p, ec] = std::from_chars(word.data(), end, value);
  return ec == std::errc() && p == end;
}

}  // namespace

bool confine(const String& path, std::string& resolved) {
  if (path.empty() || path[0] != '/' || path.find('\0') != String::npos) return false;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string part(path.data() + start, i - start);
    // Runs of slashes and "." parts vanish: "/hostfs//x/./" gives "/hostfs/x".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." may climb out of one storage into the other but not above the root: "/user/../hostfs"
      // gives "/hostfs", while "/.." fails.
      if (parts.empty()) return false;  // above the root
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // The first part must name a storage exactly, so "/userx" and "/user/.." fail; resolved is
  // written only on success.
  if (parts.empty() || (parts[0] != "user" && parts[0] != "hostfs")) return false;
  resolved.clear();
  for (const std::string& p : parts) resolved += "/" + p;
  return true;
}

int32_t readReference(const std::shared_ptr<Content>& source, Reference& reference, bool header) {
  if (!source) return kErrorBadArgument;
  // The source is opened here and closed before parsing, so the same content can be handed on and
  // opened again.
  int32_t rc = source->Open(0, 0);
  if (rc < 0) return rc;
  String text;
  char piece[kReadPiece];
  for (;;) {
    int32_t count = 0;
    rc = source->Read(piece, kReadPiece, &count);
    // A read error and a zero count both end the loop, and whatever text was gathered is still
    // parsed.
    if (rc != 0 || count <= 0) break;
    text.append(piece, static_cast<size_t>(count));
  }
  source->Close();
  const std::vector<std::string> w = words(text);
  if (w.size() < 3 || w[0] != kHeader || !decimal(w[1], reference.service) || !decimal(w[2], reference.type))
    return kErrorNoEntry;
  // With header set only the service and type are checked, so a reference without a path still
  // gives 0.
  if (header) return 0;
  if (w.size() < 4) return kErrorNoEntry;
  reference.path.assign(w[3].data(), w[3].size());
  if (w.size() >= 5) reference.extension.assign(w[4].data(), w[4].size());
  return 0;
}

int32_t writeReference(const std::shared_ptr<Content>& target, Item& item, const String* extension) {
  if (!target) return kErrorBadArgument;
  // With service 2, type 1 and path "/user/a", the text is the header, "2", "1" and "/user/a",
  // each ending in a newline, plus one more line when an extension is given.
  String text = kHeader;
  for (const String& line : {String(std::to_string(item.GetService()).c_str()),
                             String(std::to_string(item.GetType()).c_str()), item.GetPathName()}) {
    text += '\n';
    text += line;
  }
  text += '\n';
  if (extension != nullptr) {
    text += *extension;
    text += '\n';
  }
  int32_t rc = target->Open(kOpenReadWriteCreateTruncate, kReferenceMode);
  if (rc < 0) return rc;
  int32_t count = 0;
  const int32_t written = target->Write(text.data(), static_cast<int32_t>(text.size()), &count);
  rc = target->Close();
  // A write error wins over the close result; otherwise the close result is returned.
  return written < 0 ? written : rc;
}

}  // namespace AbstractStorage::local
