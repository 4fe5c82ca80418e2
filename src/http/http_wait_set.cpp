// HTTP wait sets for non-blocking requests: a network event-wait set, the
// requests that listen on it, the descriptors the engine watches for them,
// and the wait that turns network events into request events.
#include <cstring>

#include "http/http_engine.h"
#include "net/vyk_net_resolver.h"

// One node of the set's listener list: an id registered with the set and the userArg that the wait
// hands back with each event for that id.
struct VykHttpEpollListener {
  int32_t id;
  void* userArg;
  VykHttpEpollListener* next;
};

// The listener list is guarded by listMutex, while netSet and aborted are guarded by setMutex;
// both mutexes are created recursive.
struct VykHttpEpoll {
  int32_t ctxId;
  int32_t netSet;
  VykHttpEpollListener* listeners;
  VykPthreadMutex listMutex;
  int32_t aborted;
  VykPthreadMutex setMutex;
};

namespace {

// These bits form the eventDetail built by requestStatus, while the two lookup bits go into the
// events word beside the network event bits.
constexpr uint32_t kReqNotReady = 0x1;
constexpr uint32_t kReqReady = 0x2;
constexpr uint32_t kReqBodyExpected = 0x4;
constexpr uint32_t kReqBodyDone = 0x8;
constexpr uint32_t kReqFailed = 0x80000000u;
constexpr uint32_t kEvLookupDone = 0x10000;
constexpr uint32_t kEvLookupFailed = 0x20000;

// This is a linear scan of the list, so the caller must hold listMutex; it returns null when the
// id is not registered.
VykHttpEpollListener* findListener(VykHttpEpoll* eh, int32_t id) {
  for (VykHttpEpollListener* l = eh->listeners; l != nullptr; l = l->next)
    if (l->id == id) return l;
  return nullptr;
}

// The state is turned into detail bits: for example, a chunked request at REQ_READY gives
// kReqReady|kReqBodyExpected = 0x6. A present Content-Length of 0 without chunking sets neither
// body bit.
uint32_t requestStatus(const VykHttpRequest* r) {
  uint32_t s = 0;
  if (r->state < REQ_READY) s |= kReqNotReady;
  if (r->state == REQ_READY || r->state == REQ_FINISHED) s |= kReqReady;
  bool body = r->chunked == 1 || (r->contentLengthPresent == 1 && r->responseContentLength != 0);
  if (body && r->state <= REQ_READY) s |= kReqBodyExpected;
  if (body && r->state == REQ_FINISHED) s |= kReqBodyDone;
  if (r->state == REQ_FAILED) s |= kReqFailed;
  return s;
}

}  // namespace

// The record comes from the context heap and is zeroed, so listeners starts null and aborted
// starts 0. Each failure undoes only what was already made, in reverse order.
int32_t _vykHttpCreateEpoll(int32_t ctxId, VykHttpEpollHandle* out) {
  auto* eh = static_cast<VykHttpEpoll*>(_vykHttpCtxMalloc(ctxId, sizeof(VykHttpEpoll)));
  if (eh == nullptr) return VYK_HTTP_ERROR_OUT_OF_MEMORY;
  std::memset(eh, 0, sizeof *eh);
  eh->ctxId = ctxId;
  int32_t ret = _vykHttpCreateRecursiveMutex(&eh->listMutex, "VykLibHttpEhList");
  if (ret < 0) {
    _vykHttpCtxFree(ctxId, eh);
    return ret;
  }
  ret = _vykHttpCreateRecursiveMutex(&eh->setMutex, "VykLibHttpEh");
  // If setMutex cannot be made, no network set is created and only listMutex is destroyed below.
  if (ret == 0) {
    eh->netSet = vykNetEpollCreate("VykLibHttp", 0);
    if (eh->netSet < 0) {
      ret = eh->netSet;
      vykPthreadMutexDestroy(&eh->setMutex);
    }
  }
  if (ret < 0) {
    vykPthreadMutexDestroy(&eh->listMutex);
    _vykHttpCtxFree(ctxId, eh);
    return ret;
  }
  *out = eh;
  return 0;
}

