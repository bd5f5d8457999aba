// The test sound: a recorded run of packets fed into a network source at the pace of the shared timer, by a
// thread of its own. The state is process-wide; one process-wide mutex serialises starting, stopping and node
// destruction, and the test thread never takes it, so stopping can wait for that thread.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/base/mms_timer.h"
#include "comp/libKXEng/base/statics.h"
#include "comp/libKXEng/netsrc/net_src.h"
#include "platform/win/immortal.h"
#include "platform/win/thread.h"

namespace {

constexpr DWORD kStopWaitMs = 3000;
constexpr int kMaxFailureLines = 10;

struct TestSound {
    std::mutex mutex;
    std::atomic<bool> bPlaying{false};
    // Written only under the mutex while no test thread runs; the thread reads them.
    std::unique_ptr<uint8_t[]> pCopy;
    int32_t nLen = 0;
    CNetSrc* pNode = nullptr;
    HANDLE hThread = nullptr;
    HANDLE hStop = nullptr; // manual reset: wakes the thread out of its timer wait
    std::atomic<int> nRegisterFailures{0};
};

TestSound& State()
{
    static platform::Immortal<TestSound> s_state;
    return *s_state;
}

DWORD TestPlayThreadProc(void* pArg)
{
    TestSound& s = *static_cast<TestSound*>(pArg);
    CMMSTimer& timer = TestSoundTimer();
    const bool bTimer = timer.Register(CNetSrc::kTestSoundPeriodMs) == 1;
    // A tick left over from an earlier run must not send the first packet early.
    if (bTimer) ResetEvent(timer.GetEvent());
    KXLog("[INFO] CNetSrc: TestPlayThreadProc %.8X len %d %d \n", Low32(s.pCopy.get()), s.nLen, s.nLen);
    if (!bTimer && s.nRegisterFailures.load() < kMaxFailureLines) {
        KXLog("[info] RecvTestSound m_oEvent Register FAILED!\n");
        s.nRegisterFailures.fetch_add(1);
    }
    const HANDLE ahWait[2] = {s.hStop, bTimer ? timer.GetEvent() : nullptr};
    // Whole packets only: a shorter tail is not sent, so nothing past the copy is read.
    for (int32_t nOff = 0; s.nLen - nOff >= CNetSrc::kTestSoundPacketBytes; nOff += CNetSrc::kTestSoundPacketBytes) {
        if (bTimer) WaitForMultipleObjects(2, ahWait, FALSE, 2 * CNetSrc::kTestSoundPeriodMs);
        if (!s.bPlaying.load()) {
            KXLog("[INFO] CNetSrc: m_bTestSoundLoop stop !!!\n");
            if (bTimer) timer.Unregister();
            return 0;
        }
        s.pNode->ReceiveNetPacket(s.pCopy.get() + nOff, CNetSrc::kTestSoundPacketBytes, 0);
    }
    if (bTimer) timer.Unregister();
    KXLog("[INFO] CNetSrc: TestPlayThreadProc exit\n");
    return 0;
}

// Ends the test thread and frees the copy; the caller holds the mutex.
void StopLocked(TestSound& s)
{
    s.bPlaying.store(false);
    if (s.hThread != nullptr) {
        SetEvent(s.hStop);
        if (WaitForSingleObject(s.hThread, kStopWaitMs) == WAIT_TIMEOUT) {
            KXLog("[Error][CNetSrc][StopTestSound] test thread did not end within %u ms, still waiting\n",
                  static_cast<unsigned>(kStopWaitMs));
            WaitForSingleObject(s.hThread, INFINITE);
        }
        CloseHandle(s.hThread);
        s.hThread = nullptr;
    }
    s.nLen = 0;
    s.pCopy.reset();
    s.pNode = nullptr;
}

} // namespace

int32_t CNetSrc::RecvTestSound(CNetSrc* pNode, const uint8_t* pBuf, int32_t nLen)
{
    KXLog("[INFO] CNetSrc: RecvTestSound  buf: %.8X len: %d!!!\n", Low32(pBuf), nLen);
    if (pNode == nullptr || pBuf == nullptr || nLen < kTestSoundPacketBytes) return RES_FAIL;
    TestSound& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    StopLocked(s);
    std::unique_ptr<uint8_t[]> pCopy(new (std::nothrow) uint8_t[static_cast<size_t>(nLen)]);
    if (pCopy == nullptr) return RES_FAIL;
    std::memcpy(pCopy.get(), pBuf, static_cast<size_t>(nLen));
    if (s.hStop == nullptr) s.hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s.hStop == nullptr) return RES_FAIL;
    ResetEvent(s.hStop);
    s.pCopy = std::move(pCopy);
    s.nLen = nLen;
    s.pNode = pNode;
    s.bPlaying.store(true);
    DWORD nThreadId = 0;
    s.hThread = CreateThread(nullptr, 0, &TestPlayThreadProc, &s, 0, &nThreadId);
    if (s.hThread == nullptr) {
        StopLocked(s);
        return RES_FAIL;
    }
    KXLog("[INFO] CNetSrc: RecvTestSound  tid: %d Handle: %d!!!\n", static_cast<int>(nThreadId),
          static_cast<int>(Low32(s.hThread)));
    return RES_OK;
}

int32_t CNetSrc::StopTestSound()
{
    TestSound& s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    StopLocked(s);
    return RES_OK;
}
