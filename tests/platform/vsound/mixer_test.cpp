/*
 * Checks that the mixer calls are another view of the state the rest of the sound system keeps: a
 * value set through a mixer control is read back from the endpoint, and a mute set on the endpoint
 * is read back through the mixer. The class supplies the usual chain, in which a handle gives a
 * line, the line gives its control list and a control gives a value to get or set. The tests cover
 * the default card, the older card with its input selector, and the codes that bad arguments get.
 * Each test closes the handles it opens.
 */
#include "platform/mm/mixer.h"
#include "platform/mm/wave.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;

namespace {

class Mixer : public VSoundTest {
protected:
    // Uses EXPECT because gtest's ASSERT macros need a void function. After a failure the caller
    // gets the null handle and the test runs on.
    HMIXER Open(UINT nId)
    {
        HMIXER h = nullptr;
        EXPECT_EQ(mixerOpen(&h, nId, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
        return h;
    }
    // A negative nSource asks for the destination line itself. From 0 up it is the index of a
    // source within that destination, so the same nDest serves both lookups.
    MIXERLINEW Line(HMIXER h, DWORD nDest, int nSource = -1)
    {
        MIXERLINEW line{};
        line.cbStruct = sizeof(line);
        line.dwDestination = nDest;
        line.dwSource = nSource < 0 ? 0 : static_cast<DWORD>(nSource);
        EXPECT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(h), &line,
                                    MIXER_OBJECTF_HMIXER |
                                        (nSource < 0 ? MIXER_GETLINEINFOF_DESTINATION : MIXER_GETLINEINFOF_SOURCE)),
                  MMSYSERR_NOERROR);
        return line;
    }
    // The array is sized from the line's own control count, since the call fills it in place. The
    // line must therefore come from Line() on the same mixer; a count that differs from the line's
    // is refused, as the last test shows.
    std::vector<MIXERCONTROLW> Controls(HMIXER h, const MIXERLINEW& line)
    {
        std::vector<MIXERCONTROLW> list(line.cControls);
        MIXERLINECONTROLSW lc{};
        lc.cbStruct = sizeof(lc);
        lc.dwLineID = line.dwLineID;
        lc.cControls = line.cControls;
        lc.cbmxctrl = sizeof(MIXERCONTROLW);
        lc.pamxctrl = list.data();
        EXPECT_EQ(mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(h), &lc,
                                        MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
                  MMSYSERR_NOERROR);
        return list;
    }
    // Sends or fetches one DWORD per item for a single channel. Plain controls leave nItems at 0;
    // for a list control pValues must point at nItems DWORDs.
    MMRESULT Value(HMIXER h, const MIXERCONTROLW& c, DWORD* pValues, bool bSet, DWORD nItems = 0)
    {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof(d);
        d.dwControlID = c.dwControlID;
        d.cChannels = 1;
        d.cMultipleItems = nItems;
        d.cbDetails = sizeof(DWORD);
        d.paDetails = pValues;
        return bSet ? mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(h), &d, MIXER_OBJECTF_HMIXER)
                    : mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(h), &d, MIXER_OBJECTF_HMIXER);
    }
};

