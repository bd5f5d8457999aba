// Buffer descriptors, memory blocks and the reference FIFO.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/strm_type.h"

namespace {

constexpr int32_t kNullPointer = static_cast<int32_t>(0x80000001);

// A standalone descriptor and a block of 100 bytes, each with one reference held by the fixture.
class DatBufTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CDatBuf::Create(&m_pBuf));
        ASSERT_EQ(CDatBlk::Create(&m_pBlk, 100), 0);
    }
    void TearDown() override
    {
        CRefPtr::Release(&m_pBuf);
        CRefPtr::Release(&m_pBlk);
    }
    CDatBuf* m_pBuf = nullptr;
    CDatBlk* m_pBlk = nullptr;
};

TEST_F(DatBufTest, RangeStaysInsideTheBlock)
{
    struct Case {
        bool bBlock;
        int32_t nOffset, nLen;
        int32_t nRes;
    };
    const Case cases[] = {
        {true, 0, 100, 0},   {true, 10, 90, 0},        {true, 100, 0, 0},         {true, 10, 91, -1},
        {true, 101, 0, -1},  {true, -1, 0, -1},        {true, 0, -1, -1},         {true, INT_MAX, INT_MAX, -1},
        {false, 0, 0, 0},    {false, 0, 1, -1},        {false, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bBlock << " " << c.nOffset << " " << c.nLen);
        ASSERT_EQ(m_pBuf->SetDatBlk(m_pBlk, 20, 30), 0);
        EXPECT_EQ(m_pBuf->SetDatBlk(c.bBlock ? m_pBlk : nullptr, c.nOffset, c.nLen), c.nRes);
        // A refused range changes nothing.
        int32_t nExpectOffset = c.nRes == 0 ? c.nOffset : 20, nExpectLen = c.nRes == 0 ? c.nLen : 30;
        EXPECT_EQ(m_pBuf->GetOffset(), nExpectOffset);
        EXPECT_EQ(m_pBuf->GetLength(), nExpectLen);
        EXPECT_EQ(m_pBuf->HasDatBlk(), c.nRes != 0 || c.bBlock);
    }
    ASSERT_EQ(m_pBuf->SetDatBlk(nullptr, 0, 0), 0);
    EXPECT_EQ(m_pBlk->GetRefCount(), 1);

    ASSERT_EQ(m_pBuf->SetDatBlk(m_pBlk, 10, 0), 0);
    EXPECT_EQ(m_pBlk->GetRefCount(), 2);
    EXPECT_EQ(m_pBuf->GetCapacity(), 90);
    EXPECT_EQ(m_pBuf->SetLength(90), 0);
    EXPECT_EQ(m_pBuf->SetLength(91), -1);
    EXPECT_EQ(m_pBuf->SetLength(-1), -1);
    EXPECT_EQ(m_pBuf->GetLength(), 90);
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    EXPECT_EQ(m_pBuf->GetData(&nLen, &pData), 0);
    EXPECT_EQ(pData, m_pBlk->GetData() + 10);
    EXPECT_EQ(nLen, 90);

    // AttachDatBlk takes the caller's reference over, and drops it when it refuses the range.
    CDatBlk* pOther = nullptr;
    ASSERT_EQ(CDatBlk::Create(&pOther, 10), 0);
    pOther->AddRef();
    EXPECT_EQ(m_pBuf->AttachDatBlk(pOther, 0, 11), -1);
    EXPECT_EQ(pOther->GetRefCount(), 1);
    pOther->AddRef();
    EXPECT_EQ(m_pBuf->AttachDatBlk(pOther, 2, 8), 0);
    EXPECT_EQ(pOther->GetRefCount(), 2);
    EXPECT_EQ(m_pBlk->GetRefCount(), 1);
    EXPECT_EQ(m_pBuf->GetCapacity(), 8);
    pOther->Release();
}

