/*
 * Checks which type numbers CreateDsp accepts, what it leaves in the out pointer when it refuses,
 * and that each object made has the expected interface, starts enabled without a result and can be
 * switched off.
 */
#include <gtest/gtest.h>

#include "audiodsp/base/dsp_interfaces.h"

namespace {

using namespace audiodsp;

// Only compared, never dereferenced: it shows whether the factory wrote the out pointer.
IDsp* const kSentinel = reinterpret_cast<IDsp*>(0x1234);

TEST(DspFactory, TypeTable)
{
    struct Case {
        int nType;
        int nResult;
        bool bCleared; // the out pointer was set to null
    };
    const Case cases[] = {
        {-1, -1, true}, {7, -1, true}, {8, -1, false}, {100, -1, false},
    };
    for (const Case& c : cases) {
        IDsp* pDsp = kSentinel;
        EXPECT_EQ(CreateDsp(c.nType, &pDsp), c.nResult) << c.nType;
        EXPECT_EQ(pDsp, c.bCleared ? nullptr : kSentinel) << c.nType;
    }
    for (int nType = -1; nType <= 8; ++nType) EXPECT_EQ(CreateDsp(nType, nullptr), -1) << nType;
}

template <class TInterface>
void ExpectMade(int nType)
{
    IDsp* pDsp = nullptr;
    // A failed ASSERT leaves only this helper, so the caller goes on to the next type.
    ASSERT_EQ(CreateDsp(nType, &pDsp), 0) << nType;
    ASSERT_NE(pDsp, nullptr);
    EXPECT_NE(dynamic_cast<TInterface*>(pDsp), nullptr) << nType;
    EXPECT_TRUE(pDsp->IsEnabled());
    EXPECT_FALSE(pDsp->GetResult());
    pDsp->Enable(false);
    EXPECT_FALSE(pDsp->IsEnabled());
    pDsp->Release();
}

TEST(DspFactory, MakesEachObjectBehindItsInterface)
{
    ExpectMade<IVqe>(DSP_VQE);
    ExpectMade<IResample>(DSP_RESAMPLE);
    ExpectMade<IVad>(DSP_VAD);
    ExpectMade<IFadeInout>(DSP_FADE);
    ExpectMade<IAgc>(DSP_AGC);
    ExpectMade<IAgc>(DSP_AGC_EX);
    ExpectMade<IAnlgAgc>(DSP_ANLG_AGC);
}

} // namespace
