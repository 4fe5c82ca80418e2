// The command id and texts of the engine's JSON command interface.
#pragma once

#include <cstdint>

#include "json/json.h"

// Command ids: 0x400001xx downloads, 0x400002xx uploads, 0x000003xx and
// 0x800003xx play-while-installing, 0x400005xx task information,
// 0x40000600 notification events.
using VykVuruApiId = uint32_t;

// Request and response texts live on the JSON library's allocator.  The
// request needs no terminating zero; the response is appended to.
using VykVuruJsonText = vyk::Json::String;
