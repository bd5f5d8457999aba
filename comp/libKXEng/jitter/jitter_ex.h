// The jitter buffer of a speaker's receive chain ("JitterEx"): takes the encoded frames that the product decoder
// pushes (network thread), holds them in a ring indexed by media time, and hands them out in order when the
// decoder node pulls (render thread). It waits until enough frames are buffered, asks the decoder to conceal a
// missing frame up to a limit, ends the output with one end-of-stream buffer when the stream breaks off, adapts
// how much delay it keeps, drops frames when it holds too many, and starts over when the stream jumps, stalls
// or ends.
//
// A remote sender controls the input: memory stays bounded whatever arrives (400 slots, capped event lists,
// duplicate window and delay history), frames leave in increasing index order and never twice.
//
// Locks: the jitter lock guards everything; the delay history has a lock of its own, taken inside the jitter lock
// or alone. Nothing is called out of the node under the jitter lock apart from the log.
#pragma once

#include <atomic>
#include <cstdint>

#include "comp/libKXEng/graph/xform_parser_base.h"
#include "comp/libKXEng/jitter/delay_samples.h"
#include "comp/libKXEng/jitter/jitter_events.h"
#include "comp/libKXEng/jitter/jitter_ring.h"
#include "comp/libKXEng/jitter/jitter_stat.h"
#include "platform/win/sync.h"

class CJitterEx : public CXFormParserBase {
public:
    enum State : int32_t { kIdle = 0, kBuffering = 1, kPlaying = 2 };

    // The delay parameters, in frames unless named otherwise.
    struct DelayParams {
        int32_t nDefault = 20;
        int32_t nMin = 6;
        int32_t nMax = 100;
        int32_t nFrameMs = 20;
        int32_t nConcealLimit = 6;
        int32_t nTarget = 20; // the measured delay taken at the last reset or end of stream
        int32_t nBufferCapMs = 0; // 0 or less: no cap
        bool bDelaysSet = false;
        int32_t nRateClass = 0; // 0 none, 1 low bit rate, 2 high bit rate
    };

    // A consistent view of the node for diagnostics and tests.
    struct Snapshot {
        int32_t nState;
        int64_t nReadPos;
        int64_t nOldest;
        int64_t nNewest;
        int32_t nBuffered;
        bool bRunning;
        bool bOutputWanted;
        DelayParams delay;
        JitterCounters counters;
        int32_t nArrivalEvents;
        int32_t nOutputEvents;
        int32_t nEventCapacity;
        int32_t nDelaySamples;
        int32_t nDuplicateWindow; // positions the duplicate set spans
        bool bReduction;
        bool bSpeedUp;
        int32_t nLostRaw; // buffered + played positions - received frames, before clamping at 0
    };

    CJitterEx();
    ~CJitterEx() override;

    // Node table.
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    int32_t CheckInputType(const CParStrmType* pType) override;
    int32_t CheckOutputType(const CParStrmType* pType) override;
    // The input is pushed, the output pulled.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;
    // One 512-byte buffer each side.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    // 0; 0x80000002 for another pin or a null buffer.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // 0 with a frame, a concealment request (DBF_LOST), an end-of-stream marker or a not-needed marker; 3 with
    // no frame: DBF_NODATA added when there is nothing to play (the renderer pads silence), left off while a
    // missing frame with later frames buffered is awaited (the renderer plays what it holds). The request carries
    // the renderer's queued ms and silent-frame count in its user words.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t StartParser() override;
    int32_t StopParser() override;
    // Event 2 (value: the decoder holds the next frame already) switches the output off or on; nothing passes
    // further up. Takes no lock.
    int32_t OnEvent(int32_t nOutPin, int32_t nValue1, int32_t nValue2, int32_t nValue3) override;

    // Topology and host operations; each returns 0.
    int32_t SetJitterDelay(int32_t nDefaultMS, int32_t nMinMS, int32_t nMaxMS);
    // A value above 10000 ms becomes the delay history's window.
    int32_t SetJitterWindow(int32_t nWindowMs);
    // Starts over (the speaker was switched off).
    int32_t Reset();
    // Fills the statistics record while running (zeroed during the first minute of frames); null does nothing.
    int32_t GetStat(JitterStat* pStat);
    // Clears the statistics.
    int32_t ResetStat();
    // Clears the statistics when running and the last such clear is more than 299999 ms old, and notes the
    // time; 0.
    int32_t ResetOldJitterStat();

    Snapshot GetSnapshot() const;

private:
    // Enhanced aacPlus: 40 ms frames, one concealed frame at most, a lower buffer cap.
    static constexpr int32_t kAacPlusCodec = 0x100a;

    // Reset and the counters (jitter_ex.cpp).
    void ResetLocked(JitterResetReason eReason);
    void ClearStatLocked();
    // Count a finished concealment or break run in its histogram and clear it.
    void BookRuns();
    void BookConcealRun();
    void BookBreakRun();
    // The histogram bucket of a concealment or break run of nRun (at least 1) positions.
    int32_t ConcealRunBucket(int32_t nRun) const;
    static int32_t BreakRunBucket(int32_t nRun);
    void CountDropEvent(int32_t nReleased);

