/*
 * Answers the capture base's device questions with what the test has set. Device names and
 * recorded selections share one mutex, while the preset results and the init counter are atomics
 * read without it. The volume and mute calls hold no interface between calls: each one looks up
 * the endpoint of endpointName again, so a changed name counts from the next call.
 */
#include "tests/devices/win/win_test_cap.h"

#include "devices/registry/ds_dev_list.h"
#include "platform/coreaudio/coreaudio.h"
#include "platform/vsound/vsound.h"

namespace devtest {

namespace {

// The endpoint volume of the device's endpoint.
HRESULT EndpointVolume(const std::u16string& name, platform::ComPtr<IAudioEndpointVolume>* pVolume)
{
    platform::ComPtr<IMMDeviceEnumerator> enumerator;
    platform::ComPtr<IMMDevice> device;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  enumerator.PutVoid());
    if (SUCCEEDED(hr)) hr = enumerator->GetDevice(vsound::EndpointId(name).c_str(), device.Put());
    if (SUCCEEDED(hr)) hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, pVolume->PutVoid());
    return hr;
}

} // namespace

// Stops here because, once the base destructor runs, virtual calls no longer reach these overrides
// and the names and mutex are gone.
CWinTestCap::~CWinTestCap() { BeforeStopParser(); }

void CWinTestCap::SetDeviceNames(std::vector<std::u16string> names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names = std::move(names);
}

std::vector<int32_t> CWinTestCap::Selections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_selections;
}

int32_t CWinTestCap::OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps)
{
    MMRESULT r = mixerOpen(phMixer, nMixerId, 0, 0, MIXER_OBJECTF_MIXER);
    if (r != 0) return static_cast<int32_t>(r);
    r = mixerGetDevCapsW(nMixerId, pCaps, sizeof(*pCaps));
    // A mixer whose capabilities can't be read is closed again, so a failed call leaves the caller
    // no handle to close.
    if (r != 0) {
        mixerClose(*phMixer);
        *phMixer = nullptr;
    }
    return static_cast<int32_t>(r);
}

int32_t CWinTestCap::GetEndpointId(std::u16string* pId)
{
    *pId = vsound::EndpointId(endpointName);
    return pId->empty() ? -1 : 0;
}

int32_t CWinTestCap::ListEndpointIds(std::vector<std::u16string>* pIds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pIds->clear();
    for (const std::u16string& name : m_names) pIds->push_back(vsound::EndpointId(name));
    return pIds->empty() ? -1 : 0;
}

int32_t CWinTestCap::SelectDevice(int32_t nIndex)
{
    // A refused selection returns the preset result and is not recorded, so Selections() lists
    // accepted indices in call order.
    const int32_t r = nSelectResult.load();
    if (r == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_selections.push_back(nIndex);
    }
    return r;
}

int32_t CWinTestCap::GetDevCnt(int32_t* pnCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *pnCount = static_cast<int32_t>(m_names.size()) + 1;
    return 0;
}

int32_t CWinTestCap::GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Index 0 is the default, so an index equal to the list size is still valid: with two names 0
    // to 2 answer and 3 is refused.
    if (nIndex < 0 || static_cast<size_t>(nIndex) > m_names.size()) return 3;
    const std::u16string name = nIndex == 0 ? u"Default" : m_names[static_cast<size_t>(nIndex - 1)];
    CopyDevName(pszName, nNameLen, name);
    CopyDevName(pszId, nIdLen, nIndex == 0 ? u"" : vsound::EndpointId(name));
    return 0;
}

int32_t CWinTestCap::SetEndpointVolume(uint32_t nValue)
{
    platform::ComPtr<IAudioEndpointVolume> volume;
    if (FAILED(EndpointVolume(endpointName, &volume))) return -1;
    // Maps 0..65535 to the scalar range 0.0..1.0, so 65535 is full volume.
    return SUCCEEDED(volume->SetMasterVolumeLevelScalar(static_cast<float>(nValue) / 65535.0f, nullptr)) ? 0 : -1;
}

int32_t CWinTestCap::GetEndpointVolume(uint32_t* pnValue)
{
    // The half added below rounds to nearest, so a level a little under 32768 steps reads as
    // 32768, not 32767. A failure leaves *pnValue untouched.
    platform::ComPtr<IAudioEndpointVolume> volume;
    float fLevel = 0;
    if (FAILED(EndpointVolume(endpointName, &volume)) || FAILED(volume->GetMasterVolumeLevelScalar(&fLevel)))
        return -1;
    *pnValue = static_cast<uint32_t>(fLevel * 65535.0f + 0.5f);
    return 0;
}

int32_t CWinTestCap::GetEndpointMute(uint8_t* pbMuted)
{
    platform::ComPtr<IAudioEndpointVolume> volume;
    BOOL bMuted = FALSE;
    if (FAILED(EndpointVolume(endpointName, &volume)) || FAILED(volume->GetMute(&bMuted))) return -1;
    *pbMuted = bMuted ? 1 : 0;
    return 0;
}

int32_t CWinTestCap::InitCapture()
{
    // Counts failed initialisations too, since the preset result is read afterwards.
    ++nInits;
    return nInitResult.load();
}

} // namespace devtest
