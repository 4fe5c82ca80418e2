/*
 * Arbitrates one disc copier among titles under m_mutex. AcquireOwnership records the owner's
 * title id and hands out the address of that copy as the token. Every later control compares the
 * shown token with m_owner before it reaches the current controller. BdCopyController answers
 * kEseErrNotSupported to everything and NullController answers kEseErrNotAllowed; m_current starts
 * at the null controller and nothing here changes it. A release stops the current controller first
 * and keeps the owner if that stop fails.
 */
#include "common_lib/vuru/core/qavel/ese_bd_scheduler.h"

#include <cstdio>
#include <exception>

#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_ut.h"

namespace ese {

namespace {

using Hold = qib::thread::ScopedLock<qib::thread::RMutex>;

// Modes above this select nothing worth a line.
constexpr int32_t kLastLoggedMode = 7;

}  // namespace

// Every control of the copier's seat answers kEseErrNotSupported.
int32_t EseBdScheduler::BdCopyController::StartRipping() { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::StartGameCopy() { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::Stop() { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::Request(const EseBdCopyIoRequestList&) { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::GetRequestLeft(uint8_t, int32_t&) { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::CancelRequest() { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::PrioritizedRequest(const EseBdCopyIoRequestList&) {
  return kEseErrNotSupported;
}
int32_t EseBdScheduler::BdCopyController::GetPrioritizedRequestLeft(int32_t&) { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::CancelPrioritizedRequest() { return kEseErrNotSupported; }
int32_t EseBdScheduler::BdCopyController::GetState(uint32_t&) { return kEseErrNotSupported; }

// Every control of the null controller answers kEseErrNotAllowed, so a call that passes the owner
// check still does nothing.
int32_t EseBdScheduler::NullController::StartRipping() { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::StartGameCopy() { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::Stop() { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::Request(const EseBdCopyIoRequestList&) { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::GetRequestLeft(uint8_t, int32_t&) { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::CancelRequest() { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::PrioritizedRequest(const EseBdCopyIoRequestList&) {
  return kEseErrNotAllowed;
}
int32_t EseBdScheduler::NullController::GetPrioritizedRequestLeft(int32_t&) { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::CancelPrioritizedRequest() { return kEseErrNotAllowed; }
int32_t EseBdScheduler::NullController::GetState(uint32_t&) { return kEseErrNotAllowed; }

EseBdScheduler::EseBdScheduler() {
  // The mode is printed in hex: a mode of 5 prints "BD Copy : 0x5", while a mode of 8 prints
  // nothing.
  const int32_t mode = EseUT::getBdCopyMode();
  if (mode <= kLastLoggedMode) std::printf("BD Copy : 0x%x\n", static_cast<unsigned>(mode));
}

EseBdScheduler::~EseBdScheduler() = default;

int32_t EseBdScheduler::AcquireOwnership(const char* titleId, Token& token) {
  // A null id is refused before the mutex is taken.
  if (titleId == nullptr) return kEseErrInvalidArgument;
  Hold hold(m_mutex);
  // While any owner is set, another title, or the same title again, is refused.
  if (m_owner != nullptr) return kEseErrNotAllowed;
  try {
    // The id is copied before m_owner is set, so a failed copy leaves the copier without an owner.
    m_owner_title = titleId;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  m_owner = &m_owner_title;
  // The token is the member's address, which stays valid for the scheduler's whole life.
  token = m_owner;
  return 0;
}

int32_t EseBdScheduler::ReleaseOwnership(Token token) {
  Hold hold(m_mutex);
  // A null token never matches, even while m_owner is null.
  if (token == nullptr || token != m_owner) return kEseErrNotAllowed;
  // The controller is stopped under the same hold; if the stop fails, the owner and its title
  // stay.
  const int32_t rc = m_current->Stop();
  if (rc < 0) return rc;
  m_owner = nullptr;
  m_owner_title.clear();
  return 0;
}

int32_t EseBdScheduler::GetTitleId(Token token, esestring& titleId) {
  Hold hold(m_mutex);
  if (token == nullptr || token != m_owner) return kEseErrNotAllowed;
  try {
    // The title is copied under the hold, so no release can clear it midway.
    titleId = *m_owner;
  } catch (const std::exception&) {
    return kEseErrOutOfMemory;
  }
  return 0;
}

// The owner check and the controller's call under one hold, so controller
// operations never overlap and never outlive the ownership.
template <class F>
int32_t EseBdScheduler::forward(Token token, F call) {
  Hold hold(m_mutex);
  if (token == nullptr || token != m_owner) return kEseErrNotAllowed;
  // The lambdas capture outputs by reference, so count and state are written only after the owner
  // check passes, and only by the controller.
  return call(*m_current);
}

int32_t EseBdScheduler::StartRipping(Token token) {
  return forward(token, [](IBdCopyController& c) { return c.StartRipping(); });
}
int32_t EseBdScheduler::StartGameCopy(Token token) {
  return forward(token, [](IBdCopyController& c) { return c.StartGameCopy(); });
}
int32_t EseBdScheduler::Stop(Token token) {
  return forward(token, [](IBdCopyController& c) { return c.Stop(); });
}
int32_t EseBdScheduler::Request(Token token, const EseBdCopyIoRequestList& requests) {
  return forward(token, [&](IBdCopyController& c) { return c.Request(requests); });
}
int32_t EseBdScheduler::GetRequestLeft(Token token, uint8_t kind, int32_t& count) {
  return forward(token, [&](IBdCopyController& c) { return c.GetRequestLeft(kind, count); });
}
int32_t EseBdScheduler::CancelRequest(Token token) {
  return forward(token, [](IBdCopyController& c) { return c.CancelRequest(); });
}
int32_t EseBdScheduler::PrioritizedRequest(Token token, const EseBdCopyIoRequestList& requests) {
  return forward(token, [&](IBdCopyController& c) { return c.PrioritizedRequest(requests); });
}
int32_t EseBdScheduler::GetPrioritizedRequestLeft(Token token, int32_t& count) {
  return forward(token, [&](IBdCopyController& c) { return c.GetPrioritizedRequestLeft(count); });
}
int32_t EseBdScheduler::CancelPrioritizedRequest(Token token) {
  return forward(token, [](IBdCopyController& c) { return c.CancelPrioritizedRequest(); });
}
int32_t EseBdScheduler::GetState(Token token, uint32_t& state) {
  return forward(token, [&](IBdCopyController& c) { return c.GetState(state); });
}

}  // namespace ese
