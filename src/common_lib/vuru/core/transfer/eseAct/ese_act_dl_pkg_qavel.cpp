// The package download's side of play-while-installing: the hand-over of
// the rest of a package to the chunk transfer, and the game's chunk status
// rebuilt from its bitmap before install.
#include <cstdio>
#include <new>

#include "common_lib/vuru/core/qavel/ese_qavel.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/qavel/ese_qavel_context.h"
#include "common_lib/vuru/core/qavel/ese_qavel_ut.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_pkg.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_multipackage_reader.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_output_stream.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

// Keeps negative results and turns any other value into 0. For example, 3 becomes 0 and -5 stays
// -5.
int32_t negativeOnly(int32_t rc) { return rc < 0 ? rc : 0; }

// The package's play-while-installing chunk table, read from the file.
int32_t loadTable(const esestring& outputPath, const EseCancel& cancel, EseQavelChunkResolver& resolver) {
  EseFileReader reader(&cancel);
  int32_t rc = reader.open(outputPath.c_str());
  if (rc != 0) return rc;
  EsePkgInformation info;
  if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
  // A package without a first chunk table cannot hand over, so it fails with kEseErrNoChunkTable.
  if (!info.firstChunkTable.present) return kEseErrNoChunkTable;
  return resolver.Load(reader, info.firstChunkTable.offset, info.firstChunkTable.size);
}

}  // namespace

// Connects the transfer model to this action's reader, output file, chunk table, bitmap and stored
// chunk status. Every member is a reference, so every constructor argument must outlive the
// context.
class EseActDlPkg::QavelContext : public IEseQavelContext, private IEseQavelListener {
 public:
  QavelContext(EseActDlPkg& action, EseQavel& model, EseReader& reader, IEseOutputStream& writer,
               const EseQavelChunkResolver& resolver, EseQavelBitmap& bitmap, EseParamBytes& status)
      : m_action(action),
        m_model(model),
        m_reader(reader),
        m_writer(writer),
        m_resolver(resolver),
        m_bitmap(bitmap),
        m_enabler(bitmap, writer),
        m_status(status) {
    // The context registers its own address with the model here and removes it in the destructor.
    // This is why copying is deleted.
    m_model.addListener(this);
  }
  ~QavelContext() override { m_model.removeListener(this); }
  QavelContext(const QavelContext&) = delete;
  QavelContext& operator=(const QavelContext&) = delete;

  EseReader* GetReader() const override { return &m_reader; }
  IEseOutputStream* GetWriter() const override { return &m_writer; }

  // Builds the model's current to-do list and lets EseQavelUT work out installed and total bytes.
  // Positive results collapse to 0.
  int32_t ReflectProgress(EseQavel& model, uint64_t& installed, uint64_t& total) const override {
    try {
      EseQavelToDoList todo;
      int32_t rc = model.GetToDoList(todo);
      if (rc < 0) return rc;
      return negativeOnly(EseQavelUT::ReflectProgress(todo, m_resolver, m_status, m_bitmap, installed, total));
    } catch (const std::bad_alloc&) {
      return kEseErrOutOfMemory;
    }
  }

  // A chunk id outside the status array is ignored. Otherwise its locus is set and the whole array
  // is stored again under the locus key; that store's result is not checked.
  int32_t SetDone(uint16_t chunkId, int8_t locus, const EseQavelMchunkList&, const EseQavelMchunkList&) override {
    if (chunkId < m_status.size()) {
      m_status[chunkId] = locus;
      m_action.setValue(ESE_PARAM_KEY_QAVEL_LOCUS_0, m_status);
    }
    return 0;
  }

