// Engines over the product topology, its engine-core nodes real and the others fake: the life cycle on a
// running graph, packets through the receive path with the host's handler calling back, several engines at
// once, and host threads calling at random.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "comp/libKXEng/engine/engine.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CTestDevices;

std::vector<uint8_t> ReadPacket(const char* pszName)
{
    std::ifstream file(std::string(FORMAT_CORPUS_DIR) + "/" + pszName, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int CountTasks()
{
    int nCount = 0;
    if (DIR* pDir = opendir("/proc/self/task")) {
        while (dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] != '.') ++nCount;
        }
        closedir(pDir);
    }
    return nCount;
}

class CCountingSink : public CNetworkSink {
public:
    int32_t SendPacket(const void*, int32_t, int32_t) override
    {
        ++nPackets;
        return 0;
    }
    int32_t SendEOS(int32_t) override
    {
        ++nEos;
        return 0;
    }
    std::atomic<int32_t> nPackets{0};
    std::atomic<int32_t> nEos{0};
};

// Calls back into the engine from the thread that raised the event, as a host may.
class CCallingBackHandler : public CEngineEventHandler {
public:
    explicit CCallingBackHandler(CSpeechEngine* pEngine) : m_pEngine(pEngine) {}
    int32_t OnEvent(int32_t nCode, int32_t, int32_t) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_codes.insert(nCode);
        }
        // On an engine thread the life cycle is refused, and queries answer or are refused.
        if (m_pEngine->Stop() != RES_FAIL) ++nBadAnswers;
        const int32_t nState = m_pEngine->GetSpeakerState();
        if (nState != RES_FAIL && (nState < 0 || nState > 3)) ++nBadAnswers;
        ++nEvents;
        return 0;
    }
    std::atomic<int32_t> nEvents{0};
    std::atomic<int32_t> nBadAnswers{0};
    bool Saw(int32_t nCode) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_codes.count(nCode) != 0;
    }

private:
    mutable std::mutex m_mutex;
    std::set<int32_t> m_codes; // raised on the capture and network-source threads
    CSpeechEngine* m_pEngine;
};

std::unique_ptr<CEngine> MakeEngine() { return std::make_unique<CEngine>(std::make_unique<CKXTopo>()); }

// Threads of the process once one engine has run: the first run may start threads that stay (a sanitizer's
// own, the shared timer service).
int ThreadCount()
{
    static const bool bWarm = [] {
        CTestDevices devices;
        auto pEngine = MakeEngine();
        pEngine->Init();
        pEngine->Start();
        pEngine->Stop();
        return true;
    }();
    (void)bWarm;
    return CountTasks();
}

// A thread whose routine returned may take a moment to leave the process: wait until the count is back.
bool ThreadCountReturnsTo(int nCount)
{
    // Generous on a loaded machine: only a thread that never leaves fails the check. A thread that was already
    // there (a process-wide one) may end meanwhile.
    for (int i = 0; i < 2000 && ThreadCount() > nCount; ++i) Sleep(5);
    return ThreadCount() <= nCount;
}

TEST(EngineGraph, LifeCycleOnARunningGraphEndsCleanly)
{
    const int nThreadsBefore = ThreadCount();
    CTestDevices devices;
    {
        auto pEngine = MakeEngine();
        CCountingSink sink;
        ASSERT_EQ(pEngine->SetNetworkSink(&sink), RES_OK);
        ASSERT_EQ(pEngine->Init(), RES_OK);
        ASSERT_EQ(pEngine->Start(), RES_OK);
        EXPECT_EQ(pEngine->GetMicState(), 1);
        // Init on the running graph stops it and rebuilds it.
        ASSERT_EQ(pEngine->Init(), RES_OK);
        EXPECT_EQ(pEngine->GetMicState(), 3);
        ASSERT_EQ(pEngine->Start(), RES_OK);
        // Uninit on the running graph stops it first.
        ASSERT_EQ(pEngine->Uninit(), RES_OK);
        EXPECT_EQ(pEngine->GetMicState(), 3);
        ASSERT_EQ(pEngine->Init(), RES_OK);
        ASSERT_EQ(pEngine->Start(), RES_OK);
        // Destroyed while running.
    }
    EXPECT_TRUE(ThreadCountReturnsTo(nThreadsBefore)) << ThreadCount() << " threads, " << nThreadsBefore << " before";
}

