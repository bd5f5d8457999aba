// A speaker's WAV file is what a listener in the room hears: every frame from the moment the file opens, with
// silence where no stream played, and the time of its first frame in the header. File time is wall time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dsound/dsound.h"
#include "platform/mm/wave.h"
#include "platform/win/clock.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

constexpr size_t kFramesPerMs = 48; // the speakers mix at 48000 Hz stereo

class RenderWav : public VSoundTest {
protected:
    void SetUp() override
    {
        VSoundTest::SetUp();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        m_path = ::testing::TempDir() + "/vsound_render_" + name + ".wav";
        m_nOpened = platform::ClockNow100ns();
        ASSERT_TRUE(vsound::SetRenderWav(u"Speakers", m_path));
    }
    void TearDown() override
    {
        std::remove(m_path.c_str());
        VSoundTest::TearDown();
    }
    // The file as it stands, without closing it.
    vsound::WavData File() const
    {
        vsound::WavData wav;
        EXPECT_TRUE(vsound::ReadWavFile(m_path, &wav));
        return wav;
    }
    std::string m_path;
    int64_t m_nOpened = 0;
};

// The file's frames [nFromMs, nToMs), as stereo samples.
std::vector<int16_t> Span(const vsound::WavData& wav, size_t nFromMs, size_t nToMs)
{
    const size_t nFrom = std::min(wav.samples.size(), nFromMs * kFramesPerMs * 2);
    const size_t nTo = std::min(wav.samples.size(), nToMs * kFramesPerMs * 2);
    return std::vector<int16_t>(wav.samples.begin() + long(nFrom), wav.samples.begin() + long(nTo));
}

bool Silent(const std::vector<int16_t>& v)
{
    return std::all_of(v.begin(), v.end(), [](int16_t s) { return s == 0; });
}

TEST_F(RenderWav, FollowsTheClockWhileNothingPlays)
{
    m_clock.AdvanceMs(500);
    const vsound::WavData wav = File();
    EXPECT_EQ(wav.nSampleRate, 48000);
    ASSERT_TRUE(wav.nFirstFrame100ns.has_value());
    EXPECT_EQ(*wav.nFirstFrame100ns, m_nOpened);
    EXPECT_EQ(wav.samples.size(), 500u * kFramesPerMs * 2);
    EXPECT_TRUE(Silent(wav.samples));
}

// How a stream plays a ramp: one way per render API. Each step plays what it was given from the moment it runs
// and stops it (fnStop) later.
struct SRenderCase {
    const char* pszName;
    // Starts playing the ramp (48000 Hz stereo, ramp.size() / 2 frames); returns what keeps the stream alive.
    std::function<std::shared_ptr<void>(const std::vector<int16_t>& ramp)> fnPlay;
};

