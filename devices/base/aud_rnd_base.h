// The render device node: the sink at the end of a speaker's receive chain. Its render thread keeps the sound
// device fed with 120 to 200 ms of audio, pulling one 20 ms block at a time from upstream (pull mode, as the
// product graph links it) or draining the buffers pushed into it (push mode). It keeps the render state, the
// render clock, the software gain and level feed, the statistics and the recorder feed. The DirectSound and
// waveOut devices derive from it and supply the device operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/base/mms_timer.h"
#include "comp/libKXEng/base/sys_thread.h"
#include "comp/libKXEng/graph/rnd_base.h"
#include "devices/base/aud_dev_base.h"
#include "nodes/rec/rec_feed.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "devices/base/render_stat.h"
#include "devices/base/rnd_state.h"
#include "platform/win/sync.h"

class CAudRndBase : public CAudDevBase, public CRndBase, public CSysThread {
public:
    // pszName must outlive the node ("DSOut", "WaveOut").
    explicit CAudRndBase(const char* pszName);
    // A leaf stops the node (StopParser / BeforeStopParser) in its own destructor, while its device operations
    // still exist; this one only ends a thread that is somehow still alive.
    ~CAudRndBase() override;
    // 0x80000000 when the wake event or the input type could not be made: the graph refuses such a node, whose
    // render thread would have nothing to wait on.
    int32_t GetConstructResult() const override;

    // Device base: the running flag.
    uint8_t IsRunning() override { return m_bRunning.load(std::memory_order_acquire) ? 1 : 0; }

    // Device operations, in their fixed order.
    virtual int32_t GetStat(RenderStat* pStat);
    virtual int32_t ZeroInput();
    // A new input format reported by upstream; while running the device is rebuilt for it.
    virtual int32_t SetInputFormat(int32_t nRate, int32_t nChannels);
    virtual int32_t MuteMicSrcOfRender(uint8_t bMute) = 0;
    virtual int32_t Pause() { return RES_OK; }
    virtual int32_t Resume() { return RES_OK; }
    virtual int32_t ToReady() { return RES_OK; }
    virtual int32_t CheckOutputDevice() { return RES_OK; }
    virtual int32_t GetBufferBytes() = 0;
    virtual int32_t InitDevice() = 0;
    virtual int32_t StartDevice() = 0;
    virtual int32_t StopDevice() = 0;
    virtual int32_t UninitDevice() = 0;
    // bSilence is 1 when pData is the silence block.
    virtual int32_t WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t bSilence) = 0;
    virtual uint8_t CanWrite() = 0;
    virtual int32_t GetQueuedBytes() = 0;
    // Null or a row of the device format table: 0; -1 otherwise; 0x80000000 without memory.
    virtual int32_t IsFormatSupported(const CParStrmType* pType);

    // Node interface.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    // Pull first, then push.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    // Push mode starts and stops here, pull mode in AfterStartParser / BeforeStopParser.
    int32_t StartParser() override;
    int32_t StopParser() override;
    int32_t AfterStartParser() override;
    int32_t BeforeStopParser() override;
    uint32_t GetParserFlags() const override { return PARSER_FLAG_RENDERER | PARSER_FLAG_REF_RENDERER; }
    // The render clock: end of the data written, less what is still queued; hidden when it runs backward for up
    // to 100 reads in a row.
    int32_t GetClockTime(int64_t* pnTime) override;

    // The topology's speaker switch; the recorder node (not owned; null: none).
    void SetSpeakerFlag(bool bOn) { m_bSpeaker.store(bOn, std::memory_order_release); }
    bool GetSpeakerFlag() const { return m_bSpeaker.load(std::memory_order_acquire); }
    void SetRecorder(IRecorderFeed* pRecorder) { m_pRecorder.store(pRecorder, std::memory_order_release); }
    int32_t GetRecorderInput() const { return m_nRecInput; }
    int32_t GetState() const { return m_nState.load(std::memory_order_acquire); }
    // Frames written since the stream's first frame (read by the host's level query).
    int32_t GetFramesWritten() const { return m_nFramesWritten.load(std::memory_order_relaxed); }
    // The speaker switched on again: a paused node goes straight to "READY" (the next stream starts it).
    void ReadyFromPause();
    // Words 4 to 21 of the statistics back to 0.
    void ResetStat();

    // Process-wide render state back to its load-time values, for tests.
    static void ResetProcessStateForTests();

