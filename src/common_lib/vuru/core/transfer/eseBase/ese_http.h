// The engine's layer over the HTTP and TLS client libraries: the
// process-wide networking set-up, client templates, transactions and a
// small progress counter.
#pragma once

#include <cstdint>

#include "common_lib/qib/mutex.h"
#include "common_lib/vuru/core/task/ese_heap.h"

namespace ese {

class EseBuffer;
class EseCancel;

class EseHttp {
 public:
  static constexpr const char* NET_NAME = "ese_libhttp_net";
  static constexpr int32_t kNetPoolSize = 0x4000;
  static constexpr uint32_t kSslHeapSize = 0x80000;
  static constexpr uint32_t kHttpHeapSize = 0x80000;

  // Pool, TLS context, HTTP context and the shared client; 0 or the first
  // library error, with every earlier step undone.
  static int32_t init(int32_t priority, int32_t policy);
  // The shared client, then the contexts and the pool; harmless twice.
  static int32_t term();
  static int32_t getDefaultPriority() { return m_defaultPriority; }
  static int32_t getDefaultPolicy() { return m_defaultPolicy; }
  // Dotted IPv4 text of the name; 0 or the resolver's error (output kept).
  static int32_t getIpAddress(const char* host, esestring& out);

  static int32_t m_libnetMemId;
  static int32_t m_libsslCtxId;
  static int32_t m_libhttpCtxId;
  static int32_t m_defaultPriority;
  static int32_t m_defaultPolicy;
};

class EseHttpClient : public EseHeapObj {
 public:
  struct CreateParam {
    explicit CreateParam(const esestring& agent);
    CreateParam(const CreateParam& other) = default;

    esestring userAgent;
    esestring userName;
    esestring password;
    int32_t resolveTimeOut = 0;  // microseconds; 0: engine default
    int32_t resolveRetry = 0;    // only with a resolve time-out
    int32_t connectTimeOut = 0;  // seconds; 0: engine default
    int32_t sendTimeOut = 0;
    int32_t recvTimeOut = 0;
    int32_t priority;  // negative: not set
    int32_t policy;
  };

  explicit EseHttpClient(const CreateParam& param);
  virtual ~EseHttpClient();
  EseHttpClient(const EseHttpClient&) = delete;
  EseHttpClient& operator=(const EseHttpClient&) = delete;

  static int32_t initialize();
  static int32_t finalize();

  const CreateParam& param() const { return m_param; }
  int32_t templateId() const { return m_templateId; }

  static EseHttpClient* m_shared;

 private:
  CreateParam m_param;
  int32_t m_templateId = -1;
};

class EseHttpTransaction : public EseHeapObj {
 public:
  explicit EseHttpTransaction(EseHttpClient& client);
  // A null client (the engine's networking not set up) makes create fail
  // with kEseErrNotInitialized.
  explicit EseHttpTransaction(EseHttpClient* client);
  virtual ~EseHttpTransaction();
  EseHttpTransaction(const EseHttpTransaction&) = delete;
  EseHttpTransaction& operator=(const EseHttpTransaction&) = delete;

  int32_t create(const char* url, const char* method, const EseCancel* cancel);
  int32_t create(const char* url, const char* method, uint64_t contentLength,
                 const EseCancel* cancel);
  int32_t destroy();

  int32_t setPriorityAndPolicy(int32_t priority, int32_t policy);
  int32_t setRequestHeader(const char* name, const char* value);
  int32_t setRequestContentLength(uint64_t length);
  int32_t getResponseHeader(const char* name, esestring& out);
  int32_t setAutoRedirect(bool enable);
  int32_t getAutoRedirect(bool& out);
  int32_t getStatusCode(int32_t& out);
  // The library's length state is kept: see lengthAnnounced.
  int32_t getContentLength(uint64_t& out);
  // Whether the last length query found a length (not absent, not chunked).
  bool lengthAnnounced() const { return m_lengthState == 0; }
  int32_t getURL(esestring& out);
  int32_t getFileName(esestring& out);
  int32_t getRealm(esestring& out);
  int32_t getMimeType(esestring& out);
  int32_t sendRequest(const void* data, uint32_t size);
  int32_t receiveResponse(EseBuffer& buffer, uint32_t* count);
  int32_t receiveResponse(void* data, uint32_t size, uint32_t* count);
  int32_t dumpRequestHeaders();
  int32_t dumpResponseHeaders();

  // The library's method number of a method text; GET when unknown.
  static int32_t GetMethodType(const char* method);

  int32_t requestId() const { return m_requestId; }
  int32_t connectionId() const { return m_connectionId; }

  static qib::thread::RMutex g_mutex;

 private:
  static int32_t cbAuth(int32_t request, int32_t authType, const char* realm, char* userName,
                        char* password, int32_t needEntity, uint8_t** entityBody,
                        size_t* entitySize, int32_t* save, void* argument);
  static int32_t cbSocketCreationCallback(int32_t request, int32_t socket, void* argument);
  static int32_t cbRedirect(int32_t request, int32_t status, int32_t* method,
                            const char* location, void* argument);
  static void cbCancel(void* argument);
  int32_t onSocketCreationCallback(int32_t request, int32_t socket);
  int32_t applyPriorityAndPolicy();
  // Follows the request to a redirect target, as the library does.
  void moveOrigin(const char* location);
  // Whether the request is still at its own URL's server; and there
  // over https.
  bool atHome() const;
  bool atOwnSecureOrigin() const;
  // Whether a redirect to `location` would take a pair of the URL's query
  // to another server (or to one that cannot be told).
  bool carriesQueryAway(const char* location) const;

  EseHttpClient* m_client;
  const EseCancel* m_cancel = nullptr;
  int32_t m_connectionId = -1;
  int32_t m_requestId = -1;
  esestring m_url;
  int32_t m_priority;
  int32_t m_policy;
  int32_t m_socketId = -1;
  int32_t m_lengthState = -1;  // the library's length state of the last query
  // Where the request's server is after redirects: {https, host, port};
  // an unreadable target leaves it unknown.
  struct Origin {
    bool known = false;
    bool secure = false;
    esestring host;
    uint16_t port = 0;
  };
  Origin m_origin;
  Origin m_home;
  esestring m_query;  // of the URL the request was made for
};

class EseHttpProgress {
 public:
  virtual ~EseHttpProgress() = default;
  virtual void progress(uint32_t size, uint32_t total) = 0;

  void setTotal(uint32_t total) { m_total = total; }
  void setSize(uint32_t size);
  void notify() { progress(m_size, m_total); }
  void appnedSize(uint32_t size);
  uint32_t size() const { return m_size; }
  uint32_t total() const { return m_total; }

 private:
  uint32_t m_size = 0;
  uint32_t m_total = 0;
};

}  // namespace ese
