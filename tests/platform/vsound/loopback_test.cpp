// The loopback of the speakers: what their mix plays, as the Core Audio loopback client, the Stereo Mix input and
// the endpoint's WAV file take it, on the manual clock. The streams here play at the mix format (48000 Hz stereo),
// so every sample is exact.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/coreaudio/coreaudio.h"
#include "platform/dsound/dsound.h"
#include "platform/mm/wave.h"
#include "tests/platform/vsound/loopback_reader.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

constexpr int kMixRate = 48000;
constexpr size_t kFramesPerMs = 48;
constexpr size_t kRingFrames = 96000; // the loopback ring holds the last 2 s of the mix
constexpr UINT kStereoMixDevice = 2;  // waveIn numbering: Microphone, Line In, Stereo Mix

// nFrames of stereo whose period (32749 frames) lines up with neither the ring nor a packet, so that audio put in
// the wrong place shows.
std::vector<int16_t> Pattern(size_t nFrames)
{
    std::vector<int16_t> v(nFrames * 2);
    for (size_t f = 0; f < nFrames; ++f) {
        v[2 * f] = static_cast<int16_t>(1 + f % 32749);
        v[2 * f + 1] = static_cast<int16_t>(-1 - static_cast<int>((f * 7) % 32749));
    }
    return v;
}

std::vector<int16_t> WithoutSilentEnds(const std::vector<int16_t>& v)
{
    auto first = std::find_if(v.begin(), v.end(), [](int16_t s) { return s != 0; });
    auto last = std::find_if(v.rbegin(), v.rend(), [](int16_t s) { return s != 0; }).base();
    return first < last ? std::vector<int16_t>(first, last) : std::vector<int16_t>();
}

