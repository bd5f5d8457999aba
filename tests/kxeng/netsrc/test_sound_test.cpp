// The test sound: pacing on the shared timer under the manual clock, stopping (also a thread that stalls), failed
// timer registration and the handling of a tail shorter than one packet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "comp/libKXEng/base/mms_timer.h"
#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/netsrc/net_src.h"
#include "platform/win/blocked.h"
#include "platform/win/sync.h"
#include "tests/common/fake_node.h"
#include "tests/common/testkit.h"
#include "tests/devices/support/wait_until.h"
#include "tests/kxeng/netsrc/packets.h"

namespace {

using netsrctest::Bytes;
using netsrctest::Pattern;

constexpr int kPacket = CNetSrc::kTestSoundPacketBytes;

using testkit::CountOf;

// Waits in real time (the process clock is manual) until fnDone holds; false after 10 s.
template <class Done>
bool WaitFor(Done fnDone)
{
    return devtest::WaitUntil(fnDone, 10000);
}

// A graph neighbour whose buffer request blocks until it is let go, and then gives no buffer: a receive call into
// the node stalls there.
class CStallingNotify : public CParserNotify {
public:
    CStallingNotify() : m_hGo(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CStallingNotify() override
    {
        LetGo();
        CloseHandle(m_hGo);
    }
    void LetGo() { SetEvent(m_hGo); }
    int32_t GetOutputBuffer(int32_t, CDatBuf** ppBuf) override
    {
        *ppBuf = nullptr;
        nStalled.fetch_add(1);
        WaitForSingleObject(m_hGo, INFINITE);
        return RES_FAIL;
    }
    int32_t DeliverOutput(int32_t, CDatBuf*) override { return 0; }
    int32_t GetInputBuffer(int32_t, CDatBuf** ppBuf) override
    {
        *ppBuf = nullptr;
        return RES_FAIL;
    }
    int32_t PullInput(int32_t, CDatBuf*, int32_t) override { return RES_FAIL; }
    int32_t SendEventUpstream(int32_t, int32_t, int32_t, int32_t) override { return 0; }

    std::atomic<int> nStalled{0};

private:
    HANDLE m_hGo;
};

class TestSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_topo.Init(), 0);
        CTopoNode* pSrc = m_topo.AddNode(m_pSrc.get());
        CTopoNode* pSink = m_topo.AddNode(m_pSink.get());
        ASSERT_EQ(m_topo.ConnectPin0(pSrc, pSink, nullptr, 0), 0);
        ASSERT_EQ(m_topo.Start(), 0);
    }
    void TearDown() override
    {
        CNetSrc::StopTestSound();
        CMMSTimer::FailRegistrationsForTest(false);
        m_topo.Uninit();
    }

    size_t Received() const
    {
        while (m_pSrc->GetPendingCount() != 0) std::this_thread::yield();
        return m_pSink->Received().size();
    }
    // Test threads that have registered with the timer and logged their start.
    size_t ThreadStarts() const { return CountOf(m_log.Joined(), " len "); }
    // Plays and waits until the test thread has registered with the timer and is about to wait for its tick.
    void Play(const Bytes& sound, CNetSrc* pNode = nullptr)
    {
        const size_t nStarts = ThreadStarts();
        ASSERT_EQ(CNetSrc::RecvTestSound(pNode != nullptr ? pNode : m_pSrc.get(), sound.data(),
                                         static_cast<int32_t>(sound.size())),
                  0);
        ASSERT_TRUE(WaitFor([&] { return ThreadStarts() == nStarts + 1; }));
    }
    bool Finished() const { return m_log.Joined().find("[INFO] CNetSrc: TestPlayThreadProc exit\n") != std::string::npos; }

    testkit::CManualClockScope m_clock;
    testkit::CDebugOutputCapture m_log;
    CTopo m_topo;
    std::unique_ptr<CNetSrc> m_pSrc = std::make_unique<CNetSrc>();
    std::unique_ptr<testkit::CFakeNode> m_pSink = std::make_unique<testkit::CFakeNode>("Dmx", 1, 0);
};