TEST_F(DatBufTest, WithoutMemoryThereIsNoDataAndNoCapacity)
{
    int32_t nLen = 7;
    uint8_t* pData = m_pBlk->GetData();
    EXPECT_EQ(m_pBuf->GetData(&nLen, &pData), -1);
    EXPECT_EQ(nLen, 0);
    EXPECT_EQ(pData, nullptr);
    EXPECT_EQ(m_pBuf->GetCapacity(), 0);
    EXPECT_EQ(m_pBuf->SetLength(0), 0);
    EXPECT_EQ(m_pBuf->SetLength(1), -1);
    CDatBlk* pNone = m_pBlk;
    EXPECT_EQ(m_pBuf->GetDatBlk(&pNone, nullptr, nullptr), 0);
    EXPECT_EQ(pNone, nullptr);
}

TEST_F(DatBufTest, CopyPropsSharesTheTypeAndKeepsTheMemoryCopyFromSharesBoth)
{
    CParStrmType* pType = nullptr;
    ASSERT_EQ(CParStrmType::Create(&pType), 0);
    CDatBuf* pSrc = nullptr;
    ASSERT_TRUE(CDatBuf::Create(&pSrc));
    CDatBlk* pSrcBlk = nullptr;
    ASSERT_EQ(CDatBlk::Create(&pSrcBlk, 50), 0);
    ASSERT_EQ(pSrc->SetDatBlk(pSrcBlk, 5, 40), 0);
    pSrc->SetSeqValue(-200000);
    pSrc->SetTimestamp(INT64_MAX);
    pSrc->SetStreamKey(0x123456789ll);
    pSrc->SetFlags(DBF_UID | DBF_UIDPKT | DBF_STAMP);
    pSrc->SetUID(-1, 77);
    pSrc->SetStrmType(pType);
    ASSERT_EQ(m_pBuf->SetDatBlk(m_pBlk, 1, 2), 0);

    ASSERT_EQ(m_pBuf->CopyProps(pSrc), 0);
    CParStrmType* pGot = nullptr;
    ASSERT_EQ(m_pBuf->GetStrmType(&pGot), 0);
    EXPECT_EQ(pGot, pType);
    EXPECT_EQ(pType->GetRefCount(), 4); // ours, the source's, the target's and the one just handed out
    CRefPtr::Release(&pGot);
    int32_t nLo = 0, nHi = 0;
    m_pBuf->GetUID(&nLo, &nHi);
    EXPECT_EQ(m_pBuf->GetSeqValue(), -200000);
    EXPECT_EQ(m_pBuf->GetTimestamp(), INT64_MAX);
    EXPECT_EQ(m_pBuf->GetStreamKey(), 0x123456789ll);
    EXPECT_EQ(m_pBuf->GetFlags(), DBF_UID | DBF_UIDPKT | DBF_STAMP);
    EXPECT_EQ(nLo, -1);
    EXPECT_EQ(nHi, 77);
    CDatBlk* pBlk = nullptr;
    int32_t nOffset = 0, nLen = 0;
    m_pBuf->GetDatBlk(&pBlk, &nOffset, &nLen);
    EXPECT_EQ(pBlk, m_pBlk);
    EXPECT_EQ(nOffset, 1);
    EXPECT_EQ(nLen, 2);
    CRefPtr::Release(&pBlk);

    ASSERT_EQ(m_pBuf->CopyFrom(pSrc), 0);
    EXPECT_EQ(m_pBlk->GetRefCount(), 1);
    EXPECT_EQ(pSrcBlk->GetRefCount(), 3);
    EXPECT_EQ(m_pBuf->GetOffset(), 5);
    EXPECT_EQ(m_pBuf->GetLength(), 40);
    EXPECT_EQ(m_pBuf->GetCapacity(), 45);

    // Copying onto itself and from null change nothing.
    EXPECT_EQ(m_pBuf->CopyFrom(m_pBuf), 0);
    EXPECT_EQ(m_pBuf->CopyProps(m_pBuf), 0);
    EXPECT_EQ(m_pBuf->CopyFrom(nullptr), kNullPointer);
    EXPECT_EQ(m_pBuf->CopyProps(nullptr), kNullPointer);
    EXPECT_EQ(m_pBuf->GetStrmType(nullptr), kNullPointer);
    EXPECT_EQ(pSrcBlk->GetRefCount(), 3);
    EXPECT_EQ(pType->GetRefCount(), 3);
    EXPECT_EQ(m_pBuf->GetFlags(), DBF_UID | DBF_UIDPKT | DBF_STAMP);

    pSrc->Release();
    pSrcBlk->Release();
    m_pBuf->SetStrmType(nullptr);
    EXPECT_EQ(pType->GetRefCount(), 1);
    pType->Release();
}

