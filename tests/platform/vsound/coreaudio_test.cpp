/*
 * Drives the Core Audio interfaces over a simulated set of sound devices and checks that they show
 * the same state as the wave, mixer and DirectSound calls. A typical test finds an endpoint by
 * name, activates an interface on it, changes or plays something, and reads the result back
 * through another interface or from the vsound model. Time comes from the fixture's clock, which
 * the tests advance by hand, so packet sizes and time stamps can be compared exactly. Other tests
 * cover topology walks, change notifications, session volume and the error codes for bad
 * arguments.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/coreaudio/coreaudio.h"
#include "platform/dsound/dsound.h"
#include "platform/mm/mixer.h"
#include "platform/mm/wave.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

// Helpers that turn the usual chains of COM calls into one expression. They report a failure with
// EXPECT and still return, so the pointer may then be empty; callers that dereference it rely on
// the call having worked.
class CoreAudio : public VSoundTest {
protected:
    ComPtr<IMMDeviceEnumerator> Enumerator()
    {
        ComPtr<IMMDeviceEnumerator> e;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                                   e.PutVoid()),
                  S_OK);
        return e;
    }
    ComPtr<IMMDevice> Device(const std::u16string& name)
    {
        ComPtr<IMMDevice> d;
        EXPECT_EQ(Enumerator()->GetDevice(vsound::EndpointId(name).c_str(), d.Put()), S_OK);
        return d;
    }
    // The text is copied out before PropVariantClear, which frees the string the variant owns.
    static std::u16string GuidProperty(IMMDevice* pDevice)
    {
        ComPtr<IPropertyStore> store;
        EXPECT_EQ(pDevice->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
        PROPVARIANT v;
        PropVariantInit(&v);
        EXPECT_EQ(store->GetValue(PKEY_AudioEndpoint_GUID, &v), S_OK);
        EXPECT_EQ(v.vt, VT_LPWSTR);
        std::u16string text = v.vt == VT_LPWSTR ? v.pwszVal : u"";
        PropVariantClear(&v);
        return text;
    }
    template <class I>
    static ComPtr<I> Activate(IMMDevice* pDevice, const GUID& iid)
    {
        ComPtr<I> p;
        EXPECT_EQ(pDevice->Activate(iid, CLSCTX_ALL, nullptr, p.PutVoid()), S_OK);
        return p;
    }
    // Takes one step along the signal path and returns an empty pointer where no further part can
    // be listed, which is what ends the loops that walk a path. Where a part has several
    // neighbours it follows the first only, so a branch or a cycle at a later index needs
    // EnumParts and GetPart directly.
    static ComPtr<IPart> Next(IPart* pPart, bool bIncoming)
    {
        ComPtr<IPartsList> list;
        ComPtr<IPart> next;
        if (FAILED(bIncoming ? pPart->EnumPartsIncoming(list.Put()) : pPart->EnumPartsOutgoing(list.Put())))
            return next;
        list->GetPart(0, next.Put());
        return next;
    }
    // Crosses from the endpoint's own topology into the one behind it: connector 0 is the
    // endpoint's side, and the connector it is joined to is also a part there, from which Next can
    // walk on.
    static ComPtr<IPart> ConnectedPart(IMMDevice* pDevice)
    {
        auto topology = Activate<IDeviceTopology>(pDevice, IID_IDeviceTopology);
        ComPtr<IConnector> c0, other;
        EXPECT_EQ(topology->GetConnector(0, c0.Put()), S_OK);
        EXPECT_EQ(c0->GetConnectedTo(other.Put()), S_OK);
        ComPtr<IPart> part;
        EXPECT_EQ(other->QueryInterface(IID_IPart, part.PutVoid()), S_OK);
        return part;
    }
    static GUID SubType(IPart* p)
    {
        GUID g{};
        p->GetSubType(&g);
        return g;
    }
};

// Enumerations, defaults, identifiers and GUID properties agree with the wave and DirectSound views.
TEST_F(CoreAudio, ViewsAgreePerVersion)
{
    for (DWORD nMajor : {5u, 6u, 10u}) {
        SCOPED_TRACE(nMajor);
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
        ComPtr<IMMDeviceEnumerator> e;
        const HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                            e.PutVoid());
        // Version 5 has no device enumerator class, so creation must fail and leave the pointer
        // empty; the remaining checks need it and are skipped.
        if (nMajor == 5) {
            EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
            EXPECT_FALSE(e);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        std::vector<GUID> dsGuids;
        std::vector<std::u16string> dsModules;
        // The callback has to be a plain function pointer, so its lambda can capture nothing and
        // receives both lists through the context pointer.
        struct SLists {
            std::vector<GUID>* pGuids;
            std::vector<std::u16string>* pModules;
        } lists{&dsGuids, &dsModules};
        ASSERT_EQ(DirectSoundCaptureEnumerateW(
                      [](GUID* pGuid, const char16_t*, const char16_t* pszModule, void* pContext) -> BOOL {
                          auto* p = static_cast<SLists*>(pContext);
                          // An entry without a GUID is stored as a zero one rather than skipped,
                          // which keeps both lists in step with the enumeration. The default entry
                          // comes first, so wave device i is found at i + 1.
                          p->pGuids->push_back(pGuid ? *pGuid : GUID{});
                          p->pModules->emplace_back(pszModule);
                          return TRUE;
                      },
                      &lists),
                  DS_OK);
        ComPtr<IMMDeviceCollection> capture;
        ASSERT_EQ(e->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, capture.Put()), S_OK);
        UINT nCount = 0;
        capture->GetCount(&nCount);
        ASSERT_EQ(nCount, waveInGetNumDevs());
        for (UINT i = 0; i < nCount; ++i) {
            ComPtr<IMMDevice> d;
            ASSERT_EQ(capture->Item(i, d.Put()), S_OK);
            LPWSTR pszId = nullptr;
            ASSERT_EQ(d->GetId(&pszId), S_OK);
            std::vector<char16_t> id(200);
            // The device number stands in for an open handle here, and the size is given in bytes:
            // 200 characters are 400 bytes.
            ASSERT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<uintptr_t>(i)), DRV_QUERYFUNCTIONINSTANCEID,
                                    reinterpret_cast<DWORD_PTR>(id.data()), id.size() * 2),
                      MMSYSERR_NOERROR);
            EXPECT_EQ(std::u16string(pszId), std::u16string(id.data()));
            // GetId hands over a string that the caller must free, so it is released only after
            // the comparison.
            CoTaskMemFree(pszId);
            // The GUID property is the DirectSound GUID of the same device, whose module is the same identifier.
            ASSERT_LT(i + 1, dsGuids.size());
            EXPECT_EQ(GuidProperty(d.Get()), platform::GuidToString(dsGuids[i + 1]));
            EXPECT_EQ(dsModules[i + 1], std::u16string(id.data()));
            // Mixer i is wave device i.
            HWAVEIN hIn = nullptr;
            WAVEFORMATEX wfx = Pcm(8000, 1);
            ASSERT_EQ(waveInOpen(&hIn, i, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
            // Starts at a number no device here has, so a call that wrote nothing could not pass
            // for device 0.
            UINT nMixer = 99;
            ASSERT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(hIn), &nMixer, MIXER_OBJECTF_HWAVEIN), MMSYSERR_NOERROR);
            EXPECT_EQ(nMixer, i);
            waveInClose(hIn);
        }
        EXPECT_EQ(mixerGetNumDevs(), nCount);
        ComPtr<IMMDevice> def;
        ASSERT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, def.Put()), S_OK);
        DWORD nState = 0;
        def->GetState(&nState);
        EXPECT_EQ(nState, DEVICE_STATE_ACTIVE);
        ComPtr<IMMEndpoint> endpoint;
        ASSERT_EQ(def->QueryInterface(IID_IMMEndpoint, endpoint.PutVoid()), S_OK);
        EDataFlow flow = eAll;
        endpoint->GetDataFlow(&flow);
        EXPECT_EQ(flow, eRender);
    }
    // Speakers is the only active render endpoint, so removing it leaves no default to return.
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Speakers"));
    ComPtr<IMMDevice> none;
    EXPECT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, none.Put()), E_NOTFOUND);
    ComPtr<IMMDeviceCollection> all;
    ASSERT_EQ(Enumerator()->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, all.Put()), S_OK);
    UINT nAll = 0;
    all->GetCount(&nAll);
    EXPECT_EQ(nAll, 4u); // a removed endpoint is listed as not present
}

TEST_F(CoreAudio, TopologyWalksBothWaysAcrossTopologiesAndControlsAreTheModelValues)
{
    // Capture: the endpoint's connector leads to the jack, then volume, boost and mute.
    auto mic = Device(u"Microphone");
    auto jack = ConnectedPart(mic.Get());
    EXPECT_EQ(SubType(jack.Get()), vsound::KSNODETYPE_MICROPHONE);
    ComPtr<IConnector> jackConnector, back;
    ASSERT_EQ(jack->QueryInterface(IID_IConnector, jackConnector.PutVoid()), S_OK);
    // The connection has to be usable from both ends, not only from the endpoint outwards.
    ASSERT_EQ(jackConnector->GetConnectedTo(back.Put()), S_OK); // and back into the endpoint's topology
    // From here on the walk goes with the signal, from the jack towards the endpoint, so it asks
    // for outgoing parts.
    ComPtr<IPart> volume = Next(jack.Get(), false);
    ComPtr<IPart> boost = Next(volume.Get(), false);
    ComPtr<IPart> mute = Next(boost.Get(), false);
    ASSERT_TRUE(mute);
    EXPECT_EQ(SubType(mute.Get()), vsound::KSNODETYPE_MUTE);
    ComPtr<IAudioVolumeLevel> level;
    ASSERT_EQ(boost->Activate(CLSCTX_ALL, IID_IAudioVolumeLevel, level.PutVoid()), S_OK);
    // The minimum is expected to be 0, so the starting values are negative to show that the call
    // really wrote it.
    float fMin = -1, fMax = -1, fStep = -1;
    ASSERT_EQ(level->GetLevelRange(0, &fMin, &fMax, &fStep), S_OK);
    EXPECT_EQ(fMin, 0.0f);
    EXPECT_EQ(fMax, 30.0f);
    EXPECT_EQ(fStep, 10.0f);
    ASSERT_EQ(level->SetLevelUniform(20.0f, nullptr), S_OK);
    // 40 lies above the maximum of 30 and must be refused without touching the level; the model
    // still reports 20 below.
    EXPECT_EQ(level->SetLevelUniform(40.0f, nullptr), E_INVALIDARG);
    vsound::SInputState state;
    vsound::GetInputState(u"Microphone", &state);
    EXPECT_EQ(state.fBoostDb, 20.0f);
    ComPtr<IAudioMute> partMute;
    ASSERT_EQ(mute->Activate(CLSCTX_ALL, IID_IAudioMute, partMute.PutVoid()), S_OK);
    auto endpointVolume = Activate<IAudioEndpointVolume>(mic.Get(), IID_IAudioEndpointVolume);
    // Set through the endpoint and read through the topology part: both must reach one value in
    // the model.
    ASSERT_EQ(endpointVolume->SetMute(TRUE, nullptr), S_OK);
    BOOL bMuted = FALSE;
    ASSERT_EQ(partMute->GetMute(&bMuted), S_OK);
    EXPECT_TRUE(bMuted);
    ComPtr<IAudioAutoGainControl> agc;
    // A part offers only the control it stands for, so the boost part has no gain control
    // interface and the output pointer stays empty.
    EXPECT_EQ(boost->Activate(CLSCTX_ALL, IID_IAudioAutoGainControl, agc.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(agc);

    // Render: upstream from the output connector to the SUM, whose microphone branch ends in the jack.
    auto speakers = Device(u"Speakers");
    // On the render side the endpoint is at the end of the path, so walking towards the sources
    // means asking for incoming parts.
    ComPtr<IPart> p = Next(ConnectedPart(speakers.Get()).Get(), true);
    EXPECT_EQ(SubType(p.Get()), vsound::KSNODETYPE_MUTE);
    while (p && SubType(p.Get()) != vsound::KSNODETYPE_SUM) p = Next(p.Get(), true);
    ASSERT_TRUE(p);
    ComPtr<IPartsList> branches;
    ASSERT_EQ(p->EnumPartsIncoming(branches.Put()), S_OK);
    UINT nBranches = 0;
    branches->GetCount(&nBranches);
    ASSERT_EQ(nBranches, 3u); // wave, microphone, line in
    ComPtr<IPart> micBranch;
    // Branches are ordered wave, microphone, line in, so index 1 is the microphone's.
    ASSERT_EQ(branches->GetPart(1, micBranch.Put()), S_OK);
    EXPECT_EQ(SubType(micBranch.Get()), vsound::KSNODETYPE_MUTE);
    ComPtr<IAudioMute> monitorMute;
    ASSERT_EQ(micBranch->Activate(CLSCTX_ALL, IID_IAudioMute, monitorMute.PutVoid()), S_OK);
    // Clears the mute here so that the mixer can be asked for the same value further down.
    ASSERT_EQ(monitorMute->SetMute(FALSE, nullptr), S_OK);
    ComPtr<IPart> end = Next(micBranch.Get(), true);
    // Moves on while there is another part upstream, so that end holds the last valid part when
    // Next comes back empty.
    for (ComPtr<IPart> n = Next(end.Get(), true); n; n = Next(end.Get(), true)) end = std::move(n);
    EXPECT_EQ(SubType(end.Get()), vsound::KSNODETYPE_MICROPHONE);
    // The same mute is the speakers line's Microphone source in the mixer.
    HMIXER h = nullptr;
    ASSERT_EQ(mixerOpen(&h, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    MIXERLINEW line{};
    line.cbStruct = sizeof(line);
    // The destination stays 0 from the initialiser, so this asks for source 1 of the first
    // destination, in the same order as the branches above.
    line.dwSource = 1;
    ASSERT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(h), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
              MMSYSERR_NOERROR);
    MIXERCONTROLW c{};
    // Asks for a single control by type. The call fills c, whose identifier is then needed to read
    // the value.
    MIXERLINECONTROLSW lc{sizeof(lc), line.dwLineID, {MIXERCONTROL_CONTROLTYPE_MUTE}, 1, sizeof(c), &c};
    ASSERT_EQ(mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(h), &lc,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    // Neither 0 nor 1, so reading 0 below proves that the mixer returned the cleared mute.
    DWORD nValue = 9;
    MIXERCONTROLDETAILS d{sizeof(d), c.dwControlID, 1, {nullptr}, sizeof(DWORD), &nValue};
    ASSERT_EQ(mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(h), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(nValue, 0u);
    mixerClose(h);
}

TEST_F(CoreAudio, ShapesWithAnAgcPartAndACycle)
{
    // Removes the fixture's devices first, so the card added below is the only one and its output
    // is wave device 0.
    vsound::Clear();
    vsound::SCardDesc card;
    card.name = u"Headset";
    vsound::SInputDesc in;
    in.name = u"麦克风";
    in.bAgc = true;
    // Without a mute control the gain control part is the last subunit, directly after the volume
    // part.
    in.bMuteControl = false;
    card.inputs = {in};
    card.bTopologyCycle = true;
    vsound::SOutputDesc out;
    out.name = u"耳机";
    out.nDestinationType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
    card.outputs = {out};
    vsound::AddCard(card);
    auto jack = ConnectedPart(Device(u"麦克风").Get());
    // Next takes the first neighbour, so this walk is not drawn into the cycle, whose link comes
    // second.
    ComPtr<IPart> volume = Next(jack.Get(), false);
    ComPtr<IPart> agcPart = Next(volume.Get(), false);
    ComPtr<IAudioAutoGainControl> agc;
    ASSERT_EQ(agcPart->Activate(CLSCTX_ALL, IID_IAudioAutoGainControl, agc.PutVoid()), S_OK);
    ASSERT_EQ(agc->SetEnabled(TRUE, nullptr), S_OK);
    vsound::SInputState state;
    vsound::GetInputState(u"麦克风", &state);
    EXPECT_TRUE(state.bAgcOn);
    // The cycle leads from the last subunit back to the volume part.
    ComPtr<IPartsList> out2;
    ASSERT_EQ(agcPart->EnumPartsOutgoing(out2.Put()), S_OK);
    UINT n = 0;
    out2->GetCount(&n);
    // One link leads onward and the second, at index 1, closes the cycle.
    ASSERT_EQ(n, 2u);
    ComPtr<IPart> loop;
    out2->GetPart(1, loop.Put());
    EXPECT_EQ(SubType(loop.Get()), vsound::KSNODETYPE_VOLUME);
    WAVEOUTCAPSW caps{};
    ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(caps.szPname), u"耳机");
}

TEST_F(CoreAudio, LoopbackPacketsCarryWhatPlaysWithSilenceAndClockPositions)
{
    auto speakers = Device(u"Speakers");
    auto client = Activate<IAudioClient>(speakers.Get(), IID_IAudioClient);
    WAVEFORMATEX* pMix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&pMix), S_OK);
    EXPECT_EQ(pMix->nSamplesPerSec, 48000u);
    EXPECT_EQ(pMix->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    WAVEFORMATEX wfx = Pcm(48000, 2, 16);
    WAVEFORMATEX wrong = Pcm(44100, 2, 16);
    // The mix runs at 48000 Hz and the shared stream is not converted from 44100. The refusal
    // leaves the client uninitialised: GetService still fails below, and a second Initialize may
    // succeed.
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, &wrong, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    ComPtr<IAudioCaptureClient> capture;
    EXPECT_EQ(client->GetService(IID_IAudioCaptureClient, capture.PutVoid()), AUDCLNT_E_NOT_INITIALIZED);
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0xA0000, 10000000, 0, &wfx, nullptr), S_OK);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0xA0000, 10000000, 0, pMix, nullptr),
              AUDCLNT_E_ALREADY_INITIALIZED);
    // GetMixFormat allocated this block for the caller. It is freed only now because the repeated
    // Initialize above still passes it.
    CoTaskMemFree(pMix);
    ComPtr<IAudioClock> clock;
    ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, capture.PutVoid()), S_OK);
    ASSERT_EQ(client->GetService(IID_IAudioClock, clock.PutVoid()), S_OK);
    ASSERT_EQ(client->Start(), S_OK);
    BYTE* pData = nullptr;
    // Any number but 0, to show that an empty buffer also resets the frame count.
    UINT32 nFrames = 7;
    DWORD nFlags = 0;
    UINT64 nPos = 0, nQpc = 0;
    EXPECT_EQ(capture->GetBuffer(&pData, &nFrames, &nFlags, &nPos, &nQpc), AUDCLNT_S_BUFFER_EMPTY);
    EXPECT_EQ(nFrames, 0u);
    // Nothing plays: a silent packet.
    m_clock.AdvanceMs(10);
    ASSERT_EQ(capture->GetBuffer(&pData, &nFrames, &nFlags, &nPos, &nQpc), S_OK);
    // 10 ms at 48000 Hz are 480 frames.
    EXPECT_EQ(nFrames, 480u);
    EXPECT_TRUE(nFlags & AUDCLNT_BUFFERFLAGS_SILENT);
    // Times are in units of 100 ns and the clock starts at 10000000. The stamp belongs to the
    // first frame of the packet, so it is still the start time although 10 ms have passed.
    EXPECT_EQ(static_cast<int64_t>(nQpc), 10000000);
    ASSERT_EQ(capture->ReleaseBuffer(nFrames), S_OK);
    // A ramp played through waveOut comes back exact.
    WAVEFORMATEX outFormat = Pcm(48000, 2);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &outFormat, 0, 0, 0), MMSYSERR_NOERROR);
    // 960 stereo frames last 20 ms and fill exactly the two packets read below.
    const auto ramp = Ramp(960 * 2);
    WAVEHDR hdr{};
    hdr.lpData = const_cast<char*>(reinterpret_cast<const char*>(ramp.data()));
    // In bytes: 1920 samples of 2 bytes are 3840.
    hdr.dwBufferLength = static_cast<DWORD>(ramp.size() * 2);
    waveOutPrepareHeader(h, &hdr, sizeof(hdr));
    waveOutWrite(h, &hdr, sizeof(hdr));
    m_clock.AdvanceMs(20);
    std::vector<int16_t> got;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(capture->GetBuffer(&pData, &nFrames, &nFlags, &nPos, &nQpc), S_OK);
        EXPECT_FALSE(nFlags & AUDCLNT_BUFFERFLAGS_SILENT);
        // The silent packet took frames 0 to 479, so the ramp's packets start at 480 and 960.
        EXPECT_EQ(nPos, 480u * static_cast<unsigned>(i + 1));
        // Copied before the release, after which the packet's memory no longer belongs to the
        // reader. Each frame holds two samples.
        got.insert(got.end(), reinterpret_cast<int16_t*>(pData), reinterpret_cast<int16_t*>(pData) + nFrames * 2);
        // A wrong count is refused and the packet stays held, so the correct release on the next
        // line still works.
        EXPECT_EQ(capture->ReleaseBuffer(nFrames + 1), AUDCLNT_E_INVALID_SIZE);
        ASSERT_EQ(capture->ReleaseBuffer(nFrames), S_OK);
    }
    EXPECT_EQ(got, ramp);
    UINT64 nBytes = 0, nClockQpc = 0;
    ASSERT_EQ(clock->GetPosition(&nBytes, &nClockQpc), S_OK);
    // The position counts bytes here: three packets of 480 frames at 4 bytes each are 5760.
    EXPECT_EQ(nBytes, 3u * 480 * 4);
    // The start time plus 30 ms: 10000000 + 30 * 10000.
    EXPECT_EQ(static_cast<int64_t>(nClockQpc), 10300000);
    EXPECT_EQ(capture->GetBuffer(&pData, &nFrames, &nFlags, &nPos, &nQpc), AUDCLNT_S_BUFFER_EMPTY);
    waveOutUnprepareHeader(h, &hdr, sizeof(hdr));
    waveOutClose(h);
    // A running stream cannot be reset; it has to be stopped first.
    EXPECT_EQ(client->Reset(), AUDCLNT_E_NOT_STOPPED);
    ASSERT_EQ(client->Stop(), S_OK);
    ASSERT_EQ(client->Reset(), S_OK);
    // A removed endpoint invalidates the client.
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Speakers"));
    // The capture service was obtained before the removal, and it must fail just like the client
    // it came from.
    EXPECT_EQ(capture->GetBuffer(&pData, &nFrames, &nFlags, &nPos, &nQpc), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(client->Start(), AUDCLNT_E_DEVICE_INVALIDATED);
}

// Records the callbacks it receives as lines of text, "kind id number", so that a test can compare
// the whole sequence at once. Callbacks may come from another thread while the test reads, so the
// list is guarded by a lock.
class CClient : public IMMNotificationClient {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so references are not counted and Release never
    // deletes it. It must therefore be unregistered before it goes out of scope.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT OnDeviceStateChanged(LPCWSTR pszId, DWORD nState) override { return Note("state", pszId, nState); }
    HRESULT OnDeviceAdded(LPCWSTR pszId) override { return Note("added", pszId, 0); }
    HRESULT OnDeviceRemoved(LPCWSTR pszId) override { return Note("removed", pszId, 0); }
    // The data flow is dropped and only the role is noted, so the lines do not tell a capture
    // default from a render one.
    HRESULT OnDefaultDeviceChanged(EDataFlow, ERole role, LPCWSTR pszId) override
    {
        return Note("default", pszId, static_cast<DWORD>(role));
    }
    HRESULT OnPropertyValueChanged(LPCWSTR pszId, const PROPERTYKEY) override { return Note("property", pszId, 0); }
    // Returns a copy made under the lock, which stays unchanged if further callbacks arrive.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // Starts true and is cleared by the first callback on the test's own thread. It says something
    // only once events have arrived, which the test checks beforehand.
    std::atomic<bool> m_bOtherThread{true};

private:
    HRESULT Note(const char* pKind, LPCWSTR pszId, DWORD n)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(std::string(pKind) + " " + platform::Utf16ToUtf8(pszId) + " " + std::to_string(n));
        if (std::this_thread::get_id() == m_testThread) m_bOtherThread = false;
        return S_OK;
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
    // The initialiser runs on the thread that constructs the object, so the client has to be
    // created on the test thread.
    std::thread::id m_testThread = std::this_thread::get_id();
};

TEST_F(CoreAudio, NotificationsFollowChangesOnTheDriverThreadAndStopAtUnregister)
{
    CClient client;
    auto e = Enumerator();
    ASSERT_EQ(e->RegisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(e->RegisterEndpointNotificationCallback(nullptr), E_POINTER);
    const std::string lineId = platform::Utf16ToUtf8(vsound::EndpointId(u"Line In"));
    const std::string micId = platform::Utf16ToUtf8(vsound::EndpointId(u"Microphone"));
    ASSERT_TRUE(vsound::SetEndpointState(u"Line In", DEVICE_STATE_UNPLUGGED));
    ASSERT_TRUE(vsound::SetEndpointState(u"Line In", DEVICE_STATE_ACTIVE));
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Microphone"));
    ASSERT_TRUE(vsound::ReaddEndpoint(u"Microphone"));
    // Coming back does not make the microphone the default again; that takes this call, and it
    // concerns the console role alone.
    ASSERT_TRUE(vsound::SetDefaultEndpoint(u"Microphone", vsound::ERole::Console));
    // Two state changes for Line In; then the removal, as state 4 and "removed", with the default
    // moving to Line In for roles 0, 1 and 2; then the return, as "added" and state 1; last the
    // one explicit default. That is 2 + 2 + 3 + 2 + 1 = 10 lines.
    const std::vector<std::string> expected = {
        "state " + lineId + " 8", "state " + lineId + " 1",      "state " + micId + " 4",
        "removed " + micId + " 0", "default " + lineId + " 0",  "default " + lineId + " 1",
        "default " + lineId + " 2", "added " + micId + " 0",    "state " + micId + " 1",
        "default " + micId + " 0"};
    // Read without waiting, so the test relies on each change having delivered its notifications
    // by the time its call returns.
    const auto events = client.Events();
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(client.m_bOtherThread);
    ASSERT_EQ(e->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(e->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
    // Would add further lines if the client were still registered; the count has to stay at 10.
    vsound::RemoveEndpoint(u"Line In");
    EXPECT_EQ(client.Events().size(), 10u);
}

TEST_F(CoreAudio, SessionVolumeAndMuteReachThePlayedTimeline)
{
    auto speakers = Device(u"Speakers");
    auto manager = Activate<IAudioSessionManager>(speakers.Get(), IID_IAudioSessionManager);
    ComPtr<ISimpleAudioVolume> session;
    // No session GUID means the default session, which is also the one the waveOut stream below
    // plays in.
    ASSERT_EQ(manager->GetSimpleAudioVolume(nullptr, FALSE, session.Put()), S_OK);
    auto manager2 = Activate<IAudioSessionManager2>(speakers.Get(), IID_IAudioSessionManager2);
    ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(manager2->GetAudioSessionControl(nullptr, 0, control.Put()), S_OK);
    ComPtr<IAudioSessionControl2> control2;
    ASSERT_EQ(control->QueryInterface(IID_IAudioSessionControl2, control2.PutVoid()), S_OK);
    EXPECT_EQ(control2->SetDuckingPreference(FALSE), S_OK);
    WAVEFORMATEX wfx = Pcm(16000, 1);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &wfx, 0, 0, 0), MMSYSERR_NOERROR);
    // Separates the changes from the opening of the stream, so that their entries carry a time of
    // their own.
    m_clock.AdvanceMs(10);
    ASSERT_EQ(session->SetMasterVolume(0.5f, nullptr), S_OK);
    ASSERT_EQ(session->SetMute(TRUE, nullptr), S_OK);
    BOOL bMute = FALSE;
    session->GetMute(&bMute);
    EXPECT_TRUE(bMute);
    // The scale ends at 1.0. The refused call must not add a timeline entry either, as the count
    // below shows.
    EXPECT_EQ(session->SetMasterVolume(1.5f, nullptr), E_INVALIDARG);
    const auto streams = vsound::PlayedStreams(u"Speakers");
    ASSERT_EQ(streams.size(), 1u);
    // One entry for the opening, one for the volume and one for the mute. Nothing was written to
    // the stream, yet it is listed with its history.
    ASSERT_EQ(streams[0].timeline.size(), 3u);
    // 10 ms after the start: 10000000 + 10 * 10000.
    EXPECT_EQ(streams[0].timeline[1].nTime100ns, 10100000);
    EXPECT_NEAR(streams[0].timeline[1].fGainLeft, 0.5f, 1e-6);
    EXPECT_TRUE(streams[0].timeline[2].bMuted);
    waveOutClose(h);
}

TEST_F(CoreAudio, BadArgumentsGetTheirCodes)
{
    // Points at itself only to be non-null, so the check below proves that the failed call cleared
    // it.
    void* pv = &pv;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IAudioClient, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, nullptr),
              E_POINTER);
    auto e = Enumerator();
    ComPtr<IMMDevice> d;
    EXPECT_EQ(e->GetDevice(u"{0.0.1.00000000}.{nothing}", d.Put()), E_NOTFOUND);
    EXPECT_EQ(e->GetDevice(nullptr, d.Put()), E_POINTER);
    // A default exists for one direction at a time, so asking for both is an error.
    EXPECT_EQ(e->GetDefaultAudioEndpoint(eAll, eConsole, d.Put()), E_INVALIDARG);
    // The state mask is wrong here as well. The missing output pointer is reported first; with a
    // pointer, the same mask gives E_INVALIDARG below.
    EXPECT_EQ(e->EnumAudioEndpoints(eRender, 0x10, nullptr), E_POINTER);
    ComPtr<IMMDeviceCollection> list;
    EXPECT_EQ(e->EnumAudioEndpoints(eRender, 0x10, list.Put()), E_INVALIDARG);
    ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, list.Put()), S_OK);
    // Only one render endpoint is active, so index 1 is just past the end.
    EXPECT_EQ(list->Item(1, d.Put()), E_INVALIDARG);
    EXPECT_FALSE(d);
    ASSERT_EQ(list->Item(0, d.Put()), S_OK);
    pv = &pv;
    // Parts are reached through the device topology and cannot be activated on the device itself.
    EXPECT_EQ(d->Activate(IID_IPart, CLSCTX_ALL, nullptr, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(d->QueryInterface(IID_IAudioClient, &pv), E_NOINTERFACE);
    EXPECT_EQ(d->GetId(nullptr), E_POINTER);
    EXPECT_EQ(d->GetState(nullptr), E_POINTER);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(d->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
    EXPECT_EQ(store->GetValue(PKEY_AudioEndpoint_GUID, nullptr), E_POINTER);
    PROPVARIANT v;
    PropVariantInit(&v);
    // An unknown key is not an error: the call succeeds and leaves the value empty, so callers
    // have to look at the type.
    EXPECT_EQ(store->GetValue(PROPERTYKEY{{1, 2, 3, {4}}, 5}, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(PropVariantClear(nullptr), E_POINTER);
    auto volume = Activate<IAudioEndpointVolume>(d.Get(), IID_IAudioEndpointVolume);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(-0.1f, nullptr), E_INVALIDARG);
    // Comparisons with NaN are false, so a check for below 0 or above 1 alone would let it
    // through.
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(std::nanf(""), nullptr), E_INVALIDARG);
    EXPECT_EQ(volume->GetMute(nullptr), E_POINTER);
    auto topology = Activate<IDeviceTopology>(d.Get(), IID_IDeviceTopology);
    ComPtr<IConnector> c;
    // An endpoint's topology has a single connector, at index 0.
    EXPECT_EQ(topology->GetConnector(1, c.Put()), E_INVALIDARG);
    vsound::InjectFailure("IMMDeviceEnumerator::GetDefaultAudioEndpoint", {1, 1, E_OUTOFMEMORY, false});
    // The arguments are valid and the endpoint exists, so this code can only come from the
    // injected failure.
    EXPECT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, d.Put()), E_OUTOFMEMORY);
}

} // namespace
