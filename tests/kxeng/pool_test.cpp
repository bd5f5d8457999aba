// Pools and allocators: recycling order, growth, waiting, closing, and the lifetime of a pool that outlives its
// allocator.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/strm_type.h"

namespace {

using namespace std::chrono_literals;

// A block that counts the live instances of its kind and knows its place in its allocator's making order.
class CCountedBlk : public CRefBlk {
public:
    static std::atomic<int> s_nLive;
    explicit CCountedBlk(int nId) : m_nId(nId) { ++s_nLive; }
    ~CCountedBlk() override { --s_nLive; }
    const int m_nId;
};
std::atomic<int> CCountedBlk::s_nLive{0};

// An allocator of counted blocks that also counts how often its pool asked for a new block.
class CCountingAlloc : public CRefBlkAlloc {
public:
    ~CCountingAlloc() override { ClosePool(); }
    CRefBlk* CreateBlock() override { return new CCountedBlk(m_nMade++); }
    std::atomic<int> m_nMade{0};
};

int IdOf(const CRefBlk* pBlk) { return static_cast<const CCountedBlk*>(pBlk)->m_nId; }

template <class T>
T* NewRef()
{
    T* p = new T();
    p->AddRef();
    return p;
}

// Waits (briefly, in real time) until pred holds.
template <class Pred>
bool WaitFor(Pred pred)
{
    for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
    return pred();
}

TEST(Pool, RecyclesOldestFirstAndGrowsWhenEmptyUnlessItWaits)
{
    for (bool bWait : {false, true}) {
        SCOPED_TRACE(bWait ? "waiting pool" : "growing pool");
        CCountingAlloc* pAlloc = NewRef<CCountingAlloc>();
        ASSERT_EQ(pAlloc->Init(3, bWait), 0);
        EXPECT_EQ(pAlloc->m_nMade, 3);
        EXPECT_EQ(pAlloc->GetPool()->GetFreeCount(), 3);

        CRefBlk* p[3];
        for (CRefBlk*& pBlk : p) {
            ASSERT_EQ(pAlloc->Alloc(&pBlk), 0);
            EXPECT_EQ(pBlk->GetRefCount(), 1);
        }
        // Released in the order 1, 0, 2: handed out again in that order.
        p[1]->Release();
        p[0]->Release();
        p[2]->Release();
        CRefBlk* pAgain[3];
        for (CRefBlk*& pBlk : pAgain) ASSERT_EQ(pAlloc->Alloc(&pBlk), 0);
        EXPECT_EQ(pAgain[0], p[1]);
        EXPECT_EQ(pAgain[1], p[0]);
        EXPECT_EQ(pAgain[2], p[2]);

        if (!bWait) {
            // Empty: one more block is made for each request.
            CRefBlk* pExtra = nullptr;
            ASSERT_EQ(pAlloc->Alloc(&pExtra), 0);
            EXPECT_EQ(pAlloc->m_nMade, 4);
            pExtra->Release();
            EXPECT_EQ(pAlloc->GetPool()->GetFreeCount(), 1);
        }
        EXPECT_EQ(pAlloc->m_nMade, bWait ? 3 : 4);
        for (CRefBlk* pBlk : pAgain) pBlk->Release();
        pAlloc->Release();
    }
    EXPECT_EQ(CCountedBlk::s_nLive, 0);
}

TEST(Pool, WorksWithoutInitAndAsWaitingPoolHoldsAtLeastOneBlock)
{
    CCountingAlloc* pAlloc = NewRef<CCountingAlloc>();
    // Without Init: empty and not waiting, so every Alloc makes a block until blocks come back.
    CRefBlk* pBlk = nullptr;
    ASSERT_EQ(pAlloc->Alloc(&pBlk), 0);
    EXPECT_EQ(pAlloc->m_nMade, 1);
    pBlk->Release();
    // A waiting pool of 0 blocks would block for ever at its first Alloc.
    ASSERT_EQ(pAlloc->Init(0, true), 0);
    EXPECT_EQ(pAlloc->m_nMade, 2);
    EXPECT_EQ(pAlloc->GetPool()->GetFreeCount(), 2);
    EXPECT_EQ(pAlloc->Alloc(nullptr), static_cast<int32_t>(0x80000001));
    pAlloc->Release();
    EXPECT_EQ(CCountedBlk::s_nLive, 0);
}

// A waiting pool of one block, that block held, and two threads waiting in Alloc for another.
struct TwoWaiters {
    TwoWaiters()
    {
        EXPECT_EQ(pAlloc->Init(1, true), 0);
        EXPECT_EQ(pAlloc->Alloc(&pHeld), 0);
        for (int i = 0; i < 2; ++i)
            waiters.emplace_back([this, i] {
                nRes[i] = pPool->Alloc(&pGot[i]);
                ++nReturned;
            });
    }
    bool BothWait() const
    {
        return WaitFor([this] { return pPool->GetWaiterCount() == 2; });
    }
    void Join()
    {
        for (std::thread& t : waiters) t.join();
    }

