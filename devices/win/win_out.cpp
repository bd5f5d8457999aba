#include "devices/win/win_out.h"

#include <string>

#include "comp/libKXEng/base/log.h"
#include "devices/win/mixer_ops.h"
#include "devices/win/topology_walk.h"
#include "platform/mm/timer.h"

using platform::ComPtr;

namespace {

constexpr GUID kMuteNode = {0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID kSumNode = {0xDA441A60, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID kMicrophoneNode = {0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Sets the mute of every source of type nSourceType on the mixer's speakers and headphones lines: the OR of the
// results, with *pbFound telling whether any source was set.
int32_t MuteSourcesOfOutputs(HMIXER hMixer, const MIXERCAPSW& caps, DWORD nSourceType, bool bMute, bool* pbFound)
{
    int32_t nRes = 0;
    ForEachOutputSourceOf(hMixer, caps.cDestinations, [&](HMIXER h, const MIXERLINEW& src) {
        if (src.dwComponentType != nSourceType) return true;
        nRes |= SetLineMute(&src, h, bMute);
        *pbFound = true;
        return true;
    });
    return nRes;
}

} // namespace

WAVEFORMATEX CWinOut::InputWaveFormat() const
{
    PCMFormatRec fmt{};
    if (InputType()) InputType()->GetPCMFormat(&fmt);
    return MakePcmWaveFormat(fmt.nSampleRate, fmt.nChannels, fmt.nBits);
}

void CWinOut::HoldTimePeriod()
{
    if (m_bTimePeriod) return;
    timeBeginPeriod(1);
    m_bTimePeriod = true;
}

void CWinOut::ReleaseTimePeriod()
{
    if (!m_bTimePeriod) return;
    timeEndPeriod(1);
    m_bTimePeriod = false;
}

int32_t CWinOut::TestDevice()
{
    // Opening the device again under the render thread would free what it writes into.
    if (IsRunning()) return 1;
    const int32_t nRes = InitDevice();
    UninitDevice();
    return nRes == 0 ? 1 : 0;
}

int32_t CWinOut::GetMuteState(uint8_t* pbMuted)
{
    if (!pbMuted) return -1;
    return UsesCoreAudio() ? GetMuteStateCoreAudio(pbMuted) : GetMuteStateMixer(pbMuted);
}

int32_t CWinOut::GetMuteStateCoreAudio(uint8_t* pbMuted)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    std::u16string id;
    if (FAILED(topowalk::CreateEnumerator(&enumerator)) || GetEndpointId(&id) != 0 ||
        FAILED(enumerator->GetDevice(id.c_str(), device.Put())))
        return -1;
    ComPtr<IPart> mute;
    if (topowalk::FindUpstreamSubunit(device.Get(), kMuteNode, &mute) != 0) return -1;
    ComPtr<IAudioMute> control;
    BOOL bMuted = FALSE;
    if (FAILED(mute->Activate(CLSCTX_INPROC_SERVER, IID_IAudioMute, control.PutVoid())) ||
        FAILED(control->GetMute(&bMuted)))
        return -1;
    *pbMuted = bMuted ? 1 : 0;
    return 0;
}

int32_t CWinOut::GetMuteStateMixer(uint8_t* pbMuted)
{
    CMixerHandle mixer;
    MIXERCAPSW caps{};
    if (OpenMixer(mixer.Put(), &caps) != 0) return -1;
    MIXERLINEW line{};
    if (GetOutputDstLine(&line, mixer.Get(), caps.cDestinations) != 0) return -1;
    const int32_t nMute = GetLineMute(mixer.Get(), &line);
    if (nMute != 0 && nMute != 1) return -1;
    *pbMuted = static_cast<uint8_t>(nMute);
    return 0;
}

int32_t CWinOut::MuteMicSrcOfRender(uint8_t bMute)
{
    return UsesCoreAudio() ? MuteMicSrcOfRenderWin7(bMute) : MuteMicSrcOfRenderMixer(bMute);
}

int32_t CWinOut::MuteMicSrcOfRenderWin7(uint8_t bMute)
{
    KXLog("MuteMicSrcOfRenderWin7, %d", bMute);
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> endpoints;
    UINT nCount = 0;
    if (FAILED(topowalk::CreateEnumerator(&enumerator)) ||
        FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, endpoints.Put())) ||
        FAILED(endpoints->GetCount(&nCount)))
        return -1;
    for (UINT e = 0; e < nCount; ++e) {
        ComPtr<IMMDevice> device;
        ComPtr<IPart> sum;
        ComPtr<IPartsList> branches;
        UINT nBranches = 0;
        if (FAILED(endpoints->Item(e, device.Put())) ||
            topowalk::FindUpstreamSubunit(device.Get(), kSumNode, &sum) != 0 ||
            FAILED(sum->EnumPartsIncoming(branches.Put())) || FAILED(branches->GetCount(&nBranches)))
            continue;
        for (UINT b = 0; b < nBranches; ++b) {
            ComPtr<IPart> branch, mute;
            bool bMic = false;
            if (FAILED(branches->GetPart(b, branch.Put())) ||
                !topowalk::WalkBranch(branch.Get(), kMuteNode, kMicrophoneNode, &mute, &bMic) || !bMic || !mute)
                continue;
            ComPtr<IAudioMute> control;
            const HRESULT hr = mute->Activate(CLSCTX_ALL, IID_IAudioMute, control.PutVoid());
            if (FAILED(hr)) return hr;
            return control->SetMute(bMute ? TRUE : FALSE, nullptr);
        }
    }
    return -1;
}

int32_t CWinOut::MuteMicSrcOfRenderMixer(uint8_t bMute)
{
    CMixerHandle mixer;
    MIXERCAPSW caps{};
    if (OpenMixer(mixer.Put(), &caps) != 0) return -1;
    bool bFound = false;
    int32_t nRes = MuteSourcesOfOutputs(mixer.Get(), caps, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, bMute != 0, &bFound);
    if (!bFound) nRes = MuteSourcesOfOutputs(mixer.Get(), caps, MIXERLINE_COMPONENTTYPE_SRC_ANALOG, bMute != 0, &bFound);
    return bFound ? nRes : -1;
}
