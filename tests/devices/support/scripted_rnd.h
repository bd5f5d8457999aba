// A render leaf for tests: a device queue that drains at the input byte rate on the process clock while it
// plays, DirectSound-like states (StartDevice: ready, Resume: started, Pause, ToReady), every write recorded,
// and scripted failures. A fake recorder feed records what the render thread hands it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devices/base/aud_rnd_base.h"
#include "tests/devices/support/fake_notify.h"

namespace devtest {

struct WriteRecord {
    int32_t nLen = 0;
    int32_t bSilence = 0;
    int16_t nFirstSample = 0;
};

class CFakeRecorder : public IRecorderFeed {
public:
    std::atomic<bool> bRecording{true};
    bool IsRecording() const override { return bRecording.load(); }
    int32_t ProcessInput(int32_t nInput, CDatBuf* pBuf) override;
    // One entry per call: the input number and whether a frame (true) or a gap (false) came.
    std::vector<std::pair<int32_t, bool>> Calls() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int32_t, bool>> m_calls;
};

class CScriptedRnd : public CAudRndBase {
public:
    // nBufferMs: what GetBufferBytes reports (500: DirectSound-like, 1000: waveOut-like).
    explicit CScriptedRnd(int32_t nBufferMs = 500);
    ~CScriptedRnd() override;

    CFakeNotify notify;

    std::atomic<int32_t> nInitResult{0};
    std::atomic<int32_t> nStartResult{0};
    std::atomic<int32_t> nInitCalls{0};
    std::atomic<int32_t> nStartCalls{0};
    std::atomic<int32_t> nStopCalls{0};
    std::atomic<int32_t> nToReadyCalls{0};
    // The device takes nothing (written 0) while set.
    std::atomic<bool> bRefuseWrites{false};
    // The device takes at most this many bytes of a write (a device with less room than a frame); -1: no limit.
    std::atomic<int32_t> nWriteLimit{-1};
    // The queue does not drain while set (a stalled device).
    std::atomic<bool> bStalled{false};
    // Register the wake event with the shared 20 ms timer at StartDevice, as the DirectSound device does.
    bool bUseSharedTimer = false;
    // The render thread ends at once, so the test drives the loop's passes itself on a started node.
    bool bManualLoop = false;

    std::vector<WriteRecord> Writes() const;
    int32_t RealWrites() const;
    int32_t SilentWrites() const;

    // Test access to the loops and protected pieces.
    using CAudRndBase::EPass;
    using CAudRndBase::PullLoopState;
    using CAudRndBase::PushLoopState;
    using CAudRndBase::PullLoopBegin;
    using CAudRndBase::PullLoopEnd;
    using CAudRndBase::SetState;
    using CAudRndBase::SetFade;
    using CAudRndBase::m_nFramesWritten;
    // Signals the wake event and runs one pull pass.
    EPass PullOnce(PullLoopState* pState);
    EPass PushOnce(PushLoopState* pState);
    void Wake();
    // Sets the link mode without the graph.
    void LinkPull() { SetInputMode(0, LINK_MODE_PULL); }

    DWORD SysThreadProc() override { return bManualLoop ? 0 : CAudRndBase::SysThreadProc(); }

    // Device base and device operations.
    int32_t GetDevCnt(int32_t* pnCount) override;
    int32_t GetDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) override { return 0; }
    int32_t SelDev(int32_t) override { return 0; }
    int32_t GetSelDev(int32_t*) override { return 0; }
    int32_t GetMuteState(uint8_t*) override { return 0; }
    int32_t TestDevice() override { return 0; }
    int32_t MuteMicSrcOfRender(uint8_t) override { return 0; }
    int32_t Resume() override;
    int32_t Pause() override;
    int32_t ToReady() override;
    int32_t GetBufferBytes() override;
    int32_t InitDevice() override;
    int32_t StartDevice() override;
    int32_t StopDevice() override;
    int32_t UninitDevice() override;
    int32_t WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t bSilence) override;
    uint8_t CanWrite() override;
    int32_t GetQueuedBytes() override;

private:
    // Drains what has played since the last look (under m_mutex).
    void DrainLocked();

    const int32_t m_nBufferMs;
    mutable std::mutex m_mutex;
    std::vector<WriteRecord> m_writes;
    int64_t m_nQueued = 0;
    int64_t m_nLastDrain100ns = 0;
};

} // namespace devtest
