// The jitter buffer's building blocks: the frame ring, the event lists and the delay history.
#include <gtest/gtest.h>

#include "comp/libKXEng/jitter/delay_samples.h"
#include "comp/libKXEng/jitter/jitter_events.h"
#include "comp/libKXEng/jitter/jitter_ring.h"

namespace {

TEST(JitterEventList, CountsByAgeAcrossTheClockWrap)
{
    // Events every 100 ms up to 2^32 - 1 and on past the wrap of timeGetTime.
    CJitterEventList list;
    // Events 0 to 9 fall before the wrap; event 10, at nStart + 1000, wraps to 49.
    const uint32_t nStart = 0xFFFFFFFFu - 950;
    for (uint32_t i = 0; i < 20; ++i) list.Add(nStart + 100 * i);
    const uint32_t nNow = nStart + 1900; // past the wrap
    struct Case {
        uint32_t nFrom, nTo;
        int32_t nAged;
    };
    // The newest event has age 0, and the limit is inclusive: 299 takes ages 0, 100 and 200, while
    // 300 adds a fourth.
    EXPECT_EQ(list.CountRecent(nNow, 0), 1);
    EXPECT_EQ(list.CountRecent(nNow, 299), 3);
    EXPECT_EQ(list.CountRecent(nNow, 300), 4);
    // Here the range includes nFrom but not nTo: 0..300 counts ages 0, 100 and 200, and age 300
    // belongs to 300..600.
    for (Case c : {Case{0, 300, 3}, Case{300, 600, 3}, Case{0, 5000, 20}, Case{1000, 1000, 0}, Case{1850, 1950, 1}})
        EXPECT_EQ(list.CountAged(nNow, c.nFrom, c.nTo), c.nAged) << c.nFrom << ".." << c.nTo;
    // An event aged exactly 1000 ms stays, so ages 0 to 1000 leave 11.
    list.DropOlderThan(nNow, 1000);
    EXPECT_EQ(list.GetCount(), 11);
}

TEST(JitterEventList, CapacityDropsTheOldest)
{
    CJitterEventList list;
    list.SetCapacity(5);
    for (uint32_t i = 0; i < 12; ++i) list.Add(i * 10);
    EXPECT_EQ(list.GetCount(), 5);
    // The survivors are 70 to 110, aged 40 to 0.
    EXPECT_EQ(list.CountRecent(110, 40), 5);
    // A request above the maximum is clamped to it.
    list.SetCapacity(100000);
    EXPECT_EQ(list.GetCapacity(), CJitterEventList::kMaxCapacity);
}

TEST(DelaySamples, WindowAndCapBoundTheHistory)
{
    CDelaySamples samples;
    samples.SetWindow(20000);
    samples.Add(1000, 400);
    samples.Add(1000, 300); // the same millisecond: kept as the newer one
    EXPECT_EQ(samples.GetCount(), 2);
    samples.Add(21002, 200); // more than 20000 ms after both (the second counts as 1 ms newer): they leave
    EXPECT_EQ(samples.GetCount(), 1);
    // These span only 3 s of the 20 s window, so the cap alone limits the count.
    for (uint64_t t = 0; t < 3000; ++t) samples.Add(30000 + t, 100);
    EXPECT_EQ(samples.GetCount(), CDelaySamples::kMaxSamples);
}

TEST(DelaySamples, StartTargetWalksFromTheNewest)
{
    struct Case {
        bool bFirstLarger;
        int32_t nTarget;
    };
    for (Case c : {Case{true, 300}, Case{false, 500}}) {
        CDelaySamples samples;
        uint64_t nTime = 1000;
        for (int32_t nMs : {500, 100, 300, 200}) samples.Add(nTime += 100, nMs);
        // Newest first: 200, 300, 100, 500.
        EXPECT_EQ(samples.UpdateStartTarget(c.bFirstLarger), c.nTarget);
        // Walking again from the new 50 would meet 200 as the first larger delay, so an unchanged
        // 300 shows that the target is held.
        samples.Add(5000, 50);
        EXPECT_EQ(samples.UpdateStartTarget(c.bFirstLarger), c.nTarget) << "held until cleared";
        samples.ClearStartTarget();
    }
}

TEST(JitterRing, SlotsHoldTheirOwnIndex)
{
    CDatBuf* pA = nullptr;
    CDatBuf* pB = nullptr;
    ASSERT_TRUE(CDatBuf::Create(&pA));
    ASSERT_TRUE(CDatBuf::Create(&pB));
    pA->SetUID(1, 7);
    {
        // The ring and the taken holder end with this scope, which gives back their references
        // before the final counts.
        CJitterRing ring;
        EXPECT_TRUE(ring.Put(101, pA));
        EXPECT_FALSE(ring.Put(501, pB)); // the same slot
        EXPECT_TRUE(ring.Put(105, pB));
        // The slot is occupied by 101, so a lookup must compare the stored index as well.
        EXPECT_EQ(ring.Get(501), nullptr);
        EXPECT_EQ(ring.Lowest(), 101);
        EXPECT_EQ(ring.LowestLevel(), 7);
        EXPECT_EQ(pA->GetRefCount(), 2);
        CRefHolder<CDatBuf> taken = ring.Take(101);
        EXPECT_EQ(taken.Get(), pA);
        EXPECT_EQ(ring.Lowest(), 105);
        EXPECT_EQ(ring.LowestLevel(), -1);
        // Only 105 is left, too few for a run of two.
        EXPECT_FALSE(ring.FindRun(105, 2));
        EXPECT_EQ(ring.ReleaseAll(), 1);
    }
    EXPECT_EQ(pA->GetRefCount(), 1);
    EXPECT_EQ(pB->GetRefCount(), 1);
    pA->Release();
    pB->Release();
}

} // namespace
