// System-call layer: kqueue sets over epoll.  Each set is an epoll
// descriptor with an abort eventfd inside; the read and write filters of a
// descriptor become one epoll registration.  Library descriptors report
// through the error flag of their entry: 165 for an event of their own,
// 166 when a resolver descriptor's armed time-out has passed.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/sys/libnet_sys.h"
#include "net/sys/sys_table.h"
#include "net/vyk_net_errors.h"
#include "platform/bsd_abi.h"

namespace vyk::net::sys {
namespace {

constexpr uint64_t kAbortMarker = ~uint64_t{0};

// Brings the epoll registration of `fd` in line with its filters.
int syncEpoll(Desc& set, int fd, const SetRegistration& r, bool existed) {
  epoll_event ev{};
  ev.events = (r.read ? EPOLLIN : 0u) | (r.write ? EPOLLOUT : 0u);
  ev.data.u64 = static_cast<uint64_t>(fd);
  int rc;
  if (!r.read && !r.write) rc = existed ? ::epoll_ctl(set.fd, EPOLL_CTL_DEL, fd, nullptr) : 0;
  else rc = ::epoll_ctl(set.fd, existed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == ENOENT && existed && (r.read || r.write))
    rc = ::epoll_ctl(set.fd, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == ENOENT && !(r.read || r.write)) rc = 0;
  return rc == 0 ? 0 : hostError(errno);
}

// The set's registration of fd, dropped when it belongs to a descriptor
// that has been closed since (the kernel forgets those on close).
SetRegistration* findReg(Desc& set, int fd, const std::shared_ptr<Desc>& current) {
  auto it = set.regs.find(fd);
  if (it == set.regs.end()) return nullptr;
  if (it->second.target.lock() != current) {
    set.regs.erase(it);
    return nullptr;
  }
  return &it->second;
}

int applyChange(Desc& set, const KEvent& c) {
  int fd = static_cast<int>(c.ident);
  auto target = lookup(fd);
  if (!target || c.ident < 0) return -vyk::bsd::kEBADF;
  if (c.filter != kFilterRead && c.filter != kFilterWrite) return -vyk::bsd::kEINVAL;
  bool read = c.filter == kFilterRead;
  std::lock_guard<std::mutex> g(set.m);
  SetRegistration* r = findReg(set, fd, target);
  bool existed = r != nullptr && (r->read || r->write);
  if (c.flags & kEvDelete) {
    if (r == nullptr || !(read ? r->read : r->write)) return -vyk::bsd::kENOENT;
    (read ? r->read : r->write) = false;
    int rc = syncEpoll(set, fd, *r, existed);
    if (!r->read && !r->write) set.regs.erase(fd);
    return rc;
  }
  if (c.flags & kEvAdd) {
    SetRegistration next = r ? *r : SetRegistration{};
    next.target = target;
    if (read) { next.read = true; next.readData = c.udata; }
    else { next.write = true; next.writeData = c.udata; }
    int rc = syncEpoll(set, fd, next, existed);
    if (rc == 0) set.regs[fd] = next;
    return rc;
  }
  return -vyk::bsd::kEINVAL;
}

bool pollOnce(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & events);
}

// Converts one host event into kernel entries; answers how many were written.
int convert(Desc& set, const epoll_event& ev, KEvent* out, int room) {
  int fd = static_cast<int>(ev.data.u64);
  auto target = lookup(fd);
  std::lock_guard<std::mutex> g(set.m);
  SetRegistration* r = target ? findReg(set, fd, target) : nullptr;
  if (r == nullptr) {
    ::epoll_ctl(set.fd, EPOLL_CTL_DEL, fd, nullptr);
    return 0;
  }
  KEvent e{};
  e.ident = fd;
  if (target->kind == DescKind::Resolver) {
    std::lock_guard<std::mutex> tg(target->m);
    uint64_t expirations = 0;
    if (::read(target->timerFd, &expirations, sizeof(expirations)) == sizeof(expirations) &&
        expirations > 0) {
      e.fflags = kNetKernDescriptorTimeout;
    } else if (target->linkedFd >= 0 && pollOnce(target->linkedFd, POLLIN)) {
      e.fflags = kNetKernDescriptorEvent;
    } else {
      return 0;
    }
    e.filter = kFilterRead;
    e.flags = kEvError;
    e.udata = r->read ? r->readData : r->writeData;
    out[0] = e;
    return 1;
  }
  if (target->kind == DescKind::Socket && (ev.events & EPOLLERR)) {
    int err = 0;
    socklen_t l = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) == 0 && err != 0) {
      std::lock_guard<std::mutex> tg(target->m);
      // Kept for the socket's own error option.
      target->pendingError = vyk::bsd::errnoFromHost(err);
      e.filter = r->read ? kFilterRead : kFilterWrite;
      e.flags = kEvError;
      e.fflags = static_cast<uint32_t>(target->pendingError);
      e.udata = r->read ? r->readData : r->writeData;
      out[0] = e;
      return 1;
    }
  }
  int n = 0;
  if (r->read && (ev.events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR)) && n < room) {
    e.filter = kFilterRead;
    e.udata = r->readData;
    out[n++] = e;
  }
  if (r->write && (ev.events & (EPOLLOUT | EPOLLERR)) && n < room) {
    e.filter = kFilterWrite;
    e.udata = r->writeData;
    out[n++] = e;
  }
  return n;
}

}  // namespace