TEST(DatBlk, StandaloneCreatorsRefuseBadSizes)
{
    CDatBlk* pBlk = reinterpret_cast<CDatBlk*>(1);
    EXPECT_EQ(CDatBlk::Create(&pBlk, -1), -1);
    EXPECT_EQ(pBlk, nullptr);
    EXPECT_EQ(CDatBlk::Create(nullptr, 10), -1);
    EXPECT_FALSE(CDatBuf::Create(nullptr));
    ASSERT_EQ(CDatBlk::Create(&pBlk, 0), 0);
    EXPECT_EQ(pBlk->GetSize(), 0);
    EXPECT_TRUE(pBlk->IsStandalone());
    EXPECT_EQ(pBlk->Release(), 0);
    ASSERT_EQ(CDatBlk::Create(&pBlk, 3), 0);
    // New memory starts zeroed.
    EXPECT_EQ(pBlk->GetData()[0] | pBlk->GetData()[1] | pBlk->GetData()[2], 0);
    pBlk->Release();
}

// A counted object that records its deletion.
class CTracked : public CRefObj {
public:
    explicit CTracked(int nId, std::vector<int>* pDeleted = nullptr) : m_nId(nId), m_pDeleted(pDeleted) {}
    ~CTracked() override
    {
        if (m_pDeleted != nullptr) m_pDeleted->push_back(m_nId);
    }
    int m_nId;
    std::vector<int>* m_pDeleted;
};

TEST(RefQueue, KeepsArrivalOrderAcrossGrowthAndWrapAndHoldsItsOwnReferences)
{
    std::vector<int> deleted;
    std::vector<CTracked*> objs;
    for (int i = 0; i < 40; ++i) {
        objs.push_back(new CTracked(i, &deleted));
        objs.back()->AddRef();
    }
    CRefQueue queue;
    // Fill, drain part, refill past the first capacity so the ring wraps before it grows.
    int nNextIn = 0, nNextOut = 0;
    auto push = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(queue.Push(objs[nNextIn++]), 0);
    };
    auto pop = [&](int n) {
        for (int i = 0; i < n; ++i) {
            CTracked* p = nullptr;
            ASSERT_EQ(queue.Pop(&p), 0);
            ASSERT_EQ(p, objs[nNextOut++]);
            EXPECT_EQ(p->GetRefCount(), 2);
            p->Release();
        }
    };
    push(6);
    pop(5);
    push(7);
    pop(3);
    push(20);
    EXPECT_EQ(queue.GetCount(), 25);
    pop(10);
    EXPECT_EQ(queue.GetCount(), 15);
    EXPECT_EQ(objs[nNextOut]->GetRefCount(), 2);

    // Our references go; the queue's keep the rest alive until Clear.
    for (CTracked* p : objs) p->Release();
    EXPECT_EQ(deleted.size(), 25u); // the 18 popped and the 7 never pushed
    ASSERT_EQ(queue.Clear(), 0);
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(deleted.size(), 40u);

    CRefObj* pNone = objs[0];
    EXPECT_EQ(queue.Pop(&pNone), 1);
    EXPECT_EQ(pNone, nullptr);
    EXPECT_EQ(queue.Push(nullptr), kNullPointer);
    EXPECT_EQ(queue.Pop(static_cast<CRefObj**>(nullptr)), kNullPointer);
}

