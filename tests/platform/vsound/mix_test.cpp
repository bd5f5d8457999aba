// What the speakers' mix holds when the streams' own calls run it: a stream at another rate converted frame by
// frame, and what a stream played kept as it played although its buffer changes before the mix runs. The mix is
// read back through a loopback client.
#include <cstring>
#include <functional>

#include "platform/dsound/dsound.h"
#include "platform/vsound/feed.h"
#include "tests/platform/vsound/loopback_reader.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

constexpr int kMixRate = 48000; // the speakers mix at 48000 Hz stereo

// A sound buffer on the speakers that plays its ring in a loop from now on.
struct SPlaying {
    ComPtr<IDirectSound> sound;
    ComPtr<IDirectSoundBuffer> buffer;
};

SPlaying Play(const WAVEFORMATEX& wfx, const std::vector<int16_t>& ring)
{
    SPlaying s;
    EXPECT_EQ(DirectSoundCreate(nullptr, s.sound.Put(), nullptr), DS_OK);
    EXPECT_EQ(s.sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    WAVEFORMATEX format = wfx;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x1c080, DWORD(ring.size() * 2), 0, &format, DS3DALG_DEFAULT};
    EXPECT_EQ(s.sound->CreateSoundBuffer(&desc, s.buffer.Put(), nullptr), DS_OK);
    if (!s.buffer) return s;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(s.buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memcpy(p1, ring.data(), n1);
    EXPECT_EQ(s.buffer->Unlock(p1, n1, p2, n2), DS_OK);
    EXPECT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    return s;
}

std::vector<int16_t> Noise(size_t nSamples)
{
    std::vector<int16_t> v(nSamples);
    uint32_t nSeed = 7;
    for (int16_t& s : v) {
        nSeed = nSeed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>(nSeed >> 16) % 24001 - 12000);
    }
    return v;
}

// The mix of one stream (mono or stereo) as the sound system has always made it: each output frame from the
// conversion's own frame-by-frame pulls of the stream's frames (fnFrame(k, c) gives frame k's channel c).
std::vector<int16_t> Reference(int nRate, int nChannels, size_t nOutFrames, const std::function<float(size_t, int)>& fnFrame)
{
    vsound::CRateConverter converter;
    converter.Configure(nRate, kMixRate, 2);
    std::vector<float> out(nOutFrames * 2);
    size_t k = 0;
    auto pull = [&](float* pFrame) { // a mono frame on both channels
        pFrame[0] = fnFrame(k, 0);
        pFrame[1] = fnFrame(k, nChannels > 1 ? 1 : 0);
        ++k;
    };
    if (nRate == kMixRate) {
        for (size_t i = 0; i < nOutFrames; ++i) pull(&out[i * 2]);
    } else {
        converter.Run(out.data(), nOutFrames, [&](float* pFrame, size_t) { pull(pFrame); });
    }
    std::vector<int16_t> pcm(out.size());
    for (size_t i = 0; i < out.size(); ++i) pcm[i] = vsound::SaturateToInt16(out[i]);
    return pcm;
}

struct SFormatCase {
    int nRate, nChannels;
};

class StreamConversion : public VSoundTest, public ::testing::WithParamInterface<SFormatCase> {};

// A stream is taken out of its ring a block at a time, by position reads at odd moments that split the mix's
// chunks anywhere; the mix holds exactly what converting its frames one by one gives.
TEST_P(StreamConversion, IsTheFrameByFrameConversion)
{
    const SFormatCase f = GetParam();
    CLoopbackReader loopback;
    const std::vector<int16_t> ring = Noise(static_cast<size_t>(f.nRate * f.nChannels)); // one second
    SPlaying s = Play(Pcm(f.nRate, f.nChannels), ring);
    ASSERT_TRUE(s.buffer);
    int nMs = 0;
    for (int nStep : {3, 7, 13, 1, 11, 17, 2, 19, 5, 23}) {
        for (int i = 0; i < 4; ++i) {
            m_clock.AdvanceMs(nStep);
            nMs += nStep;
            DWORD nPlay = 0;
            ASSERT_EQ(s.buffer->GetCurrentPosition(&nPlay, nullptr), DS_OK);
        }
    }
    ASSERT_EQ(nMs, 404);
    const std::vector<int16_t> got = Joined(loopback.Read());
    ASSERT_EQ(got.size(), 400u * 48 * 2);
    const std::vector<int16_t> want = Reference(f.nRate, f.nChannels, 400 * 48, [&](size_t k, int c) {
        return static_cast<float>(ring[(k * static_cast<size_t>(f.nChannels) + static_cast<size_t>(c)) % ring.size()]);
    });
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamConversion,
                         ::testing::Values(SFormatCase{8000, 1}, SFormatCase{16000, 1}, SFormatCase{16000, 2},
                                           SFormatCase{22050, 2}, SFormatCase{32000, 1}, SFormatCase{44100, 1},
                                           SFormatCase{48000, 1}, SFormatCase{96000, 2}),
                         [](const ::testing::TestParamInfo<SFormatCase>& info) {
                             return std::to_string(info.param.nRate) + "Hz" + std::to_string(info.param.nChannels) + "ch";
                         });

