// The protocol states of a connection and the context that asks the
// current one.  Which operation a state answers, and which state follows,
// is the client's whole protocol logic; the handlers do the work.
#include "ozm/libsrc/ozm_common/websocket/websocket_internal.h"

namespace VykOzmWebSocket {

using namespace vyk::ozm;

// ---------------------------------------------------------------------------
// States.

int32_t StateBase::Init(VykOzmWebSocketConnection*) { return kWsErrorNotReady; }

// Every allocation is checked before any is linked. If one is null, all of them are deleted
// (deleting null does nothing), NoMemory is returned, and the existing chain is left as it was.
int32_t StateBase::chain(VykOzmWebSocketConnection* c, HandlerBase* const* made, int count) {
  for (int i = 0; i < count; ++i) {
    if (made[i] == nullptr) {
      for (int k = 0; k < count; ++k) delete made[k];
      return kWsErrorNoMemory;
    }
  }
  // Walking backwards and prepending keeps the given order at the head: made {A, B} onto an empty
  // chain gives A then B.
  for (int i = count - 1; i >= 0; --i) {
    made[i]->next = handlers;
    handlers = made[i];
  }
  int32_t first = 0;
  // Every handler is initialized even after one fails, and only the first negative code is kept.
  for (HandlerBase* h = handlers; h != nullptr; h = h->next) {
    const int32_t rc = h->Init(c);
    if (rc < 0 && first == 0) first = rc;
  }
  // On a failure the whole chain is freed, including handlers linked before this call.
  if (first < 0) Term();
  return first;
}

// Frees handlers from the head until the chain is empty; a state with no handlers returns at once.
int32_t StateBase::Term() {
  while (handlers != nullptr) {
    HandlerBase* h = handlers;
    handlers = h->next;
    delete h;
  }
  return 0;
}

// Handlers start in chain order; Leave stops them in the same order.
void StateBase::Enter() {
  for (HandlerBase* h = handlers; h != nullptr; h = h->next) h->start();
}

void StateBase::Leave() {
  for (HandlerBase* h = handlers; h != nullptr; h = h->next) h->stop();
}

namespace {

class StateClosed : public StateBase {
 public:
  StateClosed() : StateBase(kStateClosed) {}
  // The closed state has no handlers, so its Init cannot fail.
  int32_t Init(VykOzmWebSocketConnection*) override { return 0; }
  // Only starts the move; StateContext::Connect then asks the new resolving state to Resolve.
  int32_t PrepareConnect(StateContext* context) override { return context->ChangeState(kStateResolving); }
};

class StateResolver : public StateBase {
 public:
  StateResolver() : StateBase(kStateResolving) {}
  int32_t Init(VykOzmWebSocketConnection* c) override {
    HandlerBase* made[] = {new (*allocator) HandlerResolver};
    return chain(c, made, 1);
  }
  // Answers 0 without changing state, so a Connect retried after a failed Resolve resolves again.
  int32_t PrepareConnect(StateContext*) override { return 0; }
  int32_t Resolve(StateContext* context) override {
    const int32_t rc = context->Accept(handlers);
    // The state moves on only when the resolver accepted; on a negative code it stays resolving.
    if (rc >= 0) context->ChangeState(kStateConnecting);
    return rc;
  }
};

class StateConnecting : public StateBase {
 public:
  StateConnecting() : StateBase(kStateConnecting) {}
  int32_t Init(VykOzmWebSocketConnection* c) override {
    // Connect comes before Handshake in the chain, so a visit reaches the TCP/TLS handler first.
    HandlerBase* made[] = {new (*allocator) HandlerConnect, new (*allocator) HandlerHandshake};
    return chain(c, made, 2);
  }
  int32_t Connect(StateContext* context) override {
    const int32_t rc = context->Accept(handlers);
    // Only a successful connect and handshake open the connection.
    if (rc >= 0) context->ChangeState(kStateOpen);
    return rc;
  }
};

class StateOpen : public StateBase {
 public:
  StateOpen() : StateBase(kStateOpen) {}
  // Chain order is receive, parse, compose, send; a visit reaches them in that order.
  int32_t Init(VykOzmWebSocketConnection* c) override {
    HandlerBase* made[] = {new (*allocator) HandlerReceive, new (*allocator) HandlerMsgParse,
                           new (*allocator) HandlerMsgCompose, new (*allocator) HandlerSend};
    return chain(c, made, 4);
  }
  int32_t GetHttpResponseHeader(void* handle, const char* name, const char** value,
                                uint32_t* length) override {
    VykOzmWebSocketConnection* c;
    // The lookup takes a reference on the connection, and it is given back on every path once the
    // lookup succeeds.
    int32_t rc = _vykOzmWebSocketGetConnection(handle, &c);
    if (rc < 0) return rc;
    // The header is read from the stored handshake response; with no HTTP helper the answer is
    // NotReady.
    rc = c->http != nullptr ? c->http->ParseResponseHeader(name, value, length) : kWsErrorNotReady;
    _vykOzmWebSocketDecrementConnectionRef(c);
    return rc;
  }
  int32_t SendDataMessage(StateContext* context, AcceptorCommandDataMsg* command) override {
    // A send visits only its own command: queued pings and pongs and the connection acceptor are
    // not run.
    return context->AcceptOneCommand(handlers, command);
  }
  int32_t SendTextMessage(StateContext* context, AcceptorCommandTextMsg* command) override {
    return context->AcceptOneCommand(handlers, command);
  }
  // Opening a shutdown moves to closing; StateContext::Shutdown then asks that state to Shutdown.
  int32_t PrepareShutdown(StateContext* context) override { return context->ChangeState(kStateClosing); }
  int32_t RecvMessage(StateContext* context, uint32_t, uint8_t*, VykOzmWebSocketMessageType*,
                      uint32_t*) override {
    // capacity, buffer, type and length are not used here. The whole Accept pass repeats while it
    // answers 1, and any other value ends the receive.
    int32_t rc;
    do rc = context->Accept(handlers);
    while (rc == 1);
    return rc;
  }
};

class StateClosing : public StateBase {
 public:
  StateClosing() : StateBase(kStateClosing) {}
  // Compose and send come first in this chain, ahead of receive and parse.
  int32_t Init(VykOzmWebSocketConnection* c) override {
    HandlerBase* made[] = {new (*allocator) HandlerMsgCompose, new (*allocator) HandlerSend,
                           new (*allocator) HandlerReceive, new (*allocator) HandlerMsgParse};
    return chain(c, made, 4);
  }
  int32_t Shutdown(StateContext* context, AcceptorCommandClose* command) override {
    const int32_t rc = context->AcceptOneCommand(handlers, command);
    // After the close is accepted the state returns to open. receivingState covers the time in
    // between.
    if (rc >= 0) context->ChangeState(kStateOpen);
    return rc;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Context.

StateContext::~StateContext() {
  // Queued commands are freed before Term removes the states and the acceptor.
  removeAllCommands();
  Term();
}

int32_t StateContext::Init(VykOzmWebSocketConnection* c) {
  // A context with no allocator fails at once; Term clears it, so a context that was terminated
  // cannot be initialized again as it stands.
  if (allocator == nullptr) return kWsErrorNoMemory;
  connection_ = c;
  // On failure of the mutex, Term still runs and tears down whatever is set.
  int32_t rc = mutex_.Init("VykOzmWsStateCtx", 0);
  if (rc < 0) {
    Term();
    return rc;
  }
  StateBase* made[5] = {new (*allocator) StateClosed, new (*allocator) StateResolver,
                        new (*allocator) StateConnecting, new (*allocator) StateOpen,
                        new (*allocator) StateClosing};
  // All five pointers are stored even when one is null, so Term can delete the ones that were
  // made.
  for (int i = 0; i < 5; ++i) {
    states[i] = made[i];
    if (made[i] == nullptr) rc = kWsErrorNoMemory;
  }
  // Each state gets the allocator before its Init, because its Init builds handlers with it. The
  // loop stops at the first failure.
  for (int i = 0; i < 5 && rc == 0; ++i) {
    states[i]->allocator = allocator;
    rc = states[i]->Init(c);
  }
  if (rc == 0) {
    acceptor_ = new (*allocator) AcceptorConnection(c);
    if (acceptor_ == nullptr) rc = kWsErrorNoMemory;
  }
  // Any failure, including a failed acceptor, unwinds everything through Term.
  if (rc < 0) {
    Term();
    return rc;
  }
  ScopedLock lock(mutex_);
  if (current_ < 5) states[current_]->Leave();
  // A successful Init always ends in the closed state, with its (empty) handler chain entered.
  current_ = kStateClosed;
  states[current_]->Enter();
  return 0;
}

// Null states are skipped for Term but deleted anyway. The mutex is destroyed only if it was made,
// so Term is usable after a partial Init.
int32_t StateContext::Term() {
  delete acceptor_;
  acceptor_ = nullptr;
  for (StateBase*& s : states) {
    if (s != nullptr) s->Term();
    delete s;
    s = nullptr;
  }
  if (mutex_.IsInit()) mutex_.Destroy();
  allocator = nullptr;
  return 0;
}

int32_t StateContext::ChangeState(uint32_t state) {
  // An index of 5 or more is refused without touching the current state.
  if (state >= 5) return kWsErrorInvalidArgument;
  ScopedLock lock(mutex_);
  // The old state's handlers are stopped before the new state's are started, all under the mutex.
  if (current_ < 5) states[current_]->Leave();
  current_ = static_cast<int32_t>(state);
  states[current_]->Enter();
  return 0;
}

int32_t StateContext::Current() {
  ScopedLock lock(mutex_);
  return current_;
}

namespace {
// The state that is current now (null before Init).
StateBase* currentState(StateContext* context) {
  const int32_t s = context->Current();
  // Answers null for any index outside 0 to 4.
  return s >= 0 && s < 5 ? context->states[s] : nullptr;
}
}  // namespace

int32_t StateContext::GetHttpResponseHeader(void* handle, const char* name, const char** value,
                                            uint32_t* length) {
  StateBase* s = currentState(this);
  return s == nullptr ? kWsErrorNotReady : s->GetHttpResponseHeader(handle, name, value, length);
}

int32_t StateContext::Connect() {
  StateBase* s = currentState(this);
  if (s == nullptr) return kWsErrorNotReady;
  // The state is read again after each step because each step may have changed it. Traced from
  // closed: PrepareConnect moves to resolving, Resolve moves to connecting, and Connect moves to
  // open.
  int32_t rc = s->PrepareConnect(this);
  if (rc < 0) return rc;
  // A negative code from any step ends the connect there, in whatever state that step left.
  rc = currentState(this)->Resolve(this);
  if (rc < 0) return rc;
  return currentState(this)->Connect(this);
}

int32_t StateContext::SendDataMessage(AcceptorCommandDataMsg* command) {
  StateBase* s = currentState(this);
  return s == nullptr ? kWsErrorNotReady : s->SendDataMessage(this, command);
}

int32_t StateContext::SendTextMessage(AcceptorCommandTextMsg* command) {
  StateBase* s = currentState(this);
  return s == nullptr ? kWsErrorNotReady : s->SendTextMessage(this, command);
}

int32_t StateContext::Shutdown(AcceptorCommandClose* command) {
  StateBase* s = currentState(this);
  if (s == nullptr) return kWsErrorNotReady;
  {
    // The count is raised before the state leaves open, so a receive starting during the shutdown
    // still finds the open state's handlers.
    ScopedLock lock(mutex_);
    ++shuttingDown_;
  }
  int32_t rc = s->PrepareShutdown(this);
  // Only a successful PrepareShutdown leads to the closing state's Shutdown.
  if (rc >= 0) rc = currentState(this)->Shutdown(this, command);
  ScopedLock lock(mutex_);
  --shuttingDown_;
  return rc;
}

// While a shutdown passes through the closing state on its way back to the
// open one, the connection is open to a receive that starts then.
StateBase* StateContext::receivingState() {
  ScopedLock lock(mutex_);
  // Closing with no shutdown in progress falls through and receives through the closing state
  // itself.
  if (current_ == kStateClosing && shuttingDown_ > 0) return states[kStateOpen];
  return current_ >= 0 && current_ < 5 ? states[current_] : nullptr;
}

int32_t StateContext::RecvMessage(uint32_t capacity, uint8_t* buffer, VykOzmWebSocketMessageType* type,
                                  uint32_t* length) {
  StateBase* s = receivingState();
  return s == nullptr ? kWsErrorNotReady : s->RecvMessage(this, capacity, buffer, type, length);
}

int32_t StateContext::Accept(HandlerBase* visitor) {
  {
    ScopedLock lock(mutex_);
    // The next pointer is saved first because the command may be deleted. A command answering 1
    // stays queued; any other answer unlinks and deletes it.
    for (AcceptorCommandBase* command = head_; command != nullptr;) {
      AcceptorCommandBase* following = command->next;
      if (command->Accept(visitor) != 1) {
        (command->prev != nullptr ? command->prev->next : head_) = command->next;
        (command->next != nullptr ? command->next->prev : tail_) = command->prev;
        delete command;
      }
      command = following;
    }
  }
  // After the queue, the connection acceptor is visited; its answer, not the commands', is the
  // result.
  return acceptor_->Accept(visitor);
}

int32_t StateContext::AcceptOneCommand(HandlerBase* visitor, AcceptorCommandBase* command) {
  // Runs without the mutex and leaves the queue untouched; the caller keeps ownership of the
  // command.
  return command->Accept(visitor);
}

void StateContext::addCommand(AcceptorCommandBase* command) {
  ScopedLock lock(mutex_);
  command->next = nullptr;
  command->prev = tail_;
  (tail_ != nullptr ? tail_->next : head_) = command;
  tail_ = command;
}

// Takes no lock; the destructor calls it.
void StateContext::removeAllCommands() {
  while (head_ != nullptr) {
    AcceptorCommandBase* command = head_;
    head_ = command->next;
    delete command;
  }
  tail_ = nullptr;
}

int32_t StateContext::QueuedCommands() {
  ScopedLock lock(mutex_);
  int32_t n = 0;
  for (AcceptorCommandBase* c = head_; c != nullptr; c = c->next) ++n;
  return n;
}

template <class Command>
int32_t StateContext::createCtrlCommand(const uint8_t* payload, uint32_t length) {
  // The command is bound to the stored connection. It is queued only if SetParam accepts the
  // payload, and otherwise deleted.
  auto* command = new (*allocator) Command(connection_);
  if (command == nullptr) return kWsErrorNoMemory;
  const int32_t rc = command->SetParam(payload, length);
  if (rc < 0) {
    delete command;
    return rc;
  }
  // A queued command runs at the next Accept pass, for example during a receive.
  addCommand(command);
  return 0;
}

int32_t StateContext::CreatePingCommand(const uint8_t* payload, uint32_t length) {
  return createCtrlCommand<AcceptorCommandPing>(payload, length);
}

int32_t StateContext::CreatePongCommand(const uint8_t* payload, uint32_t length) {
  return createCtrlCommand<AcceptorCommandPong>(payload, length);
}

}  // namespace VykOzmWebSocket
