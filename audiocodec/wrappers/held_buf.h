// The one buffer reference a wrapper holds between SetInput and its output call, and the reading of a frame's
// bytes.
#pragma once

#include <cstdint>

#include "comp/libKXEng/buffers/buffers.h"

// A frame's bytes: false without a buffer, memory, data or a positive length.
bool GetPayload(const CDatBuf* pBuf, const uint8_t** ppData, int* pnLen);
// A received frame's bytes: false (null, 0) as well for a frame marked DBF_LOST.
bool GetReceivedPayload(const CDatBuf* pBuf, const uint8_t** ppData, int* pnLen);

class CHeldBuf {
public:
    CHeldBuf() = default;
    ~CHeldBuf() { Release(); }
    CHeldBuf(const CHeldBuf&) = delete;
    CHeldBuf& operator=(const CHeldBuf&) = delete;

    // Takes a reference to pBuf (may be null) and drops the one held before.
    void Hold(CDatBuf* pBuf) { CRefPtr::Assign(&m_pBuf, pBuf); }
    void Release() { CRefPtr::Release(&m_pBuf); }
    bool IsHeld() const { return m_pBuf != nullptr; }
    bool HasFlag(uint32_t nFlag) const { return m_pBuf != nullptr && (m_pBuf->GetFlags() & nFlag) != 0; }
    bool GetPayload(const uint8_t** ppData, int* pnLen) const { return ::GetPayload(m_pBuf, ppData, pnLen); }
    bool GetReceivedPayload(const uint8_t** ppData, int* pnLen) const
    {
        return ::GetReceivedPayload(m_pBuf, ppData, pnLen);
    }

private:
    CDatBuf* m_pBuf = nullptr; // counted
};
