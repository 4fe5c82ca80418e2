/*
 * Provides two concrete pools. The download executor takes tasks from a download queue and a qavel
 * queue, and the upload executor from a single upload queue. Each hook of the base pool walks the
 * queues in a fixed order, downloads before qavels. The download executor can also raise the
 * priority of matching tasks, and it relays game events to each qavel task.
 */
#include "common_lib/vuru/core/task/ese_executor_kinds.h"

#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/task/ese_task_download.h"
#include "common_lib/vuru/core/task/ese_task_qavel.h"
#include "common_lib/vuru/core/task/ese_task_upload.h"

namespace ese {
namespace {

// The queue's own list in id order; callers hold the executor's access
// lock, under which every insertion and removal happens.
void walk(const EseTaskQueue& queue, const EseTaskPooledExecutor::Function& function) {
  for (EseTask* t : queue.tasks()) function(t);
}

// Returns the first match. The || in findIf searches the qavels only when no download matched.
bool findIn(const EseTaskQueue& queue, EseTask*& out, const EseTaskPredicate& predicate) {
  for (EseTask* t : queue.tasks()) {
    if (predicate(t)) {
      out = t;
      return true;
    }
  }
  return false;
}

void copyFrom(const EseTaskQueue& queue, EseTaskList& out, const EseTaskPredicate& predicate) {
  for (EseTask* t : queue.tasks())
    if (!predicate || predicate(t)) out.push_back(t);
}

}  // namespace

EseTaskDownloadExecutor::EseTaskDownloadExecutor(EseTaskQueue& downloads, EseTaskQueue& qavels,
                                                 uint32_t reserveWaitMs)
    : EseTaskPooledExecutor(kWorkers, reserveWaitMs), m_downloads(downloads), m_qavels(qavels) {}

int32_t EseTaskDownloadExecutor::AddTask(EseTaskDownload* task) {
  return addTask(m_downloads, task);
}

int32_t EseTaskDownloadExecutor::AddTask(EseTaskQavel* task) { return addTask(m_qavels, task); }

// Both queues are consulted on every fetch. The qavel is chosen only when its priority is strictly
// higher, so a tie goes to the download. For example, download 5 against qavel 5 picks the
// download, and qavel 6 picks the qavel.
bool EseTaskDownloadExecutor::fetchTask(EseTask*& out) {
  EseTask* download = nullptr;
  EseTask* qavel = nullptr;
  m_downloads.fetchTask(download);
  m_qavels.fetchTask(qavel);
  if (download == nullptr && qavel == nullptr) return false;
  if (download == nullptr || (qavel != nullptr && qavel->getPriority() > download->getPriority()))
    out = qavel;
  else
    out = download;
  return true;
}

void EseTaskDownloadExecutor::forEach(const Function& function) {
  walk(m_downloads, function);
  walk(m_qavels, function);
}

void EseTaskDownloadExecutor::forEach(const ConstFunction& function) const {
  for (const EseTask* t : m_downloads.tasks()) function(t);
  for (const EseTask* t : m_qavels.tasks()) function(t);
}

bool EseTaskDownloadExecutor::findIf(EseTask*& out, const EseTaskPredicate& predicate) const {
  return findIn(m_downloads, out, predicate) || findIn(m_qavels, out, predicate);
}

void EseTaskDownloadExecutor::copy(EseTaskList& out) const {
  copyFrom(m_downloads, out, nullptr);
  copyFrom(m_qavels, out, nullptr);
}

void EseTaskDownloadExecutor::copyIf(EseTaskList& out, const EseTaskPredicate& predicate) const {
  copyFrom(m_downloads, out, predicate);
  copyFrom(m_qavels, out, predicate);
}

void EseTaskDownloadExecutor::remove(EseTaskList& out) {
  // Tasks removed from both queues are appended to out, downloads first.
  m_downloads.deleteAllTask(out);
  m_qavels.deleteAllTask(out);
}

void EseTaskDownloadExecutor::removeIf(EseTaskList& out, const EseTaskPredicate& predicate) {
  m_downloads.deleteIfTaskExists(predicate, out);
  m_qavels.deleteIfTaskExists(predicate, out);
}

// Takes the access lock through ForEach and scans both queues. A task changes only when its sub
// type is GAME_AC or PKG_AUTO and its title matches.
void EseTaskDownloadExecutor::PrioritizeDownloadGameAc(const esestring& titleId,
                                                       uint64_t priority) {
  ForEach(Function([&](EseTask* t) {
    int32_t subType = t->getSubType();
    if ((subType == VYK_VURU_TASK_SUB_TYPE_GAME_AC || subType == VYK_VURU_TASK_SUB_TYPE_PKG_AUTO) &&
        t->IsEqualTitleID(titleId.c_str()))
      t->setPriority(priority);
  }));
}

void EseTaskDownloadExecutor::relay(void (IEseGameListener::*event)(const esestring&),
                                    const esestring& titleId) {
  // Only qavel tasks receive game events, each called through its IEseGameListener interface.
  for (EseTask* t : m_qavels.tasks()) (static_cast<IEseGameListener*>(t)->*event)(titleId);
}

void EseTaskDownloadExecutor::GameDiscInserted(const esestring& titleId) {
  relay(&IEseGameListener::GameDiscInserted, titleId);
}
void EseTaskDownloadExecutor::GameDiscEjected(const esestring& titleId) {
  relay(&IEseGameListener::GameDiscEjected, titleId);
}
void EseTaskDownloadExecutor::GameWillStart(const esestring& titleId) {
  relay(&IEseGameListener::GameWillStart, titleId);
}
void EseTaskDownloadExecutor::GameStopped(const esestring& titleId) {
  relay(&IEseGameListener::GameStopped, titleId);
}
void EseTaskDownloadExecutor::GameSuspended(const esestring& titleId) {
  relay(&IEseGameListener::GameSuspended, titleId);
}
void EseTaskDownloadExecutor::GameWillResume(const esestring& titleId) {
  relay(&IEseGameListener::GameWillResume, titleId);
}

// The upload pool has the same kWorkers constant and reserve wait as the base pool, but draws from
// a single queue.
EseTaskUploadExecutor::EseTaskUploadExecutor(EseTaskQueue& uploads, uint32_t reserveWaitMs)
    : EseTaskPooledExecutor(kWorkers, reserveWaitMs), m_uploads(uploads) {}

int32_t EseTaskUploadExecutor::AddTask(EseTaskUpload* task) { return addTask(m_uploads, task); }

// The queue's own fetch result is returned directly, with no priority choice between queues.
bool EseTaskUploadExecutor::fetchTask(EseTask*& out) { return m_uploads.fetchTask(out); }

void EseTaskUploadExecutor::forEach(const Function& function) { walk(m_uploads, function); }

void EseTaskUploadExecutor::forEach(const ConstFunction& function) const {
  for (const EseTask* t : m_uploads.tasks()) function(t);
}

bool EseTaskUploadExecutor::findIf(EseTask*& out, const EseTaskPredicate& predicate) const {
  return findIn(m_uploads, out, predicate);
}

void EseTaskUploadExecutor::copy(EseTaskList& out) const { copyFrom(m_uploads, out, nullptr); }

void EseTaskUploadExecutor::copyIf(EseTaskList& out, const EseTaskPredicate& predicate) const {
  copyFrom(m_uploads, out, predicate);
}

void EseTaskUploadExecutor::remove(EseTaskList& out) { m_uploads.deleteAllTask(out); }

void EseTaskUploadExecutor::removeIf(EseTaskList& out, const EseTaskPredicate& predicate) {
  m_uploads.deleteIfTaskExists(predicate, out);
}

}  // namespace ese
