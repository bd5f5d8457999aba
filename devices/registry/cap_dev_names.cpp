#include "devices/registry/cap_dev_names.h"

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "platform/mm/mixer.h"
#include "platform/mm/wave.h"
#include "platform/win/com.h"
#include "platform/win/system.h"

namespace {

bool IsCoreAudioEra() { return platform::GetOsMajorVersion() > 5; }

// The first entry with a GUID equal to guid, or null. The caller holds the list's lock.
const DSDevRecord* FindByGuid(const std::vector<DSDevRecord>& records, const GUID& guid)
{
    for (const DSDevRecord& record : records)
        if (record.bHasGuid && record.guid == guid) return &record;
    return nullptr;
}

} // namespace

int32_t DSGetDevCnt(CDSDevList& list, int32_t* pnCount)
{
    if (pnCount == nullptr) return -1;
    CAutoLock lock(list.Lock());
    *pnCount = static_cast<int32_t>(list.Get().size());
    return 0;
}

int32_t DSGetDevName(CDSDevList& list, int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                     int32_t nIdLen)
{
    if (pszName == nullptr) return -1;
    CopyDevName(pszName, nNameLen, u"");
    CAutoLock lock(list.Lock());
    const std::vector<DSDevRecord>& records = list.Get();
    if (nIndex >= static_cast<int32_t>(records.size())) return 3;
    const DSDevRecord* pRecord = nullptr;
    if (nIndex < 0) {
        GUID guid{};
        if (list.ResolveDefault(nIndex, &guid) != 0) return 3;
        pRecord = FindByGuid(records, guid);
        if (pRecord == nullptr) return 3;
    } else {
        pRecord = &records[nIndex];
    }
    CopyDevName(pszName, nNameLen, pRecord->strDescription);
    CopyDevName(pszId, nIdLen, platform::GuidToString(pRecord->guid));
    return 0;
}

int32_t DSReportedSelection(int32_t nStoredIndex) { return nStoredIndex < 0 ? 1 : nStoredIndex + 1; }

