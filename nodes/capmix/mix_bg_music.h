// The capture mixer's background queue: background-music buffers in arrival order, cut into frames of the
// microphone format and lined up in time with the microphone frames they are mixed into.
#pragma once

#include <cstdint>
#include <memory>

#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/strm_type.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "platform/win/sync.h"

class CMixBackgroundMusic {
public:
    // Queued buffers beyond this count make the queue skip its current buffer, so a stalled microphone cannot
    // let the queue grow without bound.
    static constexpr int32_t kMaxQueued = 3000;
    // How far (100 ns) a background frame may be off the microphone frame: before the first match, and after.
    static constexpr int64_t kFirstTolerance = 150000;
    static constexpr int64_t kTolerance = 400000;

    CMixBackgroundMusic() = default;
    CMixBackgroundMusic(const CMixBackgroundMusic&) = delete;
    CMixBackgroundMusic& operator=(const CMixBackgroundMusic&) = delete;

    // Queues a buffer of the format's rate and channel count (any other is dropped with a log line): 0, also for
    // a null buffer; -1 for a buffer without stream type.
    int32_t QueueIn(CDatBuf* pBuf);
    // The frame that lines up with the microphone time nTime (100 ns), copied to pDst, which has room for
    // nDstBytes: 0, or -1 when no frame can be made now (nothing waiting, the background runs ahead while not in
    // step, or it lags to the end of the queue). A partly filled frame stays for the next call.
    int32_t GetFrame(int64_t nTime, uint8_t* pDst, int32_t nDstBytes);
    // The oldest queued buffer as it is, without framing or timing (one reference for the caller): 0, or 3 with
    // null when none waits.
    int32_t PopRaw(CDatBuf** ppBuf);
    // Empties the queue, drops the current buffer and the frame buffer, and starts the alignment again.
    void Reset();
    // Reset, then frames of pType's frame size: 0, or -1 without a type or without memory for the frame.
    int32_t SetFormat(CPCMStrmType* pType);

    int32_t GetQueuedCount() const { return m_queue.GetCount(); }

private:
    // Drops the current buffer and makes the oldest queued one current. Called with the lock held.
    void Advance();
    void ReleaseCurrent();
    // The duration (100 ns) of the bytes in the frame buffer, in the format's reduced rate fraction.
    int64_t FilledDuration() const;

    CRefHolder<CPCMStrmType> m_format;
    CRefQueue m_queue;
    CRefHolder<CDatBuf> m_current;
    const uint8_t* m_pRead = nullptr;
    int64_t m_nFrameStart = 0;
    int32_t m_nBytesLeft = 0;
    bool m_bFirstAlign = true;
    bool m_bInStep = false;
    int32_t m_nWaitCount = 0;
    std::unique_ptr<uint8_t[]> m_pFrame;
    int32_t m_nFrameBytes = 0;
    int32_t m_nFilled = 0;
    // Guards everything above except the queue, which has its own lock.
    mutable CRITICAL_SECTION m_cs;
};