// A waveOut stream on the speakers at the mix format, playing its samples from when it is made.
class CPlayer {
public:
    explicit CPlayer(std::vector<int16_t> samples) : m_samples(std::move(samples))
    {
        WAVEFORMATEX wfx = Pcm(kMixRate, 2);
        EXPECT_EQ(waveOutOpen(&m_h, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
        m_hdr.lpData = reinterpret_cast<char*>(m_samples.data());
        m_hdr.dwBufferLength = static_cast<DWORD>(m_samples.size() * 2);
        waveOutPrepareHeader(m_h, &m_hdr, sizeof(m_hdr));
        EXPECT_EQ(waveOutWrite(m_h, &m_hdr, sizeof(m_hdr)), MMSYSERR_NOERROR);
    }
    ~CPlayer()
    {
        waveOutReset(m_h);
        waveOutUnprepareHeader(m_h, &m_hdr, sizeof(m_hdr));
        waveOutClose(m_h);
    }
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

private:
    std::vector<int16_t> m_samples;
    HWAVEOUT m_h = nullptr;
    WAVEHDR m_hdr{};
};

// A waveIn recording of nFrames from the Stereo Mix input, started when it is made.
class CStereoMixRecording {
public:
    explicit CStereoMixRecording(size_t nFrames) : m_samples(nFrames * 2)
    {
        WAVEFORMATEX wfx = Pcm(kMixRate, 2);
        EXPECT_EQ(waveInOpen(&m_h, kStereoMixDevice, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
        Restart();
    }
    ~CStereoMixRecording()
    {
        waveInReset(m_h);
        waveInUnprepareHeader(m_h, &m_hdr, sizeof(m_hdr));
        waveInClose(m_h);
    }
    CStereoMixRecording(const CStereoMixRecording&) = delete;
    CStereoMixRecording& operator=(const CStereoMixRecording&) = delete;

    void Stop() { waveInStop(m_h); }
    // Records the buffer again from now on.
    void Restart()
    {
        waveInReset(m_h);
        waveInUnprepareHeader(m_h, &m_hdr, sizeof(m_hdr));
        std::fill(m_samples.begin(), m_samples.end(), int16_t{0x5555});
        m_hdr = WAVEHDR{};
        m_hdr.lpData = reinterpret_cast<char*>(m_samples.data());
        m_hdr.dwBufferLength = static_cast<DWORD>(m_samples.size() * 2);
        waveInPrepareHeader(m_h, &m_hdr, sizeof(m_hdr));
        waveInAddBuffer(m_h, &m_hdr, sizeof(m_hdr));
        waveInStart(m_h);
    }
    bool Done() const { return (WaveHdrFlags(&m_hdr) & WHDR_DONE) != 0; }
    const std::vector<int16_t>& Samples() const { return m_samples; }

private:
    std::vector<int16_t> m_samples;
    HWAVEIN m_h = nullptr;
    WAVEHDR m_hdr{};
};

class Loopback : public VSoundTest {};

// The master volume and mute of the speakers scale what they play: the loopback client, the Stereo Mix input and
// the WAV file all take the scaled mix, from the moment the volume changes.
TEST_F(Loopback, MasterVolumeScalesTheMixTheLoopbackAndTheStereoMix)
{
    struct Row {
        const char* pCase;
        float fVolume;
        bool bMute;
        float fVolumeAfter20Ms;
    } rows[] = {
        {"full", 1.0f, false, 1.0f},
        {"half", 0.5f, false, 0.5f},
        {"a quarter", 0.25f, false, 0.25f},
        {"0", 0.0f, false, 0.0f},
        {"muted at half", 0.5f, true, 0.5f},
        {"halved after 20 ms", 1.0f, false, 0.5f},
        {"raised after 20 ms", 0.25f, false, 1.0f},
    };
    const std::string wav = ::testing::TempDir() + "/vsound_loopback_mix.wav";
    const size_t nFrames = 40 * kFramesPerMs;
    const auto played = Pattern(nFrames);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        vsound::Reset();
        ASSERT_TRUE(vsound::SetEndpointVolume(u"Speakers", r.fVolume));
        ASSERT_TRUE(vsound::SetEndpointMute(u"Speakers", r.bMute));
        ASSERT_TRUE(vsound::SetRenderWav(u"Speakers", wav));
        CLoopbackReader reader;
        CStereoMixRecording stereoMix(nFrames);
        std::vector<SPacket> packets;
        {
            CPlayer player(played);
            m_clock.AdvanceMs(20);
            ASSERT_TRUE(vsound::SetEndpointVolume(u"Speakers", r.fVolumeAfter20Ms));
            m_clock.AdvanceMs(20);
            packets = reader.Read();
        }
        ASSERT_TRUE(vsound::SetRenderWav(u"Speakers", ""));
        std::vector<int16_t> expected(played.size());
        for (size_t i = 0; i < played.size(); ++i) {
            const float fGain = r.bMute ? 0.0f : (i < played.size() / 2 ? r.fVolume : r.fVolumeAfter20Ms);
            expected[i] = vsound::SaturateToInt16(played[i] * fGain);
        }
        EXPECT_EQ(packets.size(), 4u);
        EXPECT_EQ(Joined(packets), expected);
        ASSERT_TRUE(stereoMix.Done());
        EXPECT_EQ(stereoMix.Samples(), expected);
        vsound::WavData file;
        ASSERT_TRUE(vsound::ReadWavFile(wav, &file));
        EXPECT_EQ(WithoutSilentEnds(file.samples), WithoutSilentEnds(expected));
        // What the engine wrote stays as it was.
        const auto streams = vsound::PlayedStreams(u"Speakers");
        ASSERT_EQ(streams.size(), 1u);
        const auto* pPlayed = reinterpret_cast<const uint8_t*>(played.data());
        EXPECT_EQ(streams[0].bytes, std::vector<uint8_t>(pPlayed, pPlayed + played.size() * 2));
    }
    std::remove(wav.c_str());
}

// Steps of 7 ms mix 336 frames at a time, so one chunk runs across the end of the 96000-frame ring: the loopback
// still carries every frame in order.
TEST_F(Loopback, TheMixCrossesTheEndOfTheRingInAChunkThatDoesNotLineUpWithIt)
{
    const size_t nFrames = 2500 * kFramesPerMs;
    const auto played = Pattern(nFrames);
    CLoopbackReader reader;
    std::vector<SPacket> packets;
    {
        CPlayer player(played);
        for (int nMs = 0; nMs < 2500; nMs += 7) {
            m_clock.AdvanceMs(std::min(7, 2500 - nMs));
            const auto got = reader.Read();
            packets.insert(packets.end(), got.begin(), got.end());
        }
    }
    ASSERT_GT(nFrames, kRingFrames + 336);
    EXPECT_EQ(Joined(packets), played);
    for (const SPacket& p : packets) EXPECT_EQ(p.nFlags, 0u);
}

// More than 2 s in which nothing plays and nobody reads: the ring's positions carry on by the whole time, so a
// reader that was left behind learns that it skipped, gets the last 2 s as silence (nothing of what played
// before) stamped with their times, and then what plays next.
TEST_F(Loopback, AfterMoreThanTwoSecondsOfSilenceWithNoStreamsThePositionsCarryOn)
{
    const auto played = Pattern(20 * kFramesPerMs);
    CLoopbackReader reader;
    {
        CPlayer player(played);
        m_clock.AdvanceMs(20);
        EXPECT_EQ(Joined(reader.Read()), played);
    }
    m_clock.AdvanceMs(3000);
    const int64_t nNow = platform::ClockNow100ns();
    const auto silence = reader.Read();
    ASSERT_EQ(silence.size(), kRingFrames / 480);
    for (size_t k = 0; k < silence.size(); ++k) {
        SCOPED_TRACE(k);
        const DWORD nExpected = AUDCLNT_BUFFERFLAGS_SILENT | (k == 0 ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0);
        EXPECT_EQ(silence[k].nFlags, nExpected);
        EXPECT_EQ(static_cast<int64_t>(silence[k].nQpc), nNow - 20000000 + static_cast<int64_t>(k) * 100000);
    }
    {
        CPlayer player(played);
        m_clock.AdvanceMs(20);
        const auto after = reader.Read();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(Joined(after), played);
        EXPECT_EQ(after[0].nFlags, 0u);
        EXPECT_EQ(static_cast<int64_t>(after[0].nQpc), nNow);
        EXPECT_EQ(static_cast<int64_t>(after[1].nQpc), nNow + 100000);
    }
}

// The Stereo Mix input records what the speakers play at the time they play it: from a recording's start, and
// again after it was stopped for 3 s and started again.
TEST_F(Loopback, StereoMixRecordsWhatPlaysWhileItRecords)
{
    const auto played = Pattern(40 * kFramesPerMs);
    CStereoMixRecording stereoMix(80 * kFramesPerMs);
    for (int nRound = 0; nRound < 2; ++nRound) {
        SCOPED_TRACE(nRound);
        if (nRound > 0) {
            stereoMix.Stop();
            m_clock.AdvanceMs(3000);
            stereoMix.Restart();
        }
        m_clock.AdvanceMs(10);
        {
            CPlayer player(played);
            m_clock.AdvanceMs(70);
        }
        ASSERT_TRUE(stereoMix.Done());
        std::vector<int16_t> expected(stereoMix.Samples().size(), 0);
        std::copy(played.begin(), played.end(), expected.begin() + 10 * kFramesPerMs * 2);
        EXPECT_EQ(stereoMix.Samples(), expected);
    }
}

// A Stereo Mix read that has fallen behind (a capture buffer nobody polled for 3 s) gets what played at its
// frames' times: silence where that is older than the ring's 2 s, the ring's oldest frame exactly at the edge.
TEST_F(Loopback, AStereoMixReadOlderThanTheRingIsSilence)
{
    const size_t nFrames = 3000 * kFramesPerMs;
    const auto played = Pattern(nFrames);
    ComPtr<IDirectSoundCapture> capture;
    const GUID guid = vsound::EndpointGuid(u"Stereo Mix");
    ASSERT_EQ(DirectSoundCaptureCreate(&guid, capture.Put(), nullptr), DS_OK);
    WAVEFORMATEX wfx = Pcm(kMixRate, 2);
    DSCBUFFERDESC desc{sizeof(DSCBUFFERDESC), 0, static_cast<DWORD>(nFrames * 4), 0, &wfx, 0, nullptr};
    ComPtr<IDirectSoundCaptureBuffer> buffer;
    ASSERT_EQ(capture->CreateCaptureBuffer(&desc, buffer.Put(), nullptr), DS_OK);
    ASSERT_EQ(buffer->Start(0), DS_OK);
    std::vector<int16_t> got;
    {
        CPlayer player(played);
        m_clock.AdvanceMs(3000);
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSCBLOCK_ENTIREBUFFER), DS_OK);
        ASSERT_EQ(n1, nFrames * 4);
        got.assign(static_cast<int16_t*>(p1), static_cast<int16_t*>(p1) + nFrames * 2);
        buffer->Unlock(p1, n1, p2, n2);
    }
    const size_t nOldest = nFrames - kRingFrames;
    std::vector<int16_t> expected(played.size(), 0);
    std::copy(played.begin() + static_cast<std::ptrdiff_t>(nOldest * 2), played.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(nOldest * 2));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got[nOldest * 2 - 1], 0) << "older than the ring";
    EXPECT_EQ(got[nOldest * 2], played[nOldest * 2]) << "the ring's oldest frame";
    EXPECT_EQ(got, expected);
}

} // namespace
