// The update-list check: the records a list is read into, the download of
// the list, the document reader, the checker and the 24-hour cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common_lib/qib/mutex.h"
#include "updater/checker/checker_result.h"
#include "updater/upsrv_records.h"
#include "xml/kqve_sax.h"

namespace vyk::Updater::Checker {

// Capacity of every label, URL, product-id and version text buffer in the records. The list reader
// refuses image URL text that would not leave the last byte free for the terminator.
constexpr size_t kTextSize = 1024;
constexpr size_t kListUrlSize = 513;

// Registry-backed console facts; every call reads the registry anew.
struct Util {
  static int32_t GetSdkVersion(uint32_t* version);
  static int32_t GetIduVersion(uint32_t* version);
  static int32_t CheckIduMode(bool* on);
  static int32_t CheckIduUpdate(uint32_t version, bool* answer);
  static int32_t IsCex(bool* cex);
  static int32_t GetRegion();
};

// One GET or HEAD over the HTTP client; owns its pool, contexts and ids.
class Download {
 public:
  Download() = default;
  virtual ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  int32_t Initialize();
  int32_t Connect(const char* url);
  int32_t CreateRequest(const char* url, bool get);
  int32_t SendRequest();
  int32_t Recv(void* buffer, size_t length, size_t* count);
  int32_t GetContentLength(uint64_t* size);
  int32_t Abort();
  int32_t DestroyRequest();
  int32_t Disconnect();
  void Finalize();

 private:
  int32_t netInitialize();
  int32_t httpInitialize();
  void httpFinalize();
  void netFinalize();

  int32_t poolId_ = -1;
  int32_t sslId_ = -1;
  int32_t httpId_ = -1;
  int32_t templateId_ = 0;
  int32_t connectionId_ = 0;
  int32_t requestId_ = 0;
  bool netStarted_ = false;
};

class UpdateData {
 public:
  virtual ~UpdateData() = default;
  void SetUpdateType(int32_t type);
  int32_t GetUpdateType(int32_t* type) const;
  void SetZubSize(uint64_t size);
  int32_t GetZubSize(uint64_t* size) const;
  void SetUrl(const char* url);
  int32_t GetUrl(char (&url)[kTextSize]) const;
  int32_t CheckZubSize();

 private:
  int32_t updateType_ = 0;
  // Starts at the largest 64-bit value rather than 0, so an unset size differs from the 0 that the
  // reader produces for an image without a size attribute.
  uint64_t size_ = ~uint64_t{0};
  char url_[kTextSize] = {};
  bool hasUpdateType_ = false, hasSize_ = false, hasUrl_ = false;
};

class BaseZub {
 public:
  virtual ~BaseZub() = default;
  // The list reader calls this once per closed image element. It passes update type 1 for full or
  // 2 for patch on system and system-ex packages, and 0 for recovery. It also passes the size
  // attribute, which is 0 when absent, and the image text with surrounding blanks trimmed.
  void SetUpdateData(int32_t type, uint64_t size, const char* url);
  // True once at least one image has been recorded for this package.
  bool IsValid() const { return !m_updateData.empty(); }
  int32_t CheckZubSize();
  int32_t CheckUpdate(bool* answer) const;
  int32_t CheckIduPermission(bool* answer) const;

  std::vector<UpdateData> m_updateData;
  // Packed version as convertSystemVersion builds it: the first dotted part sits in bits 24 and
  // up, the second in bits 12 to 23 and the third in bits 0 to 11. For example, "2.10" gives
  // 0x02100000.
  uint32_t version = 0;
};

class SystemZub : public BaseZub {
 public:
  void SetLabel(const char* label);
  int32_t GetZubInfo(char (&label)[kTextSize], uint32_t* version, char (&url)[kTextSize],
                     uint64_t* size) const;

  // Taken from the system_zub label attribute, or from its version text when the label attribute
  // is absent.
  char label[kTextSize] = {};
  bool m_labelFlag = false;
};

class SystemExZub : public BaseZub {
 public:
  void SetLabel(const char* label);
  void SetProductId(const char* id);
  int32_t GetZubInfo(char (&label)[kTextSize], char (&url)[kTextSize], char (&productId)[kTextSize],
                     uint64_t* size) const;

