// Package downloads: one attempt fetches the package at the task's current
// index from its manifest or header, checks header, digest, content id and
// free space, pre-sizes the output, creates the block bitmap, copies the
// package 64 KiB at a time with resume (or hands it to the chunk transfer)
// and runs the kind's install steps.  The kinds below say which headers
// they take, where the package goes and how it is installed.
#pragma once

#include <cstdint>
#include <optional>

#include "common_lib/vuru/core/task/ese_act.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_job.h"

namespace ese {

class EseMultipackageReader;
class EseReader;
class EseQavelBitmap;

// Pre-sizes a file on the job thread, polled every 200 ms; a cancel of the
// caller's token, or the engine's end while the token is held, cancels the
// job (the job thread takes no more work once the end is asked for).
int32_t RequestUfsTruncate(const char* path, uint64_t size, const EseCancel& cancel);

// Queues a patch check for a downloaded game's content id.
int32_t RequestPatchCheck(const char* contentId);

class EseJobPatchChecker : public EseJob {
 public:
  struct PatchCheckParam {
    esestring contentId;
    bool flag = false;
  };
  explicit EseJobPatchChecker(const PatchCheckParam& param);
  int32_t Run() override;
  static int32_t CheckGamePatch() { return 0; }

 private:
  PatchCheckParam m_param;
};

class EseActDlPkg : public EseAct, private IEseTaskProgressListener {
 public:
  static constexpr uint32_t kBlockSize = 65536;

  explicit EseActDlPkg(EseTask* task) : EseAct(task) {}
  ~EseActDlPkg() override;
  int32_t getRetryCount() override { return 2; }
  int32_t getDataSource(int32_t& out) const;

  // What one package's transfer works from, read from the record.
  struct DownloadContext {
    uint32_t index = 0;
    esestring titleId;
    esestring outputPath;
    bool headerVerified = false;
    uint64_t done = 0;
    uint64_t size = 0;
    bool prepromoted = false;
    uint64_t prepromoteOffset = 0;
    bool handOverOff = true;
    uint64_t handOverOffset = 0;
  };

 protected:
  int32_t preProcess() override;
  int32_t mainProcess() override;
  int32_t postProcess() override;

  virtual int32_t validatePkgInformation(uint32_t index, const EsePkgInformation& info) = 0;
  virtual int32_t onPkgInformationFixed(uint32_t index, const EsePkgInformation& info) = 0;
  virtual bool canInstall(const esestring& titleId, const esestring& outputPath) = 0;
  virtual int32_t preInstall(const esestring& titleId, const esestring& outputPath) = 0;
  virtual int32_t install(const esestring& titleId, const esestring& outputPath);
  virtual int32_t postInstall(const esestring& titleId, const esestring& outputPath) = 0;
  virtual int32_t getOutputPath(esestring& out) = 0;

  // Fails the step: the flag cleared, the code returned.
  int32_t fail(int32_t rc) {
    setRetryBlocked(false);
    return rc;
  }

 private:
  void TransferStarted(const EseTaskProgressEx& progress) override { transferStarted(progress); }
  void TransferProgressed(const EseTaskProgressEx& progress) override { transferProgressed(progress); }
  void TransferEnded(const EseTaskProgressEx& progress) override { transferEnded(progress); }

  // One package's network part under the engine's end; `fetch` its steps.
  int32_t download(uint32_t index, uint32_t count);
  int32_t fetch(uint32_t index, uint32_t count);
  int32_t prepareManifest(uint32_t index);
  // Removes package `index`'s stored manifest and fails with `rc`.
  int32_t dropManifest(uint32_t index, int32_t rc);
  int32_t verifyHeader(uint32_t index, EseMultipackageReader& reader);
  int32_t transfer(uint32_t index, uint32_t count, EseMultipackageReader& reader);
  int32_t buildContext(uint32_t index, DownloadContext& out);
  int32_t copy(DownloadContext& context, uint32_t count, EseMultipackageReader& reader);
  int32_t prepromote(DownloadContext& context);
  // The rest of the package through the play-while-installing chunk
  // transfer.
  int32_t handOver(DownloadContext& context, EseMultipackageReader& reader,
                   IEseTaskProgressListener& updater, EseQavelBitmap& bitmap);
  int32_t installPackage(uint32_t index);
  int32_t queryFor(const esestring& url, esestring& out) const;

  EseReader* m_reader = nullptr;
  // Held while a package's network part runs, up to a hand-over.
  std::optional<EseShutdownAbort> m_onEnd;

