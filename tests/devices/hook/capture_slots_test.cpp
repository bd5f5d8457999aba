// The capture operations of the Windows capture base keep their fixed order: the graph's control routing reaches
// the background sources through them, the two that no source supplies included, so the hook-info lookup and the
// boost and level operations after it sit ten to thirteen slots after HasCoreAudio.
#include <gtest/gtest.h>

#include <cstddef>

#include "devices/sources/hook_rec_in.h"
#include "tests/common/slot_of.h"

namespace {

using testkit::SlotOf;
using W = CWinInCap;

TEST(CaptureSlots, FourteenSourceOperationsFollowEachOtherWithTheHookLookupAtTen)
{
    const ptrdiff_t aSlots[] = {
        SlotOf(&W::HasCoreAudio),  SlotOf(&W::SelectMicSource),  SlotOf(&W::SelectStereoMixSource),
        SlotOf(&W::CheckBgMusicDevice), SlotOf(&W::IsCaptureOn), SlotOf(&W::IsStereoMixSelected),
        SlotOf(&W::EnableCapture), SlotOf(&W::GetCommunicateID), SlotOf(&W::BgSourceOp12),
        SlotOf(&W::BgSourceOp13),  SlotOf(&W::FindHookInfo),     SlotOf(&W::GetDevMicBoost),
        SlotOf(&W::SetDevMicBoost), SlotOf(&W::IsLevelEnabled),
    };
    for (size_t i = 0; i < std::size(aSlots); ++i) EXPECT_EQ(aSlots[i], aSlots[0] + static_cast<ptrdiff_t>(i)) << i;
    EXPECT_EQ(SlotOf(&W::FindHookInfo) - SlotOf(&W::HasCoreAudio), 10); // capture operation 14 after 4
    // The hook source overrides in place; the two free slots answer 0 there too.
    EXPECT_EQ(SlotOf(&CHookRecIn::FindHookInfo), aSlots[10]);
    CHookRecIn source;
    CWinInCap& base = source;
    EXPECT_EQ(base.BgSourceOp12(), 0);
    EXPECT_EQ(base.BgSourceOp13(), 0);
}

} // namespace
