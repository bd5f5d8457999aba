// Switching a capture device between the microphone and the stereo-mix input: through the multiplexer or by
// muting on the mixer, through endpoint selection on Core Audio; and the stereo-mix checks.
#include <gtest/gtest.h>

#include "tests/devices/win/win_fixture.h"
#include "tests/devices/win/win_test_cap.h"

namespace devtest {
namespace {

constexpr DWORD kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr DWORD kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr DWORD kAnalog = MIXERLINE_COMPONENTTYPE_SRC_ANALOG;

using SourceSelectTest = WinDeviceTest;

const std::vector<InputSpec> kThreeInputs = {{u"Microphone", kMic}, {u"Line In", kLine}, {u"Stereo Mix", kAnalog}};

bool Muted(const char16_t* pszInput)
{
    vsound::SInputState s;
    EXPECT_TRUE(vsound::GetInputState(pszInput, &s)) << "no input";
    return s.bMuted;
}

TEST_F(SourceSelectTest, MixerWithMultiplexer)
{
    for (DWORD nVersion : {5u, 10u}) {
        UseVersion(nVersion);
        UseCards({OlderCard(kThreeInputs, true)});
        CWinTestCap cap;
        EXPECT_EQ(cap.CheckBgMusicDevice(), 0);
        ASSERT_EQ(cap.SelectStereoMixSource(), 0);
        EXPECT_EQ(vsound::SelectedInput(u"Test Card 1"), u"Stereo Mix");
        EXPECT_EQ(cap.IsStereoMixSelected(), 1);
        ASSERT_EQ(cap.SelectMicSource(), 0);
        EXPECT_EQ(vsound::SelectedInput(u"Test Card 1"), u"Microphone");
        EXPECT_EQ(cap.IsStereoMixSelected(), 0);
        // Nothing was muted on the way.
        EXPECT_FALSE(Muted(u"Microphone") || Muted(u"Line In") || Muted(u"Stereo Mix"));
        EXPECT_TRUE(cap.Selections().empty());
    }
}

TEST_F(SourceSelectTest, MixerWithoutMultiplexerMutesTheOtherLines)
{
    UseVersion(5);
    UseCards({OlderCard(kThreeInputs, false)});
    CWinTestCap cap;
    ASSERT_EQ(cap.SelectStereoMixSource(), 0);
    EXPECT_TRUE(Muted(u"Microphone"));
    EXPECT_TRUE(Muted(u"Line In"));
    EXPECT_FALSE(Muted(u"Stereo Mix"));
    EXPECT_EQ(cap.IsStereoMixSelected(), 1);
    ASSERT_EQ(cap.SelectMicSource(), 0);
    EXPECT_FALSE(Muted(u"Microphone"));
    EXPECT_TRUE(Muted(u"Line In"));
    EXPECT_TRUE(Muted(u"Stereo Mix"));
    EXPECT_EQ(cap.IsStereoMixSelected(), 0);
}

TEST_F(SourceSelectTest, SingleSourceLineStaysTheMicrophone)
{
    UseVersion(10);
    UseCards({OlderCard({{u"Line In", kLine}}, false)});
    vsound::SetInputMuted(u"Line In", true);
    CWinTestCap cap;
    OpenWaveIn m;
    MIXERLINEW src{};
    EXPECT_EQ(GetStereoMixSrc(m.Get(), m.caps, m.dst, &src), -1);
    EXPECT_EQ(cap.SelectMicSource(), 0);
    EXPECT_FALSE(Muted(u"Line In"));
    EXPECT_EQ(cap.CheckBgMusicDevice(), -1);
    EXPECT_EQ(cap.IsStereoMixSelected(), 0);
}

TEST_F(SourceSelectTest, MixerWithoutWaveInLineChangesNothing)
{
    UseVersion(10);
    vsound::SCardDesc card = OlderCard(kThreeInputs, false);
    UseCards({card});
    vsound::RemoveEndpoint(u"Test Card 1"); // the capture device: mixer 0 is the speakers only
    CWinTestCap cap;
    EXPECT_EQ(cap.SelectMicSource(), -1);
    EXPECT_EQ(cap.SelectStereoMixSource(), -1);
    EXPECT_EQ(cap.CheckBgMusicDevice(), -1);
    EXPECT_EQ(cap.IsStereoMixSelected(), 0);
    vsound::ReaddEndpoint(u"Test Card 1");
    EXPECT_FALSE(Muted(u"Microphone") || Muted(u"Line In") || Muted(u"Stereo Mix"));
}

TEST_F(SourceSelectTest, MixerThatCannotBeOpened)
{
    UseVersion(5);
    UseCards({OlderCard(kThreeInputs, true)});
    CWinTestCap cap;
    vsound::InjectFailure("mixerOpen", {1, 0, MMSYSERR_NODRIVER});
    EXPECT_EQ(cap.SelectMicSource(), static_cast<int32_t>(MMSYSERR_NODRIVER));
    EXPECT_EQ(cap.SelectStereoMixSource(), static_cast<int32_t>(MMSYSERR_NODRIVER));
    EXPECT_EQ(cap.CheckBgMusicDevice(), static_cast<int32_t>(MMSYSERR_NODRIVER));
    EXPECT_EQ(cap.IsStereoMixSelected(), 0);
}

TEST_F(SourceSelectTest, CoreAudioSelectsEndpointsByJack)
{
    UseVersion(6);
    CWinTestCap cap;
    cap.SetDeviceNames({u"Microphone", u"Line In", u"Stereo Mix"});
    EXPECT_EQ(cap.IsStereoMixSelected(), -1);
    EXPECT_EQ(cap.CheckBgMusicDevice(), 0);
    // No host selection: the first microphone endpoint, as host index position + 1.
    ASSERT_EQ(cap.SelectMicSource(), 0);
    EXPECT_EQ(cap.Selections(), (std::vector<int32_t>{1}));
    // The first line-connector endpoint; the host's selection is left as it was.
    ASSERT_EQ(cap.SelectStereoMixSource(), 0);
    EXPECT_EQ(cap.Selections(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(cap.ReFindSelection(), -1);
    // A host selection is found again by its identifier after the list was reordered.
    ASSERT_EQ(cap.SelDev(2), 0);
    cap.SetDeviceNames({u"Stereo Mix", u"Microphone", u"Line In"});
    ASSERT_EQ(cap.SelectMicSource(), 0);
    EXPECT_EQ(cap.Selections().back(), 3);
}

TEST_F(SourceSelectTest, CoreAudioWithoutTheWantedJack)
{
    UseVersion(6);
    vsound::SCardDesc card = vsound::DefaultCard(vsound::ELayout::Newer);
    card.inputs.resize(1); // the microphone only
    UseCards({card});
    CWinTestCap cap;
    cap.SetDeviceNames({u"Microphone"});
    EXPECT_EQ(cap.SelectStereoMixSource(), -1);
    EXPECT_EQ(cap.CheckBgMusicDevice(), -1);
    EXPECT_TRUE(cap.Selections().empty());
    card.inputs[0].nLineType = kLine;
    card.inputs[0].jack = vsound::KSNODETYPE_LINE_CONNECTOR;
    UseCards({card});
    EXPECT_EQ(cap.SelectMicSource(), -1);
    EXPECT_TRUE(cap.Selections().empty());
    // No endpoint list: its result.
    cap.SetDeviceNames({});
    EXPECT_EQ(cap.SelectMicSource(), -1);
    EXPECT_EQ(cap.SelectStereoMixSource(), -1);
}

} // namespace
} // namespace devtest
