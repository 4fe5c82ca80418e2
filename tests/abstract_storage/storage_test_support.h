// Pieces of the storage layer's tests: a counting allocator that can be
// told to refuse, minimal concrete item classes, a recording listener and
// standard-output capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "abstract_storage/storage_manager.h"

namespace vyk::test::storage {

using namespace AbstractStorage;

// Converts between std::string and the layer's String by pointer and length, so embedded NUL bytes
// survive both ways; T does the reverse when results are checked.
inline String S(const std::string& s) { return String(s.data(), s.size()); }
inline std::string T(const String& s) { return std::string(s.data(), s.size()); }
// Prints a status code as eight hex digits of its unsigned bit pattern, so a failed comparison of
// error codes shows, for example, -1 as 0xffffffff rather than a bare negative number.
inline std::string hex(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(v));
  return b;
}

// Counts live blocks; refuses every allocation once `budget` reaches 0
// (a negative budget never refuses).  Usable from several threads.
class CountingAllocator : public MemAllocator {
 public:
  // The context check latches: once any call passes a context other than expectedContext,
  // contexts_ok stays false. With a budget of 2, two allocations succeed and count it down to 0;
  // the third returns nullptr and leaves live and total unchanged.
  void* allocate(size_t size, void* context) override {
    contexts_ok = contexts_ok && context == expectedContext;
    if (budget.load() == 0) return nullptr;
    if (budget.load() > 0) --budget;
    ++live;
    ++total;
    return std::malloc(size);
  }
  // A null pointer is accepted and leaves live alone, so live counts only blocks that allocate
  // actually handed out.
  void deallocate(void* ptr, void* context) override {
    contexts_ok = contexts_ok && context == expectedContext;
    if (ptr == nullptr) return;
    --live;
    std::free(ptr);
  }
  // live rises on each successful allocate and falls on each non-null deallocate, so 0 after
  // teardown means nothing was kept; total only ever grows.
  std::atomic<long> live{0};
  std::atomic<long> total{0};
  // Defaults to -1: the negative branch never decrements, so refusals start only after a test sets
  // a non-negative value.
  std::atomic<long> budget{-1};
  void* expectedContext = nullptr;
  std::atomic<bool> contexts_ok{true};
};

// Minimal concrete classes: every pure operation answers kErrorNotSupported.
class MiniStorage : public Storage {
 public:
  // The service type is fixed at construction and reported by GetService; every other operation
  // fails or answers empty, so tests exercise only Storage's own behaviour.
  MiniStorage(const String& name, ServiceType type) : Storage(name), type_(type) {}
  uint64_t GetCapability() const override { return 0; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return type_; }
  int32_t GetRootFolder(std::shared_ptr<Folder>*) override { return kErrorNotSupported; }
  int32_t GetStorageSize(int*, int*, int*) override { return kErrorNotSupported; }
  int32_t CreateRecursive(const String&, ItemType, std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t RemoveRecursive(const String&) override { return kErrorNotSupported; }
  bool IsExist(const String&) override { return false; }
  int32_t GetItem(const String&, std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t GetForder(const String&, std::shared_ptr<Folder>*) override { return kErrorNotSupported; }
  int32_t GetContent(const String&, std::shared_ptr<Content>*) override { return kErrorNotSupported; }
  int32_t Serialize(std::shared_ptr<Content>, std::shared_ptr<Item>) override { return kErrorNotSupported; }
  int32_t Deserialize(std::shared_ptr<Content>, std::shared_ptr<Item>*) override { return kErrorNotSupported; }

 private:
  ServiceType type_;
};

class MiniFolder : public Folder {
 public:
  explicit MiniFolder(const String& path) : Folder(path) {}
  uint64_t GetCapability() const override { return 0; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_LOCAL; }
  int32_t Open(ItemType) override { return kErrorNotSupported; }
  int32_t Close() override { return kErrorNotSupported; }
  int32_t NextItem(std::shared_ptr<Item>*) override { return kErrorNotSupported; }
  int32_t Remove(bool) override { return kErrorNotSupported; }
  int32_t NewFolder(const String&, std::shared_ptr<Folder>*) override { return kErrorNotSupported; }
  int32_t RemoveFolder(const String&, bool) override { return kErrorNotSupported; }
  int32_t NewContent(const String&, std::shared_ptr<Content>*) override { return kErrorNotSupported; }
  int32_t RemoveContent(const String&) override { return kErrorNotSupported; }
};

class MiniContent : public Content {
 public:
  explicit MiniContent(const String& path) : Content(path) {}
  uint64_t GetCapability() const override { return 0; }
  int32_t GetStat(Stat*) const override { return kErrorNotSupported; }
  ServiceType GetService() const override { return SERVICE_TYPE_LOCAL; }
  int32_t Open(int32_t, uint16_t) override { return kErrorNotSupported; }
  int32_t Close() override { return kErrorNotSupported; }
  int32_t Read(void*, int32_t, int32_t*) override { return kErrorNotSupported; }
  int32_t Write(const void*, int32_t, int32_t*) override { return kErrorNotSupported; }
  int32_t SeekByte(int64_t, int32_t, int64_t*) override { return kErrorNotSupported; }
  int32_t SeekTime(int64_t, int64_t*) override { return kErrorNotSupported; }
  int32_t Flush() override { return kErrorNotSupported; }
  int32_t Remove() override { return kErrorNotSupported; }
};

// Every notice as one line of text, in arrival order.
class Recorder : public StorageEventListener, public ItemEventListener {
 public:
  explicit Recorder(std::string tag = "") : tag_(std::move(tag)) {}
  void OnStorageAttached(const String& name) override { add("attach " + T(name)); }
  void OnStorageDetached(const String& name) override { add("detach " + T(name)); }
  void OnCreate(const String& path, bool recursive) override {
    add("create " + T(path) + (recursive ? " r" : ""));
  }
  void OnWriteClose(const String& path) override { add("writeclose " + T(path)); }
  void OnRemove(const String& path, bool recursive) override {
    add("remove " + T(path) + (recursive ? " r" : ""));
  }
  void OnSetMetadata(const String& path) override { add("setmeta " + T(path)); }
  // Hands back everything recorded so far and leaves the list empty, so consecutive calls each see
  // only the notices that arrived in between.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }

 private:
  // Notices may come from other threads, so add and take hold the same mutex; a non-empty tag
  // prefixes the line, e.g. "a: detach /user".
  void add(const std::string& line) {
    std::lock_guard<std::mutex> l(m_);
    lines_.push_back(tag_.empty() ? line : tag_ + ": " + line);
  }
  std::string tag_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Standard output of a piece of code (printf lines).  The test's own
// failure messages also go to standard output: one reported inside is
// printed again, or the run's log would show the failure without it.
template <class F>
std::string captureStdout(F&& f) {
  // Failures reported while f runs add parts to the current test's result; comparing the part
  // count before and after tells whether any were added.
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int partsBefore = result->total_part_count();
  // Flushing before capture keeps earlier buffered output out of the captured text; flushing after
  // f makes sure f's own printf lines land in it.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The captured text goes back to the real standard output only when f produced a failure, so
  // that failure's message is not lost from the log.
  if (result->total_part_count() != partsBefore) std::fputs(out.c_str(), stdout);
  return out;
}

// Counts non-overlapping matches, because the search resumes after each one: countOf("aaaa", "aa")
// is 2, not 3.
inline size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace vyk::test::storage
