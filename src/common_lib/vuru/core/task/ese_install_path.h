// Names of the places where the engine puts its files: installed titles by
// title id, package and bitmap file names, task working and trash folders,
// and the joining, splitting and renaming of path texts.  Every joined or
// changed path is normalised; 0 or a negative result.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseTaskPathUtil {
 public:
  static int32_t CombinePath(const esestring& first, const esestring& second, esestring& out);
  static int32_t GetFullPath(int32_t taskId, const esestring& name, esestring& out);
  static int32_t GetTaskWorkDirectoryName(int32_t taskId, esestring& out);
  static int32_t GetTaskTrashDirectoryName(int32_t taskId, esestring& out);
  static int32_t GetAppDirectoryName(const esestring& titleId, esestring& out);
  static int32_t GetPatchDirectoryName(const esestring& titleId, esestring& out);
  static int32_t GetPreInstalledAppDirectoryName(const esestring& titleId, esestring& out);
  static int32_t GetQavelDirectoryName(const esestring& titleId, esestring& out);
  static int32_t GetAppDirectoryNameOnDisc(const esestring& titleId, esestring& out);
  static void GetAppPkgFileName(esestring& out) { out = "app.pkg"; }
  static void GetGameAcPkgFileName(esestring& out) { out = "ac.pkg"; }
  static void GetGamePatchPkgFileName(esestring& out) { out = "patch.pkg"; }
  static void GetQavelBdCopyBitmapFileName(esestring& out) { out = "bdcopy.pbm"; }
  static int32_t GetPfsBitmapFileName(uint32_t number, esestring& out);
  static int32_t GetExtension(const esestring& path, esestring& out);
  static int32_t GetFileName(const esestring& path, esestring& out);
  static int32_t GetFileNameWithoutExtension(const esestring& path, esestring& out);
  // The extension is looked for in the last path element only, so a dot
  // in a folder name never moves the result into another folder.
  static int32_t ChangeExtension(const esestring& path, const char* extension, esestring& out);
  static int32_t ChangeExtensionForQavelBitmap(const esestring& path, esestring& out);
  static int32_t ChangeDirectoryName(const esestring& path, const esestring& folder, esestring& out);
  static int32_t GetBackupPath(const esestring& path, esestring& out);

  // Normalises in place: 0, or -1 with the text emptied when a ".." climbs
  // above the root; an empty text stays empty with 0.
  static int32_t normalize(esestring& path);
};

}  // namespace ese