// Listener nodes are freed without taking listMutex. A negative result from destroying the network
// set is returned, but only after the record is already freed.
int32_t _vykHttpDestroyEpoll(int32_t ctxId, VykHttpEpollHandle eh) {
  if (eh == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  for (VykHttpEpollListener* l = eh->listeners; l != nullptr;) {
    VykHttpEpollListener* next = l->next;
    _vykHttpCtxFree(ctxId, l);
    l = next;
  }
  vykPthreadMutexDestroy(&eh->listMutex);
  vykPthreadMutexDestroy(&eh->setMutex);
  int32_t ret = vykNetEpollDestroy(eh->netSet);
  _vykHttpCtxFree(ctxId, eh);
  return ret < 0 ? ret : 0;
}

// Registering an id that is already present only replaces its userArg, so each id has at most one
// node. A new node is appended at the tail.
int32_t _vykHttpEpollAddId(VykHttpEpollHandle eh, int32_t id, void* userArg) {
  if (eh == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  vykPthreadMutexLock(&eh->listMutex);
  int32_t ret = 0;
  if (VykHttpEpollListener* l = findListener(eh, id)) {
    l->userArg = userArg;
  } else {
    auto* n = static_cast<VykHttpEpollListener*>(
        _vykHttpCtxMalloc(eh->ctxId, sizeof(VykHttpEpollListener)));
    if (n == nullptr) {
      ret = VYK_HTTP_ERROR_OUT_OF_MEMORY;
    } else {
      *n = VykHttpEpollListener{id, userArg, nullptr};
      VykHttpEpollListener** tail = &eh->listeners;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = n;
    }
  }
  vykPthreadMutexUnlock(&eh->listMutex);
  return ret;
}

// Only the first node with a matching id is unlinked and freed; an id that is not registered gives
// VYK_HTTP_ERROR_INVALID_VALUE.
int32_t _vykHttpEpollDelId(VykHttpEpollHandle eh, int32_t id) {
  if (eh == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  vykPthreadMutexLock(&eh->listMutex);
  int32_t ret = VYK_HTTP_ERROR_INVALID_VALUE;
  for (VykHttpEpollListener** p = &eh->listeners; *p != nullptr; p = &(*p)->next) {
    if ((*p)->id == id) {
      VykHttpEpollListener* l = *p;
      *p = l->next;
      _vykHttpCtxFree(eh->ctxId, l);
      ret = 0;
      break;
    }
  }
  vykPthreadMutexUnlock(&eh->listMutex);
  return ret;
}

// eh is used without a null check. Pass a null userArg to test only whether the id is registered;
// the result is 0 when it is found.
int32_t _vykHttpEpollGetEventListnerById(VykHttpEpollHandle eh, int32_t id, void** userArg) {
  vykPthreadMutexLock(&eh->listMutex);
  VykHttpEpollListener* l = findListener(eh, id);
  if (l != nullptr && userArg != nullptr) *userArg = l->userArg;
  vykPthreadMutexUnlock(&eh->listMutex);
  return l != nullptr ? 0 : VYK_HTTP_ERROR_INVALID_VALUE;
}

// The descriptor is only added when the request's id is a registered listener. setMutex is taken
// before listMutex here. The event's descriptor field carries fd, and its data field carries the
// request id that the wait uses to find the listener.
int32_t _vykHttpEpollBindNet(VykHttpRequest* req, int32_t kind, uint32_t events, int32_t op) {
  VykHttpEpoll* eh = req->settings.epoll;
  if (eh == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t fd = kind == VYK_HTTP_BIND_RESOLVER ? c->resolver : c->sock;
  if (fd < 0) return VYK_HTTP_ERROR_INVALID_VALUE;
  vykPthreadMutexLock(&eh->setMutex);
  int32_t ret = _vykHttpEpollGetEventListnerById(eh, req->header.id, nullptr);
  if (ret == 0) {
    VykNetEpollEvent ev{events, 0, static_cast<uint64_t>(static_cast<int64_t>(fd)),
                        static_cast<uint32_t>(req->header.id)};
    // A delete passes no event record.
    ret = vykNetEpollControl(eh->netSet, op, fd, op == VYK_NET_EPOLL_CTL_DEL ? nullptr : &ev);
    // A descriptor already in the set is changed instead.
    if (ret < 0 && op == VYK_NET_EPOLL_CTL_ADD)
      ret = vykNetEpollControl(eh->netSet, VYK_NET_EPOLL_CTL_MOD, fd, &ev);
  }
  vykPthreadMutexUnlock(&eh->setMutex);
  return ret;
}

// The connection's own id goes in data. Connection ids are not listeners, so the wait handles this
// socket's events as idle-connection events. MOD is tried first and ADD is used if it fails.
int32_t _vykHttpEpollBindIdle(VykHttpEpoll* eh, VykHttpConnection* c) {
  if (eh == nullptr || c->sock < 0) return VYK_HTTP_ERROR_INVALID_VALUE;
  VykNetEpollEvent ev{VYK_NET_EPOLLIN, 0, static_cast<uint64_t>(static_cast<int64_t>(c->sock)),
                      static_cast<uint32_t>(c->header.id)};
  vykPthreadMutexLock(&eh->setMutex);
  int32_t ret = vykNetEpollControl(eh->netSet, VYK_NET_EPOLL_CTL_MOD, c->sock, &ev);
  if (ret < 0) ret = vykNetEpollControl(eh->netSet, VYK_NET_EPOLL_CTL_ADD, c->sock, &ev);
  vykPthreadMutexUnlock(&eh->setMutex);
  return ret;
}

int32_t _vykHttpEpollUnbindNet(VykHttpEpoll* eh, int32_t fd) {
  if (eh == nullptr || fd < 0) return VYK_HTTP_ERROR_INVALID_VALUE;
  vykPthreadMutexLock(&eh->setMutex);
  int32_t ret = vykNetEpollControl(eh->netSet, VYK_NET_EPOLL_CTL_DEL, fd, nullptr);
  vykPthreadMutexUnlock(&eh->setMutex);
  return ret;
}

// Blocking requests and requests without a set return 0 at once. The socket is removed only while
// this request holds the connection's lease and the connection is active. When both are removed,
// the resolver's result is the one returned.
int32_t _vykHttpUnbindAllIdsFromReq(VykHttpRequest* req) {
  if (req->settings.nonblock == 0 || req->settings.epoll == nullptr) return 0;
  VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
  int32_t ret = 0;
  if (c->sock >= 0 && _vykHttpIsConnectionLeased(c, req) && _vykHttpIsConnectionActive(c))
    ret = _vykHttpEpollUnbindNet(req->settings.epoll, c->sock);
  if (c->resolver >= 0) ret = _vykHttpEpollUnbindNet(req->settings.epoll, c->resolver);
  return ret;
}

// Abort is sticky: later calls return 0 without calling the network abort again, and every later
// wait returns VYK_HTTP_ERROR_ABORTED.
int32_t _vykHttpEpollAbort(VykHttpEpollHandle eh) {
  if (eh == nullptr) return VYK_HTTP_ERROR_INVALID_VALUE;
  vykPthreadMutexLock(&eh->setMutex);
  int32_t ret = 0;
  if (eh->aborted == 0) {
    ret = vykNetEpollAbort(eh->netSet, 1);
    eh->aborted = 1;
  }
  vykPthreadMutexUnlock(&eh->setMutex);
  return ret;
}

// The function fills at most max events, asking the network set for at most 16 per round. It waits
// again when a round yields only idle-socket events or vanished requests, until the time runs out.
int32_t _vykHttpWaitRequest(VykHttpEpollHandle eh, VykHttpNBEvent* out, int32_t max,
                            int32_t timeoutUs) {
  if (eh == nullptr || out == nullptr || max <= 0) return VYK_HTTP_ERROR_INVALID_VALUE;
  constexpr int32_t kBatch = 16;
  VykNetEpollEvent evs[kBatch];
  // Example: with timeout 1000 µs, a round that returns after 300 µs with nothing filled waits
  // again with 700 µs. A timeout of 0 or less is passed on unchanged.
  int64_t left = timeoutUs;
  for (;;) {
    vykPthreadMutexLock(&eh->setMutex);
    bool aborted = eh->aborted == 1;
    vykPthreadMutexUnlock(&eh->setMutex);
    if (aborted) return VYK_HTTP_ERROR_ABORTED;
    uint64_t t0 = _vykHttpGetSystemTimeWide();
    // The wait runs without the set lock so that an abort can reach it.
    int32_t n = vykNetEpollWait(eh->netSet, evs, max < kBatch ? max : kBatch,
                                static_cast<int32_t>(left));
    if (n < 1) {
      // A failed wait after an abort is reported as aborted. A wait that timed out (0) returns 0.
      if (n < 0 && eh->aborted == 1) return VYK_HTTP_ERROR_ABORTED;
      return n;
    }
    if (left > 0) {
      int64_t spent = static_cast<int64_t>(_vykHttpGetSystemTimeWide() - t0);
      left = left > spent ? left - spent : 0;
    }
    int32_t filled = 0;
    for (int32_t i = 0; i < n; ++i) {
      // The id is taken from the low 32 bits of data, as packed by the bind calls.
      int32_t id = static_cast<int32_t>(static_cast<uint32_t>(evs[i].data));
      void* userArg = nullptr;
      if (_vykHttpEpollGetEventListnerById(eh, id, &userArg) < 0) {
        // An idle connection's socket: an error or readable event ends it.
        VykHttpObjectHeader* o = nullptr;
        // Only error or readable events close an idle connection; other events on it are ignored.
        if ((evs[i].events & (VYK_NET_EPOLLERR | VYK_NET_EPOLLIN)) != 0 &&
            _vykHttpGetConn(&o, id) == 0) {
          auto* c = reinterpret_cast<VykHttpConnection*>(o);
          if (c->sock >= 0) _vykHttpEpollUnbindNet(eh, c->sock);
          _vykHttpCloseConnection(c);
          _vykHttpDecrementConnRefOnCtx(o);
        }
        continue;
      }
      VykHttpObjectHeader* o = nullptr;
      if (_vykHttpGetRequest(&o, id) < 0) continue;
      auto* req = reinterpret_cast<VykHttpRequest*>(o);
      vykPthreadMutexLock(&req->mutex);
      VykHttpConnection* c = _vykHttpGetCurrentConnectionFromRequest(req);
      uint32_t ev = 0;
      uint32_t netEv = evs[i].events;
      // A resolver event is recognised either by the descriptor-id flag or by its descriptor
      // matching the connection's resolver.
      if ((netEv & VYK_NET_EPOLLDESCID) != 0 ||
          (c->resolver >= 0 && evs[i].descriptor == static_cast<uint64_t>(c->resolver))) {
        int32_t err = 0;
        int32_t r = vykNetResolverGetError(c->resolver, &err);
        if (r == 0 && err == 0) {
          c->resolverState = RESOLVER_DONE;
          ev |= kEvLookupDone;
        } else {
          // A failed query passes on its own code; otherwise the error that the resolver reported
          // is used.
          req->lastError = _vykHttpMapResolverError(r < 0 ? r : err);
          c->resolverState = RESOLVER_FAILED;
          ev |= kEvLookupFailed;
        }
      } else {
        if ((netEv & VYK_NET_EPOLLOUT) != 0) {
          ev |= VYK_NET_EPOLLOUT;
          // Writability while connecting means the non-blocking connect has completed.
          if (c->state == CONN_CONNECTING || c->state == CONN_CONNECT_PENDING)
            _vykHttpSetConnState(c, CONN_CONNECTED);
        }
        if ((netEv & VYK_NET_EPOLLIN) != 0) ev |= VYK_NET_EPOLLIN;
        if ((netEv & VYK_NET_EPOLLABORT) != 0) {
          ev |= VYK_NET_EPOLLABORT;
          _vykHttpSetReqState(req, REQ_FINISHED);
        }
        if ((netEv & VYK_NET_EPOLLERR) != 0) {
          int32_t pending = 0;
          VykNetSocklen len = sizeof pending;
          // The connect result is read from the socket. If getsockopt itself fails, its code
          // becomes lastError.
          int32_t r = vykNetGetsockopt(c->sock, VYK_NET_SOL_SOCKET, VYK_NET_SO_CONNECT_RESULT,
                                       &pending, &len);
          req->lastError = r < 0 ? r : pending;
          _vykHttpSetReqState(req, REQ_FAILED);
          ev |= VYK_NET_EPOLLERR;
        }
      }
      // Status is computed after the state changes above, so an error event also carries
      // kReqFailed.
      out[filled] = VykHttpNBEvent{ev, requestStatus(req), id, userArg};
      ++filled;
      vykPthreadMutexUnlock(&req->mutex);
      _vykHttpDecrementReqRefOnCtx(o);
      // Each round asks for at most max events, so filled can reach max only on the last event of
      // the round; no events are dropped.
      if (filled == max) break;
    }
    // The function returns once anything was filled or the remaining time reached 0.
    if (filled > 0 || left == 0) return filled;
  }
}