 public:
  // Binds one hand-over's model, reader, output, chunk table, bitmap and
  // chunk status to the chunk transfer; lives on the stack of the
  // hand-over and listens to the model meanwhile.
  class QavelContext;
};

class EseActDlPkgGame : public EseActDlPkg {
 public:
  explicit EseActDlPkgGame(EseTask* task) : EseActDlPkg(task) {}

 protected:
  int32_t validatePkgInformation(uint32_t index, const EsePkgInformation& info) override;
  int32_t onPkgInformationFixed(uint32_t index, const EsePkgInformation& info) override;
  bool canInstall(const esestring&, const esestring&) override { return true; }
  int32_t preInstall(const esestring& titleId, const esestring& outputPath) override;
  int32_t postInstall(const esestring& titleId, const esestring& outputPath) override;
  int32_t getOutputPath(esestring& out) override;
};

class EseActDlPkgGameAc : public EseActDlPkg {
 public:
  explicit EseActDlPkgGameAc(EseTask* task) : EseActDlPkg(task) {}

 protected:
  int32_t validatePkgInformation(uint32_t index, const EsePkgInformation& info) override;
  int32_t onPkgInformationFixed(uint32_t, const EsePkgInformation&) override { return 0; }
  bool canInstall(const esestring& titleId, const esestring& outputPath) override;
  int32_t preInstall(const esestring&, const esestring&) override { return 0; }
  int32_t postInstall(const esestring&, const esestring&) override { return 0; }
  int32_t getOutputPath(esestring& out) override;
};

class EseActDlPkgGamePatch : public EseActDlPkg {
 public:
  explicit EseActDlPkgGamePatch(EseTask* task) : EseActDlPkg(task) {}

  // Forbids launching a title's application while held.
  class ApplicationLaunchLock {
   public:
    ApplicationLaunchLock() = default;
    ~ApplicationLaunchLock() { Unlock(); }
    ApplicationLaunchLock(const ApplicationLaunchLock&) = delete;
    ApplicationLaunchLock& operator=(const ApplicationLaunchLock&) = delete;
    int32_t Lock(const esestring& titleId);
    int32_t Unlock();

   private:
    esestring m_title;
  };

  // Keeps a task out of the workers' reach while held.
  class QavelTaskFetchLock {
   public:
    QavelTaskFetchLock() = default;
    ~QavelTaskFetchLock() { Unlock(); }
    QavelTaskFetchLock(const QavelTaskFetchLock&) = delete;
    QavelTaskFetchLock& operator=(const QavelTaskFetchLock&) = delete;
    int32_t Lock(int32_t taskId);
    int32_t Unlock();

   private:
    int32_t m_task_id = -1;
  };

 protected:
  int32_t validatePkgInformation(uint32_t index, const EsePkgInformation& info) override;
  int32_t onPkgInformationFixed(uint32_t, const EsePkgInformation&) override { return 0; }
  bool canInstall(const esestring& titleId, const esestring& outputPath) override;
  int32_t preInstall(const esestring& titleId, const esestring& outputPath) override;
  int32_t install(const esestring& titleId, const esestring& outputPath) override;
  int32_t postInstall(const esestring&, const esestring&) override { return 0; }
  int32_t getOutputPath(esestring& out) override;

  virtual int32_t preInstallForGameDownload(const esestring& titleId, const esestring& outputPath);
  virtual int32_t preInstallForGamePreInstalled(const esestring& titleId, const esestring& outputPath);

 private:
  // The patch folder, and the downloaded patch moved there as ".new".
  int32_t movePatch(const esestring& titleId, const esestring& outputPath, esestring& newPath);
  int32_t applyPatch(const esestring& titleId, const esestring& outputPath, const esestring& newPath);
  int32_t loadPatchTables(EseReader& patch, const EsePkgInformation& info);
};

class EseActDlPkgAuto : public EseActDlPkg {
 public:
  explicit EseActDlPkgAuto(EseTask* task) : EseActDlPkg(task) {}

 protected:
  int32_t validatePkgInformation(uint32_t index, const EsePkgInformation& info) override;
  int32_t onPkgInformationFixed(uint32_t, const EsePkgInformation&) override { return 0; }
  bool canInstall(const esestring&, const esestring&) override { return false; }
  int32_t preInstall(const esestring&, const esestring&) override;
  int32_t postInstall(const esestring&, const esestring&) override;
  int32_t getOutputPath(esestring&) override;
};

}  // namespace ese
