/*
 * Implements the Windows Media writer interfaces on top of FFmpeg. The backend answers for two
 * module names and hands out creation functions; a profile contributes a bit rate, a file sink
 * contributes the AVIOContext, and the writer joins them in a CAsfWmaStream. The writer needs
 * SetProfile and an opened sink from AddSink before BeginWriting, then takes samples until
 * EndWriting. It recognises profiles, input properties, sinks and buffers by dynamic_cast and
 * refuses those of other implementations. While a stream runs, the sink is marked busy so that its
 * Close cannot pull the file away.
 */
#include "platform/wmf/ff_backend.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/win/text.h"
#include "platform/wmf/asf_wma_stream.h"
#include "platform/wmf/fd_avio.h"
#include "platform/wmf/wmf_media_type.h"
#include "platform/wmf/wmf_object.h"

namespace {

// Bit rates of the system profiles, by index (index 6: 128 kbit/s stereo at 48000 Hz).
constexpr int kProfileBitRates[kWmaSystemProfileCount] = {32000, 48000, 64000, 80000, 96000, 112000, 128000};
constexpr int kProfileChannels = 2;

// The input formats offered: 16-bit PCM, each encoded at its own rate and channel count.
const WAVEFORMATEX kInputFormats[] = {
    MakePcmWaveFormat(48000, 2, 16), MakePcmWaveFormat(48000, 1, 16), MakePcmWaveFormat(44100, 2, 16),
    MakePcmWaveFormat(44100, 1, 16), MakePcmWaveFormat(32000, 2, 16), MakePcmWaveFormat(22050, 2, 16),
};

// Compares all bytes of the structure, so the derived block alignment, byte rate and extra size
// must match too, not just rate, channels and bits.
bool IsOfferedFormat(const WAVEFORMATEX& wfx)
{
    for (const WAVEFORMATEX& offered : kInputFormats)
        if (std::memcmp(&offered, &wfx, sizeof(wfx)) == 0) return true;
    return false;
}

// The whole capacity is allocated up front and not resized, so the GetBuffer pointer stays valid.
// Length() is 0 until SetLength, and WriteSample takes Length() bytes, not the capacity.
class CFfBuffer final : public platform::TComObject<INSSBuffer> {
public:
    explicit CFfBuffer(std::vector<BYTE> data) : m_data(std::move(data)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return WmfQuery(riid, ppv, {{&IID_INSSBuffer, this}});
    }
    HRESULT GetBuffer(BYTE** ppBuffer) override
    {
        if (ppBuffer == nullptr) return E_POINTER;
        *ppBuffer = m_data.data();
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* pnLength) override
    {
        if (pnLength == nullptr) return E_POINTER;
        *pnLength = static_cast<DWORD>(m_data.size());
        return S_OK;
    }
    HRESULT SetLength(DWORD nLength) override
    {
        if (nLength > m_data.size()) return E_INVALIDARG;
        m_nLength = nLength;
        return S_OK;
    }
    const BYTE* Data() const { return m_data.data(); }
    DWORD Length() const { return m_nLength; }

private:
    ~CFfBuffer() override = default;
    std::vector<BYTE> m_data;
    DWORD m_nLength = 0;
};

class CFfInputProps final : public platform::TComObject<IWMInputMediaProps> {
public:
    explicit CFfInputProps(const CWmfMediaType& type) : m_type(type) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return WmfQuery(riid, ppv, {{&IID_IWMInputMediaProps, this}});
    }
    HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) override { return m_type.Get(pType, pcbType); }
    HRESULT SetMediaType(WM_MEDIA_TYPE* pType) override { return m_type.Set(pType); }
    const CWmfMediaType& Type() const { return m_type; }

private:
    ~CFfInputProps() override = default;
    CWmfMediaType m_type;
};

// A loaded profile is reduced to its bit rate, which CFfWriter::SetProfile copies; the writer
// keeps no reference to the profile.
class CFfProfile final : public platform::TComObject<IWMProfile> {
public:
    explicit CFfProfile(int nBitRate) : m_nBitRate(nBitRate) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return WmfQuery(riid, ppv, {{&IID_IWMProfile, this}});
    }
    HRESULT GetStreamCount(DWORD* pnStreams) override
    {
        if (pnStreams == nullptr) return E_POINTER;
        *pnStreams = 1;
        return S_OK;
    }
    int BitRate() const { return m_nBitRate; }

private:
    ~CFfProfile() override = default;
    int m_nBitRate;
};

