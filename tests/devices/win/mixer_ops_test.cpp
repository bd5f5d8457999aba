// The shared mixer operations on the virtual sound system's mixers: line and control lookups, mute and
// multiplexer helpers, the microphone and stereo-mix line searches and the output-side microphone check.
#include <gtest/gtest.h>

#include "tests/devices/win/win_fixture.h"

namespace devtest {
namespace {

constexpr DWORD kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr DWORD kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr DWORD kAnalog = MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
constexpr DWORD kCd = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
constexpr DWORD kWave = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;

using MixerOpsTest = WinDeviceTest;

TEST_F(MixerOpsTest, KeywordTablesMatchBySubstring)
{
    struct Case {
        const char16_t* pszName;
        bool bMic, bBoost, bMix;
    };
    const Case kCases[] = {
        {u"前置麦克风", true, false, false},  {u"Front Mic", true, false, false}, {u"MICROPHONE", false, false, false},
        {u"麦克风加强", true, true, false},   {u"Mic +20dB", false, true, false}, {u"Microphone Boost", true, true, false},
        {u"立体声混音", false, false, true},  {u"What You Hear", false, false, true},
        {u"Stereo Mix", false, false, true}, {u"Line In", false, false, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(NameMatches(c.pszName, kMicNames), c.bMic);
        EXPECT_EQ(NameMatches(c.pszName, kBoostNames), c.bBoost);
        EXPECT_EQ(NameMatches(c.pszName, kStereoMixNames), c.bMix);
    }
    EXPECT_FALSE(NameMatches(nullptr, kMicNames));
}

TEST_F(MixerOpsTest, DestinationAndControlLookups)
{
    UseCards({OlderCard({{u"Mic", kMic}, {u"Line In", kLine}}, true)});
    OpenWaveIn m;
    ASSERT_EQ(m.nDst, 0);
    EXPECT_EQ(m.dst.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(m.dst.cConnections, 2u);
    MIXERLINEW speakers{};
    EXPECT_EQ(GetWaveDstLine(&speakers, m.Get(), m.caps.cDestinations, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), 0);
    MIXERLINEW none{};
    EXPECT_EQ(GetWaveDstLine(&none, m.Get(), m.caps.cDestinations, MIXERLINE_COMPONENTTYPE_DST_HEADPHONES), -1);

    MIXERCONTROLW c{};
    EXPECT_EQ(GetMuxControl(m.dst, m.Get(), &c), 0);
    EXPECT_EQ(c.cMultipleItems, 2u);
    EXPECT_EQ(GetVolumeControl(m.dst, m.Get(), &c), -1); // the older wave-in line has no volume of its own
    MIXERLINEW mic{};
    ASSERT_EQ(GetSrcLine(&mic, m.Get(), m.dst, 0), 0);
    ASSERT_EQ(GetVolumeControl(mic, m.Get(), &c), 0);
    EXPECT_EQ(SetControlValue(c, 0x4000, m.Get()), 0);
    DWORD nValue = 0;
    EXPECT_EQ(GetControlValue(m.Get(), &nValue, c), 0);
    EXPECT_NEAR(static_cast<double>(nValue), 0x4000, 2);

    // A failed controls query gives its code, and no controls.
    vsound::InjectFailure("mixerGetLineControlsW", {1, 0, MMSYSERR_NOMEM});
    EXPECT_EQ(GetVolumeControl(mic, m.Get(), &c), static_cast<int32_t>(MMSYSERR_NOMEM));
    LineControls list;
    GetLineControls(mic, &list, m.Get());
    EXPECT_EQ(list.nCount, 0u);
    EXPECT_EQ(GetLineMute(m.Get(), &mic), -1);
    EXPECT_EQ(SetLineMute(&mic, m.Get(), true), -1);
}

TEST_F(MixerOpsTest, LineMuteAndMultiplexer)
{
    UseCards({OlderCard({{u"Mic", kMic}, {u"Line In", kLine}, {u"Stereo Mix", kAnalog}}, true)});
    OpenWaveIn m;
    MIXERLINEW lines[3];
    for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(GetSrcLine(&lines[i], m.Get(), m.dst, i), 0);
    EXPECT_EQ(GetLineMute(m.Get(), nullptr), -1);
    EXPECT_EQ(SetLineMute(nullptr, m.Get(), true), -1);
    EXPECT_EQ(GetLineMute(m.Get(), &lines[1]), 0);
    EXPECT_EQ(SetLineMute(&lines[1], m.Get(), true), 0);
    EXPECT_EQ(GetLineMute(m.Get(), &lines[1]), 1);
    vsound::SInputState state;
    ASSERT_TRUE(vsound::GetInputState(u"Line In", &state));
    EXPECT_TRUE(state.bMuted);
    // A mute control that cannot be read gives no state (its error code 1 would read as muted).
    vsound::InjectFailure("mixerGetControlDetailsW", {1, 0, MMSYSERR_ERROR});
    EXPECT_EQ(GetLineMute(m.Get(), &lines[1]), -1);
    vsound::ClearFailures();

    MIXERCONTROLW mux{};
    ASSERT_EQ(GetMuxControl(m.dst, m.Get(), &mux), 0);
    EXPECT_EQ(SelectMuxItem(mux, m.Get(), lines[2].dwLineID), 0);
    EXPECT_EQ(vsound::SelectedInput(u"Test Card 1"), u"Stereo Mix");
    EXPECT_EQ(IsMuxItemSelected(mux, m.Get(), lines[2].dwLineID), 0);
    EXPECT_EQ(IsMuxItemSelected(mux, m.Get(), lines[0].dwLineID), -1);
    EXPECT_EQ(IsMuxItemSelected(mux, m.Get(), 0x12345), 0); // no such item
    vsound::InjectFailure("mixerGetControlDetailsW", {2, 1, MMSYSERR_ERROR});
    EXPECT_EQ(IsMuxItemSelected(mux, m.Get(), lines[0].dwLineID), static_cast<int32_t>(MMSYSERR_ERROR));
}

TEST_F(MixerOpsTest, MicSourceSearch)
{
    struct Case {
        const char* pszWhat;
        std::vector<InputSpec> inputs;
        int32_t nResult;
        std::u16string found;
    };
    const Case kCases[] = {
        {"single line of any type", {{u"CD Audio", kCd}}, 0, u"CD Audio"},
        {"the Chinese microphone name wins at once",
         {{u"Line In", kLine}, {u"Mic", kMic}, {u"麦克风", kMic}}, 0, u"麦克风"},
        {"first microphone before line input", {{u"Line In", kLine}, {u"Mic A", kMic}, {u"Mic B", kMic}}, 0,
         u"Mic A"},
        {"last line input when nothing better", {{u"CD Audio", kCd}, {u"Line 1", kLine}, {u"Line 2", kLine}}, 0,
         u"Line 2"},
        {"nothing usable", {{u"CD Audio", kCd}, {u"Wave", kWave}}, -1, u""},
        {"an analog line the output does not list as microphone", {{u"CD Audio", kCd}, {u"Aux", kAnalog}}, -1, u""},
    };
    for (const Case& c : kCases) {
        UseCards({OlderCard(c.inputs, false)});
        OpenWaveIn m;
        ASSERT_EQ(m.nDst, 0) << c.pszWhat;
        MIXERLINEW src{};
        EXPECT_EQ(GetMicSrc(m.Get(), m.caps, m.dst, &src), c.nResult) << c.pszWhat;
        if (c.nResult == 0) {
            EXPECT_EQ(std::u16string(src.szName), c.found) << c.pszWhat;
        }
    }
}

TEST_F(MixerOpsTest, AnalogMicrophoneConfirmedByTheCardsOutput)
{
    // Two mixers of the same card ids: the second one's speakers list "Front" as a microphone.
    vsound::SCardDesc capture = OlderCard({{u"Line In", kLine}, {u"Front", kAnalog}, {u"Aux", kAnalog}}, false);
    capture.outputs.clear();
    vsound::SCardDesc output = OlderCard({{u"Front", kMic}, {u"Line In", kLine}}, false);
    output.waveInName = u"Second";
    UseCards({capture, output});
    EXPECT_TRUE(IsMicSrcInOutputDevice(u"Front", 0x7A56, 1));
    EXPECT_FALSE(IsMicSrcInOutputDevice(u"Line In", 0x7A56, 1)); // listed, but as a line input
    EXPECT_FALSE(IsMicSrcInOutputDevice(u"Front", 0x7A56, 2));   // other card ids
    EXPECT_FALSE(IsMicSrcInOutputDevice(u"Fron", 0x7A56, 1));    // exact names only
    OpenWaveIn m;
    MIXERLINEW src{};
    EXPECT_EQ(GetMicSrc(m.Get(), m.caps, m.dst, &src), 0);
    EXPECT_EQ(std::u16string(src.szName), u"Front");
    EXPECT_TRUE(IsMicLine(src, m.caps));
}

TEST_F(MixerOpsTest, FailedLineReadMakesTheSearchFail)
{
    UseCards({OlderCard({{u"Line In", kLine}, {u"Mic", kMic}, {u"CD Audio", kCd}}, false)});
    OpenWaveIn m;
    vsound::InjectFailure("mixerGetLineInfoW", {3, 1, MMSYSERR_ERROR});
    MIXERLINEW src{};
    const int32_t r = GetMicSrc(m.Get(), m.caps, m.dst, &src);
    EXPECT_NE(r, 0);
    EXPECT_NE(r, -1);
}

TEST_F(MixerOpsTest, StereoMixSourceSearch)
{
    struct Case {
        const char* pszWhat;
        std::vector<InputSpec> inputs;
        int32_t nResult;
        std::u16string found;
    };
    const Case kCases[] = {
        {"single line", {{u"Stereo Mix", kAnalog}}, -1, u""},
        {"named stereo mix at once", {{u"Mic", kMic}, {u"Mix A", kLine}, {u"Stereo Mix", kLine}}, 0, u"Stereo Mix"},
        {"first matching analog line", {{u"Mic", kMic}, {u"What You Hear", kAnalog}, {u"mix 2", kLine}}, 0,
         u"What You Hear"},
        {"a matching line of another type", {{u"Mic", kMic}, {u"Wave Mix", kWave}}, 0, u"Wave Mix"},
        {"none matches", {{u"Mic", kMic}, {u"Line In", kLine}}, -1, u""},
    };
    for (const Case& c : kCases) {
        UseCards({OlderCard(c.inputs, false)});
        OpenWaveIn m;
        MIXERLINEW src{};
        EXPECT_EQ(GetStereoMixSrc(m.Get(), m.caps, m.dst, &src), c.nResult) << c.pszWhat;
        if (c.nResult == 0) {
            EXPECT_EQ(std::u16string(src.szName), c.found) << c.pszWhat;
        }
    }
}

} // namespace
} // namespace devtest
