// The WMA file writer of the call recorder: 48000 Hz stereo 16-bit PCM frames into a WMA file through the Windows
// Media writer, whose libraries it loads at run time. Set-up steps each set a flag and end in OnInit, which builds
// the writer once all five are set; results are HRESULTs (0 or positive success, negative failure, 1 when a step
// was already done or OnInit is not ready). No lock: the recorder serialises the set-up and Close, and writes
// only from its writer thread, which it joins before Close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/wmf/wmf_interfaces.h"
#include "platform/wmf/wmf_object.h"
#include "platform/wmf/wmf_system.h"

// Logs the index; the GUID of system profile nIndex (0..6). E_POINTER for a null out pointer, E_INVALIDARG with
// the null GUID for an index outside 0..6.
HRESULT MapIdxToPrfguid(int nIndex, GUID* pGuid);
// Loads a system profile through a new profile manager, at profile version 8.0 and, when that load fails, 9.0.
HRESULT LoadSysProfile(PFN_WMCreateProfileManager pfnCreate, REFGUID guidProfile, IWMProfile** ppProfile);

class CWmaSink {
public:
    // The profile the recorder selects.
    static constexpr int kRecorderProfile = 6;

    CWmaSink() = default;
    // Closes.
    ~CWmaSink();
    CWmaSink(const CWmaSink&) = delete;
    CWmaSink& operator=(const CWmaSink&) = delete;

    // COM, then the libraries from strDir (which ends in a separator) and the three entry points.
    HRESULT InitComAndLibs(const std::u16string& strDir);
    // The profile selection: stores the index (0..6; checked when the profile loads) and sets its flag.
    HRESULT SetProfileIndex(int nIndex);
    // 48000 Hz, 2 channels, 16 bits.
    HRESULT SetInputFormat();
    // Four empty attribute strings.
    HRESULT SetTags();
    HRESULT Open(const char16_t* pszPath);
    HRESULT OnInit();
    // Writes one sample of nLen bytes at the running time and flushes. 0x8000FFFF when not writing.
    HRESULT WriteSample(const uint8_t* pData, int32_t nLen);
    // Ends writing and frees everything: 1 when nothing was set up, else 0.
    HRESULT Close();

    bool IsWriting() const { return m_bWriting; }
    // The presentation time of the next sample, in ms.
    float GetRunningTime() const { return m_fRunningMs; }

private:
    // Frees both libraries and clears the entry points.
    void UnloadLibs();
    // Releases every interface OnInit obtained.
    void ReleaseInterfaces();
    // The media type of pProps into a buffer of its own size (E_OUTOFMEMORY when none can be had).
    static HRESULT ReadMediaType(IWMInputMediaProps* pProps, std::unique_ptr<WM_MEDIA_TYPE[]>* ppBuffer);
    HRESULT FindMatchingFormat(DWORD nInputs);
    HRESULT ApplyInputFormat();
    HRESULT SetAttributes();

    platform::ComPtr<IWMWriter> m_pWriter;
    platform::ComPtr<IWMHeaderInfo3> m_pHeaderInfo;
    platform::ComPtr<IWMProfile> m_pProfile;
    platform::ComPtr<IWMWriterSink> m_pWriterSink;
    platform::ComPtr<IWMWriterFileSink2> m_pFileSink;
    platform::ComPtr<IWMWriterAdvanced> m_pWriterAdvanced;

    float m_fRunningMs = 0.0f;
    std::unique_ptr<WAVEFORMATEX> m_pWaveFormat;
    std::u16string m_strFilePath;
    std::u16string m_strAuthor;
    std::u16string m_strTitle;
    std::u16string m_strAlbumTitle;
    std::u16string m_strDescription;
    int m_nProfileIndex = 0;

    HMODULE m_hWmvCore = nullptr;
    HMODULE m_hWmAsf = nullptr;
    PFN_WMCreateWriter m_pfnCreateWriter = nullptr;
    PFN_WMCreateWriterFileSink m_pfnCreateWriterFileSink = nullptr;
    PFN_WMCreateProfileManager m_pfnCreateProfileManager = nullptr;

    bool m_bLibsReady = false;
    bool m_bFileReady = false;
    bool m_bFormatReady = false;
    bool m_bProfileReady = false;
    bool m_bTagsReady = false;
    bool m_bWriting = false;
};
