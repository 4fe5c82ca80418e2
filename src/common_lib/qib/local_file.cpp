/*
 * Implements LocalFile by forwarding each instance call to a LocalFileImpl under the object's
 * recursive lock, and each static call straight to the kernel's stat, unlink or rename. The
 * implementation comes either from the general heap or from a given HeapAllocator through memalign
 * and placement new. The destructor releases it the same way, after waiting for any pending async
 * transfer and closing an open file. Static Open creates and opens an object and wraps it in a
 * shared pointer whose deleter destroys it as a LocalFile; when the open fails it returns nothing.
 */
#include "common_lib/qib/local_file.h"

#include <sys/stat.h>

#include <new>

#include "common_lib/qib/qib_result.h"
#include "platform/vyk_kernel.h"

namespace qib {
namespace {

using Guard = qib::thread::ScopedLock<qib::thread::RMutex>;

// File-type bits of st_mode, tested by Exists, IsFile and IsDirectory.
constexpr uint16_t kModeRegular = 0x8000;
constexpr uint16_t kModeDirectory = 0x4000;

bool statMode(const char* path, uint16_t* mode) {
  struct stat st;
  if (path == nullptr || vykKernelStat(path, &st) != 0) return false;
  *mode = static_cast<uint16_t>(st.st_mode);
  return true;
}

bool badArg(const File::OpenArg* arg) {
  // Null or non-local arguments are refused before they reach the implementation.
  return arg == nullptr || arg->type != File::kTypeLocal;
}

// Deleter for the shared pointer, so the File it holds is destroyed as a LocalFile.
void deleteFile(void* object) { delete static_cast<LocalFile*>(object); }

}  // namespace

// The base File supports no flags.
int32_t File::SetFlag(uint32_t) { return kResultFileFlagsNotSupported; }
int32_t File::ClearFlag(uint32_t) { return kResultFileFlagsNotSupported; }

// With nothrow, a failed allocation leaves impl_ null, and every call then answers
// kResultFileNoImpl.
LocalFile::LocalFile() : impl_(new (std::nothrow) LocalFileQuvixImpl) {}

LocalFile::LocalFile(qib::memory::HeapAllocator* heap) : heap_(heap) {
  if (heap_ == nullptr) {
    impl_ = new (std::nothrow) LocalFileQuvixImpl;
    return;
  }
  // Taken from the given heap with 8-byte alignment; a full heap leaves impl_ null.
  void* mem = heap_->vyk_qib_memalign(8, sizeof(LocalFileQuvixImpl));
  // Placement new, so this memory must be released by destroying the object explicitly and freeing
  // it back to the same heap.
  if (mem != nullptr) impl_ = new (mem) LocalFileQuvixImpl;
}

LocalFile::~LocalFile() {
  Guard guard(lock_);
  if (impl_ == nullptr) return;
  int64_t ignored = 0;
  // Lets a pending async operation finish before the close, so the implementation is not torn down
  // during it; its result is discarded.
  impl_->WaitAsync(&ignored);
  if (impl_->IsOpened()) impl_->Close();
  if (heap_ != nullptr) {
    // Mirrors the placement construction; delete would hand heap memory to the general allocator.
    impl_->~LocalFileImpl();
    heap_->vyk_qib_free(impl_);
  } else {
    delete impl_;
  }
  impl_ = nullptr;
}

qib::common::SharedPtr<File> LocalFile::Open(const char* path, uint32_t flags, uint32_t mode,
                                             int32_t* result) {
  // Always uses the general heap, never a HeapAllocator.
  auto* file = new (std::nothrow) LocalFile;
  if (file == nullptr) {
    if (result != nullptr) *result = kResultFileNoImpl;
    return {};
  }
  OpenArg arg{kTypeLocal, path, flags, mode};
  int32_t rc = file->Open(&arg);
  // The open's code is reported even on failure, e.g. a bad path gives the implementation's error
  // and an empty pointer.
  if (result != nullptr) *result = rc;
  if (!file->IsOpened()) {
    delete file;
    return {};
  }
  return qib::common::SharedPtr<File>(file, &deleteFile);
}

qib::common::SharedPtr<File> LocalFile::OpenUrl(const char* path, uint32_t flags, uint32_t mode,
                                                int32_t* result, const bool* flag) {
  // A null flag, or one that is true, returns empty without touching *result.
  if (flag == nullptr || *flag) return {};
  return Open(path, flags, mode, result);
}

int64_t LocalFile::GetFileSize(const char* path) {
  struct stat st;
  // -1 for a null path or a failed stat.
  if (path == nullptr || vykKernelStat(path, &st) != 0) return -1;
  return st.st_size;
}

int32_t LocalFile::RemoveFile(const char* path) {
  // Any kernel error is collapsed to -1.
  return path != nullptr && vykKernelUnlink(path) == 0 ? 0 : -1;
}

int32_t LocalFile::RenameFile(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return -1;
  return vykKernelRename(oldPath, newPath) == 0 ? 0 : -1;
}

int32_t LocalFile::Getstat(const char* path, LocalFileStat* stat) {
  struct stat st;
  if (path == nullptr || stat == nullptr || vykKernelStat(path, &st) != 0) return -1;
  // FillFileStat converts the kernel stat into the framework's form.
  FillFileStat(st, stat);
  return 0;
}

int32_t LocalFile::Chstat(const char*, const LocalFileStat*, uint32_t) {
  return kResultFileNotSupported;
}

bool LocalFile::Exists(const char* path) {
  uint16_t mode = 0;
  // A path that stats but is neither a regular file nor a directory answers false.
  return statMode(path, &mode) && (mode & (kModeRegular | kModeDirectory)) != 0;
}

bool LocalFile::IsFile(const char* path) {
  uint16_t mode = 0;
  return statMode(path, &mode) && (mode & kModeRegular) != 0;
}

bool LocalFile::IsDirectory(const char* path) {
  uint16_t mode = 0;
  return statMode(path, &mode) && (mode & kModeDirectory) != 0;
}

int32_t LocalFile::SetThreadDefaultPriority(int32_t) { return kResultFileNotSupported; }

int32_t LocalFile::GetFileType() { return kTypeLocal; }

int32_t LocalFile::GetCapability() { return 0x7FFF; }

int64_t LocalFile::GetFileSize() {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->GetFileSize() : kResultFileNoImpl;
}

int32_t LocalFile::Open(const OpenArg* arg) {
  Guard guard(lock_);
  // Checked in this order: implementation, then argument, then already open.
  if (impl_ == nullptr) return kResultFileNoImpl;
  if (badArg(arg)) return kResultFileBadOpenArg;
  // A second open would lose the first descriptor.
  if (impl_->IsOpened()) return kResultFileAlreadyOpen;
  return impl_->Open(arg->path, arg->flags, arg->mode);
}

int32_t LocalFile::OpenAsync(const OpenArg* arg) {
  Guard guard(lock_);
  if (impl_ == nullptr) return kResultFileNoImpl;
  if (badArg(arg)) return kResultFileBadOpenArg;
  if (impl_->IsOpened()) return kResultFileAlreadyOpen;
  return impl_->OpenAsync(arg->path, arg->flags, arg->mode);
}

int32_t LocalFile::Close() {
  Guard guard(lock_);
  if (impl_ == nullptr) return kResultFileNoImpl;
  // Closing a file that is not open gives kResultFileNotOpen without reaching the implementation.
  if (!impl_->IsOpened()) return kResultFileNotOpen;
  return impl_->Close();
}

int32_t LocalFile::CloseAsync() {
  Guard guard(lock_);
  // Unlike Close, there is no open check here; the call is forwarded as is.
  return impl_ != nullptr ? impl_->CloseAsync() : kResultFileNoImpl;
}

bool LocalFile::IsOpened() {
  Guard guard(lock_);
  return impl_ != nullptr && impl_->IsOpened();
}

bool LocalFile::IsEof() {
  Guard guard(lock_);
  return impl_ != nullptr && impl_->IsEof();
}

int32_t LocalFile::Abort() {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->Abort() : kResultFileNoImpl;
}

int64_t LocalFile::Read(void* buffer, size_t length) {
  Guard guard(lock_);
  // The lock is held for the whole read, so other calls on the same object wait until it returns.
  return impl_ != nullptr ? impl_->Read(buffer, length) : kResultFileNoImpl;
}

int32_t LocalFile::ReadAsync(void* buffer, size_t length) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->ReadAsync(buffer, length) : kResultFileNoImpl;
}

