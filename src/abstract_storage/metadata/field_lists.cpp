// Which keys can be read from and written to a media file of each type.
#include <cstdio>
#include <sstream>

#include "abstract_storage/metadata/metadata.h"
#include "abstract_storage/metadata/metadata_log.h"

namespace vykMetadataReaderWriter {
namespace {

// A linear scan: 1 when the key equals an entry, else 0; the comparison is exact and
// case-sensitive.
template <size_t N>
int32_t listed(const char* const (&keys)[N], const std::string& key) {
  for (const char* k : keys) {
    if (key == k) return 1;
  }
  return 0;
}

// Every write list must be a subset of its read list to be useful; here the JPEG keys to write all
// appear among those to read.
const char* const kReadJpeg[] = {"title", "comment", "appli_title", "appli_title_id", "appli_content_id",
                                 "mime_type", "created_time", "last_updated_time", "size", "width", "height",
                                 "orientation_type", "imported_time", "content_type", "content_path",
                                 "content_path_ext", "container_type", "genre_type"};
const char* const kWriteJpeg[] = {"title", "appli_title", "appli_title_id", "appli_content_id", "comment"};
const char* const kReadMp4[] = {"title", "mime_type", "created_time", "last_updated_time", "size", "width",
                                "height", "orientation_type", "imported_time", "content_type", "content_path",
                                "content_path_ext", "container_type", "genre_type", "mpo_type",
                                "rep_image_offset", "rep_image_size"};

using FieldList = int32_t (*)(const std::string& key);

}  // namespace

int32_t checkReadJpegField(const std::string& key) { return listed(kReadJpeg, key); }
int32_t checkWriteJpegField(const std::string& key) { return listed(kWriteJpeg, key); }
int32_t checkReadMP4Field(const std::string& key) { return listed(kReadMp4, key); }
// No MP4 key is writable, so every MP4 field lands in the unwritable set.
int32_t checkWriteMP4Field(const std::string&) { return 0; }

int32_t Metadata::splitFields(FieldCheck list, bool withValues, Metadata& in, Metadata& out,
                              bool* all) const {
  // Both outputs are cleared first, so fields from an earlier call never remain.
  in._empty();
  out._empty();
  // With no array the call returns 0 with both outputs empty, and *all keeps whatever the caller
  // put there.
  if (keyValueArray_ == nullptr) {
    MDRW_MSG("has no field.\n");
    return 0;
  }
  *all = true;
  std::string key;
  Value value;
  for (int32_t i = 0; getField(i, key, value) == 0; ++i) {
    // The null list is only noticed inside the loop: an unknown type with no fields gives 0, while
    // one field gives kErrorNotInitialized.
    if (list == nullptr) {
      MDRW_MSG("not implemented yet.\n");
      return kErrorNotInitialized;
    }
    Metadata& target = list(key) == 1 ? in : out;
    if (withValues) {
      target.setField(key, value);
    } else {
      target.setField(key);
    }
    // One field outside the list is enough to turn *all false.
    if (&target == &out) *all = false;
  }
  return 0;
}

int32_t Metadata::checkReadField(uint32_t mimeType, Metadata& readable, Metadata& unreadable,
                                 bool* allReadable) const {
  // MP4 and JPEG are the only types with lists; any other mime type leads to the null case in
  // splitFields.
  FieldList list = mimeType == kMimeTypeMp4 ? checkReadMP4Field : mimeType == kMimeTypeJpeg ? checkReadJpegField : nullptr;
  return splitFields(list, false, readable, unreadable, allReadable);
}

int32_t Metadata::checkWriteField(uint32_t mimeType, Metadata& writable, Metadata& unwritable,
                                  bool* allWritable) const {
  FieldList list = mimeType == kMimeTypeMp4 ? checkWriteMP4Field : mimeType == kMimeTypeJpeg ? checkWriteJpegField : nullptr;
  return splitFields(list, true, writable, unwritable, allWritable);
}

// Building the texts can throw, for example when memory runs out; the exception is swallowed so a
// dump never ends the caller.
void Metadata::dumpValue() const {
  try {
    dumpFields();
  } catch (const std::exception&) {
    // A diagnostic print: nothing to report when memory runs out.
  }
}

void Metadata::dumpFields() const {
  std::string key;
  Value value;
  for (int32_t i = 0; getField(i, key, value) == 0; ++i) {
    std::ostringstream text;
    switch (value.m_type) {
      case TYPE_INTEGER:
        // Integers print as unsigned, so a stored -1 shows as 18446744073709551615.
        text << static_cast<uint64_t>(value.m_data.integer);
        break;
      case TYPE_REAL:
        text << value.m_data.real;
        break;
      case TYPE_STRING:
        text << value.m_data.string;
        break;
      // Blobs, and any other type, print only the word "blob".
      default:
        text << "blob";
        break;
    }
    std::printf("key=%s, value=%s \n", key.c_str(), text.str().c_str());
  }
  std::fflush(stdout);
}

}  // namespace vykMetadataReaderWriter