  int32_t GetMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) const override {
    try {
      return m_resolver.getMchunkList(chunkId, out);
    } catch (const std::bad_alloc&) {
      return kEseErrOutOfMemory;
    }
  }

  // The output is cleared first, so a table that is not nested reports an empty inner list.
  int32_t GetInnerMicroChunkList(uint16_t chunkId, EseQavelMchunkList& out) const override {
    out.clear();
    if (!m_resolver.IsNested()) return 0;
    try {
      return m_resolver.getInnerMchunkList(chunkId, out);
    } catch (const std::bad_alloc&) {
      return kEseErrOutOfMemory;
    }
  }

  // The hash hooks do nothing and report success.
  int32_t InitializeHash(uint16_t) override { return 0; }
  int32_t CalculateHash(const void*, uint64_t) override { return 0; }
  // Asks the bitmap enabler whether the block is marked, and reports 1 for yes and 0 for no.
  int32_t IsBlockInstalled(uint64_t offset, uint64_t length) const override {
    return m_enabler.IsEnabledBlock(offset, length) ? 1 : 0;
  }
  int32_t EnableBlock(uint64_t offset, uint64_t length) override { return m_enabler.EnableBlock(offset, length); }
  // The data reaches the disk before the marks that claim it.
  int32_t Flush() override {
    int32_t rc = m_writer.Sync();
    return rc != 0 ? rc : m_enabler.Flush();
  }
  // Suspending is always accepted.
  int32_t TrySuspend() override { return 0; }

 private:
  // May come from the thread changing the model; only the record is
  // written.
  void onChunkStatusChanged(const EseQavelLocusList& status) override {
    m_action.setValue(ESE_PARAM_KEY_QAVEL_CHUNK_STATUS, status);
  }
  void onToDoListChanged() override {}
  void onLanguageMaskChanged() override {}
  void onInstallSpeedChanged(int32_t) override {}

  EseActDlPkg& m_action;
  EseQavel& m_model;
  EseReader& m_reader;
  IEseOutputStream& m_writer;
  const EseQavelChunkResolver& m_resolver;
  EseQavelBitmap& m_bitmap;
  // Mutable so that the const IsBlockInstalled can query it.
  mutable EseQavelBitmapEnabler m_enabler;
  EseParamBytes& m_status;
};

