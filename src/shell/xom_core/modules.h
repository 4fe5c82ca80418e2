// Init and term functions of the daemon's module table, the listeners that
// feed the core monitor, and the storage layer's allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abstract_storage/storage_manager.h"
#include "common_lib/qib/heap_allocator.h"
#include "net/vyk_netctl.h"
#include "shell/xom_core/updater_adapter.h"

// Row "VykXomCoreMain": holds the hard disk for the rest of start-up.
int32_t xomCoreMainInit();

// Row "VURU".
int32_t vuruInit();
int32_t vuruTerm();

// Row "AbstractStorage".
int32_t abstractStorageInit();
int32_t abstractStorageTerm();

// Row "XomCoreMonitor".
int32_t vzqInit();
int32_t vzqTerm();

// The core monitor's command callback: every command answers 0.
int32_t vykVzqCbFunc(int32_t type, uint32_t value, void* context);
// Network events, reported as type 5 (24 bytes).
void _libnetctlEventCbFunc(VykNetCtlXomCallbackEvent event, void* context);
// Updater events, reported as type 6 (128 bytes).
void _updaterEventCbFunc(VykUpdaterXomCallbackEvent event, void* context);

// The storage layer's memory: a 1 MiB heap named "VykXomCoreAbsStorage".
class EseAbsStgAllocator : public AbstractStorage::MemAllocator {
 public:
  EseAbsStgAllocator();
  ~EseAbsStgAllocator() override;
  void* allocate(size_t size, void* userData) override;
  void deallocate(void* ptr, void* userData) override;

  qib::memory::HeapAllocator& heap() { return heap_; }

 private:
  qib::memory::HeapAllocator heap_;
};

// The one instance, built before main.
EseAbsStgAllocator& absStorageAllocator();
