/*
 * Fills the function table the upload client sets up and tears down with, in the field order of
 * VykNetHttpXmlCalls; the static table keeps the returned pointer valid for the program's
 * lifetime.
 */
#include "ozm/libsrc/ozm_common/ozmext/http_xml/http_xml_calls.h"

#include "http/vyk_http.h"
#include "net/vyk_net.h"
#include "ssl/vyk_ssl.h"

const VykNetHttpXmlCalls* _vykNetHttpXmlCalls(void) {
  static const VykNetHttpXmlCalls calls = {
      vykNetPoolCreate,     vykNetPoolDestroy,        vykSslInit,
      vykSslTerm,           vykHttpInit,              vykHttpTerm,
      vykHttpCreateTemplate, vykHttpDeleteTemplate,   vykHttpCreateConnectionWithURL,
      vykHttpDeleteConnection, vykHttpSetConnectTimeOut, vykHttpSetSendTimeOut,
      vykHttpSetRecvTimeOut,
  };
  return &calls;
}
