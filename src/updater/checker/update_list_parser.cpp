// The update-list reader: a SAX parser fed in chunks and the state machine
// that fills the package records from its element events.
#include <cstring>
#include <new>
#include <string>

#include "platform/vyk_registry.h"
#include "updater/checker/checker_log.h"
#include "updater/checker/update_checker.h"
#include "xml/result_codes.h"

namespace vyk::Updater::Checker {

namespace {

// Exact match of a name that is not nul-terminated: the length must equal want's length, so
// "region" does not match a name "regions" of length 7. A negative length never matches.
bool is(const char* name, int32_t length, const char* want) {
  size_t n = std::strlen(want);
  return length >= 0 && static_cast<size_t>(length) == n && std::memcmp(name, want, n) == 0;
}

// Attribute value as text; false when absent.
bool attr(kQVe::AttributeList& list, const char* name, std::string* value) {
  // Looks the attribute up by name and byte length.
  const kQVe::Attr* a = list.GetAttribute(name, static_cast<uint32_t>(std::strlen(name)));
  if (a == nullptr) return false;
  const char* v = a->GetValue();
  int32_t n = a->GetValueLength();
  // A present attribute with a null or empty value still returns true with an empty string, so
  // presence is told apart from emptiness.
  value->assign(v != nullptr && n > 0 ? std::string(v, static_cast<size_t>(n)) : std::string());
  return true;
}

// Fails when the attribute is missing or its text is refused by convertSystemVersion.
bool versionAttr(kQVe::AttributeList& list, const char* name, uint32_t* value) {
  std::string text;
  return attr(list, name, &text) && UpdateListProcessor::convertSystemVersion(text.c_str(), value) == 0;
}

// Like an unsigned-long conversion (leading blanks, digits up to the first
// other character, none gives 0), but 64 bits wide; false on overflow.
bool readSize(kQVe::AttributeList& list, uint64_t* size) {
  std::string text;
  *size = 0;
  // An absent size attribute is not an error; the size stays 0.
  if (!attr(list, "size", &text)) return true;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // A minus sign is not skipped, so "-5" stops at once and gives 0.
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Checks v * 10 + d <= UINT64_MAX without overflowing. For "18446744073709551616" the last
    // digit fails, and the caller reports kErrUrlTooLong.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *size = v;
  return true;
}

// Blanks trimmed from both ends of image URL text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Resets every piece of walk state, so the processor starts clean even if reused. The region is
// read from the registry on each call.
int32_t UpdateListProcessor::Initialize(SystemZub* s, SystemExZub* se, RecoveryZub* r, ForceUpdate* f) {
  system_ = s;
  systemEx_ = se;
  recovery_ = r;
  force_ = f;
  getRegion();
  regionSelected_ = false;
  state_ = 0;
  systemType_ = systemExType_ = 0;
  systemTaken_ = foreignChild_ = false;
  system = Collect{};
  systemEx = Collect{};
  recovery = Collect{};
  result_ = 0;
  return 0;
}

// Maps product codes 385 through 399 onto the table by code - 385. Null entries, codes outside
// that range and a failed registry read all fall back to "jp".
void UpdateListProcessor::getRegion() {
  static const char* const kIds[] = {"257", "258", "jp", "us", "eu", "kr", "uk", "mx",
                                     "au",  "sa",  "tw", "ru", nullptr, nullptr, "br"};
  int32_t code = 0;
  int32_t ret = vykRegMgrGetInt(vyk::regkey::kProductCode, &code);
  const char* id = nullptr;
  if (ret < 0) {
    logError("vykRegMgrGetInt() : %x\n", static_cast<unsigned>(ret));
  } else {
    if (code >= 385 && code <= 399) id = kIds[code - 385];
    if (id == nullptr) logError("unknonw qzcode : %x\n", static_cast<unsigned>(code));
  }
  // At most three characters are copied. The fourth byte of the zero-initialized regionId_ is
  // never written, so the text stays terminated.
  std::strncpy(regionId_, id != nullptr ? id : "jp", sizeof regionId_ - 1);
}

// Each digit is one hex digit.  A first part of more than two digits, a
// later one of more than three, or a text over 10 characters cannot be
// represented and is refused rather than folded into a wrong version.
int32_t UpdateListProcessor::convertSystemVersion(const char* text, uint32_t* value) {
  // Text longer than 10 characters is refused before any digit is read.
  if (std::strlen(text) > 10) return -1;
  uint32_t part[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int current = 0;
  // Shifts a one- or two-digit part left by whole hex digits to a three-digit width. For example,
  // 5 becomes 0x500 and 0x50 becomes 0x500, so "1.5", "1.50" and "1.500" are equal. The first part
  // is never padded.
  auto pad = [&](int p) {
    if (digits[p] == 1 || digits[p] == 2) {
      for (int d = digits[p]; d < 3; ++d) part[p] *= 16;
    }
  };
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      // The first part allows two digits and the later parts allow three, matching the 8, 12 and
      // 12 bits they are packed into.
      if (++digits[current] > (current == 0 ? 2 : 3)) return -1;
      part[current] = part[current] * 16 + static_cast<uint32_t>(*c - '0');
    } else if (*c == '.') {
      // A third dot would start a fourth part, so it is refused.
      if (current == 2) return -1;
      if (current > 0) pad(current);
      ++current;
    } else {
      return -1;
    }
  }
  // A short second part at the end counts like one that a dot ends:
  // "1.5" is "1.5.0".
  if (current >= 1) pad(current);
  *value = part[0] << 24 | part[1] << 12 | part[2];
  return 0;
}

int32_t UpdateListProcessor::startElement(void*, const char* name, int32_t length, kQVe::AttributeList& a) {
  std::string text;
  switch (state_) {
    case 0:
      // Any other root element stops the whole parse.
      if (!is(name, length, "update_data_list")) return setError(kErrRoot);
      state_ = 1;
      return 0;
    case 1:
      // Non-region children of the root are ignored, and so is every region after one has been
      // selected.
      if (!is(name, length, "region") || regionSelected_) return 0;
      // A region without an id stops the parse, even if a later region would match.
      if (!attr(a, "id", &text)) return setError(kErrRegionId);
      if (text == regionId_) {
        regionSelected_ = true;
        state_ = 2;
      }
      return 0;
    case 2:
      if (is(name, length, "force_update")) {
        state_ = 3;
      } else if (is(name, length, "system_zub")) {
        // A later system_zub is skipped without changing state.
        if (systemTaken_) return 0;
        systemTaken_ = true;
        state_ = 5;
        std::string version;
        // The version is required and must convert; when the label is missing, the version text
        // serves as the label.
        if (!attr(a, "version", &version) ||
            convertSystemVersion(version.c_str(), &system_->version) != 0) {
          return setError(kErrSystemZub);
        }
        system_->SetLabel(attr(a, "label", &text) ? text.c_str() : version.c_str());
      } else if (is(name, length, "system_ex_zub")) {
        // Unlike system_zub, every system_ex_zub is read, so a later one overwrites the earlier
        // record's fields. It requires id, version and label.
        state_ = 6;
        if (!attr(a, "id", &text)) return setError(kErrSystemExZub);
        systemEx_->SetProductId(text.c_str());
        if (!attr(a, "version", &text) || convertSystemVersion(text.c_str(), &systemEx_->version) != 0) {
          return setError(kErrSystemExZub);
        }
        if (!attr(a, "label", &text)) return setError(kErrSystemExZub);
        systemEx_->SetLabel(text.c_str());
      } else if (is(name, length, "recovery_zub")) {
        state_ = 7;
        // The recovery type is optional.
        if (attr(a, "type", &text)) recovery_->SetRecoveryType(text.c_str());
      }
      return 0;
    case 3:
      // Only system moves to state 4, where product_requirement children are read. system_ex stays
      // in state 3.
      if (is(name, length, "system")) {
        state_ = 4;
        uint32_t l0 = 0, l1 = 0;
        if (!versionAttr(a, "level0_system_version", &l0) || !versionAttr(a, "level1_system_version", &l1)) {
          return setError(kErrForceSystem);
        }
        force_->SetSystemRequirement(l0, l1);
      } else if (is(name, length, "system_ex")) {
        uint32_t l1 = 0, l2 = 0;
        if (!attr(a, "id", &text) || !versionAttr(a, "level1_system_version", &l1) ||
            !versionAttr(a, "level2_system_version", &l2)) {
          return setError(kErrForceSystemEx);
        }
        force_->SetSystemExRequirement(l1, l2);
      }
      return 0;
    case 4:
      if (is(name, length, "product_requirement")) {
        uint32_t l1 = 0, l2 = 0;
        if (!attr(a, "id", &text) || !versionAttr(a, "level1_system_version", &l1) ||
            !versionAttr(a, "level2_system_version", &l2)) {
          return setError(kErrProductRequirement);
        }
        force_->SetProductRequirement(text.c_str(), l1, l2);
      }
      return 0;
    case 5:
    case 6: {
      // The first child must be update_data. Under system_ex_zub any other child fails at once;
      // under system_zub it is marked in foreignChild_, and a following update_data then fails.
      if (!is(name, length, "update_data")) {
        if (state_ == 6) return setError(kErrFirstChild);
        foreignChild_ = true;
        return 0;
      }
      if (state_ == 5 && foreignChild_) return setError(kErrFirstChild);
      // A reference, so the type write below goes to the package's own field.
      int32_t& type = state_ == 5 ? systemType_ : systemExType_;
      state_ = state_ == 5 ? 8 : 9;
      // A missing update_type means full (1), "patch" means 2, and any other text stops the parse.
      type = 1;
      if (attr(a, "update_type", &text)) {
        if (text == "patch") {
          type = 2;
        } else if (text != "full") {
          return setError(kErrUpdateType);
        }
      }
      return 0;
    }
    case 7:
      if (is(name, length, "preinst_zub")) {
        if (!attr(a, "version", &text)) return setError(kErrPreinstZub);
        recovery_->SetPreinstVersion(text.c_str());
      } else if (is(name, length, "system_zub")) {
        if (!attr(a, "version", &text) || convertSystemVersion(text.c_str(), &recovery_->version) != 0) {
          return setError(kErrSystemZub);
        }
        if (!attr(a, "label", &text)) return setError(kErrSystemZub);
        recovery_->SetSystemLabel(text.c_str());
      } else if (is(name, length, "system_ex_zub")) {
        bool missing = false;
        if (attr(a, "id", &text)) recovery_->SetSystemExProductId(text.c_str()); else missing = true;
        if (attr(a, "version", &text)) recovery_->SetSystemExVersion(text.c_str()); else missing = true;
        if (attr(a, "label", &text)) recovery_->SetSystemExLabel(text.c_str()); else missing = true;
        if (missing) return setError(kErrSystemExZub);
      } else if (is(name, length, "image")) {
        state_ = 12;
        recovery.on = true;
        recovery.text.clear();
        // A size too large for 64 bits is reported with the same code as URL text that is too
        // long.
        if (!readSize(a, &recovery.size)) return setError(kErrUrlTooLong);
      }
      return 0;
    case 8:
    case 9:
      // Only image counts here; other children of update_data are ignored.
      if (is(name, length, "image")) {
        Collect& c = state_ == 8 ? system : systemEx;
        state_ = state_ == 8 ? 10 : 11;
        c.on = true;
        c.text.clear();
        if (!readSize(a, &c.size)) return setError(kErrUrlTooLong);
      }
      return 0;
    default:
      return 0;
  }
}

int32_t UpdateListProcessor::endImage(Collect& c, BaseZub* zub, int32_t& type) {
  // Nothing to record when no image is open. After the first image, state stays at 10, 11 or 12
  // until the package closes, so no further image is collected.
  if (!c.on) return 0;
  c.on = false;
  size_t b = 0, e = c.text.size();
  while (b < e && isBlank(c.text[b])) ++b;
  while (e > b && isBlank(c.text[e - 1])) --e;
  // The record's URL field needs room for its terminator.
  if (e - b >= kTextSize) return setError(kErrUrlTooLong);
  std::string url(c.text.begin() + static_cast<std::ptrdiff_t>(b), c.text.begin() + static_cast<std::ptrdiff_t>(e));
  zub->SetUpdateData(type, c.size, url.c_str());
  // Type and size are cleared after being recorded.
  type = 0;
  c.size = 0;
  c.text.clear();
  return 0;
}

int32_t UpdateListProcessor::endElement(void*, const char* name, int32_t length) {
  // Recovery images carry no update type. This throwaway receives endImage's reset.
  int32_t none = 0;
  switch (state_) {
    case 1:
      if (!is(name, length, "update_data_list")) return 0;
      state_ = 0;
      // Closing the root without having matched the console's region fails with kErrNoRegion.
      return regionSelected_ ? 0 : setError(kErrNoRegion);
    case 2:
      // regionSelected_ stays true, so no later region is chosen.
      if (is(name, length, "region")) state_ = 1;
      return 0;
    case 3:
      if (is(name, length, "force_update")) state_ = 2;
      return 0;
    case 4:
      if (is(name, length, "system")) state_ = 3;
      // force_update can also close straight from state 4.
      if (is(name, length, "force_update")) state_ = 2;
      return 0;
    case 10:
      if (is(name, length, "image")) return endImage(system, system_, systemType_);
      if (is(name, length, "system_zub")) state_ = 2;
      return 0;
    case 11:
      if (is(name, length, "image")) return endImage(systemEx, systemEx_, systemExType_);
      if (is(name, length, "system_ex_zub")) state_ = 2;
      return 0;
    case 12:
      // Recovery images are recorded with update type 0.
      if (is(name, length, "image")) return endImage(recovery, recovery_, none);
      if (is(name, length, "recovery_zub")) state_ = 2;
      return 0;
    case 0:
    case 7:
      return 0;
    // Any end tag in states 5, 6, 8 or 9 ends here with kErrStructure. This covers a package or
    // update_data closing before its image, or a foreign child closing.
    default:
      return setError(kErrStructure);
  }
}

int32_t UpdateListProcessor::characters(void*, const char* text, int32_t length) {
  Collect* c = system.on ? &system : systemEx.on ? &systemEx : recovery.on ? &recovery : nullptr;
  if (c == nullptr || length <= 0) return 0;
  // The cap applies to untrimmed text across all chunks. For example, 1000 collected characters
  // plus a 30-character chunk gives 1030, which is over 1024 and fails.
  if (c->text.size() + static_cast<size_t>(length) > kTextSize) return setError(kErrUrlTooLong);
  c->text.insert(c->text.end(), text, text + length);
  return 0;
}

// Resolved entity text is appended like ordinary text. Returning 0 lets the parse go on, but an
// overflow is still held in result_ for GetResult.
int32_t UpdateListProcessor::entityData(void* user, int32_t, const char* text, int32_t length) {
  characters(user, text, length);
  return 0;
}

UpdateListParser::~UpdateListParser() { Finalize(); }

int32_t UpdateListParser::Initialize(SystemZub* s, SystemExZub* se, RecoveryZub* r, ForceUpdate* f) {
  // Initialize runs once per Finalize. A second call is refused without touching the existing
  // objects.
  if (m_parser != nullptr || m_updateListProcessor != nullptr) {
    logError("m_parser or m_updateListProcessor is not NULL\n");
    return kErrAlreadyInitialized;
  }
  m_parser = new (std::nothrow) kQVe::SAX::Parser();
  if (m_parser == nullptr) {
    logError("new Parser() : Memory error.\n");
    return kErrNoMemory;
  }
  int32_t ret = m_parser->Initialize(nullptr);
  if (ret < 0) {
    logError("Parser::Initialize() failed : %x\n", static_cast<unsigned>(ret));
    // On a later failure the objects created so far stay allocated; Finalize or the destructor
    // frees them.
    return ret;
  }
  m_parser->SetResolveEntity(true);
  m_parser->SkipIgnorableWhiteSpace(true);
  m_updateListProcessor = new (std::nothrow) UpdateListProcessor();
  if (m_updateListProcessor == nullptr) {
    logError("new UpdateListProcessor() : Memory error.\n");
    return kErrNoMemory;
  }
  ret = m_updateListProcessor->Initialize(s, se, r, f);
  if (ret < 0) {
    logError("UpdateListProcessor::Initialize() failed : %x\n", static_cast<unsigned>(ret));
    return ret;
  }
  // The handler is attached only after the processor has been initialized with its records.
  m_parser->SetHandler(m_updateListProcessor);
  return 0;
}

// Feed the list in chunks, with last set on the final one.
int32_t UpdateListParser::Parser(const char* bytes, uint64_t length, bool last) {
  if (m_parser == nullptr) return kErrNoProcessor;
  // Each chunk's length is narrowed to 32 bits, so a chunk must stay under 4 GiB.
  int32_t ret = m_parser->Parse(bytes, static_cast<uint32_t>(length), last);
  if (ret >= 0) return 0;
  // A handler stop is turned back into the processor's own error code when that code is negative.
  if (ret == kQVe::Code::kStoppedByHandler && m_updateListProcessor != nullptr &&
      m_updateListProcessor->GetResult() < 0) {
    return m_updateListProcessor->GetResult();
  }
  return ret;
}

int32_t UpdateListParser::GetResult() const {
  return m_updateListProcessor == nullptr ? kErrNoProcessor : m_updateListProcessor->GetResult();
}

int32_t UpdateListParser::Finalize() {
  // The result is captured before deletion. It is 0 when no processor was ever created.
  int32_t result = m_updateListProcessor != nullptr ? m_updateListProcessor->GetResult() : 0;
  // The parser goes first: it must not call into a deleted handler.
  if (m_parser != nullptr) {
    m_parser->Terminate();
    delete m_parser;
    m_parser = nullptr;
  }
  if (m_updateListProcessor != nullptr) {
    m_updateListProcessor->Finalize();
    delete m_updateListProcessor;
    m_updateListProcessor = nullptr;
  }
  return result;
}

}  // namespace vyk::Updater::Checker
