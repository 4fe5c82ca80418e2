/*
 * Stands in for the upload client's table of library calls. Each entry logs its call as a line of
 * text under g_lock, then either answers g_code, when the line starts with g_failAt, or passes the
 * call to the real library. Ids that the real calls return are remembered by kind, so later calls
 * that take them log the kind ("pool", "tmpl") rather than a number, and madeId answers the last
 * id of a kind. Tests call resetCalls before each run to clear the log and choose the call that
 * fails.
 */
#include "calls_double.h"

#include <map>
#include <mutex>

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ozm/libsrc/ozm_common/ozmext/http_xml/http_xml_calls.h"
#include "ssl/vyk_ssl.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_calls;
std::string g_failAt;
int32_t g_code = 0;
std::map<std::pair<std::string, int32_t>, std::string> g_names;  // ids made through the table
std::map<std::string, int32_t> g_last;

// Falls back to the decimal id, so an unrecorded pool 7 logs as "7". It takes no lock, so callers
// must hold g_lock.
std::string nameOf(const std::string& kind, int32_t id) {
  auto it = g_names.find({kind, id});
  return it != g_names.end() ? it->second : std::to_string(id);
}

// Logs the call; false when it is the one to fail.
bool enter(const std::string& call) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.push_back(call);
  // A call fails only when its line begins with failAt and a space, so "sslInit 131072" fails for
  // "sslInit" but "sslInitX" would not. An empty failAt fails nothing.
  return call.rfind(g_failAt + " ", 0) != 0 || g_failAt.empty();
}

int32_t made(const std::string& kind, int32_t id) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Negative results are error codes, so they are passed back without being recorded.
  if (id >= 0) {
    g_names[{kind, id}] = kind;
    g_last[kind] = id;
  }
  return id;
}

// Takes the lock because nameOf reads g_names, which made changes from other threads.
std::string named(const std::string& kind, int32_t id) {
  std::lock_guard<std::mutex> hold(g_lock);
  return nameOf(kind, id);
}

int32_t poolCreate(const char* name, int32_t size, int32_t flags) {
  if (!enter("poolCreate " + std::string(name) + " " + std::to_string(size) + " " + std::to_string(flags))) return g_code;
  return made("pool", vykNetPoolCreate(name, size, flags));
}
int32_t poolDestroy(int32_t pool) {
  if (!enter("poolDestroy " + named("pool", pool))) return g_code;
  return vykNetPoolDestroy(pool);
}
int32_t sslInit(uint32_t heap) {
  if (!enter("sslInit " + std::to_string(heap))) return g_code;
  return made("ssl", vykSslInit(heap));
}
int32_t sslTerm(int32_t ssl) {
  if (!enter("sslTerm " + named("ssl", ssl))) return g_code;
  return vykSslTerm(ssl);
}
int32_t httpInit(int32_t pool, int32_t ssl, size_t heap) {
  if (!enter("httpInit " + named("pool", pool) + " " + named("ssl", ssl) + " " + std::to_string(heap))) return g_code;
  return made("http", vykHttpInit(pool, ssl, heap));
}
int32_t httpTerm(int32_t ctx) {
  if (!enter("httpTerm " + named("http", ctx))) return g_code;
  return vykHttpTerm(ctx);
}
int32_t createTemplate(int32_t ctx, const char* agent, int32_t version, int32_t proxy) {
  if (!enter("createTemplate " + named("http", ctx) + " " + agent + " " + std::to_string(version) + " " +
             std::to_string(proxy)))
    return g_code;
  return made("tmpl", vykHttpCreateTemplate(ctx, agent, version, proxy));
}
int32_t deleteTemplate(int32_t tmpl) {
  if (!enter("deleteTemplate " + named("tmpl", tmpl))) return g_code;
  return vykHttpDeleteTemplate(tmpl);
}
int32_t createConnection(int32_t tmpl, const char* url, int32_t keepAlive) {
  if (!enter("createConnectionWithURL " + named("tmpl", tmpl) + " " + url + " " + std::to_string(keepAlive)))
    return g_code;
  return made("conn", vykHttpCreateConnectionWithURL(tmpl, url, keepAlive));
}
int32_t deleteConnection(int32_t conn) {
  if (!enter("deleteConnection " + named("conn", conn))) return g_code;
  return vykHttpDeleteConnection(conn);
}
// Names its id as a template, so an id made as another kind logs as a number.
int32_t setConnect(int32_t id, uint32_t usec) {
  if (!enter("setConnectTimeOut " + named("tmpl", id) + " " + std::to_string(usec))) return g_code;
  return vykHttpSetConnectTimeOut(id, usec);
}
int32_t setSend(int32_t id, uint32_t usec) {
  if (!enter("setSendTimeOut " + named("tmpl", id) + " " + std::to_string(usec))) return g_code;
  return vykHttpSetSendTimeOut(id, usec);
}
int32_t setRecv(int32_t id, uint32_t usec) {
  if (!enter("setRecvTimeOut " + named("tmpl", id) + " " + std::to_string(usec))) return g_code;
  return vykHttpSetRecvTimeOut(id, usec);
}

}  // namespace

namespace vyk::test::upload {

// Keeps g_names and g_last, so ids made in earlier runs still log by their kind.
void resetCalls(const std::string& failAt, int32_t code) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.clear();
  g_failAt = failAt;
  g_code = code;
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_calls;
}

int32_t madeId(const std::string& kind) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_last.find(kind);
  return it != g_last.end() ? it->second : -1;
}

}  // namespace vyk::test::upload

const VykNetHttpXmlCalls* _vykNetHttpXmlCalls(void) {
  // The entries are positional and must follow the field order of VykNetHttpXmlCalls. As a
  // function-local static, the table is built once and every caller gets the same one.
  static const VykNetHttpXmlCalls table = {poolCreate,     poolDestroy,    sslInit,          sslTerm,
                                           httpInit,       httpTerm,       createTemplate,   deleteTemplate,
                                           createConnection, deleteConnection, setConnect, setSend,
                                           setRecv};
  return &table;
}
