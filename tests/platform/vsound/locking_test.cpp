// The sound system's locks: a call on an open object takes only its endpoint's lock, never the model's, and calls
// of every view on several threads run beside changes of the topology (for the thread sanitizer as much as for
// the results).
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "platform/coreaudio/coreaudio.h"
#include "platform/dsound/dsound.h"
#include "platform/mm/wave.h"
#include "platform/vsound/model.h"
#include "tests/platform/vsound/loopback_reader.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

// One open object of each kind that plays or records, with the calls the engine makes on it per frame.
class COpenObjects {
public:
    COpenObjects()
    {
        EXPECT_EQ(DirectSoundCreate(nullptr, m_sound.Put(), nullptr), DS_OK);
        EXPECT_EQ(m_sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
        WAVEFORMATEX render = Pcm(16000, 1);
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x1c080, 32000, 0, &render, DS3DALG_DEFAULT};
        EXPECT_EQ(m_sound->CreateSoundBuffer(&desc, m_render.Put(), nullptr), DS_OK);
        EXPECT_EQ(m_render->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        for (const char16_t* pszInput : {u"Microphone", u"Stereo Mix"}) {
            ComPtr<IDirectSoundCapture> capture;
            const GUID guid = vsound::EndpointGuid(pszInput);
            EXPECT_EQ(DirectSoundCaptureCreate(&guid, capture.Put(), nullptr), DS_OK);
            WAVEFORMATEX wfx = Pcm(16000, 1);
            DSCBUFFERDESC cdesc{sizeof(DSCBUFFERDESC), 0, 32000, 0, &wfx, 0, nullptr};
            m_captures.emplace_back();
            EXPECT_EQ(capture->CreateCaptureBuffer(&cdesc, m_captures.back().Put(), nullptr), DS_OK);
            EXPECT_EQ(m_captures.back()->Start(DSCBSTART_LOOPING), DS_OK);
        }
        WAVEFORMATEX wave = Pcm(16000, 1);
        EXPECT_EQ(waveOutOpen(&m_hOut, 0, &wave, 0, 0, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInOpen(&m_hIn, 0, &wave, 0, 0, 0), MMSYSERR_NOERROR);
        m_outData.assign(320, 100);
        m_inData.assign(320, 0);
        for (auto* p : {&m_outHdr, &m_inHdr}) *p = WAVEHDR{};
        m_outHdr.lpData = reinterpret_cast<char*>(m_outData.data());
        m_outHdr.dwBufferLength = 640;
        m_inHdr.lpData = reinterpret_cast<char*>(m_inData.data());
        m_inHdr.dwBufferLength = 640;
        EXPECT_EQ(waveOutPrepareHeader(m_hOut, &m_outHdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInPrepareHeader(m_hIn, &m_inHdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInStart(m_hIn), MMSYSERR_NOERROR);
        ComPtr<IMMDeviceEnumerator> e;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, e.PutVoid()),
                  S_OK);
        ComPtr<IMMDevice> speakers;
        EXPECT_EQ(e->GetDevice(vsound::EndpointId(u"Speakers").c_str(), speakers.Put()), S_OK);
        EXPECT_EQ(speakers->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, m_volume.PutVoid()), S_OK);
    }
    ~COpenObjects()
    {
        waveOutReset(m_hOut);
        waveOutUnprepareHeader(m_hOut, &m_outHdr, sizeof(WAVEHDR));
        waveOutClose(m_hOut);
        waveInReset(m_hIn);
        waveInUnprepareHeader(m_hIn, &m_inHdr, sizeof(WAVEHDR));
        waveInClose(m_hIn);
    }

    // A frame's calls on every object; false names the first that failed in *pWhat.
    bool Frame(int nFrame, std::string* pWhat)
    {
        auto check = [pWhat](bool bOk, const char* pszWhat) {
            if (!bOk && pWhat->empty()) *pWhat = pszWhat;
            return bOk;
        };
        DWORD nPlay = 0, nWrite = 0;
        bool bOk = check(m_render->GetCurrentPosition(&nPlay, &nWrite) == DS_OK, "render GetCurrentPosition");
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (check(m_render->Lock(nWrite, 640, &p1, &n1, &p2, &n2, 0) == DS_OK, "render Lock")) {
            std::memset(p1, nFrame & 0x7F, n1);
            if (p2) std::memset(p2, nFrame & 0x7F, n2);
            bOk = check(m_render->Unlock(p1, n1, p2, n2) == DS_OK, "render Unlock") && bOk;
        } else {
            bOk = false;
        }
        bOk = check(m_render->SetVolume(-(nFrame % 100)) == DS_OK, "render SetVolume") && bOk;
        for (auto& capture : m_captures) {
            DWORD nRead = 0;
            bOk = check(capture->GetCurrentPosition(nullptr, &nRead) == DS_OK, "capture GetCurrentPosition") && bOk;
            if (check(capture->Lock(nRead, 640, &p1, &n1, &p2, &n2, 0) == DS_OK, "capture Lock"))
                bOk = check(capture->Unlock(p1, n1, p2, n2) == DS_OK, "capture Unlock") && bOk;
        }
        if (WaveHdrFlags(&m_outHdr) & WHDR_INQUEUE) {
            DWORD nVolume = 0;
            bOk = check(waveOutGetVolume(m_hOut, &nVolume) == MMSYSERR_NOERROR, "waveOutGetVolume") && bOk;
        } else {
            bOk = check(waveOutWrite(m_hOut, &m_outHdr, sizeof(WAVEHDR)) == MMSYSERR_NOERROR, "waveOutWrite") && bOk;
        }
        if (!(WaveHdrFlags(&m_inHdr) & WHDR_INQUEUE))
            bOk = check(waveInAddBuffer(m_hIn, &m_inHdr, sizeof(WAVEHDR)) == MMSYSERR_NOERROR, "waveInAddBuffer") && bOk;
        bOk = check(m_volume->SetMasterVolumeLevelScalar(nFrame % 2 ? 0.5f : 1.0f, nullptr) == S_OK, "SetMasterVolume") &&
              bOk;
        m_loopback.Read();
        return bOk;
    }

private:
    ComPtr<IDirectSound> m_sound;
    ComPtr<IDirectSoundBuffer> m_render;
    std::vector<ComPtr<IDirectSoundCaptureBuffer>> m_captures;
    HWAVEOUT m_hOut = nullptr;
    HWAVEIN m_hIn = nullptr;
    WAVEHDR m_outHdr{}, m_inHdr{};
    std::vector<int16_t> m_outData, m_inData;
    ComPtr<IAudioEndpointVolume> m_volume;
    CLoopbackReader m_loopback;
};

// With the model's lock held elsewhere (a topology change that takes long), a frame's calls on open objects go on.
TEST_F(VSoundTest, CallsOnOpenObjectsDoNotWaitForTheModelsLock)
{
    COpenObjects objects;
    m_clock.AdvanceMs(20);
    std::string what;
    std::future<bool> frame;
    {
        std::lock_guard<std::recursive_mutex> topology(vsound::Model().Lock());
        frame = std::async(std::launch::async, [&] { return objects.Frame(1, &what); });
        EXPECT_EQ(frame.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "a call waited for the model's lock";
    }
    EXPECT_TRUE(frame.get()) << what;
}

// Four threads make a frame's calls while the clock goes on and the topology changes around them.
TEST_F(VSoundTest, CallsOfEveryViewRunBesideTopologyChanges)
{
    constexpr int kFrames = 400;
    std::atomic<int> nRunning{0};
    std::vector<std::thread> threads;
    std::vector<std::string> failures(4);
    for (size_t t = 0; t < failures.size(); ++t) {
        ++nRunning;
        threads.emplace_back([&, t] {
            COpenObjects objects;
            for (int i = 0; i < kFrames && failures[t].empty(); ++i) objects.Frame(i, &failures[t]);
            --nRunning;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; nRunning.load() > 0; ++i) {
            m_clock.AdvanceMs(1);
            vsound::SetEndpointState(u"Line In", i % 2 ? DEVICE_STATE_DISABLED : DEVICE_STATE_ACTIVE);
            vsound::SetDefaultEndpoint(i % 2 ? u"Microphone" : u"Stereo Mix", vsound::ERole::Communications);
            vsound::SetInputMuted(u"Microphone", i % 3 == 0);
            vsound::InjectFailure("waveOutGetDevCapsW", {UINT64_MAX, 1, 0, false});
            vsound::CallCount("waveOutGetDevCapsW");
            vsound::PlayedStreams(u"Speakers");
            waveInGetNumDevs();
        }
    });
    for (std::thread& t : threads) t.join();
    for (const std::string& what : failures) EXPECT_EQ(what, "");
}

} // namespace