  char label[kTextSize] = {};
  // Taken from the id attribute of system_ex_zub. The reader requires id, version and label on
  // that element.
  char productId[kTextSize] = {};
  bool m_labelFlag = false;
  bool m_prodeuctIdFlag = false;
};

class RecoveryZub : public BaseZub {
 public:
  void SetRecoveryType(const char* text);
  void SetPreinstVersion(const char* text);
  void SetSystemLabel(const char* text);
  void SetSystemExVersion(const char* text);
  void SetSystemExLabel(const char* text);
  void SetSystemExProductId(const char* text);
  int32_t GetZubInfo(char (&label)[kTextSize], uint32_t* version, char (&url)[kTextSize],
                     char (&productId)[kTextSize], uint64_t* size) const;

  // Recovery fields hold raw attribute text. Only the nested system_zub version is converted, and
  // it goes into BaseZub::version.
  char recoveryType[kTextSize] = {};
  char preinstVersion[kTextSize] = {};
  char systemLabel[kTextSize] = {};
  char systemExVersion[kTextSize] = {};
  char systemExLabel[kTextSize] = {};
  char systemExProductId[kTextSize] = {};
  bool recoveryTypeFlag = false;
  bool m_preinstVersionFlag = false;
  bool m_systemLabelFlag = false;
  bool m_systemExVersionFlag = false;
  bool m_systemExLabelFlag = false;
  bool m_systemExProdeuctIdFlag = false;
};

class ForceUpdate {
 public:
  // Filled from a product_requirement element under force_update/system, using its id and its
  // level1 and level2 version attributes.
  struct TitleRequiredVersion {
    char productId[13];
    uint32_t level1;
    uint32_t level2;
  };
  virtual ~ForceUpdate() = default;
  // The list reader passes the level0_system_version value as the first argument and the
  // level1_system_version value as the second.
  void SetSystemRequirement(uint32_t level1, uint32_t level2);
  void SetSystemExRequirement(uint32_t level1, uint32_t level2);
  void SetProductRequirement(const char* id, uint32_t level1, uint32_t level2);
  int32_t CheckSystemUpdate(VykUpsrvUpdateCheckForceLevel level, const char* titleId,
                            VykUpsrvUpdateCheckResult* result) const;
  int32_t checkSystemUpdate(VykUpsrvUpdateCheckForceLevel level, VykUpsrvUpdateCheckResult* result) const;
  int32_t checkTitleUpdate(VykUpsrvUpdateCheckForceLevel level, const char* titleId,
                           VykUpsrvUpdateCheckResult* result) const;
  int32_t checkEmergencyUpdate(VykUpsrvUpdateCheckResult* result) const;

  std::vector<TitleRequiredVersion> requirements;
  uint32_t systemLevel1 = 0, systemLevel2 = 0;
  uint32_t systemExLevel1 = 0, systemExLevel2 = 0;
};

// Walks the element events of one update list into the records.
class UpdateListProcessor : public kQVe::SAX::DocumentHandler {
 public:
  // Keeps the four records without taking ownership, reads the console region and clears all walk
  // state. It must run before the first parse event.
  int32_t Initialize(SystemZub* system, SystemExZub* systemEx, RecoveryZub* recovery, ForceUpdate* force);
  int32_t Finalize() { return 0; }
  int32_t GetResult() const { return result_; }
  // Records code and returns nonzero, which makes the SAX parser stop. When code is negative,
  // UpdateListParser::Parser then reports it in place of the parser's own stop code.
  int32_t setError(int32_t code) {
    result_ = code;
    return 1;
  }
  static int32_t convertSystemVersion(const char* text, uint32_t* value);

  int32_t startDocument(void*) override { return 0; }
  int32_t startElement(void*, const char* name, int32_t length, kQVe::AttributeList& attributes) override;
  int32_t characters(void*, const char* text, int32_t length) override;
  int32_t endElement(void*, const char* name, int32_t length) override;
  int32_t endDocument(void*) override { return 0; }
  int32_t skippedText(void*, int32_t, const char*, int32_t) override { return 0; }
  int32_t entityData(void* user, int32_t, const char* text, int32_t length) override;
  int32_t fatalError(void*, int32_t) override { return 0; }
  using kQVe::SAX::DocumentHandler::characters;

 private:
  // Text of one image element, gathered across characters events while on is set. Only the first
  // Collect that is on receives text.
  struct Collect {
    bool on = false;
    // Parsed size attribute of the open image. An overflowing value aborts the walk.
    uint64_t size = 0;
    std::vector<char> text;  // at most kTextSize characters
  };
  void getRegion();
  int32_t endImage(Collect& c, BaseZub* zub, int32_t& type);

