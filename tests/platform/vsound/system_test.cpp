// The sound system as a host configures it, and as device threads use it together.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "platform/coreaudio/coreaudio.h"
#include "platform/dsound/dsound.h"
#include "platform/mm/timer.h"
#include "platform/mm/wave.h"
#include "platform/win/sync.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a caller loads it.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Follows one ramp from a WAV file through waveIn into memory, and from there through waveOut into
// the speaker's WAV file.
TEST_F(VSoundTest, ConfigurationFileCarriesWavToWav)
{
    const std::string dir = ::testing::TempDir();
    const auto ramp = Ramp(16000);
    {
        // The writer's scope ends before the configuration is loaded, so the input file is
        // finished by then.
        vsound::CWavWriter w;
        ASSERT_TRUE(w.Open(dir + "/cfg_in.wav", 16000, 1));
        w.Write(ramp.data(), ramp.size());
    }
    // The WAV names are bare and the output is later read from dir, so they are taken relative to
    // the configuration file's folder. Each card gives one wave input and one output, hence the
    // counts of two below.
    WriteText(dir + "/cfg.txt", "# a headset and a desk mic\n"
                                "card \"Desk\"\n"
                                "input \"Desk Mic\" type=mic boost wav=cfg_in.wav\n"
                                "output \"Desk Speakers\" wav=cfg_out.wav\n"
                                "card \"Old\" layout=older mux=no wavein=\"Old Input\"\n"
                                "input \"Old Line\" type=line sine=440 amp=1000\n"
                                "output \"Old Out\" headphones\n"
                                "default capture \"Old Input\" communications\n");
    ASSERT_TRUE(vsound::LoadConfigFile(dir + "/cfg.txt"));
    EXPECT_EQ(waveInGetNumDevs(), 2u);
    EXPECT_EQ(waveOutGetNumDevs(), 2u);
    GUID guid{};
    // The last configuration line sets only the communications default, which DirectSound exposes
    // as the default voice capture device.
    ASSERT_EQ(GetDeviceID(&DSDEVID_DefaultVoiceCapture, &guid), DS_OK);
    EXPECT_EQ(guid, vsound::EndpointGuid(u"Old Input"));

    // Record the file through waveIn and play what was recorded through waveOut.
    WAVEFORMATEX wfx = Pcm(16000, 1);
    HWAVEIN hIn = nullptr;
    HWAVEOUT hOut = nullptr;
    ASSERT_EQ(waveInOpen(&hIn, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    // 16000 mono samples are one second and 32000 bytes, so the advance of 1000 ms completes the
    // buffer exactly.
    std::vector<int16_t> data(16000);
    WAVEHDR in{}, out{};
    in.lpData = reinterpret_cast<char*>(data.data());
    in.dwBufferLength = 32000;
    waveInPrepareHeader(hIn, &in, sizeof(in));
    waveInAddBuffer(hIn, &in, sizeof(in));
    waveInStart(hIn);
    m_clock.AdvanceMs(1000);
    ASSERT_TRUE(WaveHdrFlags(&in) & WHDR_DONE);
    EXPECT_EQ(data, ramp);
    ASSERT_EQ(waveOutOpen(&hOut, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    // Playback reads the very memory that was recorded, so data has to stay in place until both
    // headers are done.
    out.lpData = in.lpData;
    out.dwBufferLength = in.dwBytesRecorded;
    waveOutPrepareHeader(hOut, &out, sizeof(out));
    waveOutWrite(hOut, &out, sizeof(out));
    m_clock.AdvanceMs(1000);
    ASSERT_TRUE(WaveHdrFlags(&out) & WHDR_DONE);
    waveOutUnprepareHeader(hOut, &out, sizeof(out));
    waveInUnprepareHeader(hIn, &in, sizeof(in));
    waveOutClose(hOut);
    waveInClose(hIn);
    vsound::SetRenderWav(u"Desk Speakers", "");
    // The endpoint mixes at 48000 Hz stereo; the file holds the two seconds since the configuration opened it:
    // silence while waveIn recorded, then the mix of the second that played.
    vsound::WavData played;
    ASSERT_TRUE(vsound::ReadWavFile(dir + "/cfg_out.wav", &played));
    EXPECT_EQ(played.nSampleRate, 48000);
    ASSERT_EQ(played.samples.size(), 2u * 48000u * 2);
    auto silent = [](int16_t n) { return n == 0; };
    EXPECT_TRUE(std::all_of(played.samples.begin(), played.samples.begin() + 48000 * 2, silent));
    // Only the presence of sound is checked, because converting 16000 Hz to 48000 Hz alters the
    // samples. The exact comparison is made below on the stream's own bytes.
    EXPECT_FALSE(std::all_of(played.samples.begin() + 48000 * 2, played.samples.end(), silent));
    const auto streams = vsound::PlayedStreams(u"Desk Speakers");
    ASSERT_EQ(streams.size(), 1u);
    // 16000 samples of two bytes each, in the stream's format and before the conversion to the
    // mix.
    ASSERT_EQ(streams[0].bytes.size(), 32000u);
    EXPECT_EQ(std::memcmp(streams[0].bytes.data(), ramp.data(), 32000), 0);
    std::remove((dir + "/cfg_in.wav").c_str());
    std::remove((dir + "/cfg_out.wav").c_str());
    std::remove((dir + "/cfg.txt").c_str());
}

TEST_F(VSoundTest, BadConfigurationsKeepTheSystemWithOneLine)
{
    const std::string dir = ::testing::TempDir();
    // The texts fail for different reasons, among them a sine that is no number, an input before
    // any card, an output named as the capture default, an open quote and an unknown keyword.
    const std::vector<std::string> bad = {
        "card \"A\"\ninput \"M\" sine=abc\n",
        "input \"M\"\n",
        "card \"A\"\noutput \"S\"\ndefault capture \"S\"\n",
        "card \"unterminated\n",
        "speakers \"S\"\n",
        "",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        WriteText(dir + "/bad_cfg.txt", text);
        // A new capture for each text, so that the count of one line belongs to that text alone.
        testkit::CDebugOutputCapture capture;
        EXPECT_FALSE(vsound::LoadConfigFile(dir + "/bad_cfg.txt"));
        ASSERT_EQ(capture.Texts().size(), 1u);
        EXPECT_NE(capture.Texts()[0].find("ZAVO_VSOUND"), std::string::npos);
        // Some texts begin with a valid card line, yet nothing of them may be applied: a file is
        // taken whole or not at all.
        EXPECT_EQ(waveInGetNumDevs(), 3u); // the default card stays
    }
    testkit::CDebugOutputCapture capture;
    testkit::CTempDir fifoDir;
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo(fifoDir.File("cfg.txt").c_str(), 0600), 0);
    EXPECT_FALSE(vsound::LoadConfigFile("http://example.invalid/cfg.txt"));
    EXPECT_FALSE(vsound::LoadConfigFile(dir));
    EXPECT_FALSE(vsound::LoadConfigFile(fifoDir.File("cfg.txt"))); // refused, without waiting for a writer
    // One line each for the URL, the folder and the FIFO.
    EXPECT_EQ(capture.Texts().size(), 3u);
    std::remove((dir + "/bad_cfg.txt").c_str());
}

TEST_F(VSoundTest, NamesAreTruncatedAndTerminated)
{
    // Without the default cards, the one input added below is wave device 0.
    vsound::Clear();
    vsound::SCardDesc card = vsound::DefaultCard(vsound::ELayout::Newer);
    card.inputs.resize(1);
    card.inputs[0].name = u"A microphone with a name far longer than thirty-one characters";
    vsound::AddCard(card);
    WAVEINCAPSW caps{};
    // Filled with a visible character so that a missing terminator shows: the string built below
    // reads up to the first null.
    std::fill(std::begin(caps.szPname), std::end(caps.szPname), u'x');
    ASSERT_EQ(waveInGetDevCapsW(0, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    // The field holds 32 units, which leaves 31 for the name and one for the terminator.
    EXPECT_EQ(std::u16string(caps.szPname), card.inputs[0].name.substr(0, 31));
}

// Two begins for the same period give a depth of 2, so each needs its own end before the count is
// back at 0.
TEST_F(VSoundTest, TimePeriodDepthCountsPairs)
{
    EXPECT_EQ(platform::TimePeriodDepth(1), 0);
    timeBeginPeriod(1);
    timeBeginPeriod(1);
    EXPECT_EQ(platform::TimePeriodDepth(1), 2);
    timeEndPeriod(1);
    timeEndPeriod(1);
    EXPECT_EQ(platform::TimePeriodDepth(1), 0);
}

// A client that unregisters itself from inside its callback does not wait for itself.
class CSelfUnregister : public IMMNotificationClient {
public:
    // Keeps a plain pointer without a reference, so the enumerator must outlive this client.
    explicit CSelfUnregister(IMMDeviceEnumerator* p) : m_pEnum(p) {}
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives on the test's stack and a Release must not
    // delete it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Unregistering here would deadlock if it waited for all running callbacks, this one included.
    // The result is stored before the count goes up, so whoever sees the new count also sees the
    // result.
    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override
    {
        m_nResult = m_pEnum->UnregisterEndpointNotificationCallback(this);
        ++m_nCalls;
        return S_OK;
    }
    HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
    IMMDeviceEnumerator* m_pEnum;
    std::atomic<int> m_nCalls{0};
    // Starts as a failure, so S_OK can only come from the call in the callback.
    std::atomic<HRESULT> m_nResult{E_FAIL};
};

TEST_F(VSoundTest, UnregisterFromInsideACallback)
{
    ComPtr<IMMDeviceEnumerator> e;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, e.PutVoid()), S_OK);
    CSelfUnregister client(e.Get());
    ASSERT_EQ(e->RegisterEndpointNotificationCallback(&client), S_OK);
    // The first change calls the client, which unregisters itself; the second must no longer reach
    // it, hence one call. The count is read without waiting, so the callback has to be over when
    // these calls return.
    vsound::SetEndpointState(u"Line In", DEVICE_STATE_DISABLED);
    vsound::SetEndpointState(u"Line In", DEVICE_STATE_ACTIVE);
    EXPECT_EQ(client.m_nCalls.load(), 1);
    EXPECT_EQ(client.m_nResult.load(), S_OK);
}

// A capture reader, a render writer and a control thread at once, on the real clock.
TEST(VSoundThreads, ReaderWriterAndControlTogether)
{
    // There is no fixture here, so the test chooses the system version and rebuilds the sound
    // system itself.
    platform::SetOsMajorVersion(6);
    vsound::Reset();
    std::atomic<bool> bStop{false};
    std::thread reader([&] {
        ComPtr<IDirectSoundCapture> capture;
        if (DirectSoundCaptureCreate(nullptr, capture.Put(), nullptr) != DS_OK) return;
        WAVEFORMATEX wfx = Pcm(16000, 1);
        // 32000 bytes are one second at 16000 Hz mono with 16-bit samples.
        DSCBUFFERDESC desc{sizeof(desc), 0, 32000, 0, &wfx, 0, nullptr};
        ComPtr<IDirectSoundCaptureBuffer> buffer;
        if (capture->CreateCaptureBuffer(&desc, buffer.Put(), nullptr) != DS_OK) return;
        buffer->Start(DSCBSTART_LOOPING);
        std::vector<char> frame(640);
        while (!bStop) {
            DWORD nRead = 0;
            buffer->GetCurrentPosition(nullptr, &nRead);
            void *p1, *p2;
            DWORD n1, n2;
            // Takes the newest 640 bytes, or 20 ms, behind the read position. Adding 32000 first
            // keeps the unsigned sum from going below zero: a position of 100 gives 31460, and the
            // block then wraps, so n1 may be less than 640.
            if (buffer->Lock((nRead + 32000 - 640) % 32000, 640, &p1, &n1, &p2, &n2, 0) == DS_OK) {
                std::memcpy(frame.data(), p1, n1);
                buffer->Unlock(p1, n1, p2, n2);
            }
            Sleep(2);
        }
    });
    std::thread writer([&] {
        WAVEFORMATEX wfx = Pcm(48000, 2);
        // An auto-reset event: one wait uses up the signal, and several finished buffers may show
        // as a single one.
        HANDLE hDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HWAVEOUT h = nullptr;
        if (waveOutOpen(&h, WAVE_MAPPER, &wfx, reinterpret_cast<DWORD_PTR>(hDone), 0, CALLBACK_EVENT) != 0) return;
        // Four blocks of 3840 bytes, each 20 ms at 48000 Hz stereo. The headers point into this
        // vector, so it must not be resized.
        std::vector<char> data(4 * 3840);
        WAVEHDR hdrs[4] = {};
        for (int i = 0; i < 4; ++i) {
            hdrs[i].lpData = &data[static_cast<size_t>(i) * 3840];
            hdrs[i].dwBufferLength = 3840;
            waveOutPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR));
            // Marked as done before the first write, so the loop below treats fresh and finished
            // headers alike and queues all four on its first pass.
            SetWaveHdrFlags(&hdrs[i], WaveHdrFlags(&hdrs[i]) | WHDR_DONE);
        }
        while (!bStop) {
            for (auto& hdr : hdrs)
                if (WaveHdrFlags(&hdr) & WHDR_DONE) waveOutWrite(h, &hdr, sizeof(WAVEHDR));
            // The timeout lets the loop notice bStop even when no buffer finishes. Every header is
            // looked at after each wait, since one signal may stand for several.
            WaitForSingleObject(hDone, 40);
        }
        // The reset hands back the queued headers, which must happen before they are unprepared
        // and the device closed. The event goes last because the device may signal it until then.
        waveOutReset(h);
        for (auto& hdr : hdrs) waveOutUnprepareHeader(h, &hdr, sizeof(WAVEHDR));
        waveOutClose(h);
        CloseHandle(hDone);
    });
    std::thread control([&] {
        ComPtr<IMMDeviceEnumerator> e;
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, e.PutVoid());
        for (int i = 0; !bStop; ++i) {
            ComPtr<IMMDevice> d;
            if (e && e->GetDefaultAudioEndpoint(eRender, eConsole, d.Put()) == S_OK) {
                ComPtr<IAudioEndpointVolume> v;
                if (d->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, v.PutVoid()) == S_OK) {
                    // Steps through 0.0 to 0.9 while the mute flips each round, both against a
                    // stream that is playing.
                    v->SetMasterVolumeLevelScalar(static_cast<float>(i % 10) / 10.0f, nullptr);
                    v->SetMute(i % 2, nullptr);
                }
            }
            // The microphone is gone for two rounds out of five, while the reader keeps asking for
            // positions and locks.
            if (i % 5 == 0) vsound::RemoveEndpoint(u"Microphone");
            if (i % 5 == 2) vsound::ReaddEndpoint(u"Microphone");
            Sleep(3);
        }
        // The loop may end while the microphone is removed, so it is put back here.
        vsound::ReaddEndpoint(u"Microphone");
    });
    Sleep(300);
    bStop = true;
    // All three threads must have ended before Reset below rebuilds the system they use.
    reader.join();
    writer.join();
    control.join();
    // Asks only that something played, since the amount depends on real scheduling.
    EXPECT_FALSE(vsound::PlayedStreams(u"Speakers").empty());
    vsound::Reset();
}

} // namespace