bool DefaultInputMixerName(int32_t nRate, int32_t nChannels, std::u16string* pName)
{
    const WAVEFORMATEX fmt = MakePcmWaveFormat(nRate, nChannels, 16);
    HWAVEIN hWaveIn = nullptr;
    if (waveInOpen(&hWaveIn, WAVE_MAPPER, &fmt, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
    bool bFound = false;
    HMIXER hMixer = nullptr;
    if (mixerOpen(&hMixer, reinterpret_cast<UINT_PTR>(hWaveIn), 0, 0, MIXER_OBJECTF_HWAVEIN) == MMSYSERR_NOERROR) {
        MIXERLINEW line{};
        line.cbStruct = sizeof(line);
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        // The mixer is passed by handle.
        if (mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(hMixer), &line,
                              MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR &&
            line.Target.szPname[0] != u'\0') {
            *pName = line.Target.szPname;
            KXLog(u8"[INFO] DSIn DefaultInputMixer： %s", platform::Utf16ToUtf8(*pName).c_str());
            bFound = true;
        }
        mixerClose(hMixer);
    }
    waveInClose(hWaveIn);
    return bFound;
}

int32_t DSResolveCaptureDevice(int32_t nSelected, GUID* pGuid, std::u16string* pName)
{
    CDSDevList& list = GetDSCaptureList();
    if (nSelected < 0) return list.ResolveDefault(nSelected, pGuid);
    {
        CAutoLock lock(list.Lock());
        const std::vector<DSDevRecord>& records = list.Get();
        if (nSelected < static_cast<int32_t>(records.size()) && records[nSelected].bHasGuid) {
            *pGuid = records[nSelected].guid;
            *pName = records[nSelected].strDescription;
            return 0;
        }
    }
    if (list.ResolvePlainDefault(pGuid) != 0) return -1;
    if (!IsCoreAudioEra()) {
        pName->clear();
        if (!DefaultInputMixerName(44100, 2, pName)) DefaultInputMixerName(16000, 1, pName);
    }
    return 0;
}

int32_t DSGetCaptureEndpointId(int32_t nSelected, bool bHaveDevice, std::u16string* pId)
{
    pId->clear();
    CDSDevList& list = GetDSCaptureList();
    CAutoLock lock(list.Lock());
    const std::vector<DSDevRecord>& records = list.Get();
    GUID guid{};
    if (nSelected >= static_cast<int32_t>(records.size())) return -1;
    if (nSelected < 0) {
        if (list.ResolveDefault(nSelected, &guid) != 0) return -1;
    } else if (records[nSelected].bHasGuid) {
        guid = records[nSelected].guid;
    } else if (list.ResolvePlainDefault(&guid) != 0) {
        return -1;
    }
    if (!bHaveDevice) {
        IDirectSoundCapture* pCapture = nullptr;
        if (FAILED(DirectSoundCaptureCreate(&guid, &pCapture, nullptr)) || pCapture == nullptr) return -1;
        pCapture->Release();
    }
    const DSDevRecord* pRecord = FindByGuid(records, guid);
    if (pRecord == nullptr) return -1;
    *pId = pRecord->strModule;
    return 0;
}

int32_t DSGetModuleByGuid(const char16_t* pszGuid, char16_t* pszText, int32_t nTextLen)
{
    CDSDevList& list = GetDSCaptureList();
    {
        CAutoLock lock(list.Lock());
        // The GUID text comes from the host: a null string matches nothing.
        if (pszGuid != nullptr) {
            const std::u16string_view wanted(pszGuid);
            for (const DSDevRecord& record : list.Get()) {
                if (record.bHasGuid && platform::GuidToString(record.guid) == wanted) {
                    CopyDevName(pszText, nTextLen, record.strModule);
                    return 0;
                }
            }
        }
    }
    if (IsCoreAudioEra()) return -1;
    std::u16string name;
    if (!DefaultInputMixerName(44100, 2, &name)) DefaultInputMixerName(16000, 1, &name);
    CopyDevName(pszText, nTextLen, name);
    return 0;
}

int32_t DSListEndpointIds(CDSDevList& list, std::vector<std::u16string>* pIds)
{
    CAutoLock lock(list.Lock());
    const std::vector<DSDevRecord>& records = list.Get();
    for (const DSDevRecord& record : records)
        if (record.bHasGuid) pIds->push_back(record.strModule);
    return records.empty() ? -1 : 0;
}

int32_t WaveInDevCount() { return static_cast<int32_t>(waveInGetNumDevs()) + 1; }

int32_t WaveInGetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)
{
    WAVEINCAPSW caps{};
    const UINT_PTR nDevice = nIndex == 0 ? WAVE_MAPPER : static_cast<UINT_PTR>(static_cast<UINT>(nIndex - 1));
    if (nIndex < 0 || waveInGetDevCapsW(nDevice, &caps, sizeof(caps)) != MMSYSERR_NOERROR) return -1;
    CopyDevName(pszName, nNameLen, caps.szPname);
    CopyDevName(pszId, nIdLen, caps.szPname);
    return 0;
}

bool WaveInSelection(int32_t nIndex, int32_t* pnDevice)
{
    if (nIndex < 0 || nIndex >= WaveInDevCount()) return false;
    *pnDevice = nIndex - 1;
    return true;
}

int32_t WaveInGetEndpointId(int32_t nDevice, std::u16string* pId)
{
    pId->clear();
    UINT nId = static_cast<UINT>(nDevice);
    if (nDevice == -1) {
        const WAVEFORMATEX fmt = MakePcmWaveFormat(8000, 1, 16);
        HWAVEIN hWaveIn = nullptr;
        if (waveInOpen(&hWaveIn, WAVE_MAPPER, &fmt, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return -1;
        const MMRESULT nRes = mixerGetID(reinterpret_cast<HMIXEROBJ>(hWaveIn), &nId, MIXER_OBJECTF_HWAVEIN);
        waveInClose(hWaveIn);
        if (nRes != MMSYSERR_NOERROR) return -1;
    }
    HWAVEIN hDevice = reinterpret_cast<HWAVEIN>(static_cast<uintptr_t>(nId));
    ULONG nBytes = 0;
    if (waveInMessage(hDevice, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&nBytes), 0) !=
            MMSYSERR_NOERROR ||
        nBytes < sizeof(char16_t))
        return -1;
    auto* pText = static_cast<char16_t*>(CoTaskMemAlloc(nBytes));
    if (pText == nullptr) return -1;
    int32_t nRes = -1;
    if (waveInMessage(hDevice, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(pText), nBytes) ==
        MMSYSERR_NOERROR) {
        // The driver's text ends within the memory it sized, terminated or not.
        const size_t nMax = nBytes / sizeof(char16_t);
        size_t nLen = 0;
        while (nLen < nMax && pText[nLen] != u'\0') ++nLen;
        pId->assign(pText, nLen);
        nRes = 0;
    }
    CoTaskMemFree(pText);
    return nRes;
}

int32_t WaveInListEndpointIds(std::vector<std::u16string>* pIds)
{
    const int32_t nDevices = static_cast<int32_t>(waveInGetNumDevs());
    for (int32_t i = 0; i < nDevices; ++i) {
        std::u16string id;
        if (WaveInGetEndpointId(i, &id) != 0) return -1;
        pIds->push_back(std::move(id));
    }
    return 0;
}