    // Input (jitter_input.cpp).
    // Holds the stream's key, marks data seen, starts buffering and takes codec and rate class when none held.
    void BeginStream(int64_t nKey, int32_t nCodec, int32_t nBitRate);
    void TakeCodec(int32_t nCodec);
    void TakeRateClass(int32_t nBitRate);
    bool IsDuplicate(int64_t nIndex) const;
    void MarkReceived(int64_t nIndex);
    // The positions the duplicate set spans: 20 s of frames.
    int32_t DuplicateWindow() const { return 20000 / m_delay.nFrameMs; }
    void BookArrival(uint32_t nNowMs);
    // Oldest and newest index seen; true when a jump reset the buffer.
    bool UpdateWindow(int64_t nIndex);
    void StoreFrame(int64_t nIndex, CDatBuf* pBuf, uint32_t nNowMs);

    // Output (jitter_output.cpp).
    void StartPlayout();
    void HandOut(int64_t nIndex, CDatBuf* pReq);
    int32_t Conceal(CDatBuf* pReq, uint32_t nNowMs);
    // An output event and the outcome of the position (1: concealed or missing).
    void RecordOutputEvent(uint32_t nNowMs, int64_t nPos, uint8_t nOutcome);
    int32_t LostOutcomes() const;

    // Delay adaptation (jitter_delay.cpp).
    int32_t MeasuredDelay(uint32_t nNowMs) const;
    void AddDelaySample(int64_t nDelayMs);
    void ApplyClassDefaults();
    void RescaleFrameMs(int32_t nNewFrameMs);
    bool StartTest(uint32_t nNowMs);
    void ApplyBufferCap();
    // Keeps play-out in step with the time the renderer played without it: each block of silence it padded while
    // the read position stood still (nothing had come) and each block it ran dry (its thread stalled) is time
    // whose positions have gone by. When the frames for those positions come after all (a network hold, a
    // sender reading off its backlog), they are skipped, so a stall leaves the delay where it was.
    void KeepPace(uint32_t nNowMs, int32_t nSilenceRun, int64_t nUnderrunMs);
    void RunDelayControls(uint32_t nNowMs);
    bool SpeedUpReady(uint32_t nNowMs, int32_t nMeasured) const;
    bool DropFrames(int32_t nLimit);
    void SkipQuietFrames();
    bool ResyncFound();
    void AddEvent(CJitterEventList* pList, uint32_t nNowMs);
    void ReleaseAt(int64_t nIndex, int32_t* pnReleased);
    int32_t RendererFrames() const { return m_nRendererMs / m_delay.nFrameMs; }
    // The renderer moves 20 ms blocks: its silence run counts them, and it writes one after each pull.
    static constexpr int32_t kRendererBlockMs = 20;

    // Statistics (jitter_stat.cpp).
    void FillStat(JitterStat* pStat, uint32_t nNowMs) const;
    int32_t PlayedNow() const;
    // Buffered plus played positions minus received frames while playing, else the count taken at the last
    // reset; LostNow clamps it at 0.
    int32_t LostRaw() const;
    int32_t LostNow() const;

    mutable CRITICAL_SECTION m_cs; // the jitter lock

    CJitterRing m_ring;
    int32_t m_nState = kIdle;
    int64_t m_nReadPos = -1;
    int64_t m_nOldest = -1;
    int64_t m_nNewest = -1;
    bool m_bRunning = false;
    bool m_bDataSeen = false;
    std::atomic<bool> m_bOutputWanted{true};
    bool m_bEosReceived = false;
    bool m_bFirstOutput = true;
    bool m_bBreakSignalled = false;
    int64_t m_nStreamKey = 0;
    int32_t m_nCodec = 0;
    int32_t m_nPrevCodec = 0;
    int32_t m_nConcealRun = 0;
    int32_t m_nBreakRun = 0;
    int32_t m_nLateRun = 0;
    uint32_t m_nLastArrivalMs = 0;
    bool m_bHaveArrival = false;
    uint32_t m_nFirstArrivalMs = 0;
    bool m_bHaveFirstArrival = false;
    int32_t m_nLevelMode = 0; // 0 undecided, 1 frames carry levels, 2 they do not
    uint8_t m_outcomes[20] = {}; // 1: the position was concealed or missing
    int32_t m_nRendererMs = 0;
    uint32_t m_nLastPullMs = 0; // when the renderer reported m_nRendererMs

    // The indexes received within the last 20 s of positions: slot i mod size holds i.
    static constexpr int32_t kDuplicateSlots = 1000;
    int64_t m_duplicates[kDuplicateSlots];

    DelayParams m_delay;
    CJitterEventList m_arrivals;
    CJitterEventList m_outputs;
    CDelaySamples m_samples;
    bool m_bReduction = false;
    bool m_bSpeedUp = false;
    // KeepPace: the renderer's silence run, the read position and the frames buffered at the last pull, the time
    // owed (ms), the frames buffered before it was owed and when the last was owed, and whether the next pull
    // starts the count afresh (after a reset).
    int32_t m_nLastSilenceRun = 0;
    int64_t m_nPacedReadPos = -1;
    int64_t m_nPacedCount = 0;
    int64_t m_nOwedMs = 0;
    int64_t m_nOwedFromCount = 0;
    uint32_t m_nOwedAtMs = 0;
    bool m_bPaceBaseline = true;
    int64_t m_nLastQuietSkip = -1;
    uint32_t m_nLastStatClearMs = 0;

    JitterCounters m_stat;
};