    CCountingAlloc* pAlloc = NewRef<CCountingAlloc>();
    CRefBlkAllocRef* pPool = pAlloc->GetPool();
    CRefBlk* pHeld = nullptr;
    std::atomic<int> nReturned{0};
    CRefBlk* pGot[2] = {nullptr, nullptr};
    int32_t nRes[2] = {-9, -9};
    std::vector<std::thread> waiters;
};

TEST(Pool, ReleaseWakesEveryWaiterOneWinsAndCloseReleasesTheOther)
{
    TwoWaiters w;
    ASSERT_TRUE(w.BothWait());
    EXPECT_EQ(w.pAlloc->m_nMade, 1); // a waiting pool never makes blocks after Init

    // One release: both wake, one takes the block, the other waits again.
    w.pHeld->Release();
    ASSERT_TRUE(WaitFor([&] { return w.nReturned == 1 && w.pPool->GetWaiterCount() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(w.nReturned, 1);
    int nWinner = w.pGot[0] != nullptr ? 0 : 1;
    EXPECT_EQ(w.pGot[nWinner], w.pHeld);
    EXPECT_EQ(w.nRes[nWinner], 0);

    // The allocator goes: its Close wakes the remaining waiter, who gets nothing. The pool lives on through the
    // block that is still out, is never refilled, and goes with that block.
    w.pAlloc->Release();
    w.Join();
    EXPECT_EQ(w.nRes[1 - nWinner], 1);
    EXPECT_EQ(w.pGot[1 - nWinner], nullptr);
    EXPECT_EQ(CCountedBlk::s_nLive, 1);
    w.pGot[nWinner]->Release();
    EXPECT_EQ(CCountedBlk::s_nLive, 0);
}

TEST(Pool, CloseReleasesEveryWaiterAndAClosedPoolFailsAtOnce)
{
    CCountingAlloc* pAlloc = NewRef<CCountingAlloc>();
    ASSERT_EQ(pAlloc->Init(1, true), 0);
    CRefBlkAllocRef* pPool = pAlloc->GetPool();
    pPool->AddRef();
    CRefBlk* pHeld = nullptr;
    ASSERT_EQ(pAlloc->Alloc(&pHeld), 0);

    std::atomic<int> nFailed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            CRefBlk* pBlk = reinterpret_cast<CRefBlk*>(1);
            if (pPool->Alloc(&pBlk) == 1 && pBlk == nullptr) ++nFailed;
        });
    ASSERT_TRUE(WaitFor([&] { return pPool->GetWaiterCount() == 2; }));
    pAlloc->Release();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(nFailed, 2);

    CRefBlk* pBlk = nullptr;
    EXPECT_EQ(pPool->Alloc(&pBlk), 1);
    EXPECT_EQ(pBlk, nullptr);
    // The block out and our reference keep the closed pool; the block is deleted, not pooled.
    EXPECT_EQ(pPool->GetRefCount(), 2);
    pHeld->Release();
    EXPECT_EQ(CCountedBlk::s_nLive, 0);
    EXPECT_EQ(pPool->GetFreeCount(), 0);
    EXPECT_EQ(pPool->GetRefCount(), 1);
    EXPECT_EQ(pPool->Release(), 0);
}

TEST(Pool, DatAllocatorsSizeTheirBlocksAndClearDescriptorsOnRelease)
{
    CDatBlkAlloc* pBlkAlloc = NewRef<CDatBlkAlloc>();
    CDatBlk* pBlk = nullptr;
    // Before Init the blocks have size 0; the two-argument Init and a negative size are refused.
    ASSERT_EQ(pBlkAlloc->Alloc(&pBlk), 0);
    EXPECT_EQ(pBlk->GetSize(), 0);
    pBlk->Release();
    EXPECT_EQ(pBlkAlloc->Init(2, false), -1);
    EXPECT_EQ(pBlkAlloc->Init(-1, 2, false), -1);
    ASSERT_EQ(pBlkAlloc->Init(3840, 1, false), 0);
    EXPECT_EQ(pBlkAlloc->GetBlockSize(), 3840);

    CDatBufAlloc* pBufAlloc = NewRef<CDatBufAlloc>();
    ASSERT_EQ(pBufAlloc->Init(1, false), 0);
    CPCMStrmType* pType = nullptr;
    ASSERT_EQ(CPCMStrmType::Create(&pType, 48000, 2, 16, 200000), 0);

    CDatBuf* pBuf = nullptr;
    ASSERT_EQ(pBufAlloc->Alloc(&pBuf), 0);
    ASSERT_EQ(pBlkAlloc->Alloc(&pBlk), 0); // the size-0 block came back first
    EXPECT_EQ(pBlk->GetSize(), 0);
    pBlk->Release();
    ASSERT_EQ(pBlkAlloc->Alloc(&pBlk), 0);
    ASSERT_EQ(pBlk->GetSize(), 3840);
    pBlk->GetData()[7] = 0x5a;
    ASSERT_EQ(pBuf->SetDatBlk(pBlk, 4, 100), 0);
    pBlk->Release();
    pBuf->SetStrmType(pType);
    pBuf->SetSeqValue(1);
    pBuf->SetTimestamp(2);
    pBuf->SetStreamKey(3);
    pBuf->SetFlags(DBF_EOS | DBF_ST);
    pBuf->SetUID(4, 5);
    EXPECT_EQ(pType->GetRefCount(), 2);

    // The last release clears the descriptor, returns its block to the block pool and drops the type.
    pBuf->Release();
    EXPECT_EQ(pType->GetRefCount(), 1);
    EXPECT_EQ(pBlkAlloc->GetPool()->GetFreeCount(), 2);
    CDatBuf* pAgain = nullptr;
    ASSERT_EQ(pBufAlloc->Alloc(&pAgain), 0);
    EXPECT_EQ(pAgain, pBuf);
    CParStrmType* pNoType = pType;
    pAgain->GetStrmType(&pNoType);
    int32_t nLo = -1, nHi = -1;
    pAgain->GetUID(&nLo, &nHi);
    EXPECT_FALSE(pAgain->HasDatBlk());
    EXPECT_EQ(pNoType, nullptr);
    EXPECT_EQ(pAgain->GetOffset() | pAgain->GetLength() | nLo | nHi, 0);
    EXPECT_EQ(pAgain->GetSeqValue() | pAgain->GetTimestamp() | pAgain->GetStreamKey(), 0);
    EXPECT_EQ(pAgain->GetFlags(), 0u);
    pAgain->Release();

    // A recycled block keeps its bytes (the size-0 block first, then ours).
    CDatBlk* pFirst = nullptr;
    ASSERT_EQ(pBlkAlloc->Alloc(&pFirst), 0);
    ASSERT_EQ(pBlkAlloc->Alloc(&pBlk), 0);
    EXPECT_EQ(pBlk->GetData()[7], 0x5a);
    pFirst->Release();
    pBlk->Release();

    pType->Release();
    pBufAlloc->Release();
    pBlkAlloc->Release();
}

// Four threads share a growing and a bounded waiting pool; each writes its mark into the blocks it holds and
// checks it before the release, so a block handed to two owners at once shows up.
TEST(Pool, BlocksHaveOneOwnerAtATimeUnderContention)
{
    for (bool bWait : {false, true}) {
        SCOPED_TRACE(bWait ? "waiting pool of 3" : "growing pool");
        CDatBlkAlloc* pAlloc = NewRef<CDatBlkAlloc>();
        ASSERT_EQ(pAlloc->Init(64, bWait ? 3 : 1, bWait), 0);
        std::atomic<int> nBad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20000; ++i) {
                    CDatBlk* pBlk[2] = {nullptr, nullptr};
                    for (CDatBlk*& p : pBlk) {
                        if (pAlloc->Alloc(&p) != 0) ++nBad;
                        p->GetData()[0] = static_cast<uint8_t>(t);
                        // Bounded: a thread never holds more than one block of the three.
                        if (bWait) break;
                    }
                    std::this_thread::yield();
                    for (CDatBlk* p : pBlk)
                        if (p != nullptr) {
                            if (p->GetData()[0] != t) ++nBad;
                            p->Release();
                        }
                }
            });
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(nBad, 0);
        int32_t nFree = pAlloc->GetPool()->GetFreeCount();
        if (bWait)
            EXPECT_EQ(nFree, 3);
        else
            EXPECT_LE(nFree, 8);
        EXPECT_EQ(pAlloc->GetPool()->GetWaiterCount(), 0);
        pAlloc->Release();
    }
}

