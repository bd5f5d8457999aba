// The host block queue through its exported factory.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "comp/libKXEng/buffers/buffers.h"
#include "zavo_queue.h"

namespace {

constexpr int32_t kNullPointer = static_cast<int32_t>(0x80000001);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80000002);

class ZavoQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pQueue = ZAVO_CreateQueue();
        ASSERT_NE(m_pQueue, nullptr);
    }
    void TearDown() override { EXPECT_EQ(ZAVO_DestroyQueue(m_pQueue), 0); }
    CZAVO_Queue* m_pQueue = nullptr;
};

TEST_F(ZavoQueueTest, NullHandlesAndBuffersWithoutMemoryAreRefused)
{
    // A descriptor without memory, as the host could hold after memory ran out.
    CDatBuf* pBare = nullptr;
    ASSERT_TRUE(CDatBuf::Create(&pBare));
    for (CDatBuf* pBuf : {static_cast<CDatBuf*>(nullptr), pBare}) {
        SCOPED_TRACE(pBuf == nullptr ? "null handle" : "no memory");
        uint8_t* pData = reinterpret_cast<uint8_t*>(1);
        int32_t nLen = 5;
        EXPECT_EQ(m_pQueue->GetData(pBuf, &pData, &nLen), -1);
        EXPECT_EQ(pData, nullptr);
        EXPECT_EQ(nLen, 0);
        EXPECT_EQ(m_pQueue->GetCapacity(pBuf), 0);
        EXPECT_EQ(m_pQueue->SetLength(pBuf, 0), -1);
    }
    EXPECT_EQ(m_pQueue->Release(nullptr), 0);
    EXPECT_EQ(m_pQueue->Push(nullptr), -1);
    EXPECT_EQ(m_pQueue->Release(pBare), 0);
    EXPECT_EQ(ZAVO_DestroyQueue(nullptr), 0);
}

TEST_F(ZavoQueueTest, AllocNeedsInitWithASizeOfAtLeastZero)
{
    EXPECT_EQ(m_pQueue->Alloc(), nullptr);
    EXPECT_EQ(m_pQueue->Init(-1), kInvalidArg);
    EXPECT_EQ(m_pQueue->Init(-100), kInvalidArg);
    EXPECT_EQ(m_pQueue->Alloc(), nullptr);
    EXPECT_EQ(m_pQueue->Pop(), nullptr);
    ASSERT_EQ(m_pQueue->Init(256), 0);
    CDatBuf* pBuf = m_pQueue->Alloc();
    ASSERT_NE(pBuf, nullptr);
    EXPECT_EQ(m_pQueue->GetCapacity(pBuf), 256);
    m_pQueue->Release(pBuf);

    // Blocks of 0 bytes: no room, but the buffers queue as any other.
    ASSERT_EQ(m_pQueue->Init(0), 0);
    pBuf = m_pQueue->Alloc();
    ASSERT_NE(pBuf, nullptr);
    EXPECT_EQ(m_pQueue->GetCapacity(pBuf), 0);
    EXPECT_EQ(m_pQueue->SetLength(pBuf, 1), -1);
    EXPECT_EQ(m_pQueue->SetLength(pBuf, 0), 0);
    uint8_t* pData = reinterpret_cast<uint8_t*>(1);
    int32_t nLen = 5;
    EXPECT_EQ(m_pQueue->GetData(pBuf, &pData, &nLen), 0);
    EXPECT_EQ(nLen, 0);
    ASSERT_EQ(m_pQueue->Push(pBuf), 0);
    m_pQueue->Release(pBuf);
    CDatBuf* pPopped = m_pQueue->Pop();
    EXPECT_EQ(pPopped, pBuf);
    m_pQueue->Release(pPopped);
}