TEST_F(TestSoundTest, OnePacketPerEightyMillisecondTick)
{
    // A client of the same period ticks on the same timer ticks: it shows where the 80 ms phase lies.
    CMMSTimer probe;
    ASSERT_EQ(probe.Register(80), 1);
    bool bAligned = false;
    for (int i = 0; i < 4 && !bAligned; ++i) {
        m_clock.AdvanceMs(20);
        bAligned = WaitForSingleObject(probe.GetEvent(), 0) == WAIT_OBJECT_0;
    }
    ASSERT_TRUE(bAligned);

    const Bytes sound = Pattern(3 * kPacket, 5);
    Play(sound);
    for (size_t k = 1; k <= 3; ++k) {
        for (int step = 0; step < 3; ++step) {
            m_clock.AdvanceMs(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(Received(), k - 1) << "packet " << k << " early, step " << step;
        }
        m_clock.AdvanceMs(20);
        EXPECT_TRUE(WaitFor([&] { return Received() == k; })) << "packet " << k;
    }
    EXPECT_TRUE(WaitFor([&] { return Finished(); }));
    m_clock.AdvanceMs(400);
    EXPECT_EQ(Received(), 3u);
    const auto got = m_pSink->Received();
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k].data, Bytes(sound.begin() + static_cast<long>(k * kPacket),
                                     sound.begin() + static_cast<long>((k + 1) * kPacket)));
    probe.Unregister();
}

TEST_F(TestSoundTest, RefusesWhatCannotPlay)
{
    const Bytes sound = Pattern(2000, 1);
    EXPECT_EQ(CNetSrc::RecvTestSound(m_pSrc.get(), sound.data(), 600), RES_FAIL);
    EXPECT_EQ(CNetSrc::RecvTestSound(m_pSrc.get(), sound.data(), kPacket - 1), RES_FAIL);
    EXPECT_EQ(CNetSrc::RecvTestSound(m_pSrc.get(), nullptr, 2000), RES_FAIL);
    EXPECT_EQ(CNetSrc::RecvTestSound(nullptr, sound.data(), 2000), RES_FAIL);
    EXPECT_EQ(CountOf(m_log.Joined(), "[INFO] CNetSrc: RecvTestSound  buf: "), 4u);
    EXPECT_NE(m_log.Joined().find(" len: 600!!!\n"), std::string::npos);
    EXPECT_EQ(m_log.Joined().find("TestPlayThreadProc"), std::string::npos);
    EXPECT_EQ(CNetSrc::StopTestSound(), 0);
    EXPECT_EQ(Received(), 0u);
}

TEST_F(TestSoundTest, StopDuringPlayEndsAtOnce)
{
    Play(Pattern(3 * kPacket, 2));
    // The test thread waits for its first tick; the stop must not need one.
    EXPECT_EQ(CNetSrc::StopTestSound(), 0);
    EXPECT_NE(m_log.Joined().find("[INFO] CNetSrc: m_bTestSoundLoop stop !!!\n"), std::string::npos);
    m_clock.AdvanceMs(400);
    EXPECT_EQ(Received(), 0u);
    EXPECT_FALSE(Finished());
    EXPECT_EQ(CNetSrc::StopTestSound(), 0);
}

TEST_F(TestSoundTest, NewSoundReplacesThePlayingOne)
{
    Play(Pattern(3 * kPacket, 1));
    Play(Pattern(kPacket, 7));
    EXPECT_EQ(CountOf(m_log.Joined(), "[INFO] CNetSrc: m_bTestSoundLoop stop !!!\n"), 1u);
    for (int i = 0; i < 8 && Received() == 0; ++i) {
        m_clock.AdvanceMs(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WaitFor([&] { return Finished(); }));
    m_clock.AdvanceMs(400);
    const auto got = m_pSink->Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, Pattern(kPacket, 7));
}

TEST_F(TestSoundTest, FailedRegistrationFeedsBackToBack)
{
    CMMSTimer::FailRegistrationsForTest(true);
    // Length -> packets sent: whole packets only, nothing read past the copy (the sanitizer build checks).
    const std::vector<std::pair<int, size_t>> cases = {{1971, 3}, {2000, 3}, {1000, 1}, {657, 1}};
    size_t nTotal = 0;
    int nPlays = 0;
    for (const auto& [nLen, nPackets] : cases) {
        const Bytes sound = Pattern(nLen, static_cast<uint8_t>(nLen));
        Play(sound);
        ++nPlays;
        nTotal += nPackets;
        // Back to back: no clock movement is needed.
        ASSERT_TRUE(WaitFor([&] { return Received() == nTotal; })) << nLen;
        ASSERT_TRUE(WaitFor([&] { return CountOf(m_log.Joined(), "TestPlayThreadProc exit") == size_t(nPlays); }));
        const auto got = m_pSink->Received();
        for (size_t k = 0; k < nPackets; ++k)
            EXPECT_EQ(got[nTotal - nPackets + k].data,
                      Bytes(sound.begin() + static_cast<long>(k * kPacket),
                            sound.begin() + static_cast<long>((k + 1) * kPacket)))
                << nLen << " packet " << k;
    }
    // The failure line is written for the first ten failures of the process only.
    for (; nPlays < 12; ++nPlays) {
        Play(Pattern(kPacket, 1));
        ASSERT_TRUE(WaitFor([&] { return CountOf(m_log.Joined(), "TestPlayThreadProc exit") == size_t(nPlays + 1); }));
    }
    EXPECT_EQ(CountOf(m_log.Joined(), "[info] RecvTestSound m_oEvent Register FAILED!\n"), 10u);
}

