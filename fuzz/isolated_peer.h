// The start of every target that serves its own HTTP(S) replies: a network
// namespace of its own, a data root with the registry lines given, the
// peer on the namespace's fixed port, and the HTTP library's TLS steps
// made plain.  Link vyk_regwriter.
#pragma once

#include <string>

#include "http_loopback.h"
#include "registry_support.h"

namespace vyk::fuzz {

inline LoopbackPeer* startIsolatedPeer(const std::string& registryLines = "") {
  isolateNetwork();
  useTempRoot();
  loadRegistry(registryLines);
  auto* peer = new LoopbackPeer(kIsolatedPort);
  startPlainTls();
  return peer;
}

}  // namespace vyk::fuzz
