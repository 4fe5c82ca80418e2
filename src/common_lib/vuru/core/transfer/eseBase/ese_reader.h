// The reader interface every copied byte comes through, its base with the
// cancel token, the local-file reader and the ranged HTTP reader.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/task/ese_heap.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_http.h"

namespace ese {

class EseBuffer;
class EseCancel;

class EseReader {
 public:
  virtual ~EseReader() = default;
  virtual int32_t open(const char* path) = 0;
  virtual int32_t open(const char* path, int64_t offset) = 0;
  virtual int32_t close() = 0;
  // origin 0 from the start, 1 from the current position, 2 from the end.
  virtual int32_t seek(int64_t offset, int32_t origin, int64_t* position) = 0;
  virtual int32_t read(void* area, uint64_t size, uint64_t* count) = 0;
  virtual int32_t read(EseBuffer& buffer, uint64_t* count) = 0;
  virtual int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) = 0;
  virtual int32_t readOffset(EseBuffer& buffer, int64_t offset, uint64_t* count) = 0;
  virtual bool isEof() const = 0;
  virtual void abort() = 0;
  virtual int32_t getLength(uint64_t* length) const = 0;
  virtual int32_t SetFullSpeed() = 0;
  virtual int32_t SetDefaultSpeed() = 0;
};

class EseAbstractReader : public EseReader {
 public:
  explicit EseAbstractReader(const EseCancel* cancel) : m_cancel(cancel) {}
  void abort() override {}
  // kEseErrCancelled once the token reports cancelled, else 0.
  int32_t checkUserCancelled() const;

 protected:
  const EseCancel* m_cancel;
};

class EseFileReader : public EseAbstractReader, public EseHeapObj {
 public:
  explicit EseFileReader(const EseCancel* cancel);
  // Opens the path when given; a failure leaves the reader closed.
  EseFileReader(const char* path, const EseCancel* cancel);
  ~EseFileReader() override;

  int32_t open(const char* path) override;
  int32_t open(const char* path, int64_t offset) override;
  int32_t close() override;
  int32_t seek(int64_t offset, int32_t origin, int64_t* position) override;
  int32_t read(void* area, uint64_t size, uint64_t* count) override;
  int32_t read(EseBuffer& buffer, uint64_t* count) override;
  // Never uses or moves the position `read` works from.
  int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) override;
  int32_t readOffset(EseBuffer& buffer, int64_t offset, uint64_t* count) override;
  bool isEof() const override;
  int32_t getLength(uint64_t* length) const override;
  int32_t SetFullSpeed() override;
  int32_t SetDefaultSpeed() override;
  virtual int32_t reopen();

  static constexpr int kTryAgainAttempts = 60;
  static constexpr uint32_t kTryAgainWaitMs = 100;

 private:
  int32_t m_fd = -1;
  esestring m_path;
};

class EseHttpReader : public EseAbstractReader, public EseHeapObj {
 public:
  // On the shared client.
  explicit EseHttpReader(const EseCancel* cancel);
  EseHttpReader(EseHttpClient& client, const EseCancel* cancel);
  ~EseHttpReader() override;

  int32_t open(const char* url) override;
  // A GET from the offset on; a positive offset sends an open-ended Range.
  int32_t open(const char* url, int64_t offset) override;
  int32_t close() override;
  // Only origin 0; the position is never written.
  int32_t seek(int64_t offset, int32_t origin, int64_t* position) override;
  int32_t read(void* area, uint64_t size, uint64_t* count) override;
  int32_t read(EseBuffer& buffer, uint64_t* count) override;
  // At the current position the running response goes on; elsewhere a new
  // ranged request.
  int32_t readOffset(void* area, uint64_t size, int64_t offset, uint64_t* count) override;
  int32_t readOffset(EseBuffer& buffer, int64_t offset, uint64_t* count) override;
  bool isEof() const override;
  int32_t getLength(uint64_t* length) const override;
  int32_t SetFullSpeed() override;
  int32_t SetDefaultSpeed() override;
  virtual int32_t reopen(int64_t offset);

  static int32_t checkScheme(const char* url);
  int32_t createTransaction(EseHttpTransaction& transaction, const char* url, const char* method,
                            int64_t offset);
  int32_t sendRequest(EseHttpTransaction& transaction);
  int32_t destroyTransaction(EseHttpTransaction& transaction);
  static int32_t setDefaultRequestHeaders(EseHttpTransaction& transaction);
  static int32_t setRangeHeader(EseHttpTransaction& transaction, uint64_t offset);
  static int32_t checkStatusCode(EseHttpTransaction& transaction);
  int32_t getFilename(esestring& out);
  int32_t getMimetype(esestring& out);
  int32_t getRealm(esestring& out);
  int32_t getResponseHeader(const char* name, esestring& out);
  int64_t getContentLength() const { return m_contentLength; }

  static constexpr int32_t kIpWaitPolls = 60;

 private:
  // Takes the response to where the position says it starts: a 206 must
  // begin at the position, a 200 is read forward to it.  Sets the length
  // counted from the resource's start.
  int32_t settleStart(EseHttpTransaction& transaction, int32_t status, int64_t announced);

  EseHttpTransaction m_transaction;
  // The resource the last open named; a reopen asks for it again.
  esestring m_url;
  int64_t m_position = -1;
  int64_t m_contentLength = -1;
  // The position after the last byte the reply carries (a 206's range
  // end); -1 when only the body's end tells.
  int64_t m_end = -1;
};

}  // namespace ese