int64_t LocalFile::Write(const void* buffer, size_t length) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->Write(buffer, length) : kResultFileNoImpl;
}

int32_t LocalFile::WriteAsync(const void* buffer, size_t length) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->WriteAsync(buffer, length) : kResultFileNoImpl;
}

int64_t LocalFile::Seek(int64_t offset, int32_t origin) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->Seek(offset, origin) : kResultFileNoImpl;
}

int32_t LocalFile::SeekAsync(int64_t offset, int32_t origin) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->SeekAsync(offset, origin) : kResultFileNoImpl;
}

int32_t LocalFile::Flush() {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->Flush() : kResultFileNoImpl;
}

int32_t LocalFile::FlushAsync() {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->FlushAsync() : kResultFileNoImpl;
}

int32_t LocalFile::WaitAsync(int64_t* result) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->WaitAsync(result) : kResultFileNoImpl;
}

int32_t LocalFile::PollAsync(int64_t* result) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->PollAsync(result) : kResultFileNoImpl;
}

int32_t LocalFile::Getstat(FileStat* stat) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->Getstat(stat) : kResultFileNoImpl;
}

int32_t LocalFile::SetPriority(int32_t priority) {
  Guard guard(lock_);
  return impl_ != nullptr ? impl_->SetPriority(priority) : kResultFileNoImpl;
}

}  // namespace qib