TEST(EngineGraph, ReceivedStreamsReachTheHostHandler)
{
    const std::vector<uint8_t> packet = ReadPacket("v2_00_one_frame.bin");
    ASSERT_FALSE(packet.empty());
    CTestDevices devices;
    auto pEngine = MakeEngine();
    CCallingBackHandler handler(pEngine.get());
    pEngine->SetEventHandler(&handler);
    ASSERT_EQ(pEngine->Init(), RES_OK);
    // Before Start nothing is taken.
    EXPECT_EQ(pEngine->ReceiveNetPacket(packet.data(), static_cast<int32_t>(packet.size()), 7, 0), RES_OK);
    ASSERT_EQ(pEngine->Start(), RES_OK);
    for (int i = 0; i < 20 && !handler.Saw(1); ++i) {
        EXPECT_EQ(pEngine->ReceiveNetPacket(packet.data(), static_cast<int32_t>(packet.size()), 7, 0), RES_OK);
        Sleep(10);
    }
    for (int i = 0; i < 200 && !handler.Saw(1); ++i) Sleep(5);
    ASSERT_EQ(pEngine->Stop(), RES_OK);
    EXPECT_GT(handler.nEvents.load(), 0);
    EXPECT_TRUE(handler.Saw(1)) << "a stream start reaches the host as code 1";
    EXPECT_TRUE(handler.Saw(2)) << "the voice-activity node's report reaches the host as code 2";
    EXPECT_EQ(handler.nBadAnswers.load(), 0);
}

template <class F>
bool WaitFor(F&& fnDone, int nMs = 3000)
{
    for (int i = 0; i < nMs / 5 && !fnDone(); ++i) Sleep(5);
    return fnDone();
}

TEST(EngineGraph, OneEngineSendsItsStreamAndPlaysItBackInLoopRender)
{
    CTestDevices devices;
    auto pTopo = std::make_unique<CKXTopo>();
    CKXTopo* pGraph = pTopo.get();
    CEngine engine(std::move(pTopo));
    CCountingSink sink;
    ASSERT_EQ(engine.SetNetworkSink(&sink), RES_OK);
    ASSERT_EQ(engine.Init(), RES_OK);
    testkit::CTestCap* pCapture = nullptr;
    std::vector<testkit::CTestRnd*> renders;
    for (CTopoNode* pNode : pGraph->GetNodes()) {
        if (auto* p = dynamic_cast<testkit::CTestCap*>(pNode->GetParser()); p && std::string(p->GetName()) == "Capture")
            pCapture = p;
        if (auto* p = dynamic_cast<testkit::CTestRnd*>(pNode->GetParser())) renders.push_back(p);
    }
    ASSERT_NE(pCapture, nullptr);
    ASSERT_EQ(renders.size(), 5u);
    // The device wakes every 20 ms and reads a steady non-zero signal; with voice analysis off every block counts.
    pCapture->fillDefault.nSample = 3000;
    pCapture->StartWakeTimer();
    ASSERT_EQ(engine.EnableVad(false), RES_OK);
    ASSERT_EQ(engine.EnableMic(true), RES_OK);
    ASSERT_EQ(engine.Start(), RES_OK);
    EXPECT_EQ(engine.GetMicState(), 0);
    EXPECT_TRUE(WaitFor([&] { return sink.nPackets.load() >= 5; })) << sink.nPackets.load() << " packets";
    // The capture device runs in the send chain's fixed format: 20 ms of 48000 Hz stereo 16-bit per read.
    const std::vector<int32_t> reads = pCapture->FillRequests();
    ASSERT_FALSE(reads.empty());
    for (int32_t nBytes : reads) EXPECT_EQ(nBytes, 48000 / 50 * 2 * 2);

    // Looped back, the stream comes in through the receive path and is played.
    ASSERT_EQ(engine.EnableLoopRender(true), RES_OK);
    auto played = [&] {
        int32_t nReal = 0;
        for (testkit::CTestRnd* p : renders) nReal += p->RealWrites();
        return nReal > 0;
    };
    EXPECT_TRUE(WaitFor(played));

    // Init and Uninit on the running engine end it cleanly; the engine goes while running.
    ASSERT_EQ(engine.Init(), RES_OK);
    EXPECT_EQ(engine.GetMicState(), 3);
    ASSERT_EQ(engine.Start(), RES_OK);
    EXPECT_EQ(engine.Uninit(), RES_OK);
    ASSERT_EQ(engine.Init(), RES_OK);
    ASSERT_EQ(engine.Start(), RES_OK);
}