int kqueueNamed(const char* name) {
  if (name == nullptr) return -vyk::bsd::kEINVAL;
  if (std::strlen(name) >= sizeof(Desc::name)) return -vyk::bsd::kENAMETOOLONG;
  auto d = std::make_shared<Desc>();
  d->kind = DescKind::Set;
  d->type = 11;
  std::strncpy(d->name, name, sizeof(d->name) - 1);
  d->fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (d->fd < 0) return hostError(errno);
  d->abortFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->abortFd < 0) return hostError(errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kAbortMarker;
  if (::epoll_ctl(d->fd, EPOLL_CTL_ADD, d->abortFd, &ev) != 0) return hostError(errno);
  return enter(std::move(d));
}

int kevent(int kq, const KEvent* changes, int nchanges, KEvent* events, int nevents,
           int64_t timeoutNs) {
  auto set = lookup(kq);
  if (!set) return -vyk::bsd::kEBADF;
  if (set->kind != DescKind::Set) return -vyk::bsd::kEINVAL;
  if (nchanges < 0 || nevents < 0 || (nchanges > 0 && changes == nullptr) ||
      (nevents > 0 && events == nullptr))
    return -vyk::bsd::kEINVAL;
  for (int i = 0; i < nchanges; ++i)
    if (int rc = applyChange(*set, changes[i]); rc < 0) return rc;
  if (nevents == 0) return 0;
  int64_t deadlineUs = timeoutNs < 0 ? -1 : nowUs() + (timeoutNs + 999) / 1000;
  std::vector<epoll_event> host(static_cast<size_t>(nevents));
  for (;;) {
    if (set->closed) return -vyk::bsd::kEBADF;
    if (set->aborted) return -kNetKernAborted;
    int ms = -1;
    if (deadlineUs >= 0) {
      int64_t left = deadlineUs - nowUs();
      ms = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    int r = ::epoll_wait(set->fd, host.data(), nevents, ms);
    if (r < 0) return errno == EINTR ? -vyk::bsd::kEINTR : hostError(errno);
    int n = 0;
    for (int i = 0; i < r && n < nevents; ++i) {
      if (host[i].data.u64 == kAbortMarker) {
        if (set->closed) return -vyk::bsd::kEBADF;
        return -kNetKernAborted;
      }
      n += convert(*set, host[i], events + n, nevents - n);
    }
    // Host events that turned out empty (a resolver descriptor whose
    // socket was drained meanwhile) do not end the wait early.
    if (n > 0 || r == 0 || ms == 0) return n;
  }
}

}  // namespace vyk::net::sys
