// The shared library as a host loads it: the exports are there with C linkage, nothing else is visible.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "zavo_engine.h"
#include "zavo_queue.h"

namespace {

// The library, loaded for one test.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept loaded once opened: the codec libraries it depends on (FFmpeg's dependency tree) allocate at
        // their own load and free nothing when unloaded, which the leak checker would report.
        m_pModule = dlopen(ZAVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(m_pModule, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (m_pModule != nullptr) dlclose(m_pModule);
    }
    template <class Fn>
    Fn Find(const char* pName)
    {
        return reinterpret_cast<Fn>(dlsym(m_pModule, pName));
    }
    void* m_pModule = nullptr;
};

TEST_F(ModuleTest, ExportsOnlyTheEntryPoints)
{
    using SetLogFunc = int32_t (*)(void (*)(const char16_t*));
    auto pfnSetLog = Find<SetLogFunc>("ZAVO_SetLogFunc");
    ASSERT_NE(pfnSetLog, nullptr);
    EXPECT_EQ(pfnSetLog(nullptr), 0);
    // Internal symbols stay hidden.
    EXPECT_EQ(dlsym(m_pModule, "_Z15GetResultStringi"), nullptr);
    EXPECT_EQ(dlsym(m_pModule, "_Z5KXLogPKcz"), nullptr);
    EXPECT_EQ(dlsym(m_pModule, "_ZN7CRefObj6AddRefEv"), nullptr);
}

TEST_F(ModuleTest, HostQueueRoundTripsABlock)
{
    auto pfnCreate = Find<CZAVO_Queue* (*)()>("ZAVO_CreateQueue");
    auto pfnDestroy = Find<int32_t (*)(CZAVO_Queue*)>("ZAVO_DestroyQueue");
    ASSERT_NE(pfnCreate, nullptr);
    ASSERT_NE(pfnDestroy, nullptr);
    EXPECT_EQ(pfnDestroy(nullptr), 0);

    CZAVO_Queue* pQueue = pfnCreate();
    ASSERT_NE(pQueue, nullptr);
    ASSERT_EQ(pQueue->Init(320), 0);
    CDatBuf* pBuf = pQueue->Alloc();
    ASSERT_NE(pBuf, nullptr);
    EXPECT_EQ(pQueue->GetCapacity(pBuf), 320);
    uint8_t* pData = nullptr;
    int32_t nLen = -1;
    ASSERT_EQ(pQueue->SetLength(pBuf, 3), 0);
    ASSERT_EQ(pQueue->GetData(pBuf, &pData, &nLen), 0);
    pData[0] = 'z';
    ASSERT_EQ(pQueue->Push(pBuf), 0);
    EXPECT_EQ(pQueue->Release(pBuf), 0);
    CDatBuf* pPopped = pQueue->Pop();
    ASSERT_EQ(pPopped, pBuf);
    ASSERT_EQ(pQueue->GetData(pPopped, &pData, &nLen), 0);
    EXPECT_EQ(nLen, 3);
    EXPECT_EQ(pData[0], 'z');
    EXPECT_EQ(pQueue->Release(pPopped), 0);
    EXPECT_EQ(pfnDestroy(pQueue), 0);
}

} // namespace

TEST_F(ModuleTest, EngineIsCreatedAndDestroyedThroughTheExports)
{
    auto pfnCreate = Find<CSpeechEngine* (*)()>("ZAVO_CreateEngine");
    auto pfnDestroy = Find<int32_t (*)(CSpeechEngine*)>("ZAVO_DestroyEngine");
    ASSERT_NE(pfnCreate, nullptr);
    ASSERT_NE(pfnDestroy, nullptr);
    EXPECT_EQ(pfnDestroy(nullptr), 0);
    CSpeechEngine* pEngine = pfnCreate();
    ASSERT_NE(pEngine, nullptr);
    EXPECT_EQ(pEngine->GetMicState(), 3);
    EXPECT_EQ(pEngine->ReceiveEOS(1u), 0);
    EXPECT_EQ(pfnDestroy(pEngine), 0);
}
