/*
 * Encodes PCM into a WMA file through the Windows Media Format libraries, which it loads at run
 * time. Five setup steps (libraries, profile, input format, tags and path) may come in any order;
 * each raises its ready flag and calls OnInit, which returns S_FALSE until the last one is in
 * place and then builds the writer and begins writing. After that WriteSample hands over frames,
 * stamped from a running clock, and Close tears everything down and lowers the flags. The class
 * takes no lock, so its calls must not overlap.
 */
#include "nodes/rec/wma_sink.h"

#include <cmath>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/log.h"
#include "platform/win/com.h"
#include "platform/win/sync.h"
#include "platform/wmf/wmf_media_type.h"

namespace {

constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr int kWaveFormatBytes = static_cast<int>(sizeof(WAVEFORMATEX));

// A wide copy of a host string: E_POINTER for null, E_OUTOFMEMORY without memory.
HRESULT ConvertTCharToWChar(const char16_t* pszText, std::u16string* pstrOut)
{
    if (pszText == nullptr) return E_POINTER;
    try {
        *pstrOut = pszText;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The size of a string attribute: its characters and the terminating zero, in bytes.
WORD AttributeBytes(const std::u16string& strValue)
{
    // The terminator counts too: three characters give (3 + 1) * 2 = 8 bytes, and an empty string
    // gives 2.
    return static_cast<WORD>((strValue.size() + 1) * sizeof(char16_t));
}

} // namespace

// Turns a profile index into the GUID of a system profile. An index outside the table zeroes the
// output as well as failing, so the caller is not left with an old GUID.
HRESULT MapIdxToPrfguid(int nIndex, GUID* pGuid)
{
    KXLog("[MapIdxToPrfguid] idxOfCodec %d\n", nIndex);
    if (pGuid == nullptr) {
        KXLog("[MapIdxToPrfguid] prfGuid NULL\n");
        return E_POINTER;
    }
    if (nIndex < 0 || nIndex >= kWmaSystemProfileCount) {
        KXLog("[MapIdxToPrfguid] E_INVALIDARG\n");
        *pGuid = GUID{};
        return E_INVALIDARG;
    }
    *pGuid = kWmaSystemProfiles[nIndex];
    return S_OK;
}

// Looks for the profile among the version 8 system profiles and, if that fails, among those of
// version 9. The manager searches only the version set on it, so the version has to be set before
// each load. *ppProfile is cleared before the first call that can fail.
HRESULT LoadSysProfile(PFN_WMCreateProfileManager pfnCreate, REFGUID guidProfile, IWMProfile** ppProfile)
{
    if (pfnCreate == nullptr || ppProfile == nullptr) {
        KXLog("[LoadSysProfile] E_POINTER\n");
        return E_POINTER;
    }
    *ppProfile = nullptr;
    platform::ComPtr<IWMProfileManager> pManager;
    HRESULT hr = pfnCreate(pManager.Put());
    if (FAILED(hr)) {
        KXLog("[LoadSysProfile] WMCreateProfileManager fail\n");
        return hr;
    }
    platform::ComPtr<IWMProfileManager2> pManager2;
    hr = pManager->QueryInterface(IID_IWMProfileManager2, pManager2.PutVoid());
    if (FAILED(hr)) {
        KXLog("[LoadSysProfile] QueryInterface fail\n");
        return hr;
    }
    hr = pManager2->SetSystemProfileVersion(WMT_VER_8_0);
    if (FAILED(hr)) {
        KXLog("[LoadSysProfile] SetSystemProfileVersion 8  fail\n");
        return hr;
    }
    hr = pManager2->LoadProfileByID(guidProfile, ppProfile);
    if (SUCCEEDED(hr)) return hr;
    KXLog("[LoadSysProfile] LoadProfileByID fail hr %.8X errid %d\n", static_cast<unsigned>(hr),
          static_cast<int>(GetLastError()));
    hr = pManager2->SetSystemProfileVersion(WMT_VER_9_0);
    if (FAILED(hr)) {
        KXLog("[LoadSysProfile] SetSystemProfileVersion 9 fail\n");
        return hr;
    }
    hr = pManager2->LoadProfileByID(guidProfile, ppProfile);
    if (FAILED(hr))
        KXLog("[LoadSysProfile] LoadProfileByID 9 fail hr %.8X errid %d\n", static_cast<unsigned>(hr),
              static_cast<int>(GetLastError()));
    return hr;
}

// Close works at any stage of setup and does nothing after an earlier Close.
CWmaSink::~CWmaSink() { Close(); }

// Starts COM and loads the two libraries from strDir, which must end with a separator because the
// names are appended directly. If a library or an entry point is missing, everything is undone,
// COM included, so the call can be repeated with another directory.
HRESULT CWmaSink::InitComAndLibs(const std::u16string& strDir)
{
    if (m_bLibsReady) return S_FALSE;
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    // Room for the longer name and its terminating zero: wmvcore.dll has 11 characters, plus 1.
    if (strDir.size() + 12 > MAX_PATH) {
        hr = E_UNEXPECTED;
    } else {
        m_hWmAsf = LoadLibraryW((strDir + u"wmasf.dll").c_str());
        // Tried only once wmasf.dll is loaded; UnloadLibs frees the two in the reverse order.
        m_hWmvCore = m_hWmAsf != nullptr ? LoadLibraryW((strDir + u"wmvcore.dll").c_str()) : nullptr;
        if (m_hWmvCore != nullptr) {
            m_pfnCreateWriter = reinterpret_cast<PFN_WMCreateWriter>(GetProcAddress(m_hWmvCore, "WMCreateWriter"));
            m_pfnCreateWriterFileSink =
                reinterpret_cast<PFN_WMCreateWriterFileSink>(GetProcAddress(m_hWmvCore, "WMCreateWriterFileSink"));
            m_pfnCreateProfileManager =
                reinterpret_cast<PFN_WMCreateProfileManager>(GetProcAddress(m_hWmvCore, "WMCreateProfileManager"));
        }
        // The three pointers stay null when a library did not load, so this one test covers both a
        // failed load and a missing entry point.
        hr = m_pfnCreateWriter != nullptr && m_pfnCreateWriterFileSink != nullptr &&
                     m_pfnCreateProfileManager != nullptr
                 ? S_OK
                 : E_FAIL;
    }
    if (FAILED(hr)) {
        UnloadLibs();
        CoUninitialize();
        return hr;
    }
    // From here the libraries belong to the sink until Close, even when the OnInit call below
    // fails.
    m_bLibsReady = true;
    return OnInit();
}

// The entry points lie inside wmvcore.dll, so they are cleared with it. Interfaces obtained from
// the library must be released before this runs, since their code is unloaded too.
void CWmaSink::UnloadLibs()
{
    if (m_hWmvCore != nullptr) FreeLibrary(m_hWmvCore);
    if (m_hWmAsf != nullptr) FreeLibrary(m_hWmAsf);
    m_hWmvCore = nullptr;
    m_hWmAsf = nullptr;
    m_pfnCreateWriter = nullptr;
    m_pfnCreateWriterFileSink = nullptr;
    m_pfnCreateProfileManager = nullptr;
}

// Unlike the other steps this one can be repeated; while writing it changes only the stored
// number. The index is not checked here: a bad one shows up in OnInit, when it is mapped to a
// GUID.
HRESULT CWmaSink::SetProfileIndex(int nIndex)
{
    m_nProfileIndex = nIndex;
    m_bProfileReady = true;
    return OnInit();
}

HRESULT CWmaSink::SetInputFormat()
{
    if (m_bFormatReady) return S_FALSE;
    // This has to describe the frames passed to WriteSample: 48000 Hz * 2 channels * 2 bytes gives
    // 192000 bytes per second, so the recorder's 3840-byte frame lasts 20 ms. The same record is
    // later matched against the writer's formats and drives the clock.
    m_pWaveFormat.reset(new (std::nothrow) WAVEFORMATEX(MakePcmWaveFormat(48000, 2, 16)));
    if (!m_pWaveFormat) return E_OUTOFMEMORY;
    m_bFormatReady = true;
    return OnInit();
}

HRESULT CWmaSink::SetTags()
{
    if (m_bTagsReady) return S_FALSE;
    try {
        m_strAuthor = u"";
        m_strTitle = u"";
        m_strAlbumTitle = u"";
        m_strDescription = u"";
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_bTagsReady = true;
    return OnInit();
}

// Stores the path; the file itself is created in OnInit. When the other four steps are done, that
// happens inside this call, and the result is that of the whole setup. S_FALSE means that a path
// was already taken or that a step is still outstanding.
HRESULT CWmaSink::Open(const char16_t* pszPath)
{
    if (m_bFileReady) {
        KXLog("[Info][CWmaSink][Open] m_bFileReady fail\n");
        return S_FALSE;
    }
    if (pszPath == nullptr) {
        KXLog("[Info][CWmaSink][Open] lpFilePath fail\n");
        return E_POINTER;
    }
    std::u16string strCopy;
    HRESULT hr = ConvertTCharToWChar(pszPath, &strCopy);
    if (FAILED(hr)) {
        KXLog("[Info][CWmaSink][Open] ConvertTCharToWChar fail\n");
        return hr;
    }
    try {
        m_strFilePath = strCopy;
    } catch (const std::bad_alloc&) {
        KXLog("[Info][CWmaSink][Open] E_OUTOFMEMORY\n");
        return E_OUTOFMEMORY;
    }
    m_bFileReady = true;
    return OnInit();
}

void CWmaSink::ReleaseInterfaces()
{
    m_pProfile.Reset();
    m_pFileSink.Reset();
    m_pWriterSink.Reset();
    m_pHeaderInfo.Reset();
    m_pWriter.Reset();
    m_pWriterAdvanced.Reset();
}

// Asks twice: the call without a buffer gives the size, the second fills the buffer. The size
// covers the format block behind the record, and pbFormat points into that same buffer, so the
// buffer must outlive every use of the type.
HRESULT CWmaSink::ReadMediaType(IWMInputMediaProps* pProps, std::unique_ptr<WM_MEDIA_TYPE[]>* ppBuffer)
{
    DWORD cbType = 0;
    HRESULT hr = pProps->GetMediaType(nullptr, &cbType);
    if (FAILED(hr)) return hr;
    if (cbType < sizeof(WM_MEDIA_TYPE)) return E_FAIL;
    // The record holds GUIDs and pointers: the buffer is allocated as whole records for their alignment.
    const size_t nRecords = (cbType + sizeof(WM_MEDIA_TYPE) - 1) / sizeof(WM_MEDIA_TYPE);
    // Rounded up to whole records: where a record takes 88 bytes, 106 bytes give (106 + 87) / 88 =
    // 2 records, or 176 bytes.
    ppBuffer->reset(new (std::nothrow) WM_MEDIA_TYPE[nRecords]);
    if (!*ppBuffer) return E_OUTOFMEMORY;
    DWORD cbRoom = static_cast<DWORD>(nRecords * sizeof(WM_MEDIA_TYPE));
    return pProps->GetMediaType(ppBuffer->get(), &cbRoom);
}

// Checks that the writer offers the stored wave format, without selecting it; ApplyInputFormat
// does that. The records are compared byte by byte, so every field has to agree. An input or
// format that cannot be read is skipped, and E_NOTIMPL means that none matched.
HRESULT CWmaSink::FindMatchingFormat(DWORD nInputs)
{
    for (DWORD nInput = 0; nInput < nInputs; ++nInput) {
        DWORD nFormats = 0;
        if (FAILED(m_pWriter->GetInputFormatCount(nInput, &nFormats))) continue;
        for (DWORD nFormat = 0; nFormat < nFormats; ++nFormat) {
            platform::ComPtr<IWMInputMediaProps> pProps;
            if (FAILED(m_pWriter->GetInputFormat(nInput, nFormat, pProps.Put()))) continue;
            std::unique_ptr<WM_MEDIA_TYPE[]> pBuffer;
            if (FAILED(ReadMediaType(pProps.Get(), &pBuffer))) continue;
            const WM_MEDIA_TYPE* pType = pBuffer.get();
            // Only a block that holds a whole wave format is compared.
            if (pType->pbFormat == nullptr || pType->cbFormat < sizeof(WAVEFORMATEX)) continue;
            if (std::memcmp(pType->pbFormat, m_pWaveFormat.get(), kWaveFormatBytes) == 0) return S_OK;
        }
    }
    return E_NOTIMPL;
}

HRESULT CWmaSink::ApplyInputFormat()
{
    platform::ComPtr<IWMInputMediaProps> pProps;
    HRESULT hr = m_pWriter->GetInputProps(0, pProps.Put());
    if (FAILED(hr)) {
        KXLog("[info][CWmaSink][OnInit] get input props interface error\n");
        return hr;
    }
    std::unique_ptr<WM_MEDIA_TYPE[]> pBuffer;
    hr = ReadMediaType(pProps.Get(), &pBuffer);
    WM_MEDIA_TYPE* pType = pBuffer.get();
    // The type pointer is null when the read failed before its buffer was made, so hr is tested
    // before the pointer is used.
    if (SUCCEEDED(hr) && (pType->majortype != WMMEDIATYPE_Audio || pType->formattype != WMFORMAT_WaveFormatEx ||
                          pType->pbFormat == nullptr || pType->cbFormat < sizeof(WAVEFORMATEX)))
        hr = E_FAIL;
    if (FAILED(hr)) {
        KXLog("[info][CWmaSink][OnInit] get input media-type error\n");
        return hr;
    }
    // Overwrites the format block in place; the size check above makes sure that it can hold a
    // whole wave format.
    std::memcpy(pType->pbFormat, m_pWaveFormat.get(), kWaveFormatBytes);
    pType->cbFormat = kWaveFormatBytes;
    hr = pProps->SetMediaType(pType);
    // Changing the properties object does not change the writer. The new type takes effect when
    // the object is handed back for input 0.
    if (SUCCEEDED(hr)) hr = m_pWriter->SetInputProps(0, pProps.Get());
    if (FAILED(hr)) KXLog("[info][CWmaSink][OnInit] apply change to writer error\n");
    return hr;
}

HRESULT CWmaSink::SetAttributes()
{
    struct Attribute {
        const char16_t* pszName;
        const std::u16string* pValue;
    };
    const Attribute attributes[] = {{u"Author", &m_strAuthor},
                                    {u"Title", &m_strTitle},
                                    {u"WM/AlbumTitle", &m_strAlbumTitle},
                                    {u"Description", &m_strDescription}};
    for (const Attribute& attribute : attributes) {
        // Stream number 0 addresses the file as a whole. The length is in bytes and includes the
        // terminating zero.
        HRESULT hr = m_pHeaderInfo->SetAttribute(0, attribute.pszName, WMT_TYPE_STRING,
                                                 reinterpret_cast<const BYTE*>(attribute.pValue->c_str()),
                                                 AttributeBytes(*attribute.pValue));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Runs at the end of each setup step and goes on only when all five flags are up and writing has
// not begun. The order below matters: the writer's inputs come from the profile, so their count
// and formats can be read only after SetProfile, and attributes and input format have to be in
// place before BeginWriting.
HRESULT CWmaSink::OnInit()
{
    if (!m_bLibsReady || !m_bFileReady || !m_bFormatReady || !m_bProfileReady || !m_bTagsReady || m_bWriting)
        return S_FALSE;
    HRESULT hr = m_pfnCreateWriter(nullptr, m_pWriter.Put());
    if (FAILED(hr)) {
        KXLog("[info][CWmaSink][OnInit] WMCreateWriter error\n");
        ReleaseInterfaces();
        return hr;
    }
    // Shared exit for the failures below. It releases the interfaces but leaves the ready flags
    // up; m_bWriting is still false, so WriteSample refuses data and Close skips the steps that
    // end a file.
    auto fail = [this](HRESULT hrFail, const char* pszLine) {
        if (pszLine != nullptr) KXLog("%s", pszLine);
        ReleaseInterfaces();
        return hrFail;
    };

    platform::ComPtr<IWMWriterFileSink> pFileSink;
    hr = m_pfnCreateWriterFileSink(pFileSink.Put());
    // The next two pointers are further interfaces of the same file sink: one is what the writer
    // attaches, the other opens and closes the file.
    if (SUCCEEDED(hr)) hr = pFileSink->QueryInterface(IID_IWMWriterSink, m_pWriterSink.PutVoid());
    if (SUCCEEDED(hr)) hr = pFileSink->QueryInterface(IID_IWMWriterFileSink2, m_pFileSink.PutVoid());
    if (SUCCEEDED(hr)) hr = m_pWriter->QueryInterface(IID_IWMWriterAdvanced, m_pWriterAdvanced.PutVoid());
    // The file is opened before the sink is attached, so a bad path ends the setup before the
    // profile is loaded.
    if (SUCCEEDED(hr)) hr = m_pFileSink->Open(m_strFilePath.c_str());
    if (SUCCEEDED(hr)) hr = m_pWriterAdvanced->AddSink(m_pWriterSink.Get());
    if (FAILED(hr)) return fail(hr, "[info][CWmaSink][OnInit] set dst file path error\n");

    platform::ComPtr<IWMHeaderInfo> pHeaderInfo;
    hr = m_pWriter->QueryInterface(IID_IWMHeaderInfo, pHeaderInfo.PutVoid());
    if (SUCCEEDED(hr)) hr = pHeaderInfo->QueryInterface(IID_IWMHeaderInfo3, m_pHeaderInfo.PutVoid());
    if (FAILED(hr)) return fail(hr, "[info][CWmaSink][OnInit] get hdr-info interface error\n");

    GUID guidProfile{};
    hr = MapIdxToPrfguid(m_nProfileIndex, &guidProfile);
    if (SUCCEEDED(hr)) hr = LoadSysProfile(m_pfnCreateProfileManager, guidProfile, m_pProfile.Put());
    if (SUCCEEDED(hr)) hr = m_pWriter->SetProfile(m_pProfile.Get());
    if (FAILED(hr)) return fail(hr, "[info][CWmaSink][OnInit] load system profile error\n");

    hr = SetAttributes();
    if (FAILED(hr)) return fail(hr, nullptr);

    DWORD nInputs = 0;
    DWORD nStreams = 0;
    HRESULT hrInputs = m_pWriter->GetInputCount(&nInputs);
    // Carries on a failure of the input count, so hrStreams alone tells which error to return.
    // When both calls succeed but a count is not 1, the result is E_FAIL.
    HRESULT hrStreams = SUCCEEDED(hrInputs) ? m_pProfile->GetStreamCount(&nStreams) : hrInputs;
    // The rest of the class addresses input 0 alone, so a profile with more inputs or streams is
    // refused.
    if (FAILED(hrInputs) || FAILED(hrStreams) || nInputs != 1 || nStreams != 1)
        return fail(FAILED(hrStreams) ? hrStreams : E_FAIL,
                    "[info][CWmaSink][OnInit] only one stream and one input error\n");

    hr = FindMatchingFormat(nInputs);
    if (FAILED(hr)) return fail(hr, "[info][CWmaSink] bFindMatchFormat error\n");

    hr = ApplyInputFormat();
    if (FAILED(hr)) return fail(hr, nullptr);

    hr = m_pWriter->BeginWriting();
    if (FAILED(hr)) return fail(hr, "[info][CWmaSink][OnInit] init writing process error\n");

    // Set last, so that WriteSample and the finishing steps in Close meet only a writer that has
    // really begun.
    m_bWriting = true;
    return S_OK;
}

HRESULT CWmaSink::WriteSample(const uint8_t* pData, int32_t nLen)
{
    if (!m_bWriting) return E_UNEXPECTED;
    // A length of zero is accepted and gives an empty sample that leaves the clock where it is.
    if (pData == nullptr || nLen < 0) return E_POINTER;
    platform::ComPtr<INSSBuffer> pBuffer;
    HRESULT hr = m_pWriter->AllocateSample(static_cast<DWORD>(nLen), pBuffer.Put());
    BYTE* pDst = nullptr;
    if (SUCCEEDED(hr)) hr = pBuffer->GetBuffer(&pDst);
    if (SUCCEEDED(hr)) {
        if (nLen > 0) std::memcpy(pDst, pData, static_cast<size_t>(nLen));
        hr = pBuffer->SetLength(static_cast<DWORD>(nLen));
    }
    if (FAILED(hr)) return hr;
    // The clock counts milliseconds and the writer takes units of 100 ns, 10000 to the
    // millisecond. Frames of 20 ms are therefore stamped 0, 200000, 400000 and so on.
    const QWORD nTime = static_cast<QWORD>(std::trunc(static_cast<double>(m_fRunningMs) * 10000.0));
    hr = m_pWriter->WriteSample(0, nTime, WM_SF_CLEANPOINT, pBuffer.Get());
    if (FAILED(hr)) return hr;
    // Advances by the length of the data: 3840 * 1000 / 192000 = 20 ms. It is reached only after
    // an accepted sample, so the frame after a failed write takes the same time stamp and leaves
    // no gap.
    m_fRunningMs = static_cast<float>(m_fRunningMs + nLen * 1000.0 / m_pWaveFormat->nAvgBytesPerSec);
    return m_pWriter->Flush();
}

HRESULT CWmaSink::Close()
{
    // S_FALSE when no step was taken since creation or the last Close.
    if (!m_bLibsReady && !m_bFileReady && !m_bFormatReady && !m_bProfileReady && !m_bTagsReady && !m_bWriting)
        return S_FALSE;
    if (m_bWriting) {
        // EndWriting goes first, while the sink is still open and attached, because the writer
        // then puts out what it still holds and completes the file.
        m_pWriter->EndWriting();
        m_pFileSink->Close();
        m_pWriterAdvanced->RemoveSink(m_pWriterSink.Get());
    }
    // Must stay ahead of UnloadLibs and CoUninitialize below: releasing an interface runs code in
    // the loaded library.
    ReleaseInterfaces();
    m_strFilePath.clear();
    m_pWaveFormat.reset();
    m_strAuthor.clear();
    m_strTitle.clear();
    m_strAlbumTitle.clear();
    m_strDescription.clear();
    // COM was initialised with the libraries; it is uninitialised with them, also when writing never began.
    if (m_bLibsReady) {
        UnloadLibs();
        CoUninitialize();
    }
    m_bLibsReady = m_bFileReady = m_bFormatReady = m_bProfileReady = m_bTagsReady = m_bWriting = false;
    return S_OK;
}
