/*
 * Builds the engine's path texts: fixed roots joined with a title id, task folders named by the
 * task id in hex, and file names split, renamed or suffixed. CombinePath is the one joiner, and
 * each helper that makes a full path ends in normalize, so its -1 for a path climbing above the
 * root reaches the caller. Most results are built in a local string and swapped into out at the
 * end, and allocation failures of the string class become kEseErrNoMemory.
 */
#include "common_lib/vuru/core/task/ese_install_path.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {
namespace {

// True for an empty text too, since find_first_not_of then finds nothing; "///" also counts.
bool separatorsOnly(const esestring& text) {
  return text.find_first_not_of('/') == esestring::npos;
}

// Names a task's folder by the id's eight hex digits, a negative id taken as its unsigned bits:
// task 26 under "/user/vuru/task" gives "/user/vuru/task/0000001a".
int32_t taskFolder(const char* root, int32_t taskId, esestring& out) {
  char digits[9];
  int n = std::snprintf(digits, sizeof(digits), "%08x", static_cast<uint32_t>(taskId));
  if (n < 0 || n >= static_cast<int>(sizeof(digits))) {
    std::printf("Supplied buffer is too small.\n");
    return kEseErrRefused;
  }
  return EseTaskPathUtil::CombinePath(root, digits, out);
}

// Position of the last "." inside the last path element, or npos.
size_t extensionDot(const esestring& path) {
  // Example: "/a.b/c" has its dot before the last slash, so npos; "/a/c.pkg" gives 4.
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == esestring::npos) return dot;
  if (slash != esestring::npos && dot < slash) return esestring::npos;
  return dot;
}

}  // namespace

int32_t EseTaskPathUtil::normalize(esestring& path) {
  // An empty text skips EseUT::normalize and counts as success; the -1 case is a text that
  // normalising empties.
  if (path.empty()) return 0;
  EseUT::normalize(path);
  return path.empty() ? -1 : 0;
}