  int32_t result_ = 0;
  SystemZub* system_ = nullptr;
  SystemExZub* systemEx_ = nullptr;
  RecoveryZub* recovery_ = nullptr;
  ForceUpdate* force_ = nullptr;
  // Up to three characters from the product-code table, with the last byte always left as the
  // terminator.
  char regionId_[4] = {};
  bool regionSelected_ = false;
  // Walk position. 0 is before the root and 1 is inside update_data_list. 2 is inside the selected
  // region, 3 inside force_update and 4 inside its system. 5, 6 and 7 are inside system_zub,
  // system_ex_zub and recovery_zub. 8 and 9 are inside an update_data. 10, 11 and 12 mean an image
  // of the respective package has been opened.
  int32_t state_ = 0;
  int32_t systemType_ = 0, systemExType_ = 0;
  // Only the first system_zub of the selected region is read; later ones are skipped.
  bool systemTaken_ = false;
  // Set when a system_zub child other than update_data comes first. An update_data after it then
  // fails with kErrFirstChild.
  bool foreignChild_ = false;
  Collect system, systemEx, recovery;
};

class UpdateListParser {
 public:
  UpdateListParser() = default;
  virtual ~UpdateListParser();
  UpdateListParser(const UpdateListParser&) = delete;
  UpdateListParser& operator=(const UpdateListParser&) = delete;

  int32_t Initialize(SystemZub* system, SystemExZub* systemEx, RecoveryZub* recovery, ForceUpdate* force);
  int32_t Parser(const char* bytes, uint64_t length, bool last);
  int32_t GetResult() const;
  int32_t Finalize();

 private:
  // Both objects are owned here. Initialize creates them, and Finalize or the destructor deletes
  // them, the parser first.
  kQVe::SAX::Parser* m_parser = nullptr;
  UpdateListProcessor* m_updateListProcessor = nullptr;
};

// Same four fields that SystemZub::GetZubInfo hands out.
struct zubInfo_t {
  char label[kTextSize];
  uint32_t version;
  char url[kTextSize];
  uint64_t size;
};

class UpdateChecker {
 public:
  enum ParseState : int32_t { Idle = 0, Parsing = 1, Canceled = 2 };

  UpdateChecker();
  UpdateChecker(const UpdateChecker& other);
  UpdateChecker& operator=(const UpdateChecker& other);
  virtual ~UpdateChecker();

  int32_t ParseUpdateList(bool noSkip, const char* url);
  int32_t Cancel();
  int32_t changeState(ParseState state);
  void setDownloader(Download* download);
  bool isCanceled() const { return state_ == Canceled; }
  bool doSkipUpdateCheck() const;
  int32_t getUrl(char* buffer);
  static int32_t getCdnUrl(char* buffer, size_t size, bool forCheck);
  static int32_t GetInternetConnectTestPath(char* buffer, size_t size);
  int32_t checkZubSize();
  int32_t CheckSystemUpdate(bool* answer) const;
  int32_t GetSystemZubInfo(zubInfo_t* info) const;
  int32_t CheckRecoveryUpdate(bool* answer) const;
  int32_t GetRecoveryZubInfo(zubInfo_t* info) const;
  int32_t CheckForceSystemUpdate(VykUpsrvUpdateCheckForceLevel level, const char* titleId,
                                 VykUpsrvUpdateCheckResult* result) const;
  void Reset();

  bool parsed() const { return parsed_; }
  bool skipped() const { return skipped_; }
  const SystemZub* systemZub() const { return system_; }
  const SystemExZub* systemExZub() const { return systemEx_; }
  const RecoveryZub* recoveryZub() const { return recovery_; }
  const ForceUpdate* forceUpdate() const { return force_; }

 private:
  int32_t runCheck(bool noSkip, const char* url, Download& download, UpdateListParser& parser);

  SystemZub* system_ = nullptr;
  SystemExZub* systemEx_ = nullptr;
  RecoveryZub* recovery_ = nullptr;
  ForceUpdate* force_ = nullptr;
  qib::thread::Mutex mutex_{"UpdateChecker::Mutex"};
  std::atomic<ParseState> state_{Idle};  // the receive loop reads it without the mutex
  Download* current_ = nullptr;
  bool parsed_ = false;
  bool skipped_ = false;
};

// The last successful check, handed out for 24 hours.
class Cache {
 public:
  Cache() = default;
  virtual ~Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  int32_t checkValid() const;
  int32_t IsValid();
  int32_t GetUpdateChecker(UpdateChecker* checker);
  void Update(const UpdateChecker& checker);
  int32_t Clear();
  void Dump() const {}

 private:
  qib::thread::Mutex mutex_{"vyk::Update::Checker::Cache"};
  uint64_t storedAt_ = 0;
  UpdateChecker checker_;
};

}  // namespace vyk::Updater::Checker