// Device 2 is used because a call that ignored its handle and gave 0 would go unnoticed with the
// first device; nId starts at 99 for the same reason.
TEST_F(Mixer, MixerIdsAreWaveIndicesAndControlsHoldTheEndpointValues)
{
    ASSERT_EQ(mixerGetNumDevs(), 3u);
    WAVEFORMATEX wfx = Pcm(8000, 1);
    HWAVEIN hIn = nullptr;
    ASSERT_EQ(waveInOpen(&hIn, 2, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    UINT nId = 99;
    ASSERT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(hIn), &nId, MIXER_OBJECTF_HWAVEIN), MMSYSERR_NOERROR);
    EXPECT_EQ(nId, 2u);
    HMIXER h = nullptr;
    // With the HWAVEIN flag the id argument carries the wave handle, and the mixer is found from
    // the device that handle has open.
    ASSERT_EQ(mixerOpen(&h, reinterpret_cast<UINT_PTR>(hIn), 0, 0, MIXER_OBJECTF_HWAVEIN), MMSYSERR_NOERROR);
    MIXERLINEW dst{};
    dst.cbStruct = sizeof(dst);
    dst.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    ASSERT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(h), &dst,
                                MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    // The target name says which wave device the line feeds, so it must be the name of wave input
    // 2.
    EXPECT_EQ(std::u16string(dst.Target.szPname), u"Stereo Mix");
    mixerClose(h);
    waveInClose(hIn);

    h = Open(0);
    MIXERCAPSW caps{};
    ASSERT_EQ(mixerGetDevCapsW(0, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.cDestinations, 2u); // Speakers and the Microphone's wave-in line
    const MIXERLINEW speakers = Line(h, 0);
    EXPECT_EQ(speakers.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    auto controls = Controls(h, speakers);
    ASSERT_EQ(controls.size(), 2u);
    // 0x8000 is 32768, and 32768 / 65535 is about 0.5000076. The tolerance of 1e-6 is tighter than
    // the distance to 0.5, so a scale of 65536 would fail here.
    DWORD v = 0x8000;
    ASSERT_EQ(Value(h, controls[0], &v, true), MMSYSERR_NOERROR);
    float fScalar = 0;
    // Starts as true so that the check for false proves the call wrote it.
    bool bMute = true;
    vsound::GetEndpointVolume(u"Speakers", &fScalar, &bMute);
    EXPECT_NEAR(fScalar, 0x8000 / 65535.0f, 1e-6);
    EXPECT_FALSE(bMute);
    // Now the other direction: the endpoint is muted and the control read. v still holds 0x8000,
    // so a 1 can only come from the read.
    vsound::SetEndpointMute(u"Speakers", true);
    ASSERT_EQ(Value(h, controls[1], &v, false), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 1u);
    // The speakers line lists the card's inputs under their own names.
    EXPECT_EQ(std::u16string(Line(h, 0, 1).szName), u"Microphone");
    EXPECT_EQ(Line(h, 0, 1).dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    // The microphone's boost switch is the boost level: on is the step multiple nearest +20 dB.
    const MIXERLINEW mic = Line(h, 1, 0);
    controls = Controls(h, mic);
    // The boost switch is the third control of the microphone's source line, and index 2 below
    // relies on that order.
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[2].dwControlType, MIXERCONTROL_CONTROLTYPE_ONOFF);
    v = 1;
    ASSERT_EQ(Value(h, controls[2], &v, true), MMSYSERR_NOERROR);
    vsound::SInputState state;
    vsound::GetInputState(u"Microphone", &state);
    EXPECT_EQ(state.fBoostDb, 20.0f);
    mixerClose(h);
}

TEST_F(Mixer, OlderCardMuxListsLineIdsAndPicksWhatIsRecorded)
{
    // The version is set before Reset and the ramp fed after it, so the feed belongs to the system
    // the test goes on to use.
    platform::SetOsMajorVersion(5);
    vsound::Reset();
    FeedRamp(u"Line In", 8000, 1, 8000);
    HMIXER h = Open(0);
    MIXERLINEW wavein{};
    wavein.cbStruct = sizeof(wavein);
    wavein.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    ASSERT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(h), &wavein,
                                MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    ASSERT_EQ(wavein.cConnections, 3u);
    MIXERCONTROLW mux{};
    MIXERLINECONTROLSW lc{};
    lc.cbStruct = sizeof(lc);
    lc.dwLineID = wavein.dwLineID;
    // Asking by type needs only one record, whatever other controls the line has.
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof(mux);
    lc.pamxctrl = &mux;
    ASSERT_EQ(mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(h), &lc,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    ASSERT_EQ(mux.cMultipleItems, 3u);
    // One record per selectable input; cMultipleItems below has to agree with this size.
    MIXERCONTROLDETAILS_LISTTEXTW texts[3] = {};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof(d);
    d.dwControlID = mux.dwControlID;
    d.cChannels = 1;
    d.cMultipleItems = 3;
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTW);
    d.paDetails = texts;
    ASSERT_EQ(mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(h), &d,
                                      MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    // Each list item carries the id of the source line at the same index, which lets a program
    // match a selector entry to a line.
    for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(texts[i].dwParam1, Line(h, 1, static_cast<int>(i)).dwLineID);
    EXPECT_EQ(std::u16string(texts[1].szName), u"Line In");
    // One flag per item in list order, so the 1 at index 1 picks the entry just found to be Line
    // In.
    DWORD values[3] = {0, 1, 0};
    ASSERT_EQ(Value(h, mux, values, true, 3), MMSYSERR_NOERROR);
    EXPECT_EQ(vsound::SelectedInput(u"ZAVO Virtual Audio"), u"Line In");
    // The card now records Line In.
    WAVEFORMATEX wfx = Pcm(8000, 1);
    HWAVEIN hIn = nullptr;
    ASSERT_EQ(waveInOpen(&hIn, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    // 160 mono samples at 8000 Hz are 20 ms and 320 bytes, exactly what the clock advance below
    // fills.
    std::vector<int16_t> data(160);
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<char*>(data.data());
    hdr.dwBufferLength = 320;
    waveInPrepareHeader(hIn, &hdr, sizeof(hdr));
    waveInAddBuffer(hIn, &hdr, sizeof(hdr));
    waveInStart(hIn);
    m_clock.AdvanceMs(20);
    EXPECT_EQ(data, Ramp(160));
    waveInClose(hIn);
    // Bad detail records are refused.
    d.cMultipleItems = 2;
    // The selector has three items, so a count of 2 is refused rather than answered with a
    // shortened list.
    EXPECT_EQ(mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(h), &d,
                                      MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_INVALPARAM);
    d.dwControlID = 999;
    EXPECT_EQ(mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(h), &d, MIXER_OBJECTF_HMIXER),
              MIXERR_INVALCONTROL);
    mixerClose(h);
    // The first close ended the handle, so a second one must be told it is invalid.
    EXPECT_EQ(mixerClose(h), MMSYSERR_INVALHANDLE);
}

TEST_F(Mixer, BadArgumentsGetTheirCodes)
{
    HMIXER h = nullptr;
    MIXERCAPSW caps{};
    MIXERLINEW line{};
    // Too small for the record, whose long name alone takes 128 bytes.
    line.cbStruct = 100;
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerOpen(&h, 9, 0, 0, 0), MMSYSERR_BADDEVICEID);
    // 48 bytes cannot hold the capabilities, as the wide name in them already takes 64.
    EXPECT_EQ(mixerGetDevCapsW(0, &caps, 48), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerGetDevCapsW(9, &caps, sizeof(caps)), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixerGetID(nullptr, nullptr, 0), MMSYSERR_INVALPARAM);
    h = Open(0);
    EXPECT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(h), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    // The size is right from here on, so the next refusals come from the destination and then from
    // the source index.
    line.cbStruct = sizeof(line);
    line.dwDestination = 5;
    EXPECT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(h), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    line.dwDestination = 0;
    line.dwSource = 40;
    EXPECT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(h), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
              MMSYSERR_INVALPARAM);
    // A value that no mixerOpen returned gets the handle code, although the line record is also
    // out of range.
    EXPECT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(0x77), &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALHANDLE);
    MIXERLINECONTROLSW lc{};
    lc.cbStruct = sizeof(lc);
    lc.cbmxctrl = sizeof(MIXERCONTROLW);
    EXPECT_EQ(mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(h), &lc, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    MIXERCONTROLW c{};
    lc.pamxctrl = &c;
    lc.dwLineID = Line(h, 0).dwLineID;
    lc.cControls = 1; // the line has two
    EXPECT_EQ(mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(h), &lc, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    mixerClose(h);
}

} // namespace