int32_t EseTaskPathUtil::CombinePath(const esestring& first, const esestring& second,
                                     esestring& out) {
  try {
    // Inputs empty or made only of separators are refused, so each side keeps at least one
    // character after trimming.
    if (first.empty() || separatorsOnly(first)) return kEseErrInvalidArgument;
    if (second.empty() || separatorsOnly(second)) return kEseErrInvalidArgument;
    // Trailing slashes of the first part and leading ones of the second are dropped and exactly
    // one is put between: "/user/app/" and "/ABC" give "/user/app/ABC".
    esestring joined(first, 0, first.find_last_not_of('/') + 1);
    joined += '/';
    joined.append(second, second.find_first_not_of('/'));
    int32_t rc = normalize(joined);
    // The swap comes after normalize, so a throw leaves out as it was; a -1 result still replaces
    // out with the emptied text.
    out.swap(joined);
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

int32_t EseTaskPathUtil::GetFullPath(int32_t taskId, const esestring& name, esestring& out) {
  esestring folder;
  int32_t rc = GetTaskWorkDirectoryName(taskId, folder);
  if (rc != 0) return rc;
  return CombinePath(folder, name, out);
}

int32_t EseTaskPathUtil::GetTaskWorkDirectoryName(int32_t taskId, esestring& out) {
  return taskFolder("/user/vuru/task", taskId, out);
}

int32_t EseTaskPathUtil::GetTaskTrashDirectoryName(int32_t taskId, esestring& out) {
  return taskFolder("/user/vuru/trash", taskId, out);
}

int32_t EseTaskPathUtil::GetAppDirectoryName(const esestring& titleId, esestring& out) {
  return CombinePath("/user/app", titleId, out);
}

int32_t EseTaskPathUtil::GetPatchDirectoryName(const esestring& titleId, esestring& out) {
  return CombinePath("/user/patch", titleId, out);
}

int32_t EseTaskPathUtil::GetPreInstalledAppDirectoryName(const esestring& titleId,
                                                         esestring& out) {
  return CombinePath("/preinst2/app", titleId, out);
}

int32_t EseTaskPathUtil::GetQavelDirectoryName(const esestring& titleId, esestring& out) {
  return CombinePath("/system_data/qavel", titleId, out);
}

int32_t EseTaskPathUtil::GetAppDirectoryNameOnDisc(const esestring& titleId, esestring& out) {
  return CombinePath("/mnt/disc/app", titleId, out);
}

int32_t EseTaskPathUtil::GetPfsBitmapFileName(uint32_t number, esestring& out) {
  // Number 0 is refused, 1 gives "pfs.pbm" and any other number is spelled in decimal, so 2 gives
  // "pfs2.pbm".
  if (number == 0) return kEseErrInvalidArgument;
  try {
    if (number == 1) {
      out = "pfs.pbm";
    } else {
      char name[32];
      std::snprintf(name, sizeof(name), "pfs%u.pbm", number);
      out = name;
    }
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
  return 0;
}

int32_t EseTaskPathUtil::GetExtension(const esestring& path, esestring& out) {
  try {
    // The last dot anywhere in the text, dot included: "app.pkg" gives ".pkg"; no dot gives an
    // empty text.
    size_t dot = path.rfind('.');
    out = dot == esestring::npos ? esestring() : path.substr(dot);
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
  return 0;
}

int32_t EseTaskPathUtil::GetFileName(const esestring& path, esestring& out) {
  try {
    size_t slash = path.rfind('/');
    // Everything behind the last slash: "/a/b.pkg" gives "b.pkg"; a text without a slash is
    // returned whole and one ending in a slash gives an empty name.
    out = slash == esestring::npos ? path : path.substr(slash + 1);
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
  return 0;
}

int32_t EseTaskPathUtil::GetFileNameWithoutExtension(const esestring& path, esestring& out) {
  esestring name;
  int32_t rc = GetFileName(path, name);
  if (rc != 0) return rc;
  // Only the last dot is cut, so "b.tar.gz" gives "b.tar" and ".pkg" gives an empty text.
  size_t dot = name.rfind('.');
  if (dot != esestring::npos) name.resize(dot);
  out.swap(name);
  return 0;
}

int32_t EseTaskPathUtil::ChangeExtension(const esestring& path, const char* extension,
                                         esestring& out) {
  if (path.empty() || extension == nullptr) return kEseErrInvalidArgument;
  size_t dot = extensionDot(path);
  if (dot == esestring::npos) return kEseErrInvalidArgument;
  try {
    // The extension replaces everything from the dot on and must bring its own dot:
    // "/user/app/x.pkg" with ".pbm" gives "/user/app/x.pbm".
    esestring changed(path, 0, dot);
    changed += extension;
    int32_t rc = normalize(changed);
    out.swap(changed);
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

int32_t EseTaskPathUtil::ChangeExtensionForQavelBitmap(const esestring& path, esestring& out) {
  return ChangeExtension(path, ".pbm", out);
}

int32_t EseTaskPathUtil::ChangeDirectoryName(const esestring& path, const esestring& folder,
                                             esestring& out) {
  esestring name;
  int32_t rc = GetFileName(path, name);
  if (rc != 0) return rc;
  // A path ending in a slash gives an empty name, which CombinePath refuses as an invalid
  // argument.
  return CombinePath(folder, name, out);
}

int32_t EseTaskPathUtil::GetBackupPath(const esestring& path, esestring& out) {
  try {
    esestring backup(path);
    // The suffix goes on the whole path, so "x.pkg" becomes "x.pkg.backup".
    backup += ".backup";
    int32_t rc = normalize(backup);
    out.swap(backup);
    return rc;
  } catch (const std::bad_alloc&) {
    return kEseErrNoMemory;
  } catch (const std::length_error&) {
    return kEseErrNoMemory;
  }
}

}  // namespace ese
