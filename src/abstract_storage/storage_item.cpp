/*
 * Gives the item classes their shared behaviour: hooks a service does not override answer
 * kErrorNotSupported. Helpers derive names and extensions from path strings and write single
 * metadata fields. Each step that allocates runs in an absGuard lambda that returns 0 and fills a
 * string returned afterwards. Items themselves are allocated and freed with AbsMalloc and AbsFree.
 */
#include "abstract_storage/storage_item.h"

#include "abstract_storage/storage_manager.h"

namespace AbstractStorage {

int32_t Serializable::writeExternal(std::shared_ptr<Content>) { return kErrorNotSupported; }

int32_t Serializable::readExternal(std::shared_ptr<Content>) { return kErrorNotSupported; }

Item::~Item() = default;

int32_t Item::ParseMetadata(Metadata*, Metadata*) { return kErrorNotSupported; }

int32_t Item::SetMetadata(Metadata*) { return kErrorNotSupported; }

int32_t Item::GetThumbnail(std::shared_ptr<Content>*) const { return kErrorNotSupported; }

int32_t Item::CreateThumbnail(void*, std::shared_ptr<Content>*) const { return kErrorNotSupported; }

int32_t Item::Rename(const String&) { return kErrorNotSupported; }

String Item::GetPathName() {
  String path;
  absGuard([&] {
    path = m_path;
    return 0;
  });
  return path;
}

String Item::GetStorageName() { return StorageManager::GetInstance()->get_storage_name(m_path); }

// A storage's name is its whole path. A content takes the text after the last slash, or the whole
// path when there is none.
String Item::GetName() {
  String name;
  absGuard([&] {
    const String& p = m_path;
    switch (GetType()) {
      case ITEM_TYPE_STORAGE:
        name = p;
        break;
      case ITEM_TYPE_FOLDER: {
        if (p.empty()) break;
        // The trailing "/" is part of a folder's name; a root folder is "/".
        const size_t from = p.size() >= 2 ? p.size() - 2 : 0;
        const size_t slash = p.rfind('/', from);
        if (slash != String::npos && slash >= 1) {
          name = p.substr(slash + 1);
        } else {
          name = p.substr(p.size() - 1);
        }
        break;
      }
      case ITEM_TYPE_CONTENT: {
        const size_t slash = p.rfind('/');
        name = slash == String::npos ? p : p.substr(slash + 1);
        break;
      }
      default:
        break;
    }
    return 0;
  });
  return name;
}

// Example: "/a/b/" drops the last slash, giving end 4, slash 2 and name "b". "/" leaves end 0 and
// an empty name. "name" has no slash and stays whole.
String Item::GetName(const String& path) {
  String name;
  absGuard([&] {
    size_t end = path.size();
    if (end > 0 && path[end - 1] == '/') --end;
    const size_t slash = end == 0 ? String::npos : path.rfind('/', end - 1);
    name = slash == String::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
    return 0;
  });
  return name;
}

namespace {

// Deletes a field that is there; the container logs a miss as an error.
void dropField(Metadata& metadata, const std::string& key) {
  vykMetadataReaderWriter::Value old;
  // The count check means an empty container is not searched at all.
  if (metadata.getFieldCount() > 0 && metadata.getValue(key, old) == 0) metadata.deleteField(key);
}

}  // namespace

void Item::set_meta(Metadata& metadata, const String& key, const String& value) {
  const std::string k(key.data(), key.size());
  dropField(metadata, k);
  vykMetadataReaderWriter::Value v;
  v.m_type = vykMetadataReaderWriter::TYPE_STRING;
  v.m_size = static_cast<int32_t>(value.size());
  // v points at the caller's characters, with m_size set to the String's length, not counting a
  // terminator.
  v.m_data.string = value.c_str();
  metadata.setField(k, v);
}

void Item::set_meta(Metadata& metadata, const String& key, uint64_t value) {
  const std::string k(key.data(), key.size());
  dropField(metadata, k);
  vykMetadataReaderWriter::Value v;
  v.m_type = vykMetadataReaderWriter::TYPE_INTEGER;
  v.m_size = 8;
  // The bits are kept, so 18446744073709551615 is stored as -1.
  v.m_data.integer = static_cast<int64_t>(value);
  metadata.setField(k, v);
}

void* Item::operator new(size_t size) {
  void* p = AbsMalloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Answers null instead of throwing.
void* Item::operator new(size_t size, const std::nothrow_t&) noexcept { return AbsMalloc(size); }

void Item::operator delete(void* ptr) noexcept { AbsFree(ptr); }

void Item::operator delete(void* ptr, const std::nothrow_t&) noexcept { AbsFree(ptr); }

Folder::Folder(const String& path) : Item(path) {
  // "a" becomes "a/"; an empty path stays empty.
  if (!m_path.empty() && m_path.back() != '/') m_path.push_back('/');
}

int32_t Content::Rename(const String& newPath) {
  return absGuard([&] {
    // The copy comes first, so a failed copy happens before any listener is told; the swap
    // afterwards cannot fail.
    String path = newPath;
    StorageManager* manager = StorageManager::GetInstance();
    // Listeners are told while m_path still holds the old path.
    manager->NotifyRemove(m_path, false);
    manager->NotifyCreate(path, false);
    m_path.swap(path);
    return 0;
  });
}

MimeTypeList Content::GetMimeTypes() {
  MimeTypeList types;
  absGuard([&] {
    types = m_mimeTypes;
    return 0;
  });
  return types;
}

String Content::GetExtension(const String& name) {
  String extension;
  absGuard([&] {
    const size_t dot = name.rfind('.');
    // Example: "a.tar.gz" gives "gz", and "a." gives an empty string.
    if (dot != String::npos) extension = name.substr(dot + 1);
    return 0;
  });
  return extension;
}

}  // namespace AbstractStorage
