// The record that chooses which tasks a removal of many tasks takes.
#pragma once

#include <cstdint>

enum VykVuruUnregisterType : uint32_t {
  VYK_VURU_UNREGISTER_TYPE_ALL = 0,
  VYK_VURU_UNREGISTER_TYPE_DOWNLOAD = 1,
  VYK_VURU_UNREGISTER_TYPE_UPLOAD = 2,
  VYK_VURU_UNREGISTER_TYPE_QAVEL = 3,
};

struct VykVuruUnregisterParam {
  uint32_t type;          // VykVuruUnregisterType; others are refused
  const char* titleId;    // download and Qavel types: null takes every title
  int32_t userId;         // upload type: -1 takes every user
};
