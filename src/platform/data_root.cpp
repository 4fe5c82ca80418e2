/*
 * Maps the daemon's absolute paths onto host paths under the data root. dataRoot reads VYK_ROOT
 * afresh on each call. hostPath splits a path on slashes, drops empty and "." segments, and lets
 * ".." remove one segment but never go above the root. It then joins what is left onto the root.
 */
#include "platform/data_root.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vyk::platform {

std::string dataRoot() {
  const char* root = std::getenv("VYK_ROOT");
  if (root == nullptr || *root == '\0') return "./var";
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string hostPath(const char* daemonPath) {
  if (daemonPath == nullptr) return std::string();
  if (daemonPath[0] != '/') return std::string(daemonPath);
  // Lexical normalisation keeps "/user/../../etc" inside the root.
  std::vector<std::string> parts;
  const char* p = daemonPath;
  while (*p) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p && *p != '/') ++p;
    std::string seg(start, static_cast<size_t>(p - start));
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(seg));
  }
  std::string out = dataRoot();
  for (const auto& s : parts) {
    out += '/';
    out += s;
  }
  // With no segments left, "/", "/.." or "" all map to the root with one slash, such as "./var/".
  if (parts.empty()) out += '/';
  // A trailing slash names a directory; keep it for calls that care.
  size_t n = std::strlen(daemonPath);
  // Example with root "./var": "/a/./b/../c/" keeps segments a and c and its trailing slash,
  // giving "./var/a/c/".
  if (!parts.empty() && n > 0 && daemonPath[n - 1] == '/') out += '/';
  return out;
}

bool hostPath(const char* daemonPath, char* out, size_t outSize) {
  if (daemonPath == nullptr || out == nullptr || outSize == 0) return false;
  std::string p = hostPath(daemonPath);
  // One byte more than the string is needed for the terminating NUL; a path that does not fit
  // leaves out untouched.
  if (p.size() + 1 > outSize) return false;
  std::memcpy(out, p.c_str(), p.size() + 1);
  return true;
}

}  // namespace vyk::platform
