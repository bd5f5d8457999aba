// The send history and the error-correction algorithms, driven directly as the send thread drives them.
#include <cstdint>

#include "comp/libKXEng/netsink/fec_algo.h"
#include "tests/kxeng/netsink/netsink_test_util.h"

namespace {

using netsinktest::NewBuffer;

// Stores nCount fresh packets; returns their numbers.
std::vector<int32_t> StorePackets(PacketHistory* pHistory, int32_t nCount)
{
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < nCount; ++i) {
        auto pBuf = CRefHolder<CDatBuf>::Adopt(NewBuffer(10));
        numbers.push_back(pHistory->Store(pBuf.Get()));
    }
    return numbers;
}

TEST(PacketHistory, NumbersWrapAndLookupsFindOnlyHeldPackets)
{
    PacketHistory history;
    EXPECT_EQ(history.GetNewest(), 0xFFFF);
    EXPECT_EQ(history.GetNewestSlot(), 49);
    CDatBuf* pFound = nullptr;
    // Right after a start every slot is empty, including the one the empty history's newest number points at.
    EXPECT_EQ(history.Lookup(0xFFFF, &pFound), -1);
    EXPECT_EQ(history.Lookup(0, &pFound), -1);

    EXPECT_EQ(StorePackets(&history, 3), (std::vector<int32_t>{0, 1, 2}));
    auto pKept = CRefHolder<CDatBuf>::Adopt(NewBuffer(10));
    pKept->AddRef();
    auto pStored = CRefHolder<CDatBuf>::Adopt(pKept.Get());
    EXPECT_EQ(history.Store(pStored.Get()), 3);
    EXPECT_EQ(pKept->GetSeqValue(), 3);
    pStored.Release();
    EXPECT_EQ(pKept->GetRefCount(), 2); // ours and the history's

    struct LookupCase {
        int32_t nNumber;
        int32_t nResult;
    };
    const LookupCase early[] = {{3, 0}, {0, 0}, {4, -1}, {65535, -1}, {65486, -1}, {-1, -1}, {65536, -1}};
    for (const LookupCase& c : early) {
        EXPECT_EQ(history.Lookup(c.nNumber, &pFound), c.nResult) << c.nNumber;
        if (c.nResult == 0) {
            EXPECT_EQ(pFound->GetSeqValue(), c.nNumber);
        }
    }

    // Up to 65535 and over: 0 follows 65535, and only the last 50 are held.
    StorePackets(&history, 65532);
    EXPECT_EQ(history.GetNewest(), 65535);
    EXPECT_EQ(StorePackets(&history, 2), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(pKept->GetRefCount(), 1); // its slot was reused long ago
    const LookupCase late[] = {{1, 0}, {0, 0}, {65535, 0}, {65488, 0}, {65487, -1}, {2, -1}, {3, -1}};
    for (const LookupCase& c : late) {
        EXPECT_EQ(history.Lookup(c.nNumber, &pFound), c.nResult) << c.nNumber;
        if (c.nResult == 0) {
            EXPECT_EQ(pFound->GetSeqValue(), c.nNumber);
        }
    }

    history.Clear();
    EXPECT_EQ(history.Lookup(1, &pFound), -1);
    EXPECT_EQ(StorePackets(&history, 1), (std::vector<int32_t>{0}));
}

struct FecCase {
    const char* pszName;
    int32_t nCount;
    int32_t nBack;
    std::vector<int32_t> expected; // numbers sent for the next five packets, extras after their packet
};

TEST(FecAlgo, DoubleRepeatsEachPacketBackPlusOnePlacesLater)
{
    const FecCase cases[] = {
        {"previous packet three times", 3, 0, {10, 9, 11, 10, 12, 11, 13, 14}},
        {"two back, twice", 2, 2, {10, 7, 11, 8, 12, 13, 14}},
        {"older than the history", 10, 60, {10, 11, 12, 13, 14}},
        {"no packets", 0, 0, {10, 11, 12, 13, 14}},
        {"negative count", -4, 0, {10, 11, 12, 13, 14}},
        // The host's values are taken modulo 65536: a distance of -2^31 is a distance of 0.
        {"extreme values", INT32_MAX, INT32_MIN, {10, 9, 11, 10, 12, 11, 13, 12, 14, 13}},
    };
    for (const FecCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        PacketHistory history;
        CFECResend resend;
        CFECDouble fecDouble;
        resend.SetHistory(&history);
        fecDouble.SetHistory(&history);
        StorePackets(&history, 10);
        // The change as the sink applies it: no start number for the re-armed resend.
        fecDouble.Configure(PKT_NUM_NONE, 1, c.nCount, c.nBack);
        resend.Configure(PKT_NUM_NONE, 1, 2, 0);

        std::vector<int32_t> sent;
        std::vector<int32_t> resendResults;
        for (int i = 0; i < 5; ++i) {
            sent.push_back(StorePackets(&history, 1)[0]);
            CDatBuf* pExtra = nullptr;
            resendResults.push_back(resend.GetPacket(&pExtra));
            if (fecDouble.GetPacket(&pExtra) == FEC_PACKET) sent.push_back(static_cast<int32_t>(pExtra->GetSeqValue()));
        }
        EXPECT_EQ(sent, c.expected);
        EXPECT_EQ(resendResults, (std::vector<int32_t>{-1, -1, 1, 1, 1}));
    }
}

TEST(FecAlgo, ResendSendsARunOnceAndStopAndRestartDisarm)
{
    PacketHistory history;
    CFECResend resend;
    CFECDouble fecDouble;
    CFECNone none;
    resend.SetHistory(&history);
    fecDouble.SetHistory(&history);
    StorePackets(&history, 10);

    CDatBuf* pExtra = nullptr;
    EXPECT_EQ(none.GetPacket(&pExtra), FEC_NOTHING);
    resend.Configure(4, 2, 3, 0);
    std::vector<int32_t> results;
    std::vector<int32_t> numbers;
    for (int i = 0; i < 4; ++i) {
        results.push_back(resend.GetPacket(&pExtra));
        if (results.back() == FEC_PACKET) numbers.push_back(static_cast<int32_t>(pExtra->GetSeqValue()));
    }
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(numbers, (std::vector<int32_t>{4, 5, 6}));

    resend.Configure(8, 2, 5, 0);
    resend.Stop();
    EXPECT_EQ(resend.GetPacket(&pExtra), FEC_NOTHING);
    fecDouble.Configure(PKT_NUM_NONE, 1, 5, 0);
    fecDouble.OnConfigure(PKT_NUM_NONE, 1, 1, 3); // a new setting re-arms from the newest packet
    EXPECT_EQ(fecDouble.GetPacket(&pExtra), FEC_PACKET);
    EXPECT_EQ(pExtra->GetSeqValue(), 6);
    EXPECT_EQ(fecDouble.GetPacket(&pExtra), FEC_NOTHING);

    // After a start the history is empty: re-armed algorithms find nothing until packets arrive.
    fecDouble.Configure(PKT_NUM_NONE, 1, 2, 0);
    resend.Configure(3, 2, 1, 0);
    history.Clear();
    resend.Restart();
    fecDouble.Restart();
    EXPECT_EQ(resend.GetPacket(&pExtra), FEC_MISSING);
    StorePackets(&history, 1);
    EXPECT_EQ(fecDouble.GetPacket(&pExtra), FEC_MISSING); // wants 0xFFFF
    EXPECT_EQ(fecDouble.GetPacket(&pExtra), FEC_PACKET);   // then 0
    EXPECT_EQ(pExtra->GetSeqValue(), 0);
}

} // namespace
