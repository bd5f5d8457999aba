// What the sound layers cost a device thread per 20 ms frame on the virtual sound system (48000 Hz stereo,
// 16-bit): a DirectSound capture read plus a render write, and a waveOut header round trip. The manual clock
// moves 20 ms per frame, so the timings include the sound system catching up with the clock. Also what loading a
// host's configuration costs when its input is a large WAV file.
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/dsound/dsound.h"
#include "platform/mm/wave.h"
#include "platform/vsound/vsound.h"
#include "platform/win/clock.h"
#include "platform/win/com.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

namespace {

WAVEFORMATEX Pcm48k()
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 16;
    // Two channels of 2 bytes make a 4-byte frame, and 48000 such frames a second make the 192000
    // bytes per second below. These fields depend on each other, so change them together.
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 192000;
    return f;
}

// 20 ms of that format: 960 frames of 4 bytes.
constexpr DWORD kFrame = 3840;

void BM_DirectSoundCaptureReadAndRenderWrite(benchmark::State& state)
{
    platform::CManualClock clock(10000000);
    platform::SetProcessClock(&clock);
    vsound::Reset();
    vsound::SetInputFeed(u"Microphone", vsound::MakeGenerator(vsound::EGenerator::Sine, 440.0, 8000.0));
    WAVEFORMATEX wfx = Pcm48k();
    platform::ComPtr<IDirectSoundCapture> capture;
    DirectSoundCaptureCreate(nullptr, capture.Put(), nullptr);
    // The capture ring holds one second, as does the render ring below: 192000 / 3840 = 50 whole
    // frames. Offsets that step by kFrame therefore land exactly on the ring's end and wrap to 0.
    DSCBUFFERDESC cdesc{sizeof(DSCBUFFERDESC), 0, 192000, 0, &wfx, 0, nullptr};
    platform::ComPtr<IDirectSoundCaptureBuffer> in;
    capture->CreateCaptureBuffer(&cdesc, in.Put(), nullptr);
    platform::ComPtr<IDirectSound> sound;
    DirectSoundCreate(nullptr, sound.Put(), nullptr);
    sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
    DSBUFFERDESC rdesc{sizeof(DSBUFFERDESC), 0x1c080, 192000, 0, &wfx, DS3DALG_DEFAULT};
    platform::ComPtr<IDirectSoundBuffer> out;
    sound->CreateSoundBuffer(&rdesc, out.Put(), nullptr);
    in->Start(DSCBSTART_LOOPING);
    out->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<uint8_t> frame(kFrame);
    // Writing starts 19200 bytes, or 100 ms, into the ring. Each iteration moves the clock and
    // both offsets by one frame, so the writer keeps its lead over playback.
    DWORD nReadAt = 0, nWriteAt = kFrame * 5;
    for (auto _ : state) {
        clock.AdvanceMs(20);
        DWORD nRead = 0;
        in->GetCurrentPosition(nullptr, &nRead);
        void *p1, *p2;
        DWORD n1, n2;
        // Lock hands out a region that runs past the ring's end as two spans, the second starting
        // at the ring's beginning; p2 is null when one span is enough.
        if (in->Lock(nReadAt, kFrame, &p1, &n1, &p2, &n2, 0) == DS_OK) {
            std::memcpy(frame.data(), p1, n1);
            if (p2) std::memcpy(frame.data() + n1, p2, n2);
            in->Unlock(p1, n1, p2, n2);
        }
        // The offset advances even when Lock fails, which keeps it in step with the clock.
        nReadAt = (nReadAt + kFrame) % 192000;
        DWORD nPlay = 0;
        out->GetCurrentPosition(&nPlay, nullptr);
        if (out->Lock(nWriteAt, kFrame, &p1, &n1, &p2, &n2, 0) == DS_OK) {
            std::memcpy(p1, frame.data(), n1);
            if (p2) std::memcpy(p2, frame.data() + n1, n2);
            out->Unlock(p1, n1, p2, n2);
        }
        nWriteAt = (nWriteAt + kFrame) % 192000;
        // The positions do not steer the copies; they are queried for their cost, and using the
        // sum keeps the results alive.
        benchmark::DoNotOptimize(nRead + nPlay);
    }
    // Buffers are released before the devices that made them, and all of them while the manual
    // clock is still installed.
    out.Reset();
    in.Reset();
    sound.Reset();
    capture.Reset();
    // The clock is a local, so the process must stop pointing to it before this function returns.
    platform::SetProcessClock(nullptr);
}
BENCHMARK(BM_DirectSoundCaptureReadAndRenderWrite);

