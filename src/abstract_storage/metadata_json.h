// Metadata fields kept as members of a JSON object, as the web storages keep
// what a caller sets on a content or folder.
#pragma once

#include <functional>

#include "abstract_storage/storage_item.h"
#include "json/json.h"

namespace AbstractStorage {

// Copies every field of `metadata` into the JSON object `values`: integers,
// reals and texts as themselves, a blob as "Invalid Type". A field of no
// known type is stored as "Invalid Type" where `unknownAsInvalid`, else
// dropped from `values`. `onContentType` runs each time a "content_type"
// field has been stored. Throws std::bad_alloc when the JSON library runs
// out of memory (callers answer through their guard).
void storeMetadataFields(Metadata& metadata, vyk::Json::Value& values, bool unknownAsInvalid,
                         const std::function<void()>& onContentType);

// A JSON member read as a signed integer: 0 when it holds no integer, -1
// when it lies beyond int64_t.
int64_t jsonInteger(const vyk::Json::Value& value);

}  // namespace AbstractStorage
