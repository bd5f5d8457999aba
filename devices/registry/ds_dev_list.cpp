#include "devices/registry/ds_dev_list.h"

#include <algorithm>

#include "comp/libKXEng/base/autolock.h"
#include "platform/win/clock.h"
#include "platform/win/immortal.h"
#include "platform/win/system.h"

namespace {

// A list older than this is enumerated again on its next use.
constexpr DWORD kRefillAfterMs = 9999;

} // namespace

CDSDevList::CDSDevList(EnumerateFn pfnEnumerate, const GUID& voiceDefault, const GUID& plainDefault)
    : m_pfnEnumerate(pfnEnumerate), m_voiceDefault(voiceDefault), m_plainDefault(plainDefault)
{
    InitializeCriticalSection(&m_cs);
}

const std::vector<DSDevRecord>& CDSDevList::Get()
{
    CAutoLock lock(&m_cs);
    const DWORD nNow = timeGetTime();
    if (!m_bFilled || nNow - m_nLastFillMs > kRefillAfterMs) {
        m_bFilled = true;
        m_nLastFillMs = nNow;
        m_records.clear();
        if (m_pfnEnumerate != nullptr) m_pfnEnumerate(&CDSDevList::EnumCallback, &m_records);
    }
    return m_records;
}

BOOL CDSDevList::EnumCallback(GUID* pGuid, const char16_t* pszDescription, const char16_t* pszModule,
                              void* pContext)
{
    if (pContext == nullptr) return FALSE;
    auto* pRecords = static_cast<std::vector<DSDevRecord>*>(pContext);
    try {
        pRecords->push_back(DSDevRecord{pszDescription ? pszDescription : u"", pszModule ? pszModule : u"",
                                        pGuid ? *pGuid : GUID{}, pGuid != nullptr});
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

int32_t CDSDevList::ResolveDefault(int32_t nIndex, GUID* pGuid) const
{
    const bool bCoreAudioEra = platform::GetOsMajorVersion() > 5;
    const GUID* pSource = nullptr;
    if (nIndex == -1)
        pSource = bCoreAudioEra ? &m_voiceDefault : &m_plainDefault;
    else if (nIndex == -2 && bCoreAudioEra)
        pSource = &m_plainDefault;
    if (pSource == nullptr || pGuid == nullptr) return -1;
    return SUCCEEDED(GetDeviceID(pSource, pGuid)) ? 0 : -1;
}

int32_t CDSDevList::ResolvePlainDefault(GUID* pGuid) const
{
    if (pGuid == nullptr) return -1;
    return SUCCEEDED(GetDeviceID(&m_plainDefault, pGuid)) ? 0 : -1;
}

void CDSDevList::ResetForTests()
{
    CAutoLock lock(&m_cs);
    m_records.clear();
    m_bFilled = false;
    m_nLastFillMs = 0;
}

CDSDevList& GetDSCaptureList()
{
    // Lives for the whole process: device objects may read it while static destructors run.
    static platform::Immortal<CDSDevList> s_list(&DirectSoundCaptureEnumerateW, DSDEVID_DefaultVoiceCapture,
                                                 DSDEVID_DefaultCapture);
    return *s_list;
}

CDSDevList& GetDSRenderList()
{
    static platform::Immortal<CDSDevList> s_list(&DirectSoundEnumerateW, DSDEVID_DefaultVoicePlayback,
                                                 DSDEVID_DefaultPlayback);
    return *s_list;
}

void CopyDevName(char16_t* pDst, int32_t nSize, std::u16string_view src)
{
    if (pDst == nullptr || nSize <= 0) return;
    const size_t nCopy = std::min(src.size(), static_cast<size_t>(nSize - 1));
    std::copy_n(src.data(), nCopy, pDst);
    pDst[nCopy] = u'\0';
}
