// The account getters that are fixed answers in this system, in a source
// of their own so that tests of the upload actions can link others.
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_util.h"

namespace ese {

int32_t EseOzmUtil::getToken(int32_t, EseOzmToken&, const EseCancel*) { return 0; }

int32_t EseOzmUtil::getToken(int32_t, int32_t, EseOzmToken&, const EseCancel*) {
  return kEseErrRefused;
}

int32_t EseOzmUtil::getFbToken(int32_t, EseOzmToken&, const EseCancel*) { return kEseErrRefused; }

int32_t EseOzmUtil::getYtToken(int32_t, esestring&, esestring&, const EseCancel*) {
  return kEseErrRefused;
}

int32_t EseOzmUtil::getTwToken(int32_t, EseOzmTwAuthInfo&, const EseCancel*) {
  return kEseErrRefused;
}

int32_t EseOzmUtil::getDebugToken(const char*, EseOzmToken&, const EseCancel*) {
  return kEseErrRefused;
}

int32_t EseOzmUtil::getContainer(int32_t, const char*, EseOzmContainer&, const EseCancel*) {
  return kEseErrNotSupported;
}

}  // namespace ese
