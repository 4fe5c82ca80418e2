#include "common_lib/vuru/core/transfer/eseAct/ese_cdn.h"

#include <atomic>

#include "common_lib/vuru/core/task/ese_result.h"

namespace ese {
namespace {

std::atomic<EseCdn::QuerySource> g_source{nullptr};

}  // namespace

int32_t EseCdn::getCdnQueryGamePkg(int32_t userId, esestring& out) {
  QuerySource source = g_source.load();
  return source != nullptr ? source(false, userId, out) : kEseErrNotInitialized;
}

int32_t EseCdn::getCdnQueryGamePatch(esestring& out) {
  QuerySource source = g_source.load();
  return source != nullptr ? source(true, -1, out) : kEseErrNotInitialized;
}

void EseCdn::setQuerySource(QuerySource source) { g_source.store(source); }

}  // namespace ese