// Loads the package's chunk table and prepares the to-do list and chunk status, reusing the stored
// ones where present. It feeds both to the model with the chunk list and language mask, then runs
// the transfer into the output file through a QavelContext.
int32_t EseActDlPkg::handOver(DownloadContext& context, EseMultipackageReader& reader,
                              IEseTaskProgressListener& updater, EseQavelBitmap& bitmap) {
  try {
    EseQavelChunkResolver resolver;
    int32_t rc = loadTable(context.outputPath, m_cancel, resolver);
    if (rc != 0) return rc;

    // The to-do list, or the initial chunks of the registered scenario.
    EseParamToDoList todo;
    // When no to-do list is stored, one is built from the scenario's initial chunks and stored, so
    // a later attempt reuses it.
    if (getValue(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, todo) != 0) {
      esestring label;
      rc = getValue(ESE_PARAM_KEY_QAVEL_SCENARIO_ID, label);
      // An absent scenario label is allowed. The empty label is then handed to GetScenarioId to
      // resolve.
      if (rc != 0 && rc != kEseErrKeyAbsent) return rc;
      uint16_t scenario = 0;
      if ((rc = EseQavelUT::GetScenarioId(label.c_str(), resolver, scenario)) != 0) return rc;
      todo.clear();
      if ((rc = resolver.getScenarioForIniChunks(todo, scenario)) != 0) return rc;
      if ((rc = setValue(ESE_PARAM_KEY_QAVEL_TO_DO_LIST, todo)) != 0) return rc;
    }

    EseQavel model;
    uint64_t mask = 0;
    if ((rc = model.setChunkList(resolver.getChunkList())) != 0) return rc;
    // Unlike the to-do list and status, the language mask must already be stored; its absence
    // fails the hand-over.
    if ((rc = getValue(ESE_PARAM_KEY_QAVEL_LANGUAGE_MASK, mask)) != 0) return rc;
    if ((rc = model.setLanguageMask(mask)) != 0) return rc;
    if ((rc = model.setTodoList(todo)) != 0) return rc;

    EseParamBytes status;
    // On a first attempt, every chunk starts as not downloaded. For example, a table of 12 chunks
    // gives 12 entries, and this array is stored before the transfer begins. A table with no
    // chunks fails.
    if (getValue(ESE_PARAM_KEY_QAVEL_LOCUS_0, status) != 0) {
      const uint32_t count = resolver.getChunkCount();
      if (count == 0) return kEseErrNoChunks;
      status.assign(count, ESE_QAVEL_LOCUS_NOT_DOWNLOADED);
      if ((rc = setValue(ESE_PARAM_KEY_QAVEL_LOCUS_0, status)) != 0) return rc;
    }
    if ((rc = model.assignChunkStatus(status)) != 0) return rc;

    EseOutputStream out;
    if ((rc = out.OpenLocalFile(context.outputPath.c_str())) != 0) return rc;
    // status is passed by reference, so SetDone updates the same array the model was seeded from.
    QavelContext qavel(*this, model, reader, out, resolver, bitmap, status);
    rc = EseQavelUT::DoQavel(model, m_cancel, qavel, updater);
    // However the transfer ended, blocks it wrote reach the disk before the
    // bitmap claims them (the enabler would otherwise commit on its own).
    const int32_t flushed = qavel.Flush();
    // A transfer error outranks a flush error. A positive transfer result counts as success if the
    // flush succeeded.
    if (rc < 0) return rc;
    return flushed != 0 ? flushed : 0;
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

// When the chunk-tracking value is set, rebuilds the game's chunk status from its bitmap before
// install. A chunk is installed when every one of its micro-chunk blocks is enabled and, for
// nested tables, its inner list also resolves.
int32_t EseActDlPkgGame::preInstall(const esestring&, const esestring& outputPath) {
  try {
    EseQavelChunkResolver resolver;
    int32_t rc = loadTable(outputPath, m_cancel, resolver);
    if (rc != 0) return rc;
    esestring bitmapPath;
    EseQavelBitmap bitmap;
    // The table must load and the bitmap must open before the tracking value is read, so either
    // failure fails the step even when it would return early.
    if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(outputPath, bitmapPath)) != 0 ||
        (rc = bitmap.open(bitmapPath.c_str())) != 0)
      return rc;
    bool off = false;
    if ((rc = getValue(ESE_PARAM_KEY_CHUNK_TRACKING, off)) != 0) return rc;
    // With the hand-over on, the chunk transfer kept the status itself.
    if (!off) return 0;
    const uint32_t count = resolver.getChunkCount();
    if (count == 0) return kEseErrNoChunks;

    EseParamBytes status(count, ESE_QAVEL_LOCUS_NOT_DOWNLOADED);
    for (const EseQavelChunk& chunk : resolver.getChunkList()) {
      // A record the table marks unused is no chunk: it stays not downloaded.
      if (!chunk.valid) continue;
      EseQavelMchunkList mchunks;
      if ((rc = resolver.getMchunkList(chunk.id, mchunks)) != 0) return rc;
      bool all = true;
      for (const EseQavelMchunk& m : mchunks) {
        // One block that is not enabled rules the chunk out, and the remaining blocks are not
        // checked.
        if (!bitmap.IsBlockEnabled(m.offset, m.length, nullptr)) {
          all = false;
          break;
        }
      }
      if (all && resolver.IsNested()) {
        EseQavelMchunkList inner;
        // For nested tables, the inner list only has to resolve; its blocks are not checked
        // against the bitmap.
        all = resolver.getInnerMchunkList(chunk.id, inner) == 0;
      }
      // Chunk ids beyond the status array are skipped.
      if (!all || chunk.id >= status.size()) continue;
      std::printf("chunk #%u enable\n", static_cast<unsigned>(chunk.id));
      status[chunk.id] = ESE_QAVEL_LOCUS_INSTALLED;
    }
    std::fflush(stdout);
    // The whole rebuilt array replaces the stored status.
    return setValue(ESE_PARAM_KEY_QAVEL_LOCUS_0, status);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  }
}

}  // namespace ese
