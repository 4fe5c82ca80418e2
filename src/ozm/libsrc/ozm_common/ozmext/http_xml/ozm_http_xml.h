// Signed save-data upload client: the network pool, TLS and HTTP contexts,
// template and connection of the save-data upload, and the steps of one
// upload (a POST of information text, separator, optional icon, separator
// and save data).  Request ids are the HTTP client's; every failure is the
// HTTP client's (or network or TLS library's) code, passed back unchanged.
//
// The upload-storage host comes from the setting VYK_OZM_UPLOAD_HOST
// ("host" or "host:port"); unset, set-up fails with VYK_HTTP_ERROR_INVALID_URL
// and one log line naming the setting.
#pragma once

#include <cstddef>
#include <cstdint>

// Set-up and tear-down of the client's resources.  Init on a set-up client
// answers 0 and changes nothing; a failing step undoes the earlier ones.
int32_t vykNetHttpXmlAppInit(void);
int32_t vykNetHttpXmlAppTerm(void);
int32_t vykNetHttpXmlAppCreateClient(void);  // always 1; nothing is created
int32_t vykNetHttpXmlAppDeleteClient(void);  // always 0

// A new upload request (the client is set up on first use; thread-safe).
int32_t vykNetHttpXmlCreateTransaction(int32_t unused1, int32_t unused2, int32_t unused3);
int32_t vykNetHttpXmlDeleteTransaction(int32_t request);
// May be called from any thread, also while a send is blocked.
int32_t vykNetHttpXmlAbortTransaction(int32_t request);

// Sets the headers and length of the upload and sends the information text
// and its separator.  Then, when iconSize is not 0, exactly iconSize icon
// bytes (a separator follows them), then dataSize save-data bytes.
int32_t vykNetHttpXmlUbsSetSaveDataBySignedRequest(int32_t request, const char* info,
                                                   const char* signature, uint64_t iconSize,
                                                   uint64_t dataSize);
int32_t vykNetHttpXmlUbsSendIconData(int32_t request, const void* data, size_t size);
int32_t vykNetHttpXmlUbsSendSaveData(int32_t request, const void* data, size_t size);
