// The process-wide lists of DirectSound devices (capture and playback): records in enumeration order, refilled
// on use when never filled or older than 9999 ms, with one lock per list that every reader holds while it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/win/sync.h"
#include "platform/win/text.h"

struct DSDevRecord {
    std::u16string strDescription;
    // The module string; with Core Audio it is the device's endpoint identifier.
    std::u16string strModule;
    GUID guid;     // all zero for the primary device
    bool bHasGuid; // false for the primary device
};

class CDSDevList {
public:
    using EnumerateFn = HRESULT (*)(LPDSENUMCALLBACKW pfnCallback, void* pContext);

    // pfnEnumerate fills the list; the two defaults are the voice and the plain default device identifiers
    // that indices -1 and -2 stand for.
    CDSDevList(EnumerateFn pfnEnumerate, const GUID& voiceDefault, const GUID& plainDefault);
    CDSDevList(const CDSDevList&) = delete;
    CDSDevList& operator=(const CDSDevList&) = delete;

    // The list, refilled first when needed. The caller holds Lock() while it reads the result.
    const std::vector<DSDevRecord>& Get();
    CRITICAL_SECTION* Lock() { return &m_cs; }

    // Index -1: the voice default above major version 5, else the plain default; -2: the plain default, above
    // major version 5 only. 0 with the device GUID, -1 for any other index or when it cannot be resolved.
    int32_t ResolveDefault(int32_t nIndex, GUID* pGuid) const;
    // The plain default's device GUID: 0, or -1.
    int32_t ResolvePlainDefault(GUID* pGuid) const;

    // The enumeration callback: appends one record to the list given as context; FALSE for a null context.
    static BOOL EnumCallback(GUID* pGuid, const char16_t* pszDescription, const char16_t* pszModule,
                             void* pContext);

    // Forgets the list and its refill time, for tests.
    void ResetForTests();

private:
    EnumerateFn m_pfnEnumerate;
    GUID m_voiceDefault;
    GUID m_plainDefault;
    std::vector<DSDevRecord> m_records;
    DWORD m_nLastFillMs = 0;
    bool m_bFilled = false;
    CRITICAL_SECTION m_cs;
};

// The DirectSound capture devices (DirectSoundCaptureEnumerateW) and playback devices (DirectSoundEnumerateW).
CDSDevList& GetDSCaptureList();
CDSDevList& GetDSRenderList();

// Copies src into pDst cut to nSize - 1 characters and terminated; nothing for nSize <= 0 or a null pDst.
void CopyDevName(char16_t* pDst, int32_t nSize, std::u16string_view src);
