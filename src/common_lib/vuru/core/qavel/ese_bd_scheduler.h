// The arbiter of the disc copier: at most one title owns it at a time, and
// every copy control goes to the current controller while the owner's
// token is shown.  This system seats no disc copier: the refusing
// controller stays current and disc reports are not supported.
#pragma once

#include <cstdint>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

// One read of the copier; its fields are the copier's.
struct EseBdCopyIoRequest {
  uint64_t offset = 0;
  uint64_t length = 0;
};
using EseBdCopyIoRequestList = esevector<EseBdCopyIoRequest>;

// What a copier is told when a title's disc is inserted.
struct EseBdCopyConfiguration {
  esestring destinationPath;  // the installed package
  uint64_t packageValue = 0;  // the package header's 64-bit field at 0x420
  uint64_t packageSize = 0;
  esestring bitmapPath;  // the disc-copy bitmap
  uint64_t unit = 256;
  uint64_t bitmapLength = 0;  // of the disc-copy bitmap file
  esestring sourcePath;       // the package on the disc
};

class EseBdScheduler {
 public:
  // Copier controls; every one answers a result code.
  class IBdCopyController {
   public:
    virtual ~IBdCopyController() = default;
    virtual int32_t StartRipping() = 0;
    virtual int32_t StartGameCopy() = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t Request(const EseBdCopyIoRequestList& requests) = 0;
    virtual int32_t GetRequestLeft(uint8_t kind, int32_t& count) = 0;
    virtual int32_t CancelRequest() = 0;
    virtual int32_t PrioritizedRequest(const EseBdCopyIoRequestList& requests) = 0;
    virtual int32_t GetPrioritizedRequestLeft(int32_t& count) = 0;
    virtual int32_t CancelPrioritizedRequest() = 0;
    virtual int32_t GetState(uint32_t& state) = 0;
  };

  // The seat of a disc copier; none exists here: not supported.
  class BdCopyController : public IBdCopyController {
   public:
    int32_t StartRipping() override;
    int32_t StartGameCopy() override;
    int32_t Stop() override;
    int32_t Request(const EseBdCopyIoRequestList& requests) override;
    int32_t GetRequestLeft(uint8_t kind, int32_t& count) override;
    int32_t CancelRequest() override;
    int32_t PrioritizedRequest(const EseBdCopyIoRequestList& requests) override;
    int32_t GetPrioritizedRequestLeft(int32_t& count) override;
    int32_t CancelPrioritizedRequest() override;
    int32_t GetState(uint32_t& state) override;
  };

  // Refuses everything as not allowed.
  class NullController : public IBdCopyController {
   public:
    int32_t StartRipping() override;
    int32_t StartGameCopy() override;
    int32_t Stop() override;
    int32_t Request(const EseBdCopyIoRequestList& requests) override;
    int32_t GetRequestLeft(uint8_t kind, int32_t& count) override;
    int32_t CancelRequest() override;
    int32_t PrioritizedRequest(const EseBdCopyIoRequestList& requests) override;
    int32_t GetPrioritizedRequestLeft(int32_t& count) override;
    int32_t CancelPrioritizedRequest() override;
    int32_t GetState(uint32_t& state) override;
  };

  // The owner's token; none is null.
  using Token = const esestring*;

  // Logs the registry's disc-copy mode when it is 7 or less.
  EseBdScheduler();
  ~EseBdScheduler();
  EseBdScheduler(const EseBdScheduler&) = delete;
  EseBdScheduler& operator=(const EseBdScheduler&) = delete;

  // Disc reports of the copier: not supported here.
  int32_t InsertedDisc(const EseBdCopyConfiguration& configuration);
  int32_t EjectedDisc();

  // kEseErrNotAllowed while any title owns the copier.
  int32_t AcquireOwnership(const char* titleId, Token& token);
  // The current controller's Stop first; its failure keeps the owner.
  int32_t ReleaseOwnership(Token token);
  int32_t GetTitleId(Token token, esestring& titleId);

  // kEseErrNotAllowed unless the token is the owner's; else the current
  // controller's answer.  Outputs are written only by the controller.
  int32_t StartRipping(Token token);
  int32_t StartGameCopy(Token token);
  int32_t Stop(Token token);
  int32_t Request(Token token, const EseBdCopyIoRequestList& requests);
  int32_t GetRequestLeft(Token token, uint8_t kind, int32_t& count);
  int32_t CancelRequest(Token token);
  int32_t PrioritizedRequest(Token token, const EseBdCopyIoRequestList& requests);
  int32_t GetPrioritizedRequestLeft(Token token, int32_t& count);
  int32_t CancelPrioritizedRequest(Token token);
  int32_t GetState(Token token, uint32_t& state);

 private:
  template <class F>
  int32_t forward(Token token, F call);

  qib::thread::RMutex m_mutex{"VykVuruBdScheduler", 0};
  BdCopyController m_copier;
  NullController m_null;
  IBdCopyController* m_current = &m_null;
  // The owner's copy of its title id; the token is its address while a
  // title owns the copier.  Guarded by m_mutex.
  esestring m_owner_title;
  Token m_owner = nullptr;
};

}  // namespace ese
