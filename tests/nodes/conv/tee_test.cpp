// The tee: per-output queues capped at 10, the type-equality rule, the mode rules and the pins.
#include <gtest/gtest.h>

#include "nodes/conv/tee.h"
#include "tests/nodes/conv/conv_rig.h"

namespace {

using namespace convtest;

// A tee whose input and outputs carry 48000 Hz stereo.
class TeeTest : public ::testing::Test {
protected:
    // The input type goes first because an output is refused while the input has none. The tests
    // then feed and drain the tee without ever calling StartParser.
    void SetUp() override
    {
        CRefHolder<CParStrmType> type = Pcm(48000, 2);
        ASSERT_EQ(m_tee.SetInputType(0, type.Get()), 0);
        for (int32_t i = 0; i < CTee::kOutputs; ++i) ASSERT_EQ(m_tee.SetOutputType(i, type.Get()), 0);
    }
    // Both ends are included. The ASSERT also requires a push into a full queue to succeed, so
    // overflow is not reported to the sender.
    void PushSeqs(int64_t nFirst, int64_t nLast)
    {
        for (int64_t n = nFirst; n <= nLast; ++n) {
            CRefHolder<CDatBuf> buf = MakeBuf({1, 2, 3, 4}, 0, n);
            ASSERT_EQ(m_tee.ProcessInput(0, buf.Get()), 0);
        }
    }
    // The sequence values an output gives until it is empty.
    std::vector<int64_t> Drain(int32_t nPin)
    {
        std::vector<int64_t> seqs;
        for (;;) {
            // A separate buffer for each call keeps the sample check honest: data from the
            // previous block cannot pass for this one's.
            CRefHolder<CDatBuf> out = FreshBuf(CTee::kBufferBytes);
            const int32_t nRes = m_tee.ProcessOutput(nPin, out.Get());
            if (nRes != 0) {
                // An empty queue is the only accepted reason to stop; another code fails the test,
                // but the loop still ends.
                EXPECT_EQ(nRes, RES_NEED_INPUT);
                return seqs;
            }
            // The outer parentheses are needed: the preprocessor would otherwise split the macro's
            // arguments at the commas inside the braces.
            EXPECT_EQ(SamplesOf(out.Get()), (std::vector<int16_t>{1, 2, 3, 4}));
            seqs.push_back(out->GetSeqValue());
        }
    }

