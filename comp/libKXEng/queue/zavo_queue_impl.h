// The host block queue over the engine's pools and reference FIFO.
#pragma once

#include <atomic>

#include "comp/libKXEng/buffers/buffers.h"
#include "zavo_queue.h"

class CZAVO_QueueImpl : public CZAVO_Queue {
public:
    CZAVO_QueueImpl() = default;
    ~CZAVO_QueueImpl() override;

    int32_t Init(int32_t nSize) override;
    CDatBuf* Alloc() override;
    int32_t Release(CDatBuf* pBuf) override;
    int32_t GetData(CDatBuf* pBuf, uint8_t** ppData, int32_t* pnLen) override;
    int32_t GetCapacity(CDatBuf* pBuf) override;
    int32_t SetLength(CDatBuf* pBuf, int32_t nLen) override;
    int32_t Push(CDatBuf* pBuf) override;
    CDatBuf* Pop() override;

private:
    CRefQueue m_queue;
    // Counted; null until Init. Init swaps them while no other operation runs.
    std::atomic<CDatBufAlloc*> m_pBufAlloc{nullptr};
    std::atomic<CDatBlkAlloc*> m_pBlkAlloc{nullptr};
};
