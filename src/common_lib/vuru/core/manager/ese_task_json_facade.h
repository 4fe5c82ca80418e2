// The JSON command interface's dispatcher and its command table.  A
// command parses its request, finds its handler by command id, runs it
// and appends the response object {"code","data","reason","stat"}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_lib/vuru/core/manager/vyk_vuru_json.h"
#include "json/json.h"

namespace ese {

class EseTaskManager;

// A command's handler: reads the request's "data" value and adds at most
// the member "data" to the response object's members.
using EseJsonHandler = int32_t (*)(EseTaskManager& manager, const vyk::Json::Value& data,
                                   vyk::Json::Object& response);

struct EseJsonCommand {
  VykVuruApiId id;
  EseJsonHandler handler;
};

// The constant command table, searched from its first row.
extern const EseJsonCommand kEseJsonCommands[];
extern const size_t kEseJsonCommandCount;

class EseTaskJsonFacade {
 public:
  // The command's result; for the play-while-installing commands that
  // convert, the result after conversion (the response's "code" keeps the
  // one before it).  Takes no lock: the caller holds the manager's.
  static int32_t registerJson(EseTaskManager& manager, VykVuruApiId id,
                              const VykVuruJsonText& request, VykVuruJsonText& response);
  // Whether the command's result is brought into the play-while-installing
  // code space; decided by the id alone.
  static bool isQavelConversionCommand(VykVuruApiId id);
};

}  // namespace ese