// A test thread that stalls (here inside the node's receive call) holds a stop past its 3000 ms: the stop says
// that it goes on waiting, and returns only once the thread has ended, so nothing the thread uses is freed under
// it.
TEST_F(TestSoundTest, AStopWaitsOnPastThreeSecondsForAStalledThread)
{
    const std::string kLine = "[Error][CNetSrc][StopTestSound] test thread did not end within 3000 ms, still waiting\n";
    CStallingNotify stall;
    CNetSrc node;
    node.SetNotify(&stall);
    ASSERT_EQ(node.AfterStartParser(), 0);
    Play(Pattern(2 * kPacket, 6), &node);
    m_clock.AdvanceMs(2 * CNetSrc::kTestSoundPeriodMs); // a tick, or the tick wait's limit, sends the first packet
    ASSERT_TRUE(WaitFor([&] { return stall.nStalled.load() == 1; }));
    // Blocked: the two nodes' delivery threads on their queues and the test thread in the stall; then the stop.
    ASSERT_TRUE(platform::WaitForBlockedThreads(3, 10000));
    std::atomic<bool> bStopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(CNetSrc::StopTestSound(), 0);
        bStopped = true;
    });
    ASSERT_TRUE(platform::WaitForBlockedThreads(4, 10000));
    m_clock.AdvanceMs(2999);
    ASSERT_TRUE(platform::WaitForBlockedThreads(4, 10000));
    EXPECT_EQ(CountOf(m_log.Joined(), kLine), 0u);
    m_clock.AdvanceMs(1);
    EXPECT_TRUE(WaitFor([&] { return CountOf(m_log.Joined(), kLine) == 1; }));
    ASSERT_TRUE(platform::WaitForBlockedThreads(4, 10000));
    EXPECT_FALSE(bStopped.load());
    stall.LetGo();
    stopper.join();
    EXPECT_TRUE(bStopped.load());
    const std::string strLog = m_log.Joined();
    EXPECT_LT(strLog.find(kLine), strLog.find("[INFO] CNetSrc: m_bTestSoundLoop stop !!!\n"));
    EXPECT_EQ(stall.nStalled.load(), 1);
    EXPECT_EQ(node.BeforeStopParser(), 0);
}

TEST_F(TestSoundTest, DestroyingTheNodeEndsTheSound)
{
    auto pLoose = std::make_unique<CNetSrc>();
    Play(Pattern(5 * kPacket, 3), pLoose.get());
    pLoose.reset();
    EXPECT_NE(m_log.Joined().find("m_bTestSoundLoop stop !!!"), std::string::npos);
    m_clock.AdvanceMs(800);
    EXPECT_EQ(CNetSrc::StopTestSound(), 0);
}

TEST_F(TestSoundTest, LogLinesCarryAddressLengthAndThread)
{
    const Bytes sound = Pattern(kPacket, 4);
    Play(sound);
    char szBuf[80];
    std::snprintf(szBuf, sizeof szBuf, "[INFO] CNetSrc: RecvTestSound  buf: %.8X len: 657!!!\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(sound.data())));
    const std::string strLog = m_log.Joined();
    EXPECT_NE(strLog.find(szBuf), std::string::npos);
    EXPECT_NE(strLog.find("[INFO] CNetSrc: RecvTestSound  tid: "), std::string::npos);
    EXPECT_NE(strLog.find(" Handle: "), std::string::npos);
    EXPECT_NE(strLog.find(" len 657 657 \n"), std::string::npos);
    EXPECT_EQ(strLog.find("Register FAILED"), std::string::npos);
}

} // namespace
