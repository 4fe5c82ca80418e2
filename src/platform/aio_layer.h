// Asynchronous file I/O on descriptors, with the kernel layer's result
// convention (0 or a count, or 0x80020000 + the co-processor errno).
#pragma once

#include <aio.h>

#include <cstddef>
#include <cstdint>

typedef struct aiocb VykAiocb;

// vykAioError of a request still in flight (EINPROGRESS on the co-processor).
constexpr int32_t VYK_AIO_ERROR_INPROGRESS = static_cast<int32_t>(0x80020024u);
// Answers of vykAioCancel, numbered as on the co-processor.
constexpr int32_t VYK_AIO_CANCELED = 1;
constexpr int32_t VYK_AIO_NOTCANCELED = 2;
constexpr int32_t VYK_AIO_ALLDONE = 3;
// Kinds of vykAioFsync.
constexpr int32_t VYK_AIO_FSYNC_DATA = 0;  // data only
constexpr int32_t VYK_AIO_FSYNC_FULL = 1;  // data and metadata (synchronous-write kind)

// Fills a control block for one transfer at a file offset, without
// completion notification.
void vykAioPrepare(VykAiocb* cb, int32_t fd, void* buffer, size_t length, int64_t offset);
// Queue a prepared transfer; 0 when the kernel accepted it.
int32_t vykAioRead(VykAiocb* cb);
int32_t vykAioWrite(VykAiocb* cb);
// Queue a synchronisation of the descriptor in cb (only its descriptor is used).
int32_t vykAioFsync(int32_t kind, VykAiocb* cb);
// 0 when the request has ended well, VYK_AIO_ERROR_INPROGRESS while in
// flight, else the request's failure code.
int32_t vykAioError(const VykAiocb* cb);
// Bytes transferred by an ended request, or its failure code.  Once only.
int64_t vykAioReturn(VykAiocb* cb);
// Waits without limit until the request has ended; 0 or the wait's failure.
int32_t vykAioSuspend(const VykAiocb* cb);
// Cancels every request on the descriptor: one of VYK_AIO_CANCELED,
// VYK_AIO_NOTCANCELED, VYK_AIO_ALLDONE, or a failure code.
int32_t vykAioCancel(int32_t fd);
