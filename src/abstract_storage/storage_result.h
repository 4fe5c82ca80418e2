// Result codes of the storage layer (facility 0x809e).
#pragma once

#include <cstdint>

namespace AbstractStorage {

// No more storage names; no service for a type; a service already started
// or not started; some local storage failures.
constexpr int32_t kErrorNoEntry = static_cast<int32_t>(0x809e0001);
// A request the local storage does not serve.
constexpr int32_t kErrorNotServed = static_cast<int32_t>(0x809e0002);
// Already done (initialised, loaded, registered, open) or not initialised.
constexpr int32_t kErrorInitState = static_cast<int32_t>(0x809e0003);
constexpr int32_t kErrorAlreadyDone = kErrorInitState;
// Not found: type not loaded, listener not registered, no such storage.
constexpr int32_t kErrorNotFound = static_cast<int32_t>(0x809e0004);
// The class does not implement the operation.
constexpr int32_t kErrorNotSupported = static_cast<int32_t>(0x809e0005);
// An object was not made (out of memory among others).
constexpr int32_t kErrorNoObject = static_cast<int32_t>(0x809e0006);
// No item at the path.
constexpr int32_t kErrorNoItem = static_cast<int32_t>(0x809e0101);
// The web service's request failed.
constexpr int32_t kErrorRequestFailed = static_cast<int32_t>(0x809e0202);
// An argument or a metadata field is not acceptable.
constexpr int32_t kErrorBadArgument = static_cast<int32_t>(0x809e0203);

}  // namespace AbstractStorage
