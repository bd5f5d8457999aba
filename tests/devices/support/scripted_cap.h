// A capture leaf for tests: FillBuffer answers from a script (bytes, backlog, sample value), the device
// operations' results are set by the test and every call is recorded. Its wake event is set by the test, or by
// a 20 ms multimedia timer like the DirectSound capture device's.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comp/libKXEng/base/autolock.h"
#include "devices/base/aud_cap_base.h"
#include "tests/devices/support/fake_notify.h"

namespace devtest {

struct FillAnswer {
    int32_t nBytes = -1; // -1: all that was asked for
    int32_t nBacklog = 0;
    int16_t nSample = 100;
};

class CScriptedCap : public CAudCapBase {
public:
    explicit CScriptedCap(int32_t nSourceType = CAP_SOURCE_MIC, const char* pszName = "TestIn");
    ~CScriptedCap() override;

    // The fake sink is this leaf's notify; active by default.
    CFakeNotify notify;

    std::deque<FillAnswer> fillScript; // then fillDefault
    FillAnswer fillDefault;
    std::atomic<int32_t> nInitResult{0};
    std::atomic<int32_t> nStartResult{0};
    std::atomic<int32_t> nStopResult{0};
    std::atomic<bool> bStopThrows{false};
    // A device that holds its backlog until read: passes read until FillBuffer delivers nothing.
    std::atomic<bool> bDrains{false};
    // Runs inside StartCapture (under the node lock), after the device has started.
    std::function<void()> fnOnStart;

    // An auto-reset wake event the test signals.
    HANDLE MakeWakeEvent();
    // A 20 ms periodic timer that sets the wake event (made first when missing).
    void StartWakeTimer();

    std::vector<std::string> Calls() const;
    int32_t FillCount() const { return m_nFills.load(); }
    // The byte counts FillBuffer was asked for.
    std::vector<int32_t> FillRequests() const;
    // Reads whose size was not the frame of the format the device was opened for.
    int32_t FormatMismatches() const { return m_nMismatches.load(); }

    // Test access to the protected pieces.
    using CAudCapBase::CapturePass;
    using CAudCapBase::EPass;
    using CAudCapBase::SetWakeEvent;
    using CAudCapBase::StampBuffer;
    using CAudCapBase::UpdateLevel;
    void SetActiveFlag(bool bActive) { m_bActive.store(bActive); }
    // Returns once a pass that holds the node lock has finished.
    void Sync() { CAutoLock lock(Lock()); }
    // One pass with the thread's first-block flag kept here.
    EPass Pass() { return CapturePass(&m_bFirstBlock); }

    // Device base.
    int32_t GetDevCnt(int32_t* pnCount) override;
    int32_t GetDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) override { return 0; }
    int32_t SelDev(int32_t) override { return 0; }
    int32_t GetSelDev(int32_t*) override { return 0; }
    int32_t GetMuteState(uint8_t*) override { return 0; }
    int32_t TestDevice() override { return 0; }

    // Capture operations.
    int32_t InitCapture() override;
    int32_t StartCapture() override;
    int32_t StopCapture() override;
    int32_t UninitCapture() override;
    int32_t FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog) override;
    int32_t Suspend() override;
    bool DrainsBacklog() const override { return bDrains.load(); }

private:
    void Record(const char* pszCall);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<int32_t> m_fillRequests;
    std::atomic<int32_t> m_nFills{0};
    std::atomic<int32_t> m_nOpenFrame{0};
    std::atomic<int32_t> m_nMismatches{0};
    bool m_bFirstBlock = true;
};

} // namespace devtest
