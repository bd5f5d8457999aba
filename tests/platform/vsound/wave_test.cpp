/*
 * Checks the wave calls of the virtual sound system against exact sample data and exact times.
 * Input tests queue headers on a capture device, advance the manual clock and look at the header
 * flags, byte counts and samples. Output tests open a stream with a callback that logs messages
 * and clock times into an SDone, then compare that log with the play time of the headers. Since
 * time moves by AdvanceMs, expected sizes follow from rate, block size and milliseconds. The
 * remaining tests cover WAV files, feeds, device lists, error codes, injected failures and the
 * removal of a device.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/mm/mixer.h"
#include "platform/mm/timer.h"
#include "platform/mm/wave.h"
#include "platform/win/sync.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;

namespace {

TEST(Wav, WriterAndReaderRoundTripAndRejectOtherFormats)
{
    const std::string path = ::testing::TempDir() + "/vsound_wav_roundtrip.wav";
    const auto ramp = Ramp(1000);
    {
        // The inner scope destroys the writer before the file is read back. Write counts samples
        // over both channels, so the 600 and 400 are 500 stereo frames, and the split shows that a
        // second write carries on where the first ended.
        vsound::CWavWriter w;
        ASSERT_TRUE(w.Open(path, 16000, 2));
        ASSERT_TRUE(w.Write(ramp.data(), 600));
        ASSERT_TRUE(w.Write(ramp.data() + 600, 400));
    }
    vsound::WavData wav;
    ASSERT_TRUE(vsound::ReadWavFile(path, &wav));
    EXPECT_EQ(wav.nSampleRate, 16000);
    EXPECT_EQ(wav.nChannels, 2);
    EXPECT_EQ(wav.samples, ramp);
    EXPECT_EQ(testkit::ReadWav(path).samples, ramp);
    // A truncated file is refused, not read past its end.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Byte 40 of the plain 44-byte header is the size of the data chunk. It becomes 0x7FFFFFFF,
    // little-endian, while the file holds 2000 bytes of data.
    std::fseek(f, 40, SEEK_SET);
    const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    std::fwrite(huge, 1, 4, f);
    std::fclose(f);
    EXPECT_FALSE(vsound::ReadWavFile(path, &wav));
    // wav still held the 1000 samples of the first read, so this shows that a refused read also
    // clears its result.
    EXPECT_TRUE(wav.samples.empty());
    std::remove(path.c_str());
}

TEST(Feeds, GeneratorsAndFifoGiveTheirSignalsAtTheAskedFormat)
{
    auto sine = vsound::MakeGenerator(vsound::EGenerator::Sine, 1000.0, 8000.0);
    std::vector<float> out(2 * 20000);
    // Read counts frames while the buffer counts samples: 12000 stereo frames fill 24000 floats,
    // which is where the second read starts.
    sine->Read(out.data(), 12000, 48000, 2);
    sine->Read(out.data() + 24000, 8000, 48000, 2); // continues across reads and restarts
    double fWorst = 0;
    for (size_t n = 0; n < 20000; ++n) {
        const double fWant = 8000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 48000.0);
        fWorst = std::max(fWorst, std::fabs(out[2 * n] - fWant));
        ASSERT_EQ(out[2 * n], out[2 * n + 1]);
    }
    // Feeds give floats on the 16-bit scale, not in -1 to 1, so this bound is a hundredth of one
    // 16-bit step.
    EXPECT_LT(fWorst, 0.01);
    // A FIFO read at another rate and channel count keeps its level and runs dry into silence.
    vsound::CFifoFeed fifo(8000, 1);
    // 800 samples at 8000 Hz last 100 ms, which is 1600 frames at 16000 Hz. Frame 800 is therefore
    // well inside the signal and frame 1999 lies past its end.
    const std::vector<int16_t> flat(800, 1000);
    fifo.Push(flat.data(), flat.size());
    std::vector<float> wide(2 * 2000);
    fifo.Read(wide.data(), 2000, 16000, 2);
    EXPECT_NEAR(wide[2 * 800], 1000.0f, 1e-3);
    EXPECT_EQ(wide[2 * 1999 + 1], 0.0f);
    EXPECT_EQ(fifo.Pending(), 0u);
}

class WaveIn : public VSoundTest {};

// At 16000 Hz mono, 20 ms is 320 samples or 640 bytes, so the 50 headers hold exactly the one
// second of ramp in the feed.
TEST_F(WaveIn, ManualClockCompletesOneHeaderPerTwentyMsInOrderAndExact)
{
    FeedRamp(u"Microphone", 16000, 1, 16000);
    // An auto-reset event: a successful wait takes the signal, so a second wait with no time-out
    // shows whether there was one signal or more.
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX wfx = Pcm(16000, 1);
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, 0, &wfx, reinterpret_cast<DWORD_PTR>(hEvent), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0); // set at open
    std::vector<int16_t> data(50 * 320);
    std::vector<WAVEHDR> hdrs(50);
    for (size_t i = 0; i < hdrs.size(); ++i) {
        hdrs[i].lpData = reinterpret_cast<char*>(&data[i * 320]);
        hdrs[i].dwBufferLength = 640;
        ASSERT_EQ(waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // 19 ms fill 304 of the 320 samples, so the header must not be done yet; the next millisecond
    // completes it.
    m_clock.AdvanceMs(19);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(WaveHdrFlags(&hdrs[0]) & WHDR_DONE);
    m_clock.AdvanceMs(1);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(WaveHdrFlags(&hdrs[0]) & WHDR_DONE);
    EXPECT_EQ(hdrs[0].dwBytesRecorded, 640u);
    EXPECT_FALSE(WaveHdrFlags(&hdrs[1]) & WHDR_DONE);
    // Brings the total to 1000 ms, the end of the last header.
    m_clock.AdvanceMs(980);
    for (auto& hdr : hdrs) EXPECT_TRUE(WaveHdrFlags(&hdr) & WHDR_DONE);
    // The buffers lie end to end in data, so one comparison finds a lost, repeated or misplaced
    // sample at any header boundary.
    EXPECT_EQ(data, Ramp(16000));
    // Headers are still ours to unprepare once done; close refuses while any is queued.
    EXPECT_EQ(waveInAddBuffer(h, &hdrs[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(h, &hdrs[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    // 10 ms is half a header, hence the 320 bytes below. The ramp is used up by now, yet the
    // header goes on filling.
    m_clock.AdvanceMs(10);
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR); // completes the partly filled header
    EXPECT_TRUE(WaveHdrFlags(&hdrs[0]) & WHDR_DONE);
    EXPECT_EQ(hdrs[0].dwBytesRecorded, 320u);
    for (auto& hdr : hdrs) EXPECT_EQ(waveInUnprepareHeader(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    // The handle is dead after a successful close, and a second close is refused by code.
    EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);
    CloseHandle(hEvent);
}

// At 8000 Hz mono a 320-byte header lasts 20 ms. After 30 ms the first is full and the second
// holds 160 bytes; stop completes that one as it is and leaves the untouched third queued for
// reset to return.
TEST_F(WaveIn, ResetHandsBackEveryHeaderAndStopKeepsTheQueue)
{
    WAVEFORMATEX wfx = Pcm(8000, 1);
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &wfx, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<char> data(3 * 320);
    WAVEHDR hdrs[3] = {};
    for (int i = 0; i < 3; ++i) {
        hdrs[i].lpData = &data[static_cast<size_t>(i) * 320];
        hdrs[i].dwBufferLength = 320;
        waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR));
        waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR));
    }
    waveInStart(h);
    m_clock.AdvanceMs(30);
    waveInStop(h);
    EXPECT_TRUE(WaveHdrFlags(&hdrs[0]) & WHDR_DONE);
    EXPECT_TRUE(WaveHdrFlags(&hdrs[1]) & WHDR_DONE);
    EXPECT_EQ(hdrs[1].dwBytesRecorded, 160u);
    EXPECT_TRUE(WaveHdrFlags(&hdrs[2]) & WHDR_INQUEUE);
    m_clock.AdvanceMs(100); // stopped: nothing more is recorded
    EXPECT_TRUE(WaveHdrFlags(&hdrs[2]) & WHDR_INQUEUE);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaveHdrFlags(&hdrs[2]) & WHDR_DONE);
    // Reset marks the header done although nothing was recorded into it, so a caller has to look
    // at the byte count and not just the flag. With the queue empty, close succeeds.
    EXPECT_EQ(hdrs[2].dwBytesRecorded, 0u);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// The log of one output stream. Both vectors grow together under the lock, so times[i] is the
// clock at messages[i]. The second value of a message is the dwUser of the finished header, or 0
// for other messages.
struct SDone {
    std::mutex lock;
    std::vector<std::pair<UINT, DWORD_PTR>> messages;
    std::vector<int64_t> times;
};

// nInstance is the SDone pointer given to waveOutOpen, so that object must outlive the stream up
// to its WOM_CLOSE. nParam1 is read as a header for WOM_DONE alone, as the open and close messages
// carry none.
void CALLBACKFn(HWAVEOUT, UINT nMsg, DWORD_PTR nInstance, DWORD_PTR nParam1, DWORD_PTR)
{
    auto* p = reinterpret_cast<SDone*>(nInstance);
    std::lock_guard<std::mutex> guard(p->lock);
    p->messages.emplace_back(nMsg, nMsg == WOM_DONE ? reinterpret_cast<WAVEHDR*>(nParam1)->dwUser : 0);
    p->times.push_back(platform::ClockNow100ns());
}

class WaveOut : public VSoundTest {};

// A header of 3840 bytes is 960 stereo frames, or 20 ms at 48000 Hz, and 50 of them play the whole
// ramp of 96000 samples in one second.
TEST_F(WaveOut, DoneMessagesComeInOrderAndOnTimeAndWavInIsWavOutByteForByte)
{
    const std::string in = ::testing::TempDir() + "/vsound_in.wav";
    const std::string out = ::testing::TempDir() + "/vsound_out.wav";
    const auto ramp = Ramp(48000 * 2);
    {
        vsound::CWavWriter w;
        ASSERT_TRUE(w.Open(in, 48000, 2));
        w.Write(ramp.data(), ramp.size());
    }
    // Set before the stream opens, so that the file gets the stream from its first sample.
    ASSERT_TRUE(vsound::SetRenderWav(u"Speakers", out));
    vsound::WavData wav;
    ASSERT_TRUE(vsound::ReadWavFile(in, &wav));
    SDone done;
    WAVEFORMATEX wfx = Pcm(48000, 2);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &wfx, reinterpret_cast<DWORD_PTR>(CALLBACKFn), reinterpret_cast<DWORD_PTR>(&done),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    const int64_t nStart = platform::ClockNow100ns();
    std::vector<WAVEHDR> hdrs(50);
    for (size_t i = 0; i < hdrs.size(); ++i) {
        hdrs[i].lpData = reinterpret_cast<char*>(&wav.samples[i * 1920]);
        hdrs[i].dwBufferLength = 3840;
        hdrs[i].dwUser = i;
        ASSERT_EQ(waveOutPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Each 20 ms step hands back exactly the header that finished playing in it.
    for (size_t k = 1; k <= 50; ++k) {
        m_clock.AdvanceMs(20);
        std::lock_guard<std::mutex> guard(done.lock);
        // The extra message is WOM_OPEN, which came before any header was written.
        ASSERT_EQ(done.messages.size(), k + 1);
        // The clock counts 100 ns units, so 20 ms is 200000. Measuring from nStart and not from
        // the previous message keeps small errors from adding up unseen.
        EXPECT_EQ(done.times.back() - nStart, static_cast<int64_t>(k) * 200000);
    }
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // One open, 50 done and one close message.
    ASSERT_EQ(done.messages.size(), 52u);
    EXPECT_EQ(done.messages.front().first, WOM_OPEN);
    EXPECT_EQ(done.messages.back().first, WOM_CLOSE);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(done.messages[i + 1].first, WOM_DONE);
        EXPECT_EQ(done.messages[i + 1].second, i);
        EXPECT_TRUE(WaveHdrFlags(&hdrs[i]) & WHDR_DONE);
    }
    ASSERT_TRUE(vsound::SetRenderWav(u"Speakers", ""));
    vsound::WavData played;
    ASSERT_TRUE(vsound::ReadWavFile(out, &played));
    EXPECT_EQ(played.samples, wav.samples);
    // The bytes played stay available after the stream has closed: 96000 samples make 192000
    // bytes.
    const auto streams = vsound::PlayedStreams(u"Speakers");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].bytes.size(), ramp.size() * 2);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST_F(WaveOut, DoneComesWhenTheHeaderHasPlayed)
{
    SDone done;
    WAVEFORMATEX wfx = Pcm(16000, 1);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &wfx, reinterpret_cast<DWORD_PTR>(CALLBACKFn),
                          reinterpret_cast<DWORD_PTR>(&done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<int16_t> data(640);
    WAVEHDR hdrs[2] = {};
    for (int i = 0; i < 2; ++i) {
        hdrs[i].lpData = reinterpret_cast<char*>(&data[static_cast<size_t>(i) * 320]);
        hdrs[i].dwBufferLength = 640;
        hdrs[i].dwUser = static_cast<DWORD_PTR>(i);
        waveOutPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR));
    }
    const int64_t nStart = platform::ClockNow100ns();
    waveOutWrite(h, &hdrs[0], sizeof(WAVEHDR));
    waveOutWrite(h, &hdrs[1], sizeof(WAVEHDR));
    // Each header lasts 20 ms. At 19 ms the log holds just WOM_OPEN; at 21 ms the first header is
    // done and the second has played for 1 ms.
    m_clock.AdvanceMs(19);
    EXPECT_EQ(done.messages.size(), 1u);
    m_clock.AdvanceMs(2);
    ASSERT_EQ(done.messages.size(), 2u);
    EXPECT_LE(done.times[1] - nStart, 210000);
    // A header that is still queued cannot be unprepared; the reset below has to hand it back
    // first.
    EXPECT_EQ(waveOutUnprepareHeader(h, &hdrs[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // Reset hands the rest back before it returns.
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    ASSERT_EQ(done.messages.size(), 3u);
    EXPECT_EQ(done.messages[2].second, 1u);
    // The low word is the left channel and the high word the right. Two different values would
    // show a swap or a merge of the channels.
    EXPECT_EQ(waveOutSetVolume(h, 0x40008000u), MMSYSERR_NOERROR);
    DWORD nVolume = 0;
    EXPECT_EQ(waveOutGetVolume(h, &nVolume), MMSYSERR_NOERROR);
    EXPECT_EQ(nVolume, 0x40008000u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// Which device numbers, names and instance identifiers each OS version shows.
TEST_F(VSoundTest, WaveDevicesAndInstanceIdsPerVersion)
{
    for (DWORD nMajor : {5u, 6u, 10u}) {
        SCOPED_TRACE(nMajor);
        // Reset must follow the version change, so that the devices checked below are those of the
        // new version.
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
        WAVEINCAPSW caps{};
        if (nMajor == 5) {
            ASSERT_EQ(waveInGetNumDevs(), 1u); // the older card: one capture device with three inputs
            ASSERT_EQ(waveInGetDevCapsW(0, &caps, sizeof(caps)), MMSYSERR_NOERROR);
            EXPECT_EQ(std::u16string(caps.szPname), u"ZAVO Virtual Audio");
        } else {
            ASSERT_EQ(waveInGetNumDevs(), 3u);
            ASSERT_EQ(waveInGetDevCapsW(1, &caps, sizeof(caps)), MMSYSERR_NOERROR);
            EXPECT_EQ(std::u16string(caps.szPname), u"Line In");
        }
        EXPECT_EQ(waveOutGetNumDevs(), 1u);
        EXPECT_EQ(mixerGetNumDevs(), nMajor == 5 ? 1u : 3u);
        ULONG nBytes = 0;
        // The handle argument carries device number 0 here, not an open stream, so the identifier
        // can be asked for before anything is opened.
        const MMRESULT r = waveInMessage(reinterpret_cast<HWAVEIN>(0), DRV_QUERYFUNCTIONINSTANCEIDSIZE,
                                         reinterpret_cast<DWORD_PTR>(&nBytes), 0);
        if (nMajor == 5) {
            EXPECT_EQ(r, MMSYSERR_NOTSUPPORTED);
            // Version 5 does not answer the identifier query, so the checks below apply to 6 and
            // 10.
            continue;
        }
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        // The size is in bytes and includes the terminating zero, so half of it is the number of
        // 16-bit characters. A buffer one byte shorter is refused below.
        std::vector<char16_t> id(nBytes / 2);
        ASSERT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(0), DRV_QUERYFUNCTIONINSTANCEID,
                                reinterpret_cast<DWORD_PTR>(id.data()), nBytes),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(std::u16string(id.data()), vsound::EndpointId(u"Microphone"));
        EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(0), DRV_QUERYFUNCTIONINSTANCEID,
                                reinterpret_cast<DWORD_PTR>(id.data()), nBytes - 1),
                  MMSYSERR_INVALPARAM);
        ASSERT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(0), DRV_QUERYFUNCTIONINSTANCEIDSIZE,
                                 reinterpret_cast<DWORD_PTR>(&nBytes), 0),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(nBytes, (vsound::EndpointId(u"Speakers").size() + 1) * 2);
    }
}

TEST_F(VSoundTest, BadWaveArgumentsGetTheirCodes)
{
    WAVEFORMATEX wfx = Pcm(16000, 1);
    WAVEFORMATEX bad = wfx;
    // Mono 16-bit samples need a block of 2 bytes, so 3 contradicts the other fields.
    bad.nBlockAlign = 3;
    HWAVEOUT h = nullptr;
    WAVEINCAPSW inCaps{};
    WAVEOUTCAPSW outCaps{};
    EXPECT_EQ(waveInGetDevCapsW(0, nullptr, sizeof(inCaps)), MMSYSERR_INVALPARAM);
    // 28 bytes is less than the structure takes.
    EXPECT_EQ(waveInGetDevCapsW(0, &inCaps, 28), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInGetDevCapsW(7, &inCaps, sizeof(inCaps)), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsW(WAVE_MAPPER, &outCaps, sizeof(outCaps)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &wfx, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, 0, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, 0, &bad, 0, 0, 0), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&h, 5, &wfx, 0, 0, 0), MMSYSERR_BADDEVICEID);
    // Event callbacks need an event handle, and the callback argument is 0 here.
    EXPECT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, CALLBACK_EVENT), MMSYSERR_INVALPARAM);
    // The header is null and its size 0 as well, so the code shows that the handle is checked
    // first.
    EXPECT_EQ(waveOutWrite(reinterpret_cast<HWAVEOUT>(0x1234), nullptr, 0), MMSYSERR_INVALHANDLE);
    ASSERT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    WAVEHDR hdr{};
    char data[64];
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof(data);
    EXPECT_EQ(waveOutPrepareHeader(h, &hdr, 32), MMSYSERR_INVALPARAM);
    // The prepare above failed on the size, so the header is still unprepared and the write must
    // refuse it.
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof(hdr)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutGetVolume(h, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutMessage(h, 0x1234, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
}

TEST_F(VSoundTest, InjectedFailuresBusyDevicesAndRefusedPlainPcm)
{
    WAVEFORMATEX wfx = Pcm(16000, 1);
    HWAVEOUT h = nullptr;
    // Starts with the second call and fails one: the first open works, the second gives
    // MMSYSERR_NOMEM and the third works again. CallCount then gives 3, so the failed call counts
    // too.
    vsound::InjectFailure("waveOutOpen", {2, 1, static_cast<int32_t>(MMSYSERR_NOMEM), false});
    ASSERT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, 0), MMSYSERR_NOMEM);
    ASSERT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(vsound::CallCount("waveOutOpen"), 3u);
    // Starts with the first call, and with a count of 0 the failure repeats until ClearFailures.
    // The stream survives the refused starts and then starts normally.
    vsound::InjectFailure("waveInStart", {1, 0, static_cast<int32_t>(MMSYSERR_ERROR), false});
    HWAVEIN hIn = nullptr;
    ASSERT_EQ(waveInOpen(&hIn, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInStart(hIn), MMSYSERR_ERROR);
    EXPECT_EQ(waveInStart(hIn), MMSYSERR_ERROR);
    vsound::ClearFailures();
    EXPECT_EQ(waveInStart(hIn), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(hIn), MMSYSERR_NOERROR);

    ASSERT_TRUE(vsound::SetBusy(u"Speakers", true));
    EXPECT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, 0), MMSYSERR_ALLOCATED);
    // Busy is lifted before the next check, so that the refusal there comes from the format and
    // not from MMSYSERR_ALLOCATED.
    vsound::SetBusy(u"Speakers", false);
    ASSERT_TRUE(vsound::RefusePlainPcm(u"Speakers", true));
    EXPECT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, 0), WAVERR_BADFORMAT);
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format = wfx;
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The 22 bytes that follow the base format: 2 for the valid bits, 4 for the channel mask and
    // 16 for the subformat. Rate, channels and sample size stay as in the refused format, so the
    // tag and this extension make the difference.
    ext.Format.cbSize = 22;
    ext.Samples.wValidBitsPerSample = 16;
    ext.dwChannelMask = 4;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    ASSERT_EQ(waveOutOpen(&h, 0, &ext.Format, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// The 320-byte header lasts 20 ms at 8000 Hz mono. It gets 10 ms before the removal, nothing
// during the 100 ms without the device, and completes with 10 ms more after the return, so its
// first half is kept.
TEST_F(VSoundTest, RemovalFreezesAStreamShiftsIndicesAndReaddingRestores)
{
    WAVEFORMATEX wfx = Pcm(8000, 1);
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, 1, &wfx, 0, 0, 0), MMSYSERR_NOERROR); // Line In
    std::vector<char> data(320);
    WAVEHDR hdr{};
    hdr.lpData = data.data();
    hdr.dwBufferLength = 320;
    waveInPrepareHeader(h, &hdr, sizeof(hdr));
    waveInAddBuffer(h, &hdr, sizeof(hdr));
    waveInStart(h);
    m_clock.AdvanceMs(10);
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Line In"));
    EXPECT_EQ(waveInGetNumDevs(), 2u);
    WAVEINCAPSW caps{};
    // Stereo Mix moves from number 2 to 1, so a device number kept across a removal may name
    // another device; the open handle stays with Line In.
    waveInGetDevCapsW(1, &caps, sizeof(caps));
    EXPECT_EQ(std::u16string(caps.szPname), u"Stereo Mix");
    m_clock.AdvanceMs(100);
    EXPECT_FALSE(WaveHdrFlags(&hdr) & WHDR_DONE); // frozen
    EXPECT_EQ(waveInAddBuffer(h, &hdr, sizeof(hdr)), MMSYSERR_NODRIVER);
    ASSERT_TRUE(vsound::ReaddEndpoint(u"Line In"));
    EXPECT_EQ(waveInGetNumDevs(), 3u);
    m_clock.AdvanceMs(10);
    EXPECT_TRUE(WaveHdrFlags(&hdr) & WHDR_DONE);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

} // namespace
