// The operations both Windows render devices share: the output's mute state, the device test and the mute of
// the microphone mixed into the output, on the Core Audio branch (version 6) and the mixer branch.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/registry/ds_dev_list.h"
#include "devices/win/ds_out.h"
#include "devices/win/wave_out_rnd.h"
#include "tests/devices/win_out/render_fixture.h"

namespace {

// One input of a test card. Card derives both the mixer line type and the jack from nType.
struct SInput {
    std::u16string name;
    DWORD nType;
};

// A newer-layout card with one output and the given inputs (each also heard on the output).
vsound::SCardDesc Card(const std::u16string& output, const std::vector<SInput>& inputs,
                       vsound::ELayout layout = vsound::ELayout::Newer)
{
    vsound::SCardDesc card;
    card.name = output + u" Card";
    card.layout = layout;
    card.waveInName = output + u" In";
    for (const SInput& s : inputs) {
        vsound::SInputDesc in;
        in.name = s.name;
        in.nLineType = s.nType;
        // Core Audio searches by jack and the mixer by line type, so the two have to agree.
        // Whatever is not a microphone, SRC_ANALOG included, gets a line connector.
        in.jack = s.nType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE ? vsound::KSNODETYPE_MICROPHONE
                                                                    : vsound::KSNODETYPE_LINE_CONNECTOR;
        card.inputs.push_back(in);
    }
    card.outputs = {vsound::SOutputDesc{output, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, ""}};
    return card;
}

bool MonitorMuted(const std::u16string& input)
{
    vsound::SInputState state;
    // EXPECT, because gtest's ASSERT macros cannot stand in a function that returns a value; an
    // unknown input name fails the test, which still goes on.
    EXPECT_TRUE(vsound::GetInputState(input, &state));
    return state.bMonitorMuted;
}

// Tests written with TEST_F have no parameter: GetParam() fails in them, so they pass their
// version to UseVersion themselves.
class WinOut : public rndtest::RenderSoundTest, public ::testing::WithParamInterface<DWORD> {
protected:
    // Call it before building a device. Cards that are given replace the default set, in their
    // order; without them the set from Reset stays. The shared render list is reset last, once the
    // cards have changed, so that it carries no endpoints of the earlier set.
    void UseVersion(DWORD nMajor, const std::vector<vsound::SCardDesc>& cards = {})
    {
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
        if (!cards.empty()) {
            vsound::Clear();
            for (const auto& c : cards) vsound::AddCard(c);
        }
        GetDSRenderList().ResetForTests();
    }
    void TearDown() override
    {
        // Done before the base class resets vsound and takes the process clock away.
        GetDSRenderList().ResetForTests();
        RenderSoundTest::TearDown();
    }
};

// The tests below expect Core Audio for 6 exactly; 5 and 10 both go through the mixer.
INSTANTIATE_TEST_SUITE_P(Versions, WinOut, ::testing::Values(5u, 6u, 10u));

TEST_P(WinOut, MuteStateOfTheOutputOnBothDevices)
{
    UseVersion(GetParam());
    std::unique_ptr<CWinOut> devices[] = {std::make_unique<CDSOut>(), std::make_unique<CWaveOutRnd>()};
    for (auto& pDev : devices) {
        SCOPED_TRACE(pDev->GetName());
        for (bool bMute : {true, false}) {
            ASSERT_TRUE(vsound::SetEndpointMute(u"Speakers", bMute));
            uint8_t bMuted = 9;
            ASSERT_EQ(pDev->GetMuteState(&bMuted), 0);
            EXPECT_EQ(bMuted, bMute ? 1 : 0);
        }
        EXPECT_EQ(pDev->GetMuteState(nullptr), -1);
    }
    // Each branch reports its failures as -1.
    vsound::InjectFailure(GetParam() == 6 ? "IAudioMute::GetMute" : "mixerGetControlDetailsW",
                          vsound::SFailure{1, 0, static_cast<int32_t>(E_FAIL)});
    // Activate lies on the Core Audio path and mixerOpen on the mixer path, so one set of failures
    // serves the three versions. The refused call must leave bMuted at 9.
    vsound::InjectFailure("IMMDevice::Activate", vsound::SFailure{1, 0, static_cast<int32_t>(E_FAIL)});
    vsound::InjectFailure("mixerOpen", vsound::SFailure{1, 0, static_cast<int32_t>(MMSYSERR_NODRIVER)});
    uint8_t bMuted = 9;
    EXPECT_EQ(devices[1]->GetMuteState(&bMuted), -1);
    EXPECT_EQ(bMuted, 9);
}

TEST_P(WinOut, TheMicrophoneHeardOnTheOutputIsMutedAndUnmuted)
{
    UseVersion(GetParam(), {Card(u"Out", {{u"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
                                          {u"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE}})});
    CWaveOutRnd dev;
    // The argument is the mute state wanted: 0 lets the microphone be heard, 1 silences it. Line
    // staying muted shows that the call reached one input and not the whole mix.
    ASSERT_EQ(dev.MuteMicSrcOfRender(0), 0);
    EXPECT_FALSE(MonitorMuted(u"Mic"));
    EXPECT_TRUE(MonitorMuted(u"Line"));
    ASSERT_EQ(dev.MuteMicSrcOfRender(1), 0);
    EXPECT_TRUE(MonitorMuted(u"Mic"));
}

TEST_P(WinOut, WithoutAMicrophoneSourceTheMixerMutesAnAnalogLine)
{
    UseVersion(GetParam(), {Card(u"Out", {{u"Aux", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
                                          {u"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE}})});
    CWaveOutRnd dev;
    if (GetParam() == 6) {
        // Core Audio looks for a microphone jack only.
        EXPECT_EQ(dev.MuteMicSrcOfRender(0), -1);
        EXPECT_TRUE(MonitorMuted(u"Aux"));
        return;
    }
    ASSERT_EQ(dev.MuteMicSrcOfRender(0), 0);
    EXPECT_FALSE(MonitorMuted(u"Aux"));
    EXPECT_TRUE(MonitorMuted(u"Line"));

    // Aux stood first in the list above. A card with Line alone answers -1, so Aux was taken for
    // its type and not for its place.
    UseVersion(GetParam(), {Card(u"Out", {{u"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE}})});
    CWaveOutRnd none;
    EXPECT_EQ(none.MuteMicSrcOfRender(0), -1);
}

TEST_F(WinOut, CoreAudioMutesTheFirstEndpointWhoseMixHasAMicrophoneBranch)
{
    // The selected endpoint has no microphone jack, so the search has to go on to Second; one
    // bound to the selection would answer -1, as the single card does further down.
    UseVersion(6, {Card(u"First", {{u"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE}}),
                   Card(u"Second", {{u"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE}})});
    CDSOut dev; // selected: the first endpoint
    ASSERT_EQ(dev.MuteMicSrcOfRender(0), 0);
    EXPECT_FALSE(MonitorMuted(u"Mic"));
    EXPECT_TRUE(MonitorMuted(u"Line"));
    ASSERT_EQ(dev.MuteMicSrcOfRender(1), 0);
    EXPECT_TRUE(MonitorMuted(u"Mic"));

    // Without any microphone jack nothing is muted.
    UseVersion(6, {Card(u"First", {{u"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE}})});
    CDSOut other;
    EXPECT_EQ(other.MuteMicSrcOfRender(0), -1);
}

TEST_F(WinOut, TestDeviceOpensAStoppedDeviceAndLeavesARunningOneAlone)
{
    UseVersion(6);
    CDSOut dev;
    // TestDevice answers 1 for success and 0 for failure, unlike the calls above, where 0 is
    // success. What it opened itself must be closed again.
    EXPECT_EQ(dev.TestDevice(), 1);
    for (const auto& stream : vsound::PlayedStreams(u"Speakers")) EXPECT_FALSE(stream.bOpen);
    // Without DirectSound the open still succeeds, with no buffer.
    vsound::InjectFailure("DirectSoundCreate", vsound::SFailure{1, 0, static_cast<int32_t>(DSERR_NODRIVER)});
    EXPECT_EQ(dev.TestDevice(), 1);
    vsound::ClearFailures();

    CWaveOutRnd wave;
    EXPECT_EQ(wave.TestDevice(), 1);
    ASSERT_TRUE(vsound::SetBusy(u"Speakers", true));
    EXPECT_EQ(wave.TestDevice(), 0);
}

} // namespace