// A change that a call makes to a stream 15 ms in, between two of the mix's chunks, reaches only what plays after
// the call: the 15 ms played before stay as they were in the ring, although the mix of the last 5 ms runs later.
struct SChangeCase {
    const char* pszName;
    std::function<void(IDirectSoundBuffer*, DWORD nPlay)> fnChange;
    // Stream frame k after the change (counted from the change): the ramp's frame, or -1 for silence.
    std::function<int(size_t k)> fnAfter;
};

const SChangeCase kChanges[] = {
    {"ClearWhatPlayed",
     [](IDirectSoundBuffer* p, DWORD nPlay) {
         void *p1 = nullptr, *p2 = nullptr;
         DWORD n1 = 0, n2 = 0;
         ASSERT_EQ(p->Lock(0, nPlay, &p1, &n1, &p2, &n2, 0), DS_OK);
         std::memset(p1, 0, n1);
         ASSERT_EQ(p->Unlock(p1, n1, p2, n2), DS_OK);
     },
     [](size_t k) { return static_cast<int>(240 + k); }},
    {"Rewind", [](IDirectSoundBuffer* p, DWORD) { ASSERT_EQ(p->SetCurrentPosition(0), DS_OK); },
     [](size_t k) { return static_cast<int>(k); }},
    {"Stop", [](IDirectSoundBuffer* p, DWORD) { ASSERT_EQ(p->Stop(), DS_OK); }, [](size_t) { return -1; }},
    {"SilentVolume", [](IDirectSoundBuffer* p, DWORD) { ASSERT_EQ(p->SetVolume(DSBVOLUME_MIN), DS_OK); },
     [](size_t) { return -1; }},
};

class ChangeBetweenChunks : public VSoundTest, public ::testing::WithParamInterface<SChangeCase> {};

TEST_P(ChangeBetweenChunks, LeavesWhatPlayedBeforeIt)
{
    const SChangeCase& c = GetParam();
    CLoopbackReader loopback;
    const std::vector<int16_t> ramp = Ramp(16000 / 5, 100); // 200 ms at 16000 Hz mono
    SPlaying s = Play(Pcm(16000, 1), ramp);
    ASSERT_TRUE(s.buffer);
    m_clock.AdvanceMs(15);
    DWORD nPlay = 0;
    ASSERT_EQ(s.buffer->GetCurrentPosition(&nPlay, nullptr), DS_OK);
    ASSERT_EQ(nPlay, 240u * 2);
    c.fnChange(s.buffer.Get(), nPlay);
    m_clock.AdvanceMs(25);
    ASSERT_EQ(s.buffer->GetCurrentPosition(&nPlay, nullptr), DS_OK);
    const std::vector<int16_t> got = Joined(loopback.Read());
    ASSERT_EQ(got.size(), 40u * 48 * 2);
    const std::vector<int16_t> want = Reference(16000, 1, 40 * 48, [&](size_t k, int) {
        const int n = k < 240 ? static_cast<int>(k) : c.fnAfter(k - 240);
        return n < 0 ? 0.0f : static_cast<float>(ramp[static_cast<size_t>(n) % ramp.size()]);
    });
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Calls, ChangeBetweenChunks, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<SChangeCase>& info) { return info.param.pszName; });

// The bytes a stream played are kept only while a test asks for them; asking no more lets go of them.
TEST_F(VSoundTest, PlayedBytesAreKeptOnlyWhileAsked)
{
    vsound::SetPlayedLimit(0);
    SPlaying s = Play(Pcm(48000, 2), Ramp(48000 / 5 * 2));
    ASSERT_TRUE(s.buffer);
    auto playedBytes = [] {
        const auto streams = vsound::PlayedStreams(u"Speakers");
        EXPECT_EQ(streams.size(), 1u);
        return streams.empty() ? size_t(0) : streams[0].bytes.size() + streams[0].nDroppedBytes;
    };
    m_clock.AdvanceMs(20);
    EXPECT_EQ(playedBytes(), 0u);
    vsound::SetPlayedLimit(vsound::kPlayedLimit);
    m_clock.AdvanceMs(20);
    EXPECT_EQ(playedBytes(), 20u * 48 * 4);
    vsound::SetPlayedLimit(0);
    m_clock.AdvanceMs(20);
    const auto streams = vsound::PlayedStreams(u"Speakers");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0].bytes.empty());
    EXPECT_EQ(streams[0].timeline.size(), 1u); // gains are noted all the same
}

} // namespace