// Init on a pool whose every block is out: waiters wake only when it adds blocks. An Init that adds none leaves
// them asleep (even one that stops the pool waiting: a woken waiter would make a block the pool was not to make);
// one that adds a block wakes them all, one takes it and the others wait on, as for a block that comes back.
TEST(Pool, InitWakesTheWaitersOnlyWhenItAddsBlocks)
{
    TwoWaiters w;
    ASSERT_TRUE(w.BothWait());

    ASSERT_EQ(w.pAlloc->Init(0, false), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(w.nReturned, 0);
    EXPECT_EQ(w.pPool->GetWaiterCount(), 2);
    EXPECT_EQ(w.pAlloc->m_nMade, 1);

    ASSERT_EQ(w.pAlloc->Init(1, true), 0);
    EXPECT_TRUE(WaitFor([&] { return w.nReturned == 1 && w.pPool->GetWaiterCount() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(w.nReturned, 1);
    w.pHeld->Release(); // wakes the other waiter (and any the Init left asleep)
    w.Join();
    std::vector<int> ids;
    for (CRefBlk* pBlk : w.pGot) ids.push_back(pBlk != nullptr ? IdOf(pBlk) : -1);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{0, 1})) << "the block the Init made, then the one given back";
    EXPECT_EQ(w.pAlloc->m_nMade, 2);
    for (CRefBlk* pBlk : w.pGot)
        if (pBlk != nullptr) pBlk->Release();
    w.pAlloc->Release();
    EXPECT_EQ(CCountedBlk::s_nLive, 0);
}

// A pool that grows a newer free list while an older one still holds free blocks (a second Init adds blocks
// beside the free ones, and blocks out at the time come back afterwards) keeps every block: each is handed out
// again, oldest first across the lists, none is made anew, and all are deleted with the pool.
TEST(Pool, KeepsEveryBlockWhenItGrowsPastItsFirstFreeList)
{
    struct Op {
        char cKind; // 'I' Init n blocks, 'A' take n blocks, 'R' give back the n taken longest ago
        int n;
    };
    struct Case {
        const char* pszName;
        bool bWait;
        std::vector<Op> ops;
    };
    const std::vector<Case> cases = {
        {"a block added beside four free ones", false, {{'I', 4}, {'I', 1}}},
        {"blocks out while the pool grows come back behind the new ones", false,
         {{'I', 3}, {'A', 2}, {'I', 20}, {'R', 2}}},
        {"four free lists, blocks taken and given back between", true,
         {{'I', 4}, {'I', 5}, {'A', 6}, {'I', 10}, {'R', 3}, {'I', 40}, {'R', 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CCountingAlloc* pAlloc = NewRef<CCountingAlloc>();
        std::deque<int> freeIds; // the order the pool must hand its free blocks out in
        std::deque<CRefBlk*> held;
        int nMade = 0;
        for (const Op& op : c.ops) {
            if (op.cKind == 'I') {
                ASSERT_EQ(pAlloc->Init(op.n, c.bWait), 0);
                for (int i = 0; i < op.n; ++i) freeIds.push_back(nMade++);
            }
            for (int i = 0; op.cKind == 'A' && i < op.n; ++i) {
                CRefBlk* pBlk = nullptr;
                ASSERT_EQ(pAlloc->Alloc(&pBlk), 0);
                EXPECT_EQ(IdOf(pBlk), freeIds.front());
                freeIds.pop_front();
                held.push_back(pBlk);
            }
            for (int i = 0; op.cKind == 'R' && i < op.n; ++i) {
                freeIds.push_back(IdOf(held.front()));
                held.front()->Release();
                held.pop_front();
            }
            // A block lost here would leave the waiting pool's last Alloc below waiting for ever.
            ASSERT_EQ(pAlloc->GetPool()->GetFreeCount(), static_cast<int32_t>(freeIds.size()));
        }
        std::vector<int> expected(freeIds.begin(), freeIds.end());
        std::vector<int> handedOut;
        for (size_t i = 0; i < expected.size(); ++i) {
            CRefBlk* pBlk = nullptr;
            ASSERT_EQ(pAlloc->Alloc(&pBlk), 0);
            handedOut.push_back(IdOf(pBlk));
            held.push_back(pBlk);
        }
        EXPECT_EQ(handedOut, expected);
        EXPECT_EQ(pAlloc->m_nMade, nMade);
        EXPECT_EQ(pAlloc->GetPool()->GetFreeCount(), 0);
        for (CRefBlk* pBlk : held) pBlk->Release();
        EXPECT_EQ(pAlloc->GetPool()->GetFreeCount(), nMade);
        pAlloc->Release();
        EXPECT_EQ(CCountedBlk::s_nLive, 0);
    }
}

// A pool that grows well past its first free list keeps handing blocks out oldest first, and its counts stay
// exact: every block made is free again once all come back.
TEST(Pool, RecyclesOldestFirstWhileItGrows)
{
    CCountingAlloc* pAlloc = NewRef<CCountingAlloc>();
    ASSERT_EQ(pAlloc->Init(3, false), 0);
    std::vector<CRefBlk*> held;
    for (int i = 0; i < 100; ++i) {
        CRefBlk* pBlk = nullptr;
        ASSERT_EQ(pAlloc->Alloc(&pBlk), 0);
        held.push_back(pBlk);
    }
    EXPECT_EQ(pAlloc->m_nMade, 100);
    // Given back odd ones first, then even ones: handed out again in that order, twice round.
    std::vector<CRefBlk*> order;
    for (int nParity : {1, 0})
        for (size_t i = nParity; i < held.size(); i += 2) order.push_back(held[i]);
    for (int nRound = 0; nRound < 2; ++nRound) {
        for (CRefBlk* pBlk : order) pBlk->Release();
        EXPECT_EQ(pAlloc->GetPool()->GetFreeCount(), 100);
        for (CRefBlk* pExpected : order) {
            CRefBlk* pBlk = nullptr;
            ASSERT_EQ(pAlloc->Alloc(&pBlk), 0);
            EXPECT_EQ(pBlk, pExpected);
        }
        EXPECT_EQ(pAlloc->GetPool()->GetFreeCount(), 0);
    }
    EXPECT_EQ(pAlloc->m_nMade, 100);
    for (CRefBlk* pBlk : order) pBlk->Release();
    pAlloc->Release();
    EXPECT_EQ(CCountedBlk::s_nLive, 0);
}

// The allocator goes while other threads still give blocks back (and take them, from a pool they hold): every
// block is deleted exactly once, none stays behind in the closed pool, and the pool goes with the last block.
TEST(Pool, ClosingWhileBlocksComeBackLeavesNoBlockBehind)
{
    for (int nRound = 0; nRound < 50; ++nRound) {
        CCountingAlloc* pAlloc = NewRef<CCountingAlloc>();
        ASSERT_EQ(pAlloc->Init(16, false), 0);
        CRefBlkAllocRef* pPool = pAlloc->GetPool();
        pPool->AddRef();
        std::atomic<bool> bGo{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                std::vector<CRefBlk*> mine;
                for (int i = 0; i < 4; ++i) {
                    CRefBlk* pBlk = nullptr;
                    if (pPool->Alloc(&pBlk) == 0) mine.push_back(pBlk);
                }
                while (!bGo) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    for (CRefBlk* pBlk : mine) pBlk->Release();
                    mine.clear();
                    CRefBlk* pBlk = nullptr;
                    if (pPool->Alloc(&pBlk) == 0) mine.push_back(pBlk);
                }
                for (CRefBlk* pBlk : mine) pBlk->Release();
            });
        bGo = true;
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (nRound % 10)));
        pAlloc->Release(); // closes the pool
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(pPool->GetFreeCount(), 0);
        EXPECT_EQ(CCountedBlk::s_nLive, 0);
        EXPECT_EQ(pPool->GetRefCount(), 1);
        pPool->Release();
    }
}

TEST(PoolDeathTest, ASecondReleaseOfAPooledBlockIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CDatBufAlloc* pAlloc = NewRef<CDatBufAlloc>();
    CDatBuf* pBuf = nullptr;
    ASSERT_EQ(pAlloc->Alloc(&pBuf), 0);
    pBuf->Release();
    EXPECT_DEATH(pBuf->Release(), "released more often");
    pAlloc->Release();
}

} // namespace