TEST(RefQueue, DestructorAndNoLockFormsReleaseEntries)
{
    std::vector<int> deleted;
    {
        CRefQueue queue;
        for (int i = 0; i < 3; ++i) {
            CTracked* p = new CTracked(i, &deleted);
            p->AddRef();
            EXPECT_EQ(queue.PushNoLock(p), 0);
            p->Release();
        }
        CTracked* pFirst = nullptr;
        {
            CAutoLock lock(queue.GetLock());
            EXPECT_EQ(queue.PopNoLock(&pFirst), 0);
            EXPECT_EQ(queue.GetCountNoLock(), 2);
        }
        EXPECT_EQ(pFirst->m_nId, 0);
        pFirst->Release();
        EXPECT_EQ(deleted, std::vector<int>{0});
    }
    EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2}));
}

TEST(RefQueue, PushCappedReleasesTheOldestOverTheCapAndReportsTheCount)
{
    std::vector<int> deleted;
    std::vector<CTracked*> objs;
    for (int i = 0; i < 6; ++i) {
        objs.push_back(new CTracked(i, &deleted));
        objs.back()->AddRef();
    }
    CRefQueue queue;
    int32_t nCount = -1;
    EXPECT_EQ(queue.PushCapped(objs[0], 3, &nCount), 0);
    EXPECT_EQ(nCount, 1);
    EXPECT_EQ(queue.PushCapped(objs[1], 3), 0);
    EXPECT_EQ(queue.PushCapped(objs[2], 3, &nCount), 0);
    EXPECT_EQ(nCount, 3);
    EXPECT_EQ(objs[0]->GetRefCount(), 2);
    // Over the cap: the oldest goes, and only the queue's reference to it.
    EXPECT_EQ(queue.PushCapped(objs[3], 3, &nCount), 0);
    EXPECT_EQ(nCount, 3);
    EXPECT_EQ(objs[0]->GetRefCount(), 1);
    EXPECT_EQ(objs[3]->GetRefCount(), 2);
    // A smaller cap trims more than one; a refused push still trims and reports.
    EXPECT_EQ(queue.PushCapped(objs[4], 2, &nCount), 0);
    EXPECT_EQ(nCount, 2);
    EXPECT_EQ(objs[1]->GetRefCount(), 1);
    EXPECT_EQ(objs[2]->GetRefCount(), 1);
    EXPECT_EQ(queue.PushCapped(nullptr, 1, &nCount), kNullPointer);
    EXPECT_EQ(nCount, 1);
    EXPECT_EQ(objs[3]->GetRefCount(), 1);
    EXPECT_TRUE(deleted.empty());

    CTracked* pLeft = nullptr;
    ASSERT_EQ(queue.Pop(&pLeft), 0);
    EXPECT_EQ(pLeft, objs[4]);
    pLeft->Release();
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.PushCapped(objs[5], 0, &nCount), 0);
    EXPECT_EQ(nCount, 0);
    EXPECT_EQ(objs[5]->GetRefCount(), 1);
    for (CTracked* p : objs) p->Release();
    EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(RefPtr, AssignTakesTheNewReferenceBeforeDroppingTheOld)
{
    CTracked* pA = new CTracked(1);
    pA->AddRef();
    CTracked* pHeld = nullptr;
    CRefPtr::Assign(&pHeld, pA);
    EXPECT_EQ(pA->GetRefCount(), 2);
    pA->Release();
    // Assigning the only reference to itself must not delete it on the way.
    CRefPtr::Assign(&pHeld, pHeld);
    ASSERT_EQ(pHeld, pA);
    EXPECT_EQ(pA->GetRefCount(), 1);
    CRefPtr::Release(&pHeld);
    EXPECT_EQ(pHeld, nullptr);
    CRefPtr::Release(&pHeld);
    CRefPtr::Release(static_cast<CTracked**>(nullptr));
}

} // namespace