TEST(EngineGraph, TwoEnginesAtOnceInALoop)
{
    const std::vector<uint8_t> packet = ReadPacket("v2_00_one_frame.bin");
    const int nThreadsBefore = ThreadCount();
    CTestDevices devices;
    auto runEngines = [&] {
        for (int i = 0; i < 3; ++i) {
            auto pEngine = MakeEngine();
            CCountingSink sink;
            EXPECT_EQ(pEngine->SetNetworkSink(&sink), RES_OK);
            EXPECT_EQ(pEngine->Init(), RES_OK);
            EXPECT_EQ(pEngine->Start(), RES_OK);
            EXPECT_EQ(pEngine->ReceiveNetPacket(packet.data(), static_cast<int32_t>(packet.size()), 1), RES_OK);
            EXPECT_EQ(pEngine->Stop(), RES_OK);
        }
        // And one made and destroyed without a graph.
        MakeEngine().reset();
    };
    std::thread first(runEngines);
    std::thread second(runEngines);
    first.join();
    second.join();
    EXPECT_TRUE(ThreadCountReturnsTo(nThreadsBefore)) << ThreadCount() << " threads, " << nThreadsBefore << " before";
}

TEST(EngineGraph, HostThreadsCallingAtRandom)
{
    const std::vector<uint8_t> packet = ReadPacket("v2_00_one_frame.bin");
    CTestDevices devices;
    auto pEngine = MakeEngine();
    CCallingBackHandler handler(pEngine.get());
    pEngine->SetEventHandler(&handler);
    std::atomic<int32_t> nBadAnswers{0};
    const std::set<int32_t> lifeCycleCodes = {RES_OK, RES_STOP_ENGINE};

    auto hostThread = [&](unsigned nSeed) {
        std::mt19937 rng(nSeed);
        for (int i = 0; i < 60; ++i) {
            int32_t nResult = RES_OK;
            switch (rng() % 8) {
            case 0: nResult = pEngine->Init(); break;
            case 1: nResult = pEngine->Start(); break;
            case 2: nResult = pEngine->Stop(); break;
            case 3: nResult = pEngine->Uninit(); break;
            case 4: {
                const int32_t nState = pEngine->GetMicState();
                if (nState < 0 || nState > 3) ++nBadAnswers;
                break;
            }
            case 5: nResult = pEngine->EnableVad(rng() % 2 == 0); break;
            default:
                nResult = pEngine->ReceiveNetPacket(packet.data(), static_cast<int32_t>(packet.size()),
                                                    static_cast<int32_t>(rng() % 3), 0);
                break;
            }
            if (!lifeCycleCodes.count(nResult)) ++nBadAnswers;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned n = 0; n < 4; ++n) threads.emplace_back(hostThread, 100 + n);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nBadAnswers.load(), 0);
    EXPECT_EQ(handler.nBadAnswers.load(), 0);
    pEngine->SetEventHandler(nullptr);
}

} // namespace