void BM_WaveOutHeaderRoundTrip(benchmark::State& state)
{
    platform::CManualClock clock(10000000);
    platform::SetProcessClock(&clock);
    vsound::Reset();
    // Auto-reset: a successful wait in the loop also clears the event for the next round.
    HANDLE hDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX wfx = Pcm48k();
    HWAVEOUT h = nullptr;
    waveOutOpen(&h, 0, &wfx, reinterpret_cast<DWORD_PTR>(hDone), 0, CALLBACK_EVENT);
    std::vector<char> data(kFrame);
    WAVEHDR hdr{};
    hdr.lpData = data.data();
    hdr.dwBufferLength = kFrame;
    // Prepared once and reused: the same header can be queued again only after the device has
    // finished with it.
    waveOutPrepareHeader(h, &hdr, sizeof(hdr));
    for (auto _ : state) {
        waveOutWrite(h, &hdr, sizeof(hdr));
        // The header holds exactly 20 ms of sound, so this step lets it play out. The wait after
        // it has a zero timeout and only polls, because real time plays no part here.
        clock.AdvanceMs(20);
        WaitForSingleObject(hDone, 0);
        benchmark::DoNotOptimize(WaveHdrFlags(&hdr) & WHDR_DONE);
    }
    // The reset returns a header that is still queued, which must happen before it is unprepared;
    // the device closes next, and the event it signals goes last.
    waveOutReset(h);
    waveOutUnprepareHeader(h, &hdr, sizeof(hdr));
    waveOutClose(h);
    CloseHandle(hDone);
    platform::SetProcessClock(nullptr);
}
BENCHMARK(BM_WaveOutHeaderRoundTrip);

// Loading a configuration whose one input is a valid 600 MiB WAV file (sparse, 48000 Hz stereo), and how much the
// first load raised the process's peak resident size.
void BM_LoadConfigurationWithA600MiBWavInput(benchmark::State& state)
{
    testkit::CTempDir dir;
    constexpr uint32_t kDataBytes = 600u << 20;
    // Eleven 32-bit words make a 44-byte header. The RIFF size leaves out its own first 8 bytes,
    // hence 36 plus the data size.
    const uint32_t header[] = {0x46464952u, 36 + kDataBytes, 0x45564157u, 0x20746D66u, 16, 0x00020001u, 48000,
                               192000, 0x00100004u, 0x61746164u, kDataBytes};
    std::ofstream(dir.File("in.wav"), std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof(header));
    std::ofstream(dir.File("cfg.txt")) << "card \"Desk\"\ninput \"Mic\" wav=in.wav loop\noutput \"Speakers\"\n";
    // Extending the file leaves a hole that reads as zeros, so 600 MiB are never written. The
    // stream above is a temporary, already flushed and closed by now.
    if (truncate(dir.File("in.wav").c_str(), off_t{sizeof(header)} + kDataBytes) != 0) {
        state.SkipWithError("cannot size the WAV file");
        return;
    }
    // ru_maxrss is in KiB on Linux and is a high-water mark that never falls. The difference shows
    // only growth beyond the earlier peak, so it can be 0 after a hungrier benchmark.
    const auto peakMiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    };
    const double fBefore = peakMiB();
    // The first load stays outside the timed loop, which then measures repeated loads only.
    vsound::LoadConfigFile(dir.File("cfg.txt"));
    state.counters["first_load_peak_rss_MiB"] = peakMiB() - fBefore;
    for (auto _ : state) benchmark::DoNotOptimize(vsound::LoadConfigFile(dir.File("cfg.txt")));
    vsound::Reset();
}
BENCHMARK(BM_LoadConfigurationWithA600MiBWavInput)->Unit(benchmark::kMillisecond);

} // namespace