class CFfProfileManager final : public platform::TComObject<IWMProfileManager2> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return WmfQuery(riid, ppv, {{&IID_IWMProfileManager, this}, {&IID_IWMProfileManager2, this}});
    }
    HRESULT SetSystemProfileVersion(WMT_VERSION nVersion) override
    {
        // The version is checked but not stored, so LoadProfileByID works the same with or without
        // this call.
        if (nVersion != WMT_VER_8_0 && nVersion != WMT_VER_9_0) return E_INVALIDARG;
        return S_OK;
    }
    HRESULT LoadProfileByID(REFGUID guidProfile, IWMProfile** ppProfile) override
    {
        if (ppProfile == nullptr) return E_POINTER;
        *ppProfile = nullptr;
        // The position in kWmaSystemProfiles also selects the bit rate, so both tables must keep
        // the same order: the id at index 2 gives 64000 bit/s. An unknown id leaves *ppProfile
        // null.
        for (int i = 0; i < kWmaSystemProfileCount; ++i) {
            if (kWmaSystemProfiles[i] != guidProfile) continue;
            *ppProfile = new (std::nothrow) CFfProfile(kProfileBitRates[i]);
            return *ppProfile != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        return E_INVALIDARG;
    }

private:
    ~CFfProfileManager() override = default;
};

class CFfFileSink final : public platform::TComObject<IWMWriterFileSink2> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return WmfQuery(riid, ppv,
                        {{&IID_IWMWriterSink, this}, {&IID_IWMWriterFileSink, this}, {&IID_IWMWriterFileSink2, this}});
    }
    // The name is a local file, whatever it looks like ("pipe:1" and "tcp://..." included).
    HRESULT Open(const char16_t* pszFilename) override
    {
        if (pszFilename == nullptr) return E_POINTER;
        // CFdAvio::Open would close the current file and go on with the new one; here a second
        // Open is refused until Close.
        if (m_file.IsOpen()) return E_FAIL;
        return m_file.Open(platform::Utf16ToUtf8(pszFilename));
    }
    // Refused while a writer still writes into the file.
    HRESULT Close() override { return m_bBusy ? E_FAIL : m_file.Close(); }
    AVIOContext* Io() const { return m_file.Io(); }
    // Set by the writer in BeginWriting and cleared in EndStream; Close depends on it, since the
    // stream still writes through Io().
    void SetBusy(bool bBusy) { m_bBusy = bBusy; }

private:
    ~CFfFileSink() override = default;
    CFdAvio m_file;
    bool m_bBusy = false;
};

