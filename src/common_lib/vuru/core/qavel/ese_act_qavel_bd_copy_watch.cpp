// The disc-copy action's main process: watches of paced passes over the
// copier's bitmap while the game runs, and the flush that makes progress
// durable before the record claims it.
#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "common_lib/vuru/core/qavel/ese_act_qavel_bd_copy.h"
#include "common_lib/vuru/core/qavel/ese_qavel_bd_copy_bitmap.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_file_ex.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"
#include "platform/link_stat.h"
#include "platform/vyk_kernel.h"

namespace ese {

namespace {

constexpr int32_t kRunStateRunning = 2;
constexpr uint64_t kBlock = EseQavelBitmap::kBlockSize;

// A path from the record that names a file below the folder: absolute,
// still below it once normalised, and reached without a symbolic link, so
// that a damaged record cannot make the action read or sync another file.
int32_t confined(const esestring& path, const char* folder, esestring& out) {
  out = path;
  if (out.empty() || out[0] != '/' || EseTaskPathUtil::normalize(out) != 0) return kEseErrInvalidArgument;
  const esestring prefix = esestring(folder) + "/";
  if (out.size() <= prefix.size() || out.compare(0, prefix.size(), prefix) != 0) return kEseErrInvalidArgument;
  for (size_t end = out.find('/', 1);; end = out.find('/', end + 1)) {
    const esestring part(out, 0, end);
    struct stat st {};
    const int32_t rc = vykKernelLinkStat(part.c_str(), &st);
    if (rc == VYK_KERNEL_ERROR_ENOENT) break;
    if (rc != 0 || S_ISLNK(st.st_mode)) return kEseErrInvalidArgument;
    if (end == esestring::npos) break;
  }
  return 0;
}

}  // namespace

int32_t EseActQavelBdCopy::mainProcess() {
  esestring bitmapPath;
  try {
    esestring stored;
    int32_t rc = getValue(ESE_PARAM_KEY_PKG_OUTPUT_PATH, stored);
    if (rc != 0) return rc;
    if ((rc = confined(stored, "/user/app", m_package_path)) != 0) return rc;
    if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(m_package_path, bitmapPath)) != 0) return rc;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  int32_t rc = m_bitmap.open(bitmapPath.c_str());
  if (rc != 0) return rc;
  if ((rc = setRunState(kRunStateRunning)) != 0) return rc;
  m_eta.emplace(m_engine, m_resolver, m_bitmap);

  int32_t last = 0;
  const uint32_t pause = EseQavelInstallSpeedHandler::PauseMs() + 1;
  while (!EseUT::isShutdownRequested()) {
    last = watch();
    // A failed watch is tried again while the game runs, a pause later.
    if (last < 0) m_condition.Pause(pause);
    // Timed waits, so that an engine shutting down is not kept waiting.
    while (m_condition.IsResting() && !EseUT::isShutdownRequested()) m_condition.WaitForGameStop(pause);
    if (m_condition.IsCancelled() || !m_condition.IsGameRunning()) break;
    if (m_watched_out) {
      // The disc is out and flushed for: nothing to watch again, so no
      // pass runs until the game stops.
      while (m_condition.IsGameRunning() && !m_condition.IsCancelled() && !EseUT::isShutdownRequested())
        m_condition.Pause(pause);
      break;
    }
  }
  // A forwarded estimate may still hold the calculator: it stays until the
  // action is destroyed, after the model is withdrawn.
  m_engine.setEtaCalculator(nullptr);
  if (last < 0) {
    setRetryBlocked(false);
    return last;
  }
  return kEseStopWithoutError;
}

