// File-system calls of the local storages on resolved daemon paths (see
// local::confine).  None follows a symbolic link below the data root: a
// link on the way fails the call, and a link as the last entry is that
// entry itself (neither a folder nor a file to enter or open; removed or
// renamed as itself).
#pragma once

#include <cstdint>
#include <string>

#include "abstract_storage/storage_item.h"

namespace AbstractStorage::local {

// Open flags for a content's file with the rule above added.
uint32_t openFlags(int32_t mode);

bool exists(const std::string& path);
bool isFolder(const std::string& path);
// The entry's status: 0, or the platform's code.
int32_t status(const std::string& path, Stat* stat);

// Each gives 0, or a negative code.
int32_t makeFolder(const std::string& path, uint16_t mode);
// Every missing folder along the path; the result of the last.
int32_t makeFolders(const std::string& path, uint16_t mode);
// A file, a link or an empty folder; 0 when nothing is there.
int32_t removeEntry(const std::string& path);
// A folder with everything below it, or a file or a link; 0 when nothing
// is there.
int32_t removeTree(const std::string& path);
int32_t removeFile(const std::string& path);
int32_t renameEntry(const std::string& from, const std::string& to);
int32_t changeMode(const std::string& path, uint16_t mode);

}  // namespace AbstractStorage::local
