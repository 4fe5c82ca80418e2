// The JSON command interface's entry and dispatcher.
#include "common_lib/vuru/core/manager/ese_task_json_facade.h"

#include <new>
#include <stdexcept>

#include "common_lib/vuru/core/manager/ese_task_json_handlers.h"
#include "common_lib/vuru/core/manager/ese_task_manager.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task_value.h"
#include "json/json_result.h"

namespace ese {

namespace {

using vyk::Json::Object;
using vyk::Json::Value;
using vyk::Json::ValueType;

const EseJsonCommand* findCommand(VykVuruApiId id) {
  for (size_t i = 0; i < kEseJsonCommandCount; ++i)
    if (kEseJsonCommands[i].id == id) return &kEseJsonCommands[i];
  return nullptr;
}

// The handler's result; an engine allocation the handler did not catch
// answers as the manager's entries do.
int32_t runHandler(const EseJsonCommand& command, EseTaskManager& manager, const Value& data,
                   Object& members) {
  try {
    return command.handler(manager, data, members);
  } catch (const std::bad_alloc&) {
    return kEseErrOutOfMemory;
  } catch (const std::length_error&) {
    return kEseErrOutOfMemory;
  } catch (...) {
    return kEseErrUnexpected;
  }
}

// Adds "code", "stat" and "reason" and appends the object's text to the
// response; on failure the response keeps exactly what it held.
int32_t writeResponse(Value& object, int32_t result, VykVuruJsonText& response) {
  Object* members = object.referObject();
  if (members == nullptr) {
    // The serializer tells a library that is not initialised from one that
    // ran out; an empty text takes no memory.
    VykVuruJsonText probe;
    return object.serialize(probe) == vyk::Json::kErrorNotInitialized ? vyk::Json::kErrorNotInitialized
                                                                        : vyk::Json::kErrorNoMemory;
  }
  int32_t rc = json::putInt(*members, "code", static_cast<int64_t>(result));
  if (rc == 0) rc = json::putText(*members, "stat", "stat");
  if (rc == 0) rc = json::putText(*members, "reason", "reason");
  if (rc != 0) return rc;
  const size_t before = response.size();
  rc = object.serialize(response);
  if (rc < 0) {
    response.resize(before);
    return rc;
  }
  return result;
}

// Everything up to the conversion of the result.
int32_t dispatch(EseTaskManager& manager, VykVuruApiId id, const VykVuruJsonText& request,
                 VykVuruJsonText& response) {
  Value object(ValueType::Object);
  if (request.empty()) return writeResponse(object, kEseErrInvalidArgument, response);

  Value root;
  int32_t rc = vyk::Json::Parser::parse(root, request.data(), request.size());
  if (rc != 0) return rc;

  const Value& data = root["data"];
  if (data.getType() == ValueType::Null) return writeResponse(object, kEseErrNoData, response);

  const EseJsonCommand* command = findCommand(id);
  if (command == nullptr) return writeResponse(object, kEseErrUnknownCommand, response);

  Object* members = object.referObject();
  if (members == nullptr) return vyk::Json::kErrorNoMemory;
  return writeResponse(object, runHandler(*command, manager, data, *members), response);
}

}  // namespace

int32_t EseTaskJsonFacade::registerJson(EseTaskManager& manager, VykVuruApiId id,
                                        const VykVuruJsonText& request, VykVuruJsonText& response) {
  const bool convert = isQavelConversionCommand(id);
  int32_t result = dispatch(manager, id, request, response);
  return convert ? EseTaskErrorCnv::convertVuruErrorToQavelError(result) : result;
}

int32_t EseTaskManager::register_json(VykVuruApiId id, const VykVuruJsonText& request,
                                      VykVuruJsonText& response) {
  return callLocked([&](EseTaskManager& m) { return m.registerJson(id, request, response); });
}

int32_t EseTaskManager::registerJson(VykVuruApiId id, const VykVuruJsonText& request,
                                     VykVuruJsonText& response) {
  return EseTaskJsonFacade::registerJson(*this, id, request, response);
}

}  // namespace ese
