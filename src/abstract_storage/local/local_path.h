// Paths of the local storages and the text reference of local items.
#pragma once

#include <string>

#include "abstract_storage/storage_item.h"

namespace AbstractStorage::local {

// "." and ".." resolved by text; true with the result when it is "/user" or
// "/hostfs" or lies below one of them (never for a path holding a NUL).
bool confine(const String& path, std::string& resolved);

// The words of a reference read whole from a content: 0, the open or read
// error, or kErrorNoEntry for a reference this storage cannot use.
struct Reference {
  int service = -1;
  int type = -1;
  String path;
  String extension;
};
int32_t readReference(const std::shared_ptr<Content>& source, Reference& reference, bool header);
int32_t writeReference(const std::shared_ptr<Content>& target, Item& item, const String* extension);

}  // namespace AbstractStorage::local