    CTee m_tee;
};

TEST_F(TeeTest, QueuesKeepTheTenNewestAndStopEmptiesThem)
{
    // Two more than a queue holds, so 1 and 2 are pushed out and 3 to 12 remain. Draining one
    // output must not take blocks from another, so each one gives the full list.
    PushSeqs(1, 12);
    std::vector<int64_t> expected;
    for (int64_t n = 3; n <= 12; ++n) expected.push_back(n);
    for (int32_t i = 0; i < CTee::kOutputs; ++i) EXPECT_EQ(Drain(i), expected) << "output " << i;

    PushSeqs(1, 5);
    Drain(1); // one output drained at its own pace, the others still full
    // Reading output 1 to its end leaves the five blocks of output 0 in place.
    EXPECT_EQ(m_tee.GetQueued(0), 5);
    EXPECT_EQ(m_tee.GetQueued(1), 0);
    EXPECT_EQ(m_tee.StopParser(), 0);
    // Output 1 was already empty; for the others this shows that StopParser dropped the five
    // waiting blocks.
    for (int32_t i = 0; i < CTee::kOutputs; ++i) EXPECT_TRUE(Drain(i).empty());
}

TEST_F(TeeTest, TypeRules)
{
    // The first three types each differ from 48000 Hz stereo in one property only, so each refusal
    // has a single cause. The fourth is a separate object with equal values and must be accepted,
    // so the rule compares contents, not pointers.
    CRefHolder<CParStrmType> mono = Pcm(48000, 1);
    CRefHolder<CParStrmType> rate = Pcm(16000, 2);
    CRefHolder<CParStrmType> bits = Pcm(48000, 2, 8);
    CRefHolder<CParStrmType> same = Pcm(48000, 2);
    EXPECT_EQ(m_tee.SetOutputType(1, mono.Get()), RES_FAIL);
    EXPECT_EQ(m_tee.SetOutputType(1, rate.Get()), RES_FAIL);
    EXPECT_EQ(m_tee.SetOutputType(1, bits.Get()), RES_FAIL);
    // The rule works in both directions: the input cannot change while outputs still hold the old
    // format.
    EXPECT_EQ(m_tee.SetInputType(0, mono.Get()), RES_FAIL);
    EXPECT_EQ(m_tee.SetOutputType(1, same.Get()), 0);

    // Offers: the input's type to every output, an output's type to the input.
    CRefHolder<CParStrmType> offer;
    ASSERT_EQ(m_tee.GetOutputType(2, 0, offer.Put()), 0);
    EXPECT_TRUE(TeeTypesEqual(offer.Get(), same.Get()));
    // Only one type is offered, the one already set on the other side, so index 1 is past the end.
    EXPECT_EQ(m_tee.GetOutputType(2, 1, offer.Put()), RES_NO_MORE_ITEMS);
    ASSERT_EQ(m_tee.GetInputType(0, 0, offer.Put()), 0);
    EXPECT_TRUE(TeeTypesEqual(offer.Get(), same.Get()));

    // With every type cleared nothing is offered, and an output needs the input's type first.
    m_tee.SetInputType(0, nullptr);
    for (int32_t i = 0; i < CTee::kOutputs; ++i) m_tee.SetOutputType(i, nullptr);
    EXPECT_EQ(m_tee.GetInputType(0, 0, offer.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_tee.GetOutputType(0, 0, offer.Put()), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_tee.SetOutputType(0, same.Get()), RES_FAIL);
    // With no output type left the input is free to take mono, which it refused earlier, and the
    // output can then follow.
    EXPECT_EQ(m_tee.SetInputType(0, mono.Get()), 0);
    EXPECT_EQ(m_tee.SetOutputType(0, mono.Get()), 0);
}

TEST(TeeTypesEqualTest, ByMajorType)
{
    // Builds a type whose major, subtype, rate and first extra word can be varied one by one; the
    // remaining values are fixed.
    auto make = [](int32_t nMajor, int32_t nSub, int32_t nRate, int32_t nExtra) {
        CRefHolder<CParStrmType> type;
        CParStrmType::Create(type.Put());
        type->SetMajorType(nMajor);
        type->SetSubType(nSub);
        PCMFormatRec fmt{nRate, 16, 2, {nExtra, 0, 0, 0}};
        type->SetPCMFormat(&fmt);
        return type;
    };
    struct Case {
        const char* pszName;
        CRefHolder<CParStrmType> a;
        CRefHolder<CParStrmType> b;
        bool bEqual;
    };
    // Each pair is equal except for what its name says. The major type decides how much is
    // compared: for major 3, 48000 against 8000 and differing extra words still count as equal.
    Case cases[] = {
        {"audio ignores the extra words", make(1, 0x1001, 48000, 1), make(1, 0x1001, 48000, 2), true},
        {"audio compares the rate", make(1, 0x1001, 48000, 0), make(1, 0x1001, 16000, 0), false},
        {"audio compares the subtype", make(1, 0x1001, 48000, 0), make(1, 0x1002, 48000, 0), false},
        {"major 2 compares every word", make(2, 7, 48000, 1), make(2, 7, 48000, 2), false},
        {"major 2, all words the same", make(2, 7, 48000, 1), make(2, 7, 48000, 1), true},
        {"others by major and subtype only", make(3, 0x3001, 48000, 0), make(3, 0x3001, 8000, 5), true},
        {"other majors differ", make(3, 0x3001, 48000, 0), make(4, 0x3001, 48000, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TeeTypesEqual(c.a.Get(), c.b.Get()), c.bEqual) << c.pszName;
    // A null on one side compares as unequal and is not followed.
    EXPECT_FALSE(TeeTypesEqual(cases[0].a.Get(), nullptr));
}

TEST_F(TeeTest, ModeRules)
{
    int32_t nMode = 0;
    // No output pulls yet: the input is offered push, and pull is refused.
    ASSERT_EQ(m_tee.EnumInputMode(0, 0, &nMode), 0);
    EXPECT_EQ(nMode, LINK_MODE_PUSH);
    EXPECT_EQ(m_tee.EnumInputMode(0, 1, &nMode), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_tee.SetInputMode(0, LINK_MODE_PULL), RES_FAIL);

    // One output pulls: the input is offered pull.
    ASSERT_EQ(m_tee.SetOutputMode(2, LINK_MODE_PULL), 0);
    ASSERT_EQ(m_tee.EnumInputMode(0, 0, &nMode), 0);
    EXPECT_EQ(nMode, LINK_MODE_PULL);
    EXPECT_EQ(m_tee.SetInputMode(0, LINK_MODE_PUSH), RES_FAIL);
    EXPECT_EQ(m_tee.SetInputMode(0, LINK_MODE_PULL), 0);

    // A pushed input: outputs are offered push only and refuse pull.
    m_tee.SetOutputMode(2, LINK_MODE_NONE);
    ASSERT_EQ(m_tee.SetInputMode(0, LINK_MODE_PUSH), 0);
    ASSERT_EQ(m_tee.EnumOutputMode(1, 0, &nMode), 0);
    EXPECT_EQ(nMode, LINK_MODE_PUSH);
    EXPECT_EQ(m_tee.EnumOutputMode(1, 1, &nMode), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_tee.SetOutputMode(1, LINK_MODE_PULL), RES_FAIL);
    EXPECT_EQ(m_tee.SetOutputMode(1, LINK_MODE_PUSH), 0);
    // With the input's mode cleared the outputs get their second offer back: index 1 gives pull
    // again instead of ending the list.
    m_tee.SetInputMode(0, LINK_MODE_NONE);
    ASSERT_EQ(m_tee.EnumOutputMode(1, 1, &nMode), 0);
    EXPECT_EQ(nMode, LINK_MODE_PULL);
}

TEST_F(TeeTest, PinsCountsAndRequests)
{
    int32_t nCount = 0;
    ASSERT_EQ(m_tee.GetOutputCount(&nCount), 0);
    // Valid output pins are 0 to 2, so 3 below is the first one out of range.
    EXPECT_EQ(nCount, 3);
    BufferReq req{};
    ASSERT_EQ(m_tee.GetOutputBufferReq(2, &req), 0);
    EXPECT_EQ(req.nBytes, 512);
    EXPECT_EQ(req.nCount, 1);
    ASSERT_EQ(m_tee.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 512);
    CRefHolder<CDatBuf> buf = FreshBuf(512);
    EXPECT_EQ(m_tee.ProcessOutput(3, buf.Get()), RES_INVALIDARG);
    EXPECT_EQ(m_tee.ProcessInput(1, buf.Get()), RES_INVALIDARG);
    // A null type is what clears a pin, yet a bad pin number is still reported.
    EXPECT_EQ(m_tee.SetOutputType(3, nullptr), RES_INVALIDARG);
    EXPECT_EQ(m_tee.GetOutputBufferReq(-1, &req), RES_INVALIDARG);
    EXPECT_EQ(m_tee.ProcessInput(0, nullptr), RES_NULLPOINTER);
}

} // namespace