class CFfWriter final : public platform::TComObject<IWMWriter, IWMWriterAdvanced, IWMHeaderInfo3> {
public:
    // Until SetInputProps succeeds the input is the first offered format, 48000/2/16, so
    // BeginWriting works without that call.
    CFfWriter() : m_inputType(kInputFormats[0]) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return WmfQuery(riid, ppv,
                        {{&IID_IWMWriter, static_cast<IWMWriter*>(this)},
                         {&IID_IWMWriterAdvanced, static_cast<IWMWriterAdvanced*>(this)},
                         {&IID_IWMHeaderInfo, static_cast<IWMHeaderInfo3*>(this)},
                         {&IID_IWMHeaderInfo3, static_cast<IWMHeaderInfo3*>(this)}});
    }

    HRESULT SetProfile(IWMProfile* pProfile) override
    {
        auto* pOurs = dynamic_cast<CFfProfile*>(pProfile);
        if (pOurs == nullptr) return E_INVALIDARG;
        // Profile and input format are fixed once the stream has begun, because it was started
        // with their values.
        if (m_stream.IsBegun()) return E_FAIL;
        m_nBitRate = pOurs->BitRate();
        m_bProfile = true;
        return S_OK;
    }
    HRESULT GetInputCount(DWORD* pnInputs) override
    {
        // Without a profile the writer reports no input, though the input methods below already
        // accept index 0.
        if (pnInputs == nullptr) return E_POINTER;
        *pnInputs = m_bProfile ? 1 : 0;
        return S_OK;
    }
    HRESULT GetInputProps(DWORD nInput, IWMInputMediaProps** ppProps) override
    {
        return MakeProps(nInput, m_inputType, ppProps);
    }
    HRESULT SetInputProps(DWORD nInput, IWMInputMediaProps* pProps) override
    {
        auto* pOurs = dynamic_cast<CFfInputProps*>(pProps);
        WAVEFORMATEX wfx{};
        if (nInput != 0 || pOurs == nullptr || !pOurs->Type().GetWaveFormat(&wfx) || !IsOfferedFormat(wfx))
            return E_INVALIDARG;
        if (m_stream.IsBegun()) return E_FAIL;
        m_inputType = CWmfMediaType(wfx);
        return S_OK;
    }
    HRESULT GetInputFormatCount(DWORD nInput, DWORD* pnFormats) override
    {
        if (pnFormats == nullptr) return E_POINTER;
        if (nInput != 0) return E_INVALIDARG;
        *pnFormats = static_cast<DWORD>(sizeof(kInputFormats) / sizeof(kInputFormats[0]));
        return S_OK;
    }
    HRESULT GetInputFormat(DWORD nInput, DWORD nFormat, IWMInputMediaProps** ppProps) override
    {
        // The index must be below 6 before the array is read; this refusal comes ahead of
        // MakeProps and so leaves *ppProps as it was.
        if (nFormat >= sizeof(kInputFormats) / sizeof(kInputFormats[0])) return E_INVALIDARG;
        return MakeProps(nInput, CWmfMediaType(kInputFormats[nFormat]), ppProps);
    }
    HRESULT BeginWriting() override
    {
        WAVEFORMATEX wfx{};
        // The sink must already be open: Io() is null before CFfFileSink::Open and after Close.
        if (!m_bProfile || !m_pSink || m_pSink->Io() == nullptr || m_stream.IsBegun() ||
            !m_inputType.GetWaveFormat(&wfx))
            return E_FAIL;
        m_nChannels = wfx.nChannels;
        HRESULT hr =
            m_stream.Begin(m_pSink->Io(), static_cast<int>(wfx.nSamplesPerSec), wfx.nChannels, m_nBitRate, m_meta);
        m_pSink->SetBusy(SUCCEEDED(hr));
        return hr;
    }
    HRESULT EndWriting() override { return m_stream.IsBegun() ? EndStream() : E_FAIL; }
    HRESULT AllocateSample(DWORD nSize, INSSBuffer** ppSample) override
    {
        if (ppSample == nullptr) return E_POINTER;
        *ppSample = nullptr;
        // The vector allocates as well, so a nothrow new would not be enough; the catch covers
        // both allocations and turns them into a result code.
        try {
            *ppSample = new CFfBuffer(std::vector<BYTE>(nSize));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // The time is not used: the stream counts its samples.
    HRESULT WriteSample(DWORD nInput, QWORD, DWORD, INSSBuffer* pSample) override
    {
        auto* pOurs = dynamic_cast<CFfBuffer*>(pSample);
        if (nInput != 0 || pOurs == nullptr) return E_INVALIDARG;
        if (!m_stream.IsBegun()) return E_FAIL;
        // One frame is a 16-bit sample per channel: 4 bytes in stereo, so 3840 bytes are 960
        // frames while 3842 are refused as a partial frame. An empty buffer passes as 0 frames.
        const int nFrameBytes = 2 * m_nChannels;
        if (pOurs->Length() % nFrameBytes != 0) return E_INVALIDARG;
        return m_stream.Write(reinterpret_cast<const int16_t*>(pOurs->Data()),
                              static_cast<int>(pOurs->Length()) / nFrameBytes);
    }
    HRESULT Flush() override { return m_stream.IsBegun() ? m_stream.Flush() : E_FAIL; }

    HRESULT AddSink(IWMWriterSink* pSink) override
    {
        auto* pOurs = dynamic_cast<CFfFileSink*>(pSink);
        if (pOurs == nullptr) return E_INVALIDARG;
        if (m_pSink) return E_FAIL;
        // This reference is the one m_pSink holds from here on; writing through Put() adds none.
        pOurs->AddRef();
        *m_pSink.Put() = pOurs;
        return S_OK;
    }
    HRESULT RemoveSink(IWMWriterSink* pSink) override
    {
        // The null test matters when no sink is attached: the cast would give null, equal to
        // m_pSink.Get().
        if (pSink == nullptr || dynamic_cast<CFfFileSink*>(pSink) != m_pSink.Get()) return E_INVALIDARG;
        // The stream writes through the sink's AVIOContext, so it must end before the reference is
        // dropped.
        if (m_stream.IsBegun()) EndStream();
        m_pSink.Reset();
        return S_OK;
    }

    HRESULT SetAttribute(WORD, const char16_t* pszName, WMT_ATTR_DATATYPE nType, const BYTE* pValue,
                         WORD cbLength) override
    {
        if (pszName == nullptr || (pValue == nullptr && cbLength > 0)) return E_POINTER;
        // Values are UTF-16 text, hence the even byte count. "Abc" with its terminator is 8 bytes,
        // becomes 4 units and loses the trailing null below, leaving 3.
        if (nType != WMT_TYPE_STRING || cbLength % 2 != 0) return E_INVALIDARG;
        std::u16string strValue(cbLength / 2, u'\0');
        if (cbLength > 0) std::memcpy(&strValue[0], pValue, cbLength);
        while (!strValue.empty() && strValue.back() == u'\0') strValue.pop_back();
        const std::u16string strName(pszName);
        // Only these four names are taken, mapped to FFmpeg's metadata keys. The values are handed
        // to the stream in BeginWriting, so they have to be set before it.
        const char* pszKey = strName == u"Author"          ? "author"
                             : strName == u"Title"         ? "title"
                             : strName == u"WM/AlbumTitle" ? "album"
                             : strName == u"Description"   ? "comment"
                                                           : nullptr;
        if (pszKey == nullptr) return E_INVALIDARG;
        m_meta.emplace_back(pszKey, platform::Utf16ToUtf8(strValue));
        return S_OK;
    }

private:
    ~CFfWriter() override
    {
        // m_pSink is declared after m_stream and thus destroyed before it, so the stream has to
        // end here, while the sink is still held.
        if (m_stream.IsBegun()) EndStream();
    }

    // The busy mark goes even when End fails, so the sink can be closed in either case; the result
    // of End is still returned.
    HRESULT EndStream()
    {
        HRESULT hr = m_stream.End();
        if (m_pSink) m_pSink->SetBusy(false);
        return hr;
    }

    static HRESULT MakeProps(DWORD nInput, const CWmfMediaType& type, IWMInputMediaProps** ppProps)
    {
        if (ppProps == nullptr) return E_POINTER;
        *ppProps = nullptr;
        if (nInput != 0) return E_INVALIDARG;
        *ppProps = new (std::nothrow) CFfInputProps(type);
        return *ppProps != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    CAsfWmaStream m_stream;
    platform::ComPtr<CFfFileSink> m_pSink;
    CWmfMediaType m_inputType;
    CAsfWmaStream::Metadata m_meta;
    int m_nBitRate = kProfileBitRates[kWmaSystemProfileCount - 1];
    int m_nChannels = kProfileChannels;
    bool m_bProfile = false;
};

class CFfmpegBackend final : public platform::IWmfBackend {
public:
    HRESULT OnCoInitialize() override { return S_OK; }
    bool LoadModule(const std::u16string& strPath) override
    {
        // Only the last path component counts and the comparison is case-sensitive; the file
        // itself is not looked for, so the directory makes no difference.
        const std::u16string strName = FileName(strPath);
        if (strName != u"wmasf.dll" && strName != u"wmvcore.dll") return false;
        // Succeeds only when the linked FFmpeg has both the WMA 2 encoder and the ASF muxer, so
        // their absence shows up here, before a writer is created.
        return avcodec_find_encoder(AV_CODEC_ID_WMAV2) != nullptr && av_guess_format("asf", nullptr, nullptr) != nullptr;
    }
    FARPROC GetEntry(const std::u16string& strPath, const char* pszName) override
    {
        // The other accepted module, wmasf.dll, loads but offers no entry points.
        if (FileName(strPath) != u"wmvcore.dll") return nullptr;
        const std::string strEntry(pszName);
        if (strEntry == "WMCreateWriter") return reinterpret_cast<FARPROC>(&platform::FfWMCreateWriter);
        if (strEntry == "WMCreateWriterFileSink") return reinterpret_cast<FARPROC>(&platform::FfWMCreateWriterFileSink);
        if (strEntry == "WMCreateProfileManager") return reinterpret_cast<FARPROC>(&platform::FfWMCreateProfileManager);
        return nullptr;
    }
    void FreeModule(const std::u16string&) override {}

private:
    static std::u16string FileName(const std::u16string& strPath)
    {
        size_t nSlash = strPath.find_last_of(u"/\\");
        return nSlash == std::u16string::npos ? strPath : strPath.substr(nSlash + 1);
    }
};

template <class TItf, class TImpl>
HRESULT CreateObject(TItf** ppOut)
{
    if (ppOut == nullptr) return E_POINTER;
    *ppOut = new (std::nothrow) TImpl();
    return *ppOut != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

namespace platform {

IWmfBackend& FfmpegWmfBackend()
{
    // Created on first use and kept until the process ends; the class has no data members, so
    // sharing it needs no lock.
    static CFfmpegBackend s_backend;
    return s_backend;
}

HRESULT FfWMCreateWriter(IWmfUnknown*, IWMWriter** ppWriter) { return CreateObject<IWMWriter, CFfWriter>(ppWriter); }

HRESULT FfWMCreateWriterFileSink(IWMWriterFileSink** ppSink)
{
    return CreateObject<IWMWriterFileSink, CFfFileSink>(ppSink);
}

HRESULT FfWMCreateProfileManager(IWMProfileManager** ppManager)
{
    return CreateObject<IWMProfileManager, CFfProfileManager>(ppManager);
}

} // namespace platform
