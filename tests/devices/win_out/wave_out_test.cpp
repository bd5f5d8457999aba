/*
 * Drives a CWaveOutRnd through selection, volume, opening, writing and closing, and checks both
 * its answers and what vsound recorded for the Speakers endpoint. Frames go in through Write and
 * come back through Played, so a lost, doubled or reordered frame shows in the bytes. Time moves
 * when a test advances the manual clock; the driver then returns buffers and the queue shrinks.
 * InitDevice has to come before the writes and StartDevice before playback; between the two,
 * frames wait in the device's ring.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/win/wave_out_rnd.h"
#include "platform/mm/timer.h"
#include "platform/mm/wave.h"
#include "tests/devices/win_out/render_fixture.h"

namespace {

using rndtest::Frame;
using rndtest::kFrame;

class WaveOut : public rndtest::RenderSoundTest {
protected:
    int32_t Write(int nNumber, int32_t* pnWritten = nullptr, int32_t nLen = kFrame)
    {
        const auto frame = Frame(nNumber, nLen);
        // -5 is no possible count, so a WriteToDevice that leaves it untouched shows in the
        // caller's checks.
        int32_t nWritten = -5;
        const int32_t nRes = m_pDev->WriteToDevice(frame.data(), nLen, &nWritten, 0);
        if (pnWritten) *pnWritten = nWritten;
        return nRes;
    }
    // Takes the last stream listed for the endpoint; with no stream the result is empty and a
    // comparison fails.
    std::vector<uint8_t> Played()
    {
        const auto streams = vsound::PlayedStreams(u"Speakers");
        return streams.empty() ? std::vector<uint8_t>{} : streams.back().bytes;
    }
    // gtest builds this member before SetUp and destroys it after TearDown, so the device object
    // exists before vsound is reset for the test.
    std::unique_ptr<CWaveOutRnd> m_pDev = std::make_unique<CWaveOutRnd>();
};

TEST_F(WaveOut, DeviceListHasTheMapperInFront)
{
    vsound::SCardDesc card = vsound::DefaultCard(vsound::ELayout::Newer);
    card.name = u"Second Card";
    card.inputs.clear();
    card.outputs = {vsound::SOutputDesc{u"Headset", MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, ""}};
    vsound::AddCard(card);
    int32_t nCount = 0;
    ASSERT_EQ(m_pDev->GetDevCnt(&nCount), 0);
    EXPECT_EQ(nCount, 3);
    WAVEOUTCAPSW mapper{};
    ASSERT_EQ(waveOutGetDevCapsW(WAVE_MAPPER, &mapper, sizeof(mapper)), MMSYSERR_NOERROR);
    for (int32_t nIndex = 0; nIndex < nCount; ++nIndex) {
        WAVEOUTCAPSW caps{};
        // List index 0 stands for WAVE_MAPPER and shifts the rest by one: index 2 is wave-out
        // device 1.
        ASSERT_EQ(waveOutGetDevCapsW(nIndex == 0 ? WAVE_MAPPER : static_cast<UINT_PTR>(nIndex - 1), &caps,
                                     sizeof(caps)),
                  MMSYSERR_NOERROR);
        char16_t szName[64] = u"x", szId[8] = u"x";
        ASSERT_EQ(m_pDev->GetDevName(nIndex, szName, 64, szId, 8), 0);
        EXPECT_EQ(std::u16string(szName), std::u16string(caps.szPname));
        EXPECT_EQ(std::u16string(szId), std::u16string(caps.szPname).substr(0, 7));
    }
    char16_t szName[8];
    EXPECT_EQ(m_pDev->GetDevName(3, szName, 8, szName, 8), -1);

    // With three entries, 0 to 2 are valid, -1 and -2 both end up as the mapper, -3 and 3 are
    // refused. The rows for -1 and -2 follow a selection of 2 and 1, so a report of 0 proves a
    // change.
    struct {
        int32_t nSel, nResult, nReported;
    } const cases[] = {{0, 0, 0}, {2, 0, 2}, {-1, 0, 0}, {1, 0, 1}, {-2, 0, 0}, {-3, -1, 0}, {3, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSel);
        EXPECT_EQ(m_pDev->SelDev(c.nSel), c.nResult);
        int32_t nSel = -9;
        ASSERT_EQ(m_pDev->GetSelDev(&nSel), 0);
        EXPECT_EQ(nSel, c.nReported);
        if (c.nResult == 0) continue;
        m_pDev->SelDev(0); // the refused value left the last one: start each row from the mapper
    }
}

TEST_F(WaveOut, VolumeGoesOnBothChannels)
{
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    // Masked to 0x8000, the gain is 32768 / 65535, about 0.5, on both sides. waveOutSetVolume
    // packs left in the low word and right in the high one, so an unmasked 0x18000 would set the
    // right channel to 1.
    ASSERT_EQ(m_pDev->SetDevVolume(0x18000), 0); // the low 16 bits count
    const auto streams = vsound::PlayedStreams(u"Speakers");
    ASSERT_FALSE(streams.empty());
    ASSERT_FALSE(streams.back().timeline.empty());
    const vsound::STimelineEntry gain = streams.back().timeline.back();
    EXPECT_FLOAT_EQ(gain.fGainLeft, 0x8000 / 65535.0f);
    EXPECT_FLOAT_EQ(gain.fGainRight, 0x8000 / 65535.0f);
    uint32_t nValue = 0;
    ASSERT_EQ(m_pDev->GetDevVolume(&nValue), 0);
    EXPECT_EQ(nValue, 0x8000u);
    m_pDev->UninitDevice();

    // Closed: a device opened for the call takes the value.
    ASSERT_EQ(m_pDev->SetDevVolume(0x4000), 0);
    EXPECT_EQ(vsound::PlayedStreams(u"Speakers").back().timeline.back().fGainLeft, 0x4000 / 65535.0f);

    ASSERT_TRUE(vsound::SetBusy(u"Speakers", true));
    // The busy endpoint cannot be opened for the call: the read then reports full scale, and both
    // calls still answer 0.
    ASSERT_EQ(m_pDev->GetDevVolume(&nValue), 0);
    EXPECT_EQ(nValue, 0xffffu);
    EXPECT_EQ(m_pDev->SetDevVolume(0x1000), 0);
}

TEST_F(WaveOut, TheRingHoldsOneSecondOfFramesUntilTheDriverReturnsThem)
{
    ASSERT_EQ(m_pDev->GetBufferBytes(), kFrame * 50);
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    int32_t nWritten = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(m_pDev->CanWrite()) << i;
        ASSERT_EQ(Write(i, &nWritten), 0) << i;
        ASSERT_EQ(nWritten, kFrame);
    }
    EXPECT_FALSE(m_pDev->CanWrite());
    EXPECT_EQ(Write(50, &nWritten), -1);
    EXPECT_EQ(nWritten, 0);
    EXPECT_EQ(m_pDev->GetQueuedBytes(), 50 * kFrame);

    // A full ring goes to the driver oldest first at the start, and each returned header frees its slot.
    ASSERT_EQ(m_pDev->StartDevice(), 0);
    // 200 ms play ten 20 ms frames, which leaves 40. Frame 50 makes 41, or 820 ms, so the next
    // 1000 ms empty the queue.
    m_clock.AdvanceMs(200);
    EXPECT_EQ(m_pDev->GetQueuedBytes(), 40 * kFrame);
    ASSERT_TRUE(m_pDev->CanWrite());
    ASSERT_EQ(Write(50, &nWritten), 0);
    m_clock.AdvanceMs(1000);
    EXPECT_EQ(m_pDev->GetQueuedBytes(), 0);
    std::vector<uint8_t> expected;
    for (int i = 0; i <= 50; ++i) {
        const auto frame = Frame(i);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(Played(), expected);
    m_pDev->StopDevice();
    m_pDev->UninitDevice();
}

TEST_F(WaveOut, AnOversizeFrameIsCutToOneSlotAndAFailedWriteLosesNoSlot)
{
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    ASSERT_EQ(m_pDev->StartDevice(), 0);
    int32_t nWritten = 0;
    ASSERT_EQ(Write(0, &nWritten, kFrame * 3), 0);
    EXPECT_EQ(nWritten, kFrame);
    EXPECT_EQ(m_pDev->GetQueuedBytes(), kFrame);

    vsound::InjectFailure("waveOutWrite", vsound::SFailure{1, 1, static_cast<int32_t>(MMSYSERR_NOMEM)});
    // A driver error comes back as its own code, unlike the -1 for a full ring. The slot meant for
    // frame 1 must be free again, and frame 2 then follows frame 0 without a gap.
    EXPECT_EQ(Write(1, &nWritten), static_cast<int32_t>(MMSYSERR_NOMEM));
    EXPECT_EQ(nWritten, 0);
    EXPECT_EQ(m_pDev->GetQueuedBytes(), kFrame);
    EXPECT_TRUE(m_pDev->CanWrite());
    ASSERT_EQ(Write(2, &nWritten), 0);
    EXPECT_EQ(nWritten, kFrame);
    m_clock.AdvanceMs(100);
    auto expected = Frame(0);
    const auto second = Frame(2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Played(), expected);
    m_pDev->UninitDevice();
}

TEST_F(WaveOut, AFailedOpenLeavesNothingOpenAndTimerPeriodsBalance)
{
    // The checks are relative to the depth found here, so they hold whatever it was. The second
    // UninitDevice must not lower it again.
    const int nDepth = platform::TimePeriodDepth(1);
    ASSERT_EQ(m_pDev->InitDevice(), 0);
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth + 1);
    m_pDev->UninitDevice();
    m_pDev->UninitDevice();
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth);

    ASSERT_TRUE(vsound::SetBusy(u"Speakers", true));
    EXPECT_EQ(m_pDev->InitDevice(), -1);
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth);
    int32_t nWritten = 7;
    EXPECT_EQ(Write(0, &nWritten), -1);
    EXPECT_EQ(nWritten, 0);
    EXPECT_FALSE(m_pDev->CanWrite());
    EXPECT_EQ(m_pDev->GetQueuedBytes(), 0);
    EXPECT_EQ(m_pDev->StartDevice(), 0);
    m_pDev->UninitDevice();
    EXPECT_EQ(platform::TimePeriodDepth(1), nDepth);
    for (const auto& stream : vsound::PlayedStreams(u"Speakers")) EXPECT_FALSE(stream.bOpen);
}

TEST_F(WaveOut, EndpointIdentifierAndMixerOfTheSelectedDevice)
{
    std::u16string id;
    ASSERT_EQ(m_pDev->GetEndpointId(&id), 0); // the mapper: the default device
    EXPECT_EQ(id, vsound::EndpointId(u"Speakers"));
    ASSERT_EQ(m_pDev->SelDev(1), 0);
    ASSERT_EQ(m_pDev->GetEndpointId(&id), 0);
    EXPECT_EQ(id, vsound::EndpointId(u"Speakers"));
    HMIXER hMixer = nullptr;
    MIXERCAPSW caps{};
    ASSERT_EQ(m_pDev->OpenMixer(&hMixer, &caps), 0);
    EXPECT_NE(hMixer, nullptr);
    EXPECT_GT(caps.cDestinations, 0u);
    mixerClose(hMixer);

    platform::SetOsMajorVersion(5); // no instance identifiers before Core Audio
    EXPECT_EQ(m_pDev->GetEndpointId(&id), -1);
    EXPECT_TRUE(id.empty());
    ASSERT_TRUE(vsound::SetBusy(u"Speakers", true));
    // hMixer still holds the handle closed above, so the null check shows that a failed OpenMixer
    // clears it.
    EXPECT_NE(m_pDev->OpenMixer(&hMixer, &caps), 0);
    EXPECT_EQ(hMixer, nullptr);
}

} // namespace
