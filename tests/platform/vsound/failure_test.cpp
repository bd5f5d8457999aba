// Every injectable call answers an injected failure with the chosen code, once, and then works again.
#include <functional>

#include "platform/coreaudio/coreaudio.h"
#include "platform/dsound/dsound.h"
#include "platform/mm/mixer.h"
#include "platform/mm/wave.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

// Everything open that the calls below need.
struct SOpen {
    WAVEFORMATEX wfx = Pcm(48000, 2);
    HWAVEIN hIn = nullptr;
    HWAVEOUT hOut = nullptr;
    HMIXER hMixer = nullptr;
    std::vector<char> data = std::vector<char>(3840);
    WAVEHDR hdr{};
    ComPtr<IDirectSoundCapture> capture;
    ComPtr<IDirectSoundCaptureBuffer> inBuffer;
    ComPtr<IDirectSound> sound;
    ComPtr<IDirectSoundBuffer> outBuffer;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioEndpointVolume> volume;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> captureClient;
    ComPtr<IDeviceTopology> topology;

    SOpen()
    {
        waveInOpen(&hIn, 0, &wfx, 0, 0, 0);
        waveOutOpen(&hOut, 0, &wfx, 0, 0, 0);
        mixerOpen(&hMixer, 0, 0, 0, MIXER_OBJECTF_MIXER);
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(data.size());
        DirectSoundCaptureCreate(nullptr, capture.Put(), nullptr);
        DSCBUFFERDESC cdesc{sizeof(cdesc), 0, 192000, 0, &wfx, 0, nullptr};
        capture->CreateCaptureBuffer(&cdesc, inBuffer.Put(), nullptr);
        DirectSoundCreate(nullptr, sound.Put(), nullptr);
        sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
        DSBUFFERDESC rdesc{sizeof(rdesc), 0x1c080, 192000, 0, &wfx, DS3DALG_DEFAULT};
        sound->CreateSoundBuffer(&rdesc, outBuffer.Put(), nullptr);
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         enumerator.PutVoid());
        enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.Put());
        device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.PutVoid());
        device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.PutVoid());
        device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.PutVoid());
        client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, &wfx, nullptr);
        client->GetService(IID_IAudioCaptureClient, captureClient.PutVoid());
    }
    ~SOpen()
    {
        waveInReset(hIn);
        waveInClose(hIn);
        waveOutReset(hOut);
        waveOutClose(hOut);
        mixerClose(hMixer);
    }
};

struct SCase {
    const char* pOp;
    int32_t nCode;
    std::function<int32_t(SOpen&)> fnCall;
};

