// Signals in the co-processor's numbering (31 is the shutdown signal),
// translated to the host's.
#pragma once

#include <cstdint>

#include "platform/vyk_pthread.h"

// Blocks the signal for the calling thread and every thread it creates
// later.  0, or 0x80020000 + errno.
int32_t vykKernelBlockSignal(int32_t bsdSignal);

// Waits up to timeoutMs for the (blocked) signal.  Answers the signal number
// in the co-processor's numbering when it arrived, 0 on time-out or
// interruption, or 0x80020000 + errno on failure.
int32_t vykKernelWaitSignal(int32_t bsdSignal, uint32_t timeoutMs);
// The same for either of two (blocked) signals: answers the one that
// arrived first.
int32_t vykKernelWaitSignals(int32_t first, int32_t second, uint32_t timeoutMs);
// Sends the signal to one thread of this process; while that thread blocks
// it, it stays pending until the thread's wait takes it.  0, or
// 0x80020000 + errno.
int32_t vykKernelSignalThread(VykPthread thread, int32_t bsdSignal);