std::shared_ptr<void> PlayDirectSound(const std::vector<int16_t>& ramp)
{
    auto holder = std::make_shared<std::pair<ComPtr<IDirectSound>, ComPtr<IDirectSoundBuffer>>>();
    EXPECT_EQ(DirectSoundCreate(nullptr, holder->first.Put(), nullptr), DS_OK);
    EXPECT_EQ(holder->first->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    WAVEFORMATEX wfx = Pcm(48000, 2);
    // Twice the ramp: the second half stays silent, so that the looping buffer plays the ramp once.
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x1c080, DWORD(ramp.size() * 4), 0, &wfx, DS3DALG_DEFAULT};
    EXPECT_EQ(holder->first->CreateSoundBuffer(&desc, holder->second.Put(), nullptr), DS_OK);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(holder->second->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memset(p1, 0, n1);
    std::memcpy(p1, ramp.data(), ramp.size() * 2);
    EXPECT_EQ(holder->second->Unlock(p1, n1, p2, n2), DS_OK);
    EXPECT_EQ(holder->second->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    return holder;
}

std::shared_ptr<void> PlayWaveOut(const std::vector<int16_t>& ramp)
{
    struct SWave {
        HWAVEOUT h = nullptr;
        WAVEHDR hdr{};
        std::vector<int16_t> data;
        ~SWave()
        {
            waveOutReset(h);
            waveOutUnprepareHeader(h, &hdr, sizeof(hdr));
            waveOutClose(h);
        }
    };
    auto w = std::make_shared<SWave>();
    w->data = ramp;
    WAVEFORMATEX wfx = Pcm(48000, 2);
    EXPECT_EQ(waveOutOpen(&w->h, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    w->hdr.lpData = reinterpret_cast<char*>(w->data.data());
    w->hdr.dwBufferLength = DWORD(w->data.size() * 2);
    EXPECT_EQ(waveOutPrepareHeader(w->h, &w->hdr, sizeof(w->hdr)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(w->h, &w->hdr, sizeof(w->hdr)), MMSYSERR_NOERROR);
    return w;
}

void PrintTo(const SRenderCase& c, std::ostream* pOs) { *pOs << c.pszName; }

const SRenderCase kRenderCases[] = {{"DirectSound", PlayDirectSound}, {"WaveOut", PlayWaveOut}};

class RenderWavStream : public RenderWav, public ::testing::WithParamInterface<SRenderCase> {};

// 100 ms before any stream, a 100 ms ramp played twice with 200 ms between, 100 ms after: the file holds the
// 600 ms of wall time, each ramp at the moment it played.
TEST_P(RenderWavStream, HoldsSilenceWhereNothingPlayed)
{
    const auto ramp = Ramp(100 * kFramesPerMs * 2);
    m_clock.AdvanceMs(100);
    for (int nPass = 0; nPass < 2; ++nPass) {
        std::shared_ptr<void> stream = GetParam().fnPlay(ramp);
        m_clock.AdvanceMs(100);
        stream.reset();
        m_clock.AdvanceMs(nPass == 0 ? 200 : 100);
    }
    ASSERT_TRUE(vsound::SetRenderWav(u"Speakers", ""));
    const vsound::WavData wav = File();
    ASSERT_TRUE(wav.nFirstFrame100ns.has_value());
    EXPECT_EQ(*wav.nFirstFrame100ns, m_nOpened);
    ASSERT_EQ(wav.samples.size(), 600u * kFramesPerMs * 2);
    EXPECT_TRUE(Silent(Span(wav, 0, 100)));
    EXPECT_EQ(Span(wav, 100, 200), ramp);
    EXPECT_TRUE(Silent(Span(wav, 200, 400)));
    EXPECT_EQ(Span(wav, 400, 500), ramp);
    EXPECT_TRUE(Silent(Span(wav, 500, 600)));
}

INSTANTIATE_TEST_SUITE_P(Apis, RenderWavStream, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<SRenderCase>& info) { return info.param.pszName; });

// A stopped DirectSound buffer plays nothing, and a removed speaker neither: the file keeps time through both.
TEST_F(RenderWav, KeepsTimeThroughAStoppedBufferAndARemovedEndpoint)
{
    const auto ramp = Ramp(100 * kFramesPerMs * 2);
    std::shared_ptr<void> stream = PlayDirectSound(ramp);
    auto* pBuffers = static_cast<std::pair<ComPtr<IDirectSound>, ComPtr<IDirectSoundBuffer>>*>(stream.get());
    m_clock.AdvanceMs(50);
    ASSERT_EQ(pBuffers->second->Stop(), DS_OK);
    m_clock.AdvanceMs(100);
    ASSERT_EQ(pBuffers->second->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    m_clock.AdvanceMs(50);
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Speakers"));
    m_clock.AdvanceMs(100);
    ASSERT_TRUE(vsound::ReaddEndpoint(u"Speakers"));
    m_clock.AdvanceMs(100);
    stream.reset();
    ASSERT_TRUE(vsound::SetRenderWav(u"Speakers", ""));
    const vsound::WavData wav = File();
    ASSERT_EQ(wav.samples.size(), 400u * kFramesPerMs * 2);
    const std::vector<int16_t> first(ramp.begin(), ramp.begin() + long(ramp.size() / 2));
    const std::vector<int16_t> second(ramp.begin() + long(ramp.size() / 2), ramp.end());
    EXPECT_EQ(Span(wav, 0, 50), first);
    EXPECT_TRUE(Silent(Span(wav, 50, 150)));
    EXPECT_EQ(Span(wav, 150, 200), second);
    // Removed, then back with the silent half of the buffer's ring.
    EXPECT_TRUE(Silent(Span(wav, 200, 400)));
}

} // namespace

namespace {

// A speaker's file named by the configuration that is not a regular file (a FIFO nobody reads, a device) is
// refused at once with its line, instead of hanging the model's set-up in the open or writing the mix into a
// device.
TEST_F(VSoundTest, ASpeakerFileThatIsNotARegularFileIsRefused)
{
    testkit::CTempDir dir;
    const std::string fifo = dir.File("speaker.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        testkit::CDebugOutputCapture log;
        std::atomic<bool> bDone{false};
        std::thread([&] {
            vsound::SetRenderWav(u"Speakers", path);
            bDone = true;
        }).detach();
        for (int i = 0; i < 500 && !bDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!bDone) {
            // Let a hung writer's open return, so that the thread can end before the test's objects go.
            const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            while (!bDone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            close(fd);
            ADD_FAILURE() << "the open of the speaker's file hung";
        }
        EXPECT_EQ(testkit::CountOf(log.Joined(), "[vsound] cannot write " + path + "\n"), 1u);
    }
}

} // namespace
