// The host's block queue: a thread-safe FIFO of pooled data blocks, independent of any engine.
//
// Init fixes the size of every block. Alloc hands out a buffer handle (length 0); the host fills its bytes
// through GetData and SetLength, Pushes it and Releases its own reference; another thread Pops it (taking a
// reference of its own), reads it and Releases it, which returns it to the queue's pools. Every operation may be
// called from any thread, except that Init and ZAVO_DestroyQueue must not run while others use the queue.
// Buffers still held by the host when the queue is destroyed stay valid until they are released (through any
// queue's Release: the buffer operations use only their buffer argument).
#pragma once

#include <cstdint>

#include "zavo_kx.h"

// The engine's buffer descriptor, opaque to the host.
class CDatBuf;

class CZAVO_Queue {
public:
    // Sizes every block to nSize bytes and makes fresh pools: 0 (also for a size of 0, whose buffers hold no
    // bytes), 0x80000002 for nSize < 0, 0x80000000 when a pool cannot be made (the earlier pools stay then). It
    // may be called again; buffers of the earlier pools stay valid and return to them.
    virtual int32_t Init(int32_t nSize) = 0;
    // A buffer of length 0 with one reference for the caller; null before Init or without memory.
    virtual CDatBuf* Alloc() = 0;
    // Drops one reference; 0 (null is ignored).
    virtual int32_t Release(CDatBuf* pBuf) = 0;
    // Sets both outputs to 0, then gives the buffer's bytes and length: 0; -1 for a null handle or a buffer
    // without memory; 0x80000001 for a null out pointer.
    virtual int32_t GetData(CDatBuf* pBuf, uint8_t** ppData, int32_t* pnLen) = 0;
    // Bytes the buffer can hold; 0 for a null handle or without memory.
    virtual int32_t GetCapacity(CDatBuf* pBuf) = 0;
    // 0; -1 for a null handle, a buffer without memory, or a length below 0 or above GetCapacity.
    virtual int32_t SetLength(CDatBuf* pBuf, int32_t nLen) = 0;
    // Appends the buffer with a reference of the queue's own (the caller keeps its reference): 0; -1 for a null
    // handle; 0x80000000 when the queue cannot grow.
    virtual int32_t Push(CDatBuf* pBuf) = 0;
    // The oldest buffer, whose reference passes to the caller; null at once when the queue is empty.
    virtual CDatBuf* Pop() = 0;
    // Releases every queued buffer and the pools (ZAVO_DestroyQueue).
    virtual ~CZAVO_Queue() = default;
};

// A new queue without pools, or null when memory runs out.
ZAVO_API CZAVO_Queue* ZAVO_CreateQueue();
// Destroys the queue; null is ignored. Always returns 0.
ZAVO_API int32_t ZAVO_DestroyQueue(CZAVO_Queue* pQueue);