protected:
    enum class EPass { Continue, End };

    // The values one run of the render thread keeps between passes.
    struct PullLoopState {
        int32_t nSilenceRun = 0;
        bool bBreakLogged = false;
    };
    enum class EPushPhase { PreFill, Main, Drain };
    struct PushLoopState {
        EPushPhase ePhase = EPushPhase::PreFill;
        int32_t nSilenceRun = 0;
        DWORD nExitCode = 0;
    };

    DWORD SysThreadProc() override;
    // Pull loop: the start (state, device start, clock reset; 0 or the device's failure), one pass, the end.
    int32_t PullLoopBegin();
    EPass PullPass(PullLoopState* pState);
    DWORD PullLoopEnd();
    // Push loop: one pass of its current phase (pre-fill, main, drain); End with pState->nExitCode set.
    EPass PushPass(PushLoopState* pState);

    // Asks the render thread to end and waits for it without limit (never with a lock the thread takes).
    void AbortRenderThread();

    // The device rebuilt for the current input type (the watchdog's restart; the caller holds the node lock).
    int32_t ForceReStart(int32_t nRate, int32_t nChannels);
    int32_t HandleFormatChange();

    // Logs the change when the state changes.
    void SetState(int32_t nState);

    // Every fade-in, at a device start as after a silence run: a talk spurt is at full level 120 ms in.
    static constexpr int32_t kFadeInMs = 120;

    // The fade object the device makes at its start (one reference taken over; null: none).
    void SetFade(audiodsp::IFadeInout* pFade) { m_pFade.Attach(pFade); }
    audiodsp::IFadeInout* GetFade() const { return m_pFade.Get(); }

    // The input type's frame and second in bytes, and a byte count as 100-ns units at its rate.
    int32_t FrameBytes() const;
    int64_t BytesToDuration(int64_t nBytes) const;
    CPCMStrmType* InputType() const { return m_pInType.Get(); }
    HANDLE GetWakeEvent() const { return m_oEvent.m_hEvent; }
    CRITICAL_SECTION* NodeLock() { return &m_csNode; }
    CMMSTimer& WakeTimer() { return m_oEvent; }

    std::atomic<int32_t> m_nFramesWritten{0}; // render thread (and the format change under the node lock)

private:
    struct InputFormatLines {
        const char* pszCreateFailed;
        const char* pszSetFailed;
        const char* pszRunning;
    };

    int32_t StartRender();
    int32_t StopRender(bool bPullMode);
    // Steps shared by SetInputFormat and ForceReStart: new type, silence block, thresholds, rebuild.
    int32_t ApplyInputFormat(int32_t nRate, int32_t nChannels, const InputFormatLines& lines);
    void ComputeThresholds();
    // A new zero block of one input frame (under the silence lock); false without memory.
    bool RenewSilenceBlock();
    void WaitWake();
    // Repeats pass until it ends the loop. A driver fault that escapes a pass loses that pass only: the thread
    // waits for its next wake-up, or ends when it is asked to (false then).
    template <class Pass>
    bool RunPasses(Pass pass);
    // StartDevice, a driver fault in it counting as a failed start.
    int32_t StartDeviceCatchingFaults();

    int32_t PullNextFrame(CDatBuf** ppBuf, int32_t nQueuedMs, int32_t nSilenceRun);
    void WriteFrame(CDatBuf* pBuf);
    // True when the whole silence block was written; its duration then goes onto the clock base or onto the
    // silence since the last real frame.
    bool WriteSilence(bool bOntoClockBase);
    // A silence run that real data ends: counted, the fade set to a 120 ms fade-in.
    void EndSilenceRun(int32_t* pnRun);
    // One frame's duration onto the break time, saturating.
    void AddBreakTime();
    void HandlePullData(PullLoopState* pState, CDatBuf* pBuf);
    // False when the pass ends here.
    bool HandlePullGap(PullLoopState* pState, CDatBuf* pBuf, bool bStarving);

    EPass PushPreFill(PushLoopState* pState);
    EPass PushMain(PushLoopState* pState);
    EPass PushDrain(PushLoopState* pState);
    // Device start of the push loop: false (state "STOPPED ", exit code set) on failure.
    bool PushStartDevice(PushLoopState* pState);
    // Silence with the padding line until more than 120 ms are queued (or the device takes no more).
    void PadEosSilence();

    std::atomic<bool> m_bAbort{false};
    CMMSTimer m_oEvent;
    CRefQueue m_inQueue;
    std::atomic<int64_t> m_nClockBase{0};
    CRefHolder<CDatBlk> m_pSilence;
    CRITICAL_SECTION m_csSilence;
    std::atomic<int64_t> m_nPushedEnd{0};
    std::atomic<int32_t> m_nState{RND_STOPPED};
    RenderStat m_stat{};
    std::atomic<bool> m_bZeroInput{false};
    std::atomic<int32_t> m_n120msBytes{0};
    std::atomic<int32_t> m_n200msBytes{0};
    std::atomic<int32_t> m_n60msBytes{0};
    std::atomic<bool> m_bRunning{false};
    CRefHolder<CPCMStrmType> m_pInType;
    std::atomic<int64_t> m_nSilenceSinceData{0};
    int64_t m_nLastClkTime = 0; // clock lock
    std::atomic<bool> m_bEosReceived{false};
    std::atomic<int32_t> m_nLinkMode{LINK_MODE_NONE};
    CRITICAL_SECTION m_csNode;
    const int32_t m_nRecInput;
    CRITICAL_SECTION m_csClock;
    std::atomic<bool> m_bFmtPending{false};
    std::atomic<bool> m_bSpeaker{true};
    CRefHolder<audiodsp::IFadeInout> m_pFade;
    std::atomic<IRecorderFeed*> m_pRecorder{nullptr};
    int32_t m_nWatchdog = 0;
};
