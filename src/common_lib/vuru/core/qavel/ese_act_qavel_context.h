// The network action's per-package pieces: the chunk status and
// micro-chunk digest records it keeps in the task record, and the
// transfer context binding a package's reader, output, chunk table and
// block bitmap to the chunk transfer.
#pragma once

#include <cstdint>

#include "common_lib/vuru/core/qavel/ese_act_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_context.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_sha256.h"

namespace ese {

class EseReader;
class IEseOutputStream;

// One locus per chunk of a package, stored under its key.
class EseActQavel::ChunkStatus {
 public:
  ChunkStatus(EseActQavel& action, EseParamKey key) : m_action(action), m_key(key) {}

  int32_t Load();
  // 0x80990004 for a chunk past the list; an equal entry writes nothing.
  int32_t UpdateLocus(uint16_t chunk, int8_t locus);
  // The chunk's locus; a chunk past the list counts as not installed.
  int8_t locus(uint16_t chunk) const;
  const EseParamBytes& list() const { return m_list; }
  EseParamBytes& list() { return m_list; }
  EseActQavel& action() const { return m_action; }
  EseParamKey key() const { return m_key; }

 private:
  EseActQavel& m_action;
  EseParamKey m_key;
  EseParamBytes m_list;
};

// The running digest of the micro-chunk being moved, with ten saved
// starting states so that a micro-chunk taken up again resumes its digest.
class EseActQavel::MicroChunkStatus {
 public:
  static constexpr int32_t kSlots = 10;
  static constexpr uint16_t kFreeNumber = 8000;

  MicroChunkStatus(EseActQavel& action, EseParamKey key);
  ~MicroChunkStatus();
  MicroChunkStatus(const MicroChunkStatus&) = delete;
  MicroChunkStatus& operator=(const MicroChunkStatus&) = delete;

  int32_t Initialize(uint16_t number);
  int32_t Calculate(const void* data, uint64_t length);
  // Writes under the key whether the slot table exists; a value already
  // written by this object is not written again (every chunk flushes).
  int32_t Flush();

  int32_t currentSlot() const { return m_current; }
  // kFreeNumber for a free slot or a slot past the table.
  uint16_t slotNumber(int32_t slot) const;

 private:
  struct Slot {
    uint16_t number;
    uint8_t state[EseSha256::kStateSize];
  };

  EseActQavel& m_action;
  EseParamKey m_key;
  EseSha256 m_sha;
  int32_t m_current = kSlots;  // none yet
  Slot* m_slots = nullptr;
  int8_t m_written = -1;  // the value last written under the key; -1: none yet
};

class EseActQavel::QavelContext : public IEseQavelContext, private IEseQavelListener {
 public:
  // Registers itself as a listener of the model.
  QavelContext(EseActQavel& action, EseQavel& engine, EseQavelInstallSpeedHandler& handler,
               EseReader& reader, IEseOutputStream& writer, const EseQavelChunkResolver& resolver,
               EseQavelBitmap& bitmap, ChunkStatus& status, MicroChunkStatus& mstatus);
  ~QavelContext() override;
  QavelContext(const QavelContext&) = delete;
  QavelContext& operator=(const QavelContext&) = delete;

  EseReader* GetReader() const override { return &m_reader; }
  IEseOutputStream* GetWriter() const override { return &m_writer; }
  int32_t ReflectProgress(EseQavel& model, uint64_t& installed, uint64_t& total) const override;
  int32_t SetDone(uint16_t chunkId, int8_t locus, const EseQavelMchunkList& mchunks,
                  const EseQavelMchunkList& innerMchunks) override;
  int32_t GetMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) const override;
  int32_t GetInnerMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) const override;
  int32_t InitializeHash(uint16_t mchunkId) override;
  int32_t CalculateHash(const void* data, uint64_t length) override;
  int32_t IsBlockInstalled(uint64_t offset, uint64_t length) const override;
  int32_t EnableBlock(uint64_t offset, uint64_t length) override;
  int32_t Flush() override;
  // 0x80990082 while the action is suspended or held by install speed 0,
  // else the handler's pace.
  int32_t TrySuspend() override;

  // Installed and total bytes of the chunks, and of those of them in the
  // model's to-do list.
  virtual int32_t GetProgress(const EseQavelChunkIds& chunks, uint64_t& installed, uint64_t& total) const;
  virtual int32_t ReflectProgress(const EseQavelChunkIds& chunks, uint64_t& installed, uint64_t& total) const;

  // Reached by the model's notifications.
  IEseQavelListener& listener() { return *this; }

 private:
  void onChunkStatusChanged(const EseQavelLocusList& status) override;
  void onToDoListChanged() override {}
  void onLanguageMaskChanged() override {}
  void onInstallSpeedChanged(int32_t speed) override;

  EseActQavel& m_action;
  EseQavel& m_engine;
  EseQavelInstallSpeedHandler& m_handler;
  EseReader& m_reader;
  IEseOutputStream& m_writer;
  const EseQavelChunkResolver& m_resolver;
  EseQavelBitmap& m_bitmap;
  mutable EseQavelBitmapEnabler m_enabler;
  ChunkStatus& m_status;
  MicroChunkStatus& m_mstatus;
};

}  // namespace ese