int32_t EseActQavelBdCopy::watch() {
  esestring bdCopyPath;
  try {
    esestring stored;
    int32_t rc = getValue(ESE_PARAM_KEY_PKG_BITMAP_PATH, stored);
    if (rc != 0) return rc;
    if ((rc = confined(stored, "/system_data/qavel", bdCopyPath)) != 0) return rc;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  for (;;) {
    // An engine shutting down joins its workers: the watch ends for it too.
    if (m_condition.IsCompleted() || !m_condition.IsDiscInserted() || EseUT::isShutdownRequested()) {
      m_watched_out = !m_condition.IsDiscInserted();
      flush();
      return 0;
    }
    m_handler.TrySuspend();
    if (m_condition.IsCancelled()) {
      flush();
      return kEseErrCancelled;
    }
    const int32_t rc = watchPass(bdCopyPath);
    if (rc != 0) return rc;
    m_condition.Pause(EseQavelInstallSpeedHandler::PauseMs());
  }
}

int32_t EseActQavelBdCopy::watchPass(const esestring& bdCopyPath) {
  EseQavelBdCopyBitmap bdCopy;
  int32_t rc = bdCopy.Open(bdCopyPath.c_str());
  if (rc != 0) return rc;
  if (bdCopy.AreAllBitsOnes()) m_condition.SetComplete();
  if ((rc = m_bitmap.MergeBitmapBlock(bdCopy.GetBitmapBlock())) != 0) return rc;
  bdCopy.Close();

  const uint32_t count = m_resolver.getChunkCount();
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t id = static_cast<uint16_t>(i);
    EseQavelChunk chunk;
    if (m_resolver.getChunkInfo(id, chunk) != 0 || !chunk.valid) continue;
    if (m_engine.getLocusValue(id) == ESE_QAVEL_LOCUS_INSTALLED) continue;
    if (!chunkReady(id, rc)) {
      if (rc != 0) return rc;
      continue;
    }
    std::printf("chunk[%4u] is ready.\n", i);
    if (i < m_bd_status.size()) m_bd_status[i] = ESE_QAVEL_LOCUS_INSTALLED;
    m_engine.setLocusValue(id, ESE_QAVEL_LOCUS_INSTALLED);
    m_status_pending = true;
  }
  return 0;
}

// Every block of every micro-chunk is in the package's bitmap.  A
// micro-chunk off the block grid is judged on the blocks covering it.
bool EseActQavelBdCopy::chunkReady(uint16_t chunkId, int32_t& rc) {
  esevector<EseQavelMchunk> mchunks;
  try {
    rc = m_resolver.getMchunkList(chunkId, mchunks);
  } catch (const std::exception&) {
    rc = kEseErrOutOfMemory;
  }
  if (rc != 0) return false;
  uint64_t packageSize = 0;
  if ((rc = m_bitmap.GetPackageSize(packageSize)) != 0) return false;
  for (const EseQavelMchunk& m : mchunks) {
    if (m.length == 0) continue;
    if (m.offset >= packageSize || m.length > packageSize - m.offset) return false;
    const uint64_t end = m.offset + m.length;
    for (uint64_t at = m.offset - m.offset % kBlock; at < end; at += kBlock) {
      const uint64_t length = packageSize - at < kBlock ? packageSize - at : kBlock;
      if (!m_bitmap.IsBlockEnabled(at, length)) return false;
    }
  }
  return true;
}

void EseActQavelBdCopy::flush() {
  const uint32_t taskId = static_cast<uint32_t>(m_task->getTaskId());
  std::printf("Task %08x : BD Copy Sync\n", taskId);
  if (!m_bitmap.IsModified()) {
    std::printf("Task %08x : BD Copy No Sync\n", taskId);
    return;
  }
  // The copier's bytes reach the disk before the bitmap says they are
  // there, and the record claims a chunk only after both.
  EseFileEx package;
  int32_t rc = package.Open(m_package_path.c_str(), VYK_KERNEL_O_WRONLY);
  if (rc == 0) {
    rc = package.Sync();
    package.Close();
  }
  if (rc == 0) rc = m_bitmap.commit();
  if (rc == 0 && m_status_pending) {
    rc = setValue(ESE_PARAM_KEY_QAVEL_LOCUS_0, m_bd_status);
    if (rc == 0) m_status_pending = false;
  }
  if (rc == 0) std::printf("Task %08x : BD Copy Sync OK\n", taskId);
}

}  // namespace ese