TEST_F(VSoundTest, EveryInjectableCallFailsWithTheChosenCodeOnce)
{
    SOpen o;
    ASSERT_TRUE(o.hIn && o.hOut && o.hMixer && o.inBuffer && o.outBuffer && o.captureClient && o.topology);
    const int32_t kMm = static_cast<int32_t>(MMSYSERR_NOMEM);
    const std::vector<SCase> cases = {
        {"waveInGetDevCapsW", kMm, [](SOpen&) { WAVEINCAPSW c{}; return static_cast<int32_t>(waveInGetDevCapsW(0, &c, sizeof(c))); }},
        {"waveInPrepareHeader", kMm, [](SOpen& s) { return static_cast<int32_t>(waveInPrepareHeader(s.hIn, &s.hdr, sizeof(WAVEHDR))); }},
        {"waveInStart", kMm, [](SOpen& s) { return static_cast<int32_t>(waveInStart(s.hIn)); }},
        {"waveInStop", kMm, [](SOpen& s) { return static_cast<int32_t>(waveInStop(s.hIn)); }},
        {"waveInReset", kMm, [](SOpen& s) { return static_cast<int32_t>(waveInReset(s.hIn)); }},
        {"waveInMessage", kMm, [](SOpen&) { ULONG n; return static_cast<int32_t>(waveInMessage(nullptr, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&n), 0)); }},
        {"waveOutGetDevCapsW", kMm, [](SOpen&) { WAVEOUTCAPSW c{}; return static_cast<int32_t>(waveOutGetDevCapsW(0, &c, sizeof(c))); }},
        {"waveOutPrepareHeader", kMm, [](SOpen& s) { return static_cast<int32_t>(waveOutPrepareHeader(s.hOut, &s.hdr, sizeof(WAVEHDR))); }},
        {"waveOutReset", kMm, [](SOpen& s) { return static_cast<int32_t>(waveOutReset(s.hOut)); }},
        {"waveOutSetVolume", kMm, [](SOpen& s) { return static_cast<int32_t>(waveOutSetVolume(s.hOut, 0xFFFFFFFF)); }},
        {"waveOutGetVolume", kMm, [](SOpen& s) { DWORD v; return static_cast<int32_t>(waveOutGetVolume(s.hOut, &v)); }},
        {"waveOutMessage", kMm, [](SOpen&) { ULONG n; return static_cast<int32_t>(waveOutMessage(nullptr, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&n), 0)); }},
        {"mixerGetID", kMm, [](SOpen& s) { UINT n; return static_cast<int32_t>(mixerGetID(reinterpret_cast<HMIXEROBJ>(s.hIn), &n, MIXER_OBJECTF_HWAVEIN)); }},
        {"mixerGetDevCapsW", kMm, [](SOpen&) { MIXERCAPSW c{}; return static_cast<int32_t>(mixerGetDevCapsW(0, &c, sizeof(c))); }},
        {"mixerGetLineInfoW", kMm, [](SOpen& s) { MIXERLINEW l{}; l.cbStruct = sizeof(l); return static_cast<int32_t>(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(s.hMixer), &l, MIXER_OBJECTF_HMIXER)); }},
        {"DirectSoundEnumerateW", DSERR_NODRIVER, [](SOpen&) { return DirectSoundEnumerateW([](GUID*, const char16_t*, const char16_t*, void*) -> BOOL { return TRUE; }, nullptr); }},
        {"GetDeviceID", DSERR_NODRIVER, [](SOpen&) { GUID g; return GetDeviceID(&DSDEVID_DefaultPlayback, &g); }},
        {"IDirectSoundCaptureBuffer::Lock", DSERR_NODRIVER, [](SOpen& s) { void *p1, *p2; DWORD n1, n2; HRESULT hr = s.inBuffer->Lock(0, 4, &p1, &n1, &p2, &n2, 0); if (hr == DS_OK) s.inBuffer->Unlock(p1, n1, p2, n2); return hr; }},
        {"IDirectSoundCaptureBuffer::Stop", DSERR_NODRIVER, [](SOpen& s) { return s.inBuffer->Stop(); }},
        {"IDirectSound::SetCooperativeLevel", DSERR_NODRIVER, [](SOpen& s) { return s.sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY); }},
        {"IDirectSoundBuffer::GetCurrentPosition", DSERR_NODRIVER, [](SOpen& s) { DWORD a, b; return s.outBuffer->GetCurrentPosition(&a, &b); }},
        {"IDirectSoundBuffer::Play", DSERR_NODRIVER, [](SOpen& s) { return s.outBuffer->Play(0, 0, DSBPLAY_LOOPING); }},
        {"IDirectSoundBuffer::SetVolume", DSERR_NODRIVER, [](SOpen& s) { return s.outBuffer->SetVolume(-100); }},
        {"IDirectSoundBuffer::Restore", DSERR_NODRIVER, [](SOpen& s) { return s.outBuffer->Restore(); }},
        {"IDirectSoundBuffer::SetCurrentPosition", DSERR_NODRIVER, [](SOpen& s) { return s.outBuffer->SetCurrentPosition(0); }},
        {"CoCreateInstance", E_OUTOFMEMORY, [](SOpen&) { ComPtr<IMMDeviceEnumerator> e; return CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, e.PutVoid()); }},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", E_OUTOFMEMORY, [](SOpen& s) { ComPtr<IMMDeviceCollection> c; return s.enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, c.Put()); }},
        {"IMMDevice::Activate", E_OUTOFMEMORY, [](SOpen& s) { ComPtr<IAudioEndpointVolume> v; return s.device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, v.PutVoid()); }},
        {"IMMDevice::GetState", E_OUTOFMEMORY, [](SOpen& s) { DWORD n; return s.device->GetState(&n); }},
        {"IAudioEndpointVolume::GetMasterVolumeLevelScalar", E_OUTOFMEMORY, [](SOpen& s) { float f; return s.volume->GetMasterVolumeLevelScalar(&f); }},
        {"IAudioEndpointVolume::SetMute", E_OUTOFMEMORY, [](SOpen& s) { return s.volume->SetMute(TRUE, nullptr); }},
        {"IDeviceTopology::GetConnector", E_OUTOFMEMORY, [](SOpen& s) { ComPtr<IConnector> c; return s.topology->GetConnector(0, c.Put()); }},
        {"IAudioClient::Start", AUDCLNT_E_DEVICE_INVALIDATED, [](SOpen& s) { HRESULT hr = s.client->Start(); s.client->Stop(); return hr; }},
        {"IAudioClient::GetService", AUDCLNT_E_DEVICE_INVALIDATED, [](SOpen& s) { ComPtr<IAudioClock> c; return s.client->GetService(IID_IAudioClock, c.PutVoid()); }},
        {"IAudioCaptureClient::ReleaseBuffer", AUDCLNT_E_DEVICE_INVALIDATED, [](SOpen& s) { return s.captureClient->ReleaseBuffer(0); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pOp);
        vsound::InjectFailure(c.pOp, {1, 1, c.nCode, false});
        EXPECT_EQ(c.fnCall(o), c.nCode);
        EXPECT_GE(c.fnCall(o), 0);
        EXPECT_EQ(vsound::CallCount(c.pOp), 2u);
    }
}

} // namespace
