// The reader's side of the hook ring: pops records and writes the header fields it owns, each under the ring
// mutex shared with the writer process (3000 ms per operation).
#pragma once

#include <cstdint>

#include "platform/win/types.h"

class CSharedMemStaticQueue {
public:
    // hMutex is the ring mutex (closed by the destructor); pView the whole 512000-byte mapping (kept by the caller).
    CSharedMemStaticQueue(HANDLE hMutex, uint8_t* pView);
    ~CSharedMemStaticQueue();
    CSharedMemStaticQueue(const CSharedMemStaticQueue&) = delete;
    CSharedMemStaticQueue& operator=(const CSharedMemStaticQueue&) = delete;

    // Copies the next record (head included) to pDest; 0, or -1 when nothing could be taken (empty, time-out,
    // a malformed ring, a record longer than nCapacity, which stays, or a mapping that the writer shrank, which
    // reads as empty from then on).
    int Pop(uint8_t* pDest, uint32_t nCapacity);
    // true zeroes the 16-byte header first; then stop writing takes the value. 0 or -1 (time-out).
    int StopWrite(bool bStop);
    // Sets format confirmed; 0 or -1 (time-out).
    int ReceiveFormatConfirm();
    // Records pending (one read of the writer's count, without the mutex).
    int32_t Pending() const;

private:
    HANDLE m_hMutex;
    uint8_t* m_pView;
};
