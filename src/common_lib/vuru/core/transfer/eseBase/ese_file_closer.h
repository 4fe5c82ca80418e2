// Closes a framework file or a C stream when it goes out of scope.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common_lib/qib/file.h"
#include "common_lib/qib/shared_ptr.h"

namespace ese {

class EseFileCloser {
 public:
  EseFileCloser() = default;
  explicit EseFileCloser(const qib::common::SharedPtr<qib::File>& file) : file_(file) {}
  explicit EseFileCloser(FILE* stream) : stream_(stream) {}
  ~EseFileCloser();
  EseFileCloser(const EseFileCloser&) = delete;
  EseFileCloser& operator=(const EseFileCloser&) = delete;

  // Drops the old file without closing it.
  void set(const qib::common::SharedPtr<qib::File>& file);
  // Result of closing the framework file.
  int32_t getError() const { return error_; }

 private:
  qib::common::SharedPtr<qib::File> file_;
  FILE* stream_ = nullptr;
  int32_t error_ = 0;
};

}  // namespace ese