TEST_F(ZavoQueueTest, LengthStaysWithinCapacityAndReuseStartsAtZero)
{
    ASSERT_EQ(m_pQueue->Init(1000), 0);
    CDatBuf* pBuf = m_pQueue->Alloc();
    ASSERT_NE(pBuf, nullptr);
    uint8_t* pData = nullptr;
    int32_t nLen = -1;
    ASSERT_EQ(m_pQueue->GetData(pBuf, &pData, &nLen), 0);
    ASSERT_NE(pData, nullptr);
    EXPECT_EQ(nLen, 0);
    EXPECT_EQ(m_pQueue->GetData(pBuf, nullptr, &nLen), kNullPointer);
    EXPECT_EQ(m_pQueue->GetData(pBuf, &pData, nullptr), kNullPointer);

    const struct {
        int32_t nLen;
        int32_t nRes;
        int32_t nAfter;
    } cases[] = {{100, 0, 100}, {1000, 0, 1000}, {1001, -1, 1000}, {-1, -1, 1000}, {0, 0, 0}, {100, 0, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(m_pQueue->SetLength(pBuf, c.nLen), c.nRes) << c.nLen;
        ASSERT_EQ(m_pQueue->GetData(pBuf, &pData, &nLen), 0);
        EXPECT_EQ(nLen, c.nAfter) << c.nLen;
    }
    std::memset(pData, 0xab, 100);

    // Pushed, popped and released, the buffer returns to the pools; the next Alloc reuses it at length 0.
    ASSERT_EQ(m_pQueue->Push(pBuf), 0);
    m_pQueue->Release(pBuf);
    CDatBuf* pPopped = m_pQueue->Pop();
    ASSERT_EQ(pPopped, pBuf);
    EXPECT_EQ(m_pQueue->Pop(), nullptr);
    m_pQueue->Release(pPopped);
    CDatBuf* pAgain = m_pQueue->Alloc();
    ASSERT_EQ(pAgain, pBuf);
    uint8_t* pAgainData = nullptr;
    ASSERT_EQ(m_pQueue->GetData(pAgain, &pAgainData, &nLen), 0);
    EXPECT_EQ(pAgainData, pData);
    EXPECT_EQ(nLen, 0);
    EXPECT_EQ(m_pQueue->GetCapacity(pAgain), 1000);
    m_pQueue->Release(pAgain);
}

TEST_F(ZavoQueueTest, ProducerAndConsumerThreadsKeepFifoOrder)
{
    ASSERT_EQ(m_pQueue->Init(sizeof(int32_t)), 0);
    constexpr int32_t kCount = 20000;
    std::atomic<int32_t> nBad{0};
    std::thread producer([&] {
        for (int32_t i = 0; i < kCount; ++i) {
            CDatBuf* pBuf = m_pQueue->Alloc();
            uint8_t* pData = nullptr;
            int32_t nLen = 0;
            if (pBuf == nullptr || m_pQueue->GetData(pBuf, &pData, &nLen) != 0) {
                ++nBad;
                continue;
            }
            std::memcpy(pData, &i, sizeof i);
            m_pQueue->SetLength(pBuf, sizeof i);
            if (m_pQueue->Push(pBuf) != 0) ++nBad;
            m_pQueue->Release(pBuf);
        }
    });
    int32_t nExpected = 0;
    while (nExpected < kCount && nBad == 0) {
        CDatBuf* pBuf = m_pQueue->Pop();
        if (pBuf == nullptr) {
            std::this_thread::yield();
            continue;
        }
        uint8_t* pData = nullptr;
        int32_t nLen = 0, nValue = -1;
        ASSERT_EQ(m_pQueue->GetData(pBuf, &pData, &nLen), 0);
        ASSERT_EQ(nLen, 4);
        std::memcpy(&nValue, pData, sizeof nValue);
        ASSERT_EQ(nValue, nExpected);
        ++nExpected;
        m_pQueue->Release(pBuf);
    }
    producer.join();
    EXPECT_EQ(nBad, 0);
    EXPECT_EQ(nExpected, kCount);
}

TEST(ZavoQueue, DestructionReleasesQueuedBuffersAndHeldOnesOutliveIt)
{
    CZAVO_Queue* pQueue = ZAVO_CreateQueue();
    ASSERT_EQ(pQueue->Init(64), 0);
    CDatBuf* pOld = pQueue->Alloc();
    // A second Init: buffers of the first pools stay valid and go back to them.
    ASSERT_EQ(pQueue->Init(128), 0);
    CDatBuf* pHeld = pQueue->Alloc();
    EXPECT_EQ(pQueue->GetCapacity(pOld), 64);
    EXPECT_EQ(pQueue->GetCapacity(pHeld), 128);
    for (int i = 0; i < 3; ++i) {
        CDatBuf* pBuf = pQueue->Alloc();
        ASSERT_EQ(pQueue->Push(pBuf), 0);
        pQueue->Release(pBuf);
    }
    ASSERT_EQ(pQueue->Push(pHeld), 0);
    EXPECT_EQ(ZAVO_DestroyQueue(pQueue), 0);

    // The host's buffers still work and are released through any queue.
    CZAVO_Queue* pOther = ZAVO_CreateQueue();
    uint8_t* pData = nullptr;
    int32_t nLen = 0;
    ASSERT_EQ(pOther->SetLength(pHeld, 128), 0);
    ASSERT_EQ(pOther->GetData(pHeld, &pData, &nLen), 0);
    std::memset(pData, 0, nLen);
    EXPECT_EQ(pOther->Release(pHeld), 0);
    EXPECT_EQ(pOther->Release(pOld), 0);
    ZAVO_DestroyQueue(pOther);
}

} // namespace
