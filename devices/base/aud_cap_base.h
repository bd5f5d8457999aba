// The capture source node: a push source with one output pin and its own capture thread. The thread wakes on
// the device's event (every 20 ms), reads one block through FillBuffer, stamps it, applies the soft boost and
// the device gain, meters it and delivers it downstream. Microphone devices, the loopback and the hook sources
// derive from it (through the Windows device base) and supply the device operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "comp/libKXEng/base/mms_timer.h"
#include "comp/libKXEng/base/sys_thread.h"
#include "comp/libKXEng/graph/push_src_parser_base.h"
#include "devices/base/aud_dev_base.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "platform/win/sync.h"

// Source types given at construction.
constexpr int32_t CAP_SOURCE_MIC = 1;
constexpr int32_t CAP_SOURCE_HOOK = 3;
constexpr int32_t CAP_SOURCE_LOOPBACK = 4;

class CAudCapBase : public CPushSrcParserBase, public CSysThread, public CAudDevBase {
public:
    // pszName must outlive the node (a literal).
    CAudCapBase(const char* pszName, int32_t nSourceType);
    // Kills the device's private timer and closes the wake event. A leaf stops capture (BeforeStopParser) in its
    // own destructor, while its device operations still exist.
    ~CAudCapBase() override;

    // Node interface.
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t SetOutputId(int32_t, const int64_t*) override { return RES_OK; }
    // Starts capture: the device is opened and started and the capture thread runs. A device that cannot be
    // opened leaves the node not running; the start still succeeds.
    int32_t AfterStartParser() override;
    // Stops capture, joins the thread and releases the device.
    int32_t BeforeStopParser() override;

    // Device base: the running flag.
    uint8_t IsRunning() override { return m_bRunning.load(std::memory_order_acquire) ? 1 : 0; }

    // Capture operations, in their fixed order; the Windows device base adds the mixer and source-line
    // operations that follow SetOutputFormat.
    virtual int32_t GetEnabled(bool* pbEnabled);
    virtual int32_t SetEnabled(bool bEnabled);
    // Applies the engine's working format; while running the thread re-opens the device on its next pass.
    virtual int32_t SetOutputFormat(int32_t nSampleRate, int32_t nChannels);
    virtual int32_t GetSoftBoost(bool* pbOn);
    virtual int32_t SetSoftBoost(bool bOn);
    virtual int32_t SetActive(bool /*bActive*/) { return RES_OK; }
    virtual int32_t CheckInputDevice() { return RES_OK; }
    virtual int32_t GetSourceType() { return m_nSourceType; }
    virtual int32_t InitCapture() = 0;
    virtual int32_t StartCapture() = 0;
    virtual int32_t StopCapture() = 0;
    virtual int32_t UninitCapture() = 0;
    // Copies up to nBytes of one block to pDst: the bytes delivered (0: nothing) and, in *pnBacklog, the bytes
    // still waiting in the device after this read (negative when the device runs behind).
    virtual int32_t FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog) = 0;
    // Called by the capture thread before each pass, outside the node lock. A source that paces its idle reads
    // waits here: waiting inside the pass, under the lock it takes again at once, would starve the host calls
    // that wait for that lock.
    virtual void BeforePass() {}
    // Null or a row of the device format table: 0; else -1.
    virtual int32_t IsFormatSupported(const CParStrmType* pType);
    virtual int32_t Resume() { return RES_OK; }
    virtual int32_t Suspend() { return RES_OK; }
    // True for a device that holds what it captured until it is read (a capture buffer, queued headers): while
    // active, a pass reads until FillBuffer delivers nothing, at most one second of frames.
    virtual bool DrainsBacklog() const { return false; }

    // 0 < fRatio < 10 (so not NaN): stored, 0; else -1 and the old ratio stays.
    int32_t SetSoftBoostRatio(float fRatio);

    // Process-wide capture state back to its load-time values, for tests.
    static void ResetProcessStateForTests();

protected:
    enum class EPass { Continue, End };

    // Reads of one pass while draining: one second of 20 ms frames, the devices' whole buffer.
    static constexpr int32_t kMaxReadsPerPass = 50;

    // One pass of the capture loop; bFirstBlock is the thread's first-block flag.
    EPass CapturePass(bool* pbFirstBlock);
    DWORD SysThreadProc() override;

    // The steps a source with its own thread body shares with the capture loop; all run under the node lock.
    // Sequence value, timestamp and flags (exactly 0xC) from the capture time and the device backlog.
    void StampBuffer(CDatBuf* pBuf, int32_t nBacklog);
    // One empty DBF_EOS buffer down pin 0, only while active.
    void SendEndOfStream();
    // Length n, stamping, gain, level, the stream type when it changed or on the first block, and delivery.
    void DeliverCaptured(CDatBuf* pBuf, int32_t nBytes, int32_t nBacklog, bool* pbFirstBlock);
    // Stop, uninit, init and start the device in that order, logging the first failure.
    int32_t HandleFormatChange();

    // The event the capture thread waits on (null or -1: it does not wait), and the identifier of the device's
    // private timer that sets it; both closed by the destructor.
    void SetWakeEvent(HANDLE hEvent) { m_hWakeEvent.store(hEvent, std::memory_order_release); }
    HANDLE GetWakeEvent() const { return m_hWakeEvent.load(std::memory_order_acquire); }
    void SetWakeTimer(UINT nTimerId) { m_oTimer.m_nPeriod = nTimerId; }
    void SignalWakeEvent();

    // Capture ends after a device re-initialisation failed while running. On the capture thread the loop ends at
    // its next pass and the node's stop step cleans up; from another thread, which must not hold the node lock
    // (the thread takes it every pass), the thread is joined, the device released and the node no longer runs.
    void EndCaptureAfterFailedReinit(bool bOnCaptureThread);

    // The output type's frame in bytes (0 without a type); callers hold the lock.
    int32_t FrameBytes() const;
    CPCMStrmType* OutputType() const { return m_pOutType.Get(); }
    CRITICAL_SECTION* Lock() { return &m_csLock; }

    std::atomic<bool> m_bActive{false};

private:
    // The millisecond handed to this stamping: never one that any capture source of the process got last.
    static uint32_t NextCaptureMs();
    // Duration in 100-ns units of nBytes in the output format (signed).
    int64_t BytesToDuration(int64_t nBytes) const;
    // Idle rule: false when an inactive source should not read in this pass.
    bool PassIdleRule();
    // One block read from the device, stamped and delivered; false when there was none (or no buffer for it).
    bool ReadBlock(bool* pbFirstBlock);

    CRITICAL_SECTION m_csLock;
    std::atomic<bool> m_bAbort{false};
    std::atomic<HANDLE> m_hWakeEvent{nullptr};
    CMMSTimer m_oTimer; // holds the private timer's identifier; its event is the wake event at destruction
    bool m_bAnchored = false;
    int64_t m_nRunningClock = 0;
    std::atomic<bool> m_bEnabled{true};
    std::atomic<bool> m_bRunning{false};
    bool m_bClockValid = false;
    CRefHolder<CPCMStrmType> m_pOutType;
    const int32_t m_nSourceType;
    bool m_bFmtChangePending = false;
    bool m_bOutFmtChanged = false;
    bool m_bSoftBoost = false;
    CRITICAL_SECTION m_csBoost;
    float m_fSoftBoostRatio = 1.0f;
};
