// The engine's entry rule: host threads are serialised; an engine thread calling back from a host callback is
// refused the life-cycle operations and any operation while another thread is inside the engine; the event
// handler on a host thread is refused the life cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "comp/libKXEng/engine/engine.h"
#include "platform/win/sync.h"
#include "platform/win/thread.h"
#include "tests/kxeng/engine/table_topo.h"

namespace {

using testkit::CTableTopo;

// Runs fn on a thread that the platform layer starts, and waits for it.
void OnPlatformThread(std::function<void()> fn)
{
    HANDLE hThread = CreateThread(
        nullptr, 0, [](void* p) -> DWORD {
            (*static_cast<std::function<void()>*>(p))();
            return 0;
        },
        &fn, 0, nullptr);
    ASSERT_NE(hThread, nullptr);
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
}

// A topology whose EnableMic holds the caller inside the engine until released.
class CBlockingTopo : public CTableTopo {
public:
    int32_t EnableMic(bool) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bInside = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_bRelease; });
        return RES_OK;
    }
    void WaitInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bInside; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRelease = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bInside = false;
    bool m_bRelease = false;
};

// A topology whose device check raises a device event on the caller's thread, as the devices' checks do.
class CEventCheckTopo : public CTableTopo {
public:
    int32_t CheckInputDevice() override { return GetCtx()->FireEvent(7, 0, 0); }
};

// A handler that calls the engine back from inside the event.
class CCallBackHandler : public CEngineEventHandler {
public:
    explicit CCallBackHandler(std::function<void()> fn) : m_fn(std::move(fn)) {}
    int32_t OnEvent(int32_t, int32_t, int32_t) override
    {
        m_fn();
        return RES_OK;
    }

private:
    std::function<void()> m_fn;
};

TEST(EngineEntry, TheHandlerOnAHostThreadIsRefusedTheLifeCycle)
{
    CEngine engine(std::make_unique<CEventCheckTopo>());
    ASSERT_EQ(engine.Init(), RES_OK);
    ASSERT_EQ(engine.Start(), RES_OK);
    int32_t nCalls = 0;
    CCallBackHandler handler([&] {
        ++nCalls;
        // Stopping or rebuilding here would tear down the device whose check is still running.
        EXPECT_EQ(engine.Stop(), RES_FAIL);
        EXPECT_EQ(engine.Init(), RES_FAIL);
        EXPECT_EQ(engine.Uninit(), RES_FAIL);
        EXPECT_EQ(engine.Start(), RES_FAIL);
        // The host's own thread already holds the engine: other operations go through.
        EXPECT_EQ(engine.EnableVad(true), RES_OK);
        EXPECT_EQ(engine.GetMicState(), 1);
    });
    ASSERT_EQ(engine.SetEventHandler(&handler), RES_OK);
    EXPECT_EQ(engine.CheckInputDevice(), RES_OK);
    EXPECT_EQ(nCalls, 1);
    // After the handler the same thread has the life cycle again.
    EXPECT_EQ(engine.Stop(), RES_OK);
    EXPECT_EQ(engine.GetMicState(), 3);
}

TEST(EngineEntry, EngineThreadsAreRefusedTheLifeCycle)
{
    CEngine engine(std::make_unique<CTableTopo>());
    OnPlatformThread([&] {
        EXPECT_EQ(engine.Init(), RES_FAIL);
        EXPECT_EQ(engine.Start(), RES_FAIL);
        EXPECT_EQ(engine.Stop(), RES_FAIL);
        EXPECT_EQ(engine.Uninit(), RES_FAIL);
        // With the engine free, other operations go through.
        EXPECT_EQ(engine.EnableVad(true), RES_OK);
        EXPECT_EQ(engine.GetMicState(), 3);
        // The receive operations take no lock.
        EXPECT_EQ(engine.ReceiveEOS(1u), RES_OK);
    });
    EXPECT_EQ(engine.Init(), RES_OK);
}

TEST(EngineEntry, AnEngineThreadIsRefusedWhileAHostThreadIsInside)
{
    auto pTopo = std::make_unique<CBlockingTopo>();
    CBlockingTopo* pBlocking = pTopo.get();
    CEngine engine(std::move(pTopo));
    std::thread host([&] { EXPECT_EQ(engine.EnableMic(true), RES_OK); });
    pBlocking->WaitInside();
    OnPlatformThread([&] {
        EXPECT_EQ(engine.EnableVad(true), RES_FAIL);
        EXPECT_FALSE(engine.IsMicEnabled());
        EXPECT_EQ(engine.GetSpeakerState(), RES_FAIL);
        CSpeakerControl* pSpk = nullptr;
        engine.GetSpeakerControl(&pSpk);
        EXPECT_EQ(pSpk->SetOutDevVol(3), RES_FAIL);
        EXPECT_EQ(engine.SetEventHandler(nullptr), RES_OK);
    });
    // A second host thread waits for its turn instead.
    std::atomic<bool> bDone{false};
    std::thread waiter([&] {
        EXPECT_EQ(engine.EnableVad(true), RES_OK);
        bDone = true;
    });
    Sleep(20);
    EXPECT_FALSE(bDone.load());
    pBlocking->Release();
    host.join();
    waiter.join();
    EXPECT_TRUE(bDone.load());
}

} // namespace
