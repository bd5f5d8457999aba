// The host-visible interfaces keep their slot order: hosts call through the tables, not by name.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

#include "tests/common/slot_of.h"
#include "zavo_engine.h"

namespace {

using testkit::SlotOf;

using E = CSpeechEngine;

TEST(SlotOrder, SpeechEngine)
{
    const ptrdiff_t aSlots[] = {
        SlotOf(&E::Init), SlotOf(&E::Uninit), SlotOf(&E::Start), SlotOf(&E::Stop), SlotOf(&E::GetSpeakerControl),
        SlotOf(&E::GetMicControl), SlotOf(&E::SetEventHandler), SlotOf(&E::SetNetworkSink),
        SlotOf(static_cast<int32_t (E::*)(const uint8_t*, int32_t, int32_t, int32_t)>(&E::ReceiveNetPacket)),
        SlotOf(static_cast<int32_t (E::*)(const uint8_t*, int32_t, int32_t)>(&E::ReceiveNetPacket)),
        SlotOf(static_cast<int32_t (E::*)(int32_t, int32_t)>(&E::ReceiveEOS)),
        SlotOf(static_cast<int32_t (E::*)(uint32_t)>(&E::ReceiveEOS)), SlotOf(&E::SetUserID), SlotOf(&E::EnableMic),
        SlotOf(&E::IsMicEnabled), SlotOf(&E::EnableSpeaker), SlotOf(&E::IsSpeakerEnabled), SlotOf(&E::EnableVad),
        SlotOf(&E::IsVadEnabled), SlotOf(&E::EnableAgc), SlotOf(&E::IsAgcEnabled), SlotOf(&E::EnableNs),
        SlotOf(&E::IsNsEnabled), SlotOf(&E::IsMicDeviceRunning), SlotOf(&E::IsSpeakerDeviceRunning),
        SlotOf(&E::GetMicState), SlotOf(&E::GetSpeakerState), SlotOf(&E::UseHookBgSource),
        SlotOf(&E::QueryHookInfo), SlotOf(&E::UseExtraBgSource), SlotOf(&E::CheckBgMusicDevice),
        SlotOf(&E::IsHookSourceOn), SlotOf(&E::EnableBgMusic), SlotOf(&E::GetHookCommunicateID),
        SlotOf(&E::GetBgMusicState), SlotOf(&E::SetStreamFormat), SlotOf(&E::RegisterDeviceChangeSink),
        SlotOf(&E::UnregisterDeviceChangeSink), SlotOf(&E::SetFEC), SlotOf(&E::SetPacketDuration),
        SlotOf(&E::SetProperty), SlotOf(&E::GetCallStat), SlotOf(&E::GetCallStatAndRestart),
        SlotOf(&E::EnableInputDump), SlotOf(&E::EnableOutputDump), SlotOf(&E::EnableDataDump),
        SlotOf(&E::SetDumpPath), SlotOf(&E::SetupOutputDump), SlotOf(&E::SetCodec), SlotOf(&E::SetBitRate),
        SlotOf(&E::GetStat), SlotOf(&E::ReservedOpA), SlotOf(&E::SetJitterDelay), SlotOf(&E::ReservedOpB),
        SlotOf(&E::ReservedOpC), SlotOf(&E::ReservedOpD), SlotOf(&E::SetJitterWindow), SlotOf(&E::GetRenderStat),
        SlotOf(&E::ResetOldJitterStat), SlotOf(&E::ResetRenderStat), SlotOf(&E::SetRecordPath),
        SlotOf(&E::StartRecorder), SlotOf(&E::StopRecorder), SlotOf(&E::CheckInputDevice),
        SlotOf(&E::CheckOutputDevice), SlotOf(&E::PlayTestSound), SlotOf(&E::StopTestSound),
        SlotOf(&E::EnableLoopRender), SlotOf(&E::Invoke)};
    ASSERT_EQ(std::size(aSlots), 69u);
    for (size_t i = 0; i < std::size(aSlots); ++i) EXPECT_EQ(aSlots[i], static_cast<ptrdiff_t>(i)) << i;
}

TEST(SlotOrder, SpeakerControl)
{
    using S = CSpeakerControl;
    const ptrdiff_t aSlots[] = {SlotOf(&S::GetOutDevCnt), SlotOf(&S::GetOutDevName), SlotOf(&S::SelectDeviceById),
                                SlotOf(&S::SelOutDev), SlotOf(&S::GetSelOutDev), SlotOf(&S::GetOutDevVol),
                                SlotOf(&S::SetOutDevVol), SlotOf(&S::GetOutDevLvl), SlotOf(&S::GetRndMuteState),
                                SlotOf(&S::TestOutDev), SlotOf(&S::SetRndMuteState)};
    ASSERT_EQ(std::size(aSlots), 11u);
    for (size_t i = 0; i < std::size(aSlots); ++i) EXPECT_EQ(aSlots[i], static_cast<ptrdiff_t>(i)) << i;
}

TEST(SlotOrder, MicControl)
{
    using M = CMicControl;
    const ptrdiff_t aSlots[] = {
        SlotOf(&M::GetCapDevCnt),   SlotOf(&M::GetCapDevName),   SlotOf(&M::SelectDeviceById),
        SlotOf(&M::SelCapDev),      SlotOf(&M::GetSelCapDev),    SlotOf(&M::GetCapDevVol),
        SlotOf(&M::SetCapDevVol),   SlotOf(&M::GetCapMicBoost),  SlotOf(&M::SetCapMicBoost),
        SlotOf(&M::GetCapDevLvl),   SlotOf(&M::GetCapMuteState), SlotOf(&M::TestCapDev),
        SlotOf(&M::SetCapMuteState), SlotOf(&M::GetSoftBoost),   SlotOf(&M::SetSoftBoost),
        SlotOf(&M::SetSoftBoostRatio)};
    ASSERT_EQ(std::size(aSlots), 16u);
    for (size_t i = 0; i < std::size(aSlots); ++i) EXPECT_EQ(aSlots[i], static_cast<ptrdiff_t>(i)) << i;
}

} // namespace
