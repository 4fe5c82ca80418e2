// The core as the entry points see it: set by vykUpsrvInitializeInt,
// cleared by vykUpsrvTerminateInt, tested first by every entry.
#pragma once

#include "updater/core/upsrv_service.h"

namespace vyk::updater {

vyk::Updater::UpsrvCore* entryInstance();
void setEntryInstance(vyk::Updater::UpsrvCore* core);

}  // namespace vyk::updater
