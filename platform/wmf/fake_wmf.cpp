/*
 * Serves the writer, profile, sink and buffer interfaces from in-memory objects, so that a test
 * can script their answers and read back what was asked. GetEntry hands out three creation
 * functions, which find the installed fake through a global, since a plain function pointer
 * carries no context. The objects they create report to that fake, mostly through CFakeWmf::Call,
 * which journals the operation and returns the scripted result before the object does its own
 * work. Script, journal and captured samples live in the fake behind one mutex. The objects hold a
 * plain pointer to it, so the fake must outlive them.
 */
#include "platform/wmf/fake_wmf.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win/text.h"
#include "platform/wmf/wmf_media_type.h"
#include "platform/wmf/wmf_object.h"

namespace platform {
namespace {

// Set and cleared by the constructor and destructor of CFakeWmf; atomic so that a creation
// function may read it from another thread than the one that installed the fake.
std::atomic<CFakeWmf*> g_pCurrent{nullptr};

std::string Hex(uint32_t n)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0x%" PRIX32, n);
    return sz;
}

// Turns an interface id into the word a journal entry carries, as in "Writer.QueryInterface
// IWMHeaderInfo3". An id outside the table becomes "?", so a rule keyed on "Writer.QueryInterface
// ?" matches all of those.
const char* IidName(REFIID riid)
{
    struct Named {
        const GUID* pIid;
        const char* pszName;
    };
    static const Named kNames[] = {
        {&IID_IWmfUnknown, "IUnknown"},
        {&IID_IWMWriter, "IWMWriter"},
        {&IID_IWMWriterAdvanced, "IWMWriterAdvanced"},
        {&IID_IWMWriterSink, "IWMWriterSink"},
        {&IID_IWMWriterFileSink, "IWMWriterFileSink"},
        {&IID_IWMWriterFileSink2, "IWMWriterFileSink2"},
        {&IID_IWMHeaderInfo, "IWMHeaderInfo"},
        {&IID_IWMHeaderInfo3, "IWMHeaderInfo3"},
        {&IID_IWMProfileManager, "IWMProfileManager"},
        {&IID_IWMProfileManager2, "IWMProfileManager2"},
        {&IID_IWMProfile, "IWMProfile"},
        {&IID_IWMInputMediaProps, "IWMInputMediaProps"},
        {&IID_INSSBuffer, "INSSBuffer"},
    };
    for (const Named& named : kNames)
        if (*named.pIid == riid) return named.pszName;
    return "?";
}

std::string FormatText(const WAVEFORMATEX& wfx)
{
    return std::to_string(wfx.nSamplesPerSec) + "/" + std::to_string(wfx.nChannels) + "/" +
           std::to_string(wfx.wBitsPerSample);
}

// What every fake object shares: its name in the journal and its count of live objects.
class CFakeObject {
protected:
    // ObjectMade runs here and ObjectGone in the destructor, so the live count follows
    // construction and destruction exactly. Only the name's pointer is kept, so it must outlive
    // the object; the callers pass literals.
    CFakeObject(CFakeWmf* pFake, const char* pszName) : m_pFake(pFake), m_pszName(pszName) { pFake->ObjectMade(); }
    ~CFakeObject() { m_pFake->ObjectGone(); }

    HRESULT Call(const char* pszOp, const std::string& strArgs = std::string()) const
    {
        return m_pFake->Call(std::string(m_pszName) + "." + pszOp, strArgs);
    }
    // The script is asked before the table, so a test can refuse an interface the object really
    // has. On a scripted failure *ppv is cleared, as COM callers expect, and no reference is
    // handed out.
    HRESULT Query(REFIID riid, void** ppv, std::initializer_list<WmfIidEntry> entries) const
    {
        HRESULT hr = Call("QueryInterface", IidName(riid));
        if (FAILED(hr)) {
            if (ppv != nullptr) *ppv = nullptr;
            return hr;
        }
        return WmfQuery(riid, ppv, entries);
    }

    CFakeWmf* m_pFake;
    const char* m_pszName;
};

// A sample buffer of fixed capacity. m_data is not resized after construction, so the pointer from
// GetBuffer stays valid as long as the object lives.
class CFakeBuffer final : public platform::TComObject<INSSBuffer>, private CFakeObject {
public:
    CFakeBuffer(CFakeWmf* pFake, DWORD nSize) : CFakeObject(pFake, "Buffer"), m_data(nSize) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Query(riid, ppv, {{&IID_INSSBuffer, this}}); }
    HRESULT GetBuffer(BYTE** ppBuffer) override
    {
        HRESULT hr = Call("GetBuffer");
        if (FAILED(hr)) return hr;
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
        HRESULT hr = Call("SetLength", std::to_string(nLength));
        if (FAILED(hr)) return hr;
        if (nLength > m_data.size()) return E_INVALIDARG;
        m_nLength = nLength;
        return S_OK;
    }
    // Copies only the used part, not the capacity. Until SetLength succeeds that part is empty,
    // whatever was written through GetBuffer.
    std::vector<BYTE> Bytes() const { return std::vector<BYTE>(m_data.begin(), m_data.begin() + m_nLength); }

private:
    ~CFakeBuffer() override = default;
    std::vector<BYTE> m_data;
    DWORD m_nLength = 0;
};

class CFakeInputProps final : public platform::TComObject<IWMInputMediaProps>, private CFakeObject {
public:
    CFakeInputProps(CFakeWmf* pFake, const CWmfMediaType& type) : CFakeObject(pFake, "InputProps"), m_type(type) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return Query(riid, ppv, {{&IID_IWMInputMediaProps, this}});
    }
    HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) override
    {
        // Callers usually ask twice, first with a null pType for the size and then with a buffer;
        // the argument word lets a rule fail just one step, for example "InputProps.GetMediaType
        // data".
        HRESULT hr = Call("GetMediaType", pType == nullptr ? "size" : "data");
        return FAILED(hr) ? hr : m_type.Get(pType, pcbType);
    }
    HRESULT SetMediaType(WM_MEDIA_TYPE* pType) override
    {
        std::string strArgs = "null";
        if (pType != nullptr) {
            // Stays zeroed when the format block is missing or shorter than a WAVEFORMATEX, so
            // such a call is journaled as "0/0/0 cb" followed by the size given. The bytes are
            // copied out because pbFormat promises no alignment.
            WAVEFORMATEX wfx{};
            if (pType->pbFormat != nullptr && pType->cbFormat >= sizeof(wfx))
                std::memcpy(&wfx, pType->pbFormat, sizeof(wfx));
            strArgs = FormatText(wfx) + " cb " + std::to_string(pType->cbFormat);
        }
        HRESULT hr = Call("SetMediaType", strArgs);
        return FAILED(hr) ? hr : m_type.Set(pType);
    }
    const CWmfMediaType& Type() const { return m_type; }

private:
    ~CFakeInputProps() override = default;
    CWmfMediaType m_type;
};

class CFakeProfile final : public platform::TComObject<IWMProfile>, private CFakeObject {
public:
    explicit CFakeProfile(CFakeWmf* pFake) : CFakeObject(pFake, "Profile") {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Query(riid, ppv, {{&IID_IWMProfile, this}}); }
    HRESULT GetStreamCount(DWORD* pnStreams) override
    {
        HRESULT hr = Call("GetStreamCount");
        if (FAILED(hr)) return hr;
        if (pnStreams == nullptr) return E_POINTER;
        *pnStreams = m_pFake->StreamCount();
        return S_OK;
    }

private:
    ~CFakeProfile() override = default;
};

class CFakeProfileManager final : public platform::TComObject<IWMProfileManager2>, private CFakeObject {
public:
    explicit CFakeProfileManager(CFakeWmf* pFake) : CFakeObject(pFake, "ProfileManager") {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return Query(riid, ppv, {{&IID_IWMProfileManager, this}, {&IID_IWMProfileManager2, this}});
    }
    HRESULT SetSystemProfileVersion(WMT_VERSION nVersion) override
    {
        return Call("SetSystemProfileVersion", Hex(static_cast<uint32_t>(nVersion)));
    }
    HRESULT LoadProfileByID(REFGUID guidProfile, IWMProfile** ppProfile) override
    {
        // No profile id is refused by itself; a test that wants one refused keys a rule on the
        // whole entry with the GUID text. The call is journaled even when ppProfile is null.
        HRESULT hr = Call("LoadProfileByID", FakeWmfGuidText(guidProfile));
        // Checked before the scripted failure, so that the output can be cleared to null on
        // failure; GetInputProps, GetInputFormat, AllocateSample and CreateFake use the same
        // order.
        if (ppProfile == nullptr) return E_POINTER;
        *ppProfile = nullptr;
        if (FAILED(hr)) return hr;
        *ppProfile = new (std::nothrow) CFakeProfile(m_pFake);
        return *ppProfile != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~CFakeProfileManager() override = default;
};

// Records the file name and the close but does not touch the file system or track whether it is
// open: Close answers S_OK without an Open unless a rule says otherwise.
class CFakeFileSink final : public platform::TComObject<IWMWriterFileSink2>, private CFakeObject {
public:
    explicit CFakeFileSink(CFakeWmf* pFake) : CFakeObject(pFake, "FileSink") {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return Query(riid, ppv,
                     {{&IID_IWMWriterSink, this}, {&IID_IWMWriterFileSink, this}, {&IID_IWMWriterFileSink2, this}});
    }
    HRESULT Open(const char16_t* pszFilename) override
    {
        return Call("Open", pszFilename != nullptr ? Utf16ToUtf8(pszFilename) : "null");
    }
    HRESULT Close() override { return Call("Close"); }

private:
    ~CFakeFileSink() override = default;
};

// Keeps no state of its own, so it enforces no order of calls; formats, counts and samples are
// read from or stored in the fake.
class CFakeWriter final : public platform::TComObject<IWMWriter, IWMWriterAdvanced, IWMHeaderInfo3>,
                          private CFakeObject {
public:
    explicit CFakeWriter(CFakeWmf* pFake) : CFakeObject(pFake, "Writer") {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // With several COM bases the casts choose which base pointer goes out through void*, as
        // each base has its own vtable. The IWMHeaderInfo3 pointer answers both header ids.
        return Query(riid, ppv,
                     {{&IID_IWMWriter, static_cast<IWMWriter*>(this)},
                      {&IID_IWMWriterAdvanced, static_cast<IWMWriterAdvanced*>(this)},
                      {&IID_IWMHeaderInfo, static_cast<IWMHeaderInfo3*>(this)},
                      {&IID_IWMHeaderInfo3, static_cast<IWMHeaderInfo3*>(this)}});
    }
    HRESULT SetProfile(IWMProfile* pProfile) override { return Call("SetProfile", pProfile ? "profile" : "null"); }
    HRESULT GetInputCount(DWORD* pnInputs) override
    {
        HRESULT hr = Call("GetInputCount");
        if (FAILED(hr)) return hr;
        if (pnInputs == nullptr) return E_POINTER;
        *pnInputs = m_pFake->InputCount();
        return S_OK;
    }
    HRESULT GetInputProps(DWORD nInput, IWMInputMediaProps** ppProps) override
    {
        HRESULT hr = Call("GetInputProps", std::to_string(nInput));
        if (ppProps == nullptr) return E_POINTER;
        *ppProps = nullptr;
        if (FAILED(hr)) return hr;
        // The writer's current input type: some PCM format, of the scripted major and format types.
        const CWmfMediaType pcm(MakePcmWaveFormat(44100, 2, 16));
        // record borrows this vector's storage through pbFormat, so format has to stay alive until
        // type.Set has read it.
        std::vector<BYTE> format = pcm.Format();
        WM_MEDIA_TYPE record = pcm.Record();
        // Only the two type ids come from the script; the PCM data behind them stays 44100/2/16.
        // This lets a test present a media type that does not claim to be wave audio.
        record.majortype = m_pFake->InputPropsMajor();
        record.formattype = m_pFake->InputPropsFormat();
        record.pbFormat = format.data();
        CWmfMediaType type;
        type.Set(&record);
        *ppProps = new (std::nothrow) CFakeInputProps(m_pFake, type);
        return *ppProps != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT SetInputProps(DWORD nInput, IWMInputMediaProps* pProps) override
    {
        HRESULT hr = Call("SetInputProps", std::to_string(nInput));
        if (FAILED(hr)) return hr;
        // Null or an object of another class gives null here and ends in E_INVALIDARG, but only
        // after the call was journaled.
        auto* pOurs = dynamic_cast<CFakeInputProps*>(pProps);
        WAVEFORMATEX wfx{};
        if (pOurs == nullptr || !pOurs->Type().GetWaveFormat(&wfx)) return E_INVALIDARG;
        m_pFake->SetAppliedFormat(wfx);
        return S_OK;
    }
    HRESULT GetInputFormatCount(DWORD nInput, DWORD* pnFormats) override
    {
        HRESULT hr = Call("GetInputFormatCount", std::to_string(nInput));
        if (FAILED(hr)) return hr;
        if (pnFormats == nullptr) return E_POINTER;
        *pnFormats = static_cast<DWORD>(m_pFake->InputFormats().size());
        return S_OK;
    }
    HRESULT GetInputFormat(DWORD nInput, DWORD nFormat, IWMInputMediaProps** ppProps) override
    {
        HRESULT hr = Call("GetInputFormat", std::to_string(nInput) + " " + std::to_string(nFormat));
        if (ppProps == nullptr) return E_POINTER;
        *ppProps = nullptr;
        if (FAILED(hr)) return hr;
        std::vector<WAVEFORMATEX> formats = m_pFake->InputFormats();
        if (nFormat >= formats.size()) return E_INVALIDARG;
        *ppProps = new (std::nothrow) CFakeInputProps(m_pFake, CWmfMediaType(formats[nFormat]));
        return *ppProps != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT BeginWriting() override { return Call("BeginWriting"); }
    HRESULT EndWriting() override { return Call("EndWriting"); }
    HRESULT AllocateSample(DWORD nSize, INSSBuffer** ppSample) override
    {
        HRESULT hr = Call("AllocateSample", std::to_string(nSize));
        if (ppSample == nullptr) return E_POINTER;
        *ppSample = nullptr;
        if (FAILED(hr)) return hr;
        *ppSample = new (std::nothrow) CFakeBuffer(m_pFake, nSize);
        return *ppSample != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT WriteSample(DWORD nInput, QWORD nSampleTime, DWORD nFlags, INSSBuffer* pSample) override
    {
        // The buffer is read before Call because its byte count is part of the entry:
        // "Writer.WriteSample 0 200000 1 3840" is input 0, time 200000 (20 ms in units of 100 ns),
        // flags 1 and 3840 bytes. A null or foreign buffer is journaled with 0 bytes and then
        // refused.
        auto* pOurs = dynamic_cast<CFakeBuffer*>(pSample);
        const std::vector<BYTE> bytes = pOurs != nullptr ? pOurs->Bytes() : std::vector<BYTE>();
        HRESULT hr = Call("WriteSample", std::to_string(nInput) + " " + std::to_string(nSampleTime) + " " +
                                             std::to_string(nFlags) + " " + std::to_string(bytes.size()));
        if (FAILED(hr)) return hr;
        if (pOurs == nullptr) return E_INVALIDARG;
        // Reached only when the call succeeds, so a write failed by a rule shows in the journal
        // but not in Samples().
        m_pFake->AddSample(FakeWmfSample{nSampleTime, nFlags, bytes});
        return S_OK;
    }
    HRESULT Flush() override { return Call("Flush"); }
    HRESULT AddSink(IWMWriterSink* pSink) override { return Call("AddSink", pSink ? "sink" : "null"); }
    HRESULT RemoveSink(IWMWriterSink* pSink) override { return Call("RemoveSink", pSink ? "sink" : "null"); }
    HRESULT SetAttribute(WORD nStream, const char16_t* pszName, WMT_ATTR_DATATYPE nType, const BYTE* pValue,
                         WORD cbLength) override
    {
        (void)pValue;
        return Call("SetAttribute", std::to_string(nStream) + " " + (pszName ? Utf16ToUtf8(pszName) : "null") + " " +
                                        std::to_string(nType) + " " + std::to_string(cbLength));
    }

private:
    ~CFakeWriter() override = default;
};

// Shared body of the three creation functions. Their entries have no object prefix, just
// "WMCreateWriter" for instance. With no fake installed the result is E_FAIL and *ppOut is not
// touched.
template <class TItf, class TImpl>
HRESULT CreateFake(const char* pszEntry, TItf** ppOut)
{
    CFakeWmf* pFake = CFakeWmf::Current();
    if (pFake == nullptr) return E_FAIL;
    HRESULT hr = pFake->Call(pszEntry);
    if (ppOut == nullptr) return E_POINTER;
    *ppOut = nullptr;
    if (FAILED(hr)) return hr;
    *ppOut = new (std::nothrow) TImpl(pFake);
    return *ppOut != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT FakeWMCreateWriter(IWmfUnknown*, IWMWriter** ppWriter)
{
    return CreateFake<IWMWriter, CFakeWriter>("WMCreateWriter", ppWriter);
}
HRESULT FakeWMCreateWriterFileSink(IWMWriterFileSink** ppSink)
{
    return CreateFake<IWMWriterFileSink, CFakeFileSink>("WMCreateWriterFileSink", ppSink);
}
HRESULT FakeWMCreateProfileManager(IWMProfileManager** ppManager)
{
    return CreateFake<IWMProfileManager, CFakeProfileManager>("WMCreateProfileManager", ppManager);
}

} // namespace

std::string FakeWmfGuidText(const GUID& guid)
{
    std::string strText = Utf16ToUtf8(GuidToString(guid));
    if (strText.size() > 2 && strText.front() == '{') strText = strText.substr(1, strText.size() - 2);
    return strText;
}

// g_pCurrent is set before the backend is installed, so that a creation function reached through
// the new backend already finds the fake. One fake may live at a time, because the destructor
// clears both registrations whichever instance made them.
CFakeWmf::CFakeWmf()
    : m_formats{MakePcmWaveFormat(44100, 2, 16), MakePcmWaveFormat(22050, 2, 16), MakePcmWaveFormat(48000, 2, 16),
                MakePcmWaveFormat(48000, 1, 16)},
      m_inputMajor(WMMEDIATYPE_Audio), m_inputFormat(WMFORMAT_WaveFormatEx)
{
    g_pCurrent.store(this);
    SetWmfBackend(this);
}

CFakeWmf::~CFakeWmf()
{
    SetWmfBackend(nullptr);
    g_pCurrent.store(nullptr);
}

CFakeWmf* CFakeWmf::Current() { return g_pCurrent.load(); }

std::vector<std::string> CFakeWmf::Journal() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_journal;
}

std::vector<std::string> CFakeWmf::Entries(const std::string& strPrefix) const
{
    std::vector<std::string> entries;
    // Works on the copy from Journal() and takes no lock itself; m_lock is not recursive, so it
    // must not be held around that call.
    for (const std::string& strEntry : Journal())
        if (strEntry.compare(0, strPrefix.size(), strPrefix) == 0) entries.push_back(strEntry);
    return entries;
}

void CFakeWmf::ClearJournal()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_journal.clear();
}

void CFakeWmf::FailCall(const std::string& strKey, HRESULT hr, int nNth)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // nSeen starts at 0, so nNth counts from the moment the rule is added and not from the first
    // call ever made; ClearJournal does not reset it.
    m_rules.push_back(Rule{strKey, nNth, 0, false, hr});
}

void CFakeWmf::ThrowOnCall(const std::string& strKey, int nNth)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_rules.push_back(Rule{strKey, nNth, 0, true, S_OK});
}

void CFakeWmf::RefuseDirectory(const std::u16string& strDir)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_refused.push_back(strDir);
}

void CFakeWmf::SetInputFormats(const std::vector<WAVEFORMATEX>& formats)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_formats = formats;
}

void CFakeWmf::SetInputPropsTypes(const GUID& major, const GUID& format)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_inputMajor = major;
    m_inputFormat = format;
}

void CFakeWmf::SetInputCount(DWORD nInputs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nInputs = nInputs;
}

void CFakeWmf::SetStreamCount(DWORD nStreams)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nStreams = nStreams;
}

std::vector<FakeWmfSample> CFakeWmf::Samples() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
}

size_t CFakeWmf::SampleCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples.size();
}

WAVEFORMATEX CFakeWmf::AppliedFormat() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_applied;
}

void CFakeWmf::AddSample(FakeWmfSample sample)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.push_back(std::move(sample));
}

void CFakeWmf::SetAppliedFormat(const WAVEFORMATEX& wfx)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_applied = wfx;
}

std::vector<WAVEFORMATEX> CFakeWmf::InputFormats() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_formats;
}

GUID CFakeWmf::InputPropsMajor() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inputMajor;
}

GUID CFakeWmf::InputPropsFormat() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_inputFormat;
}

DWORD CFakeWmf::InputCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nInputs;
}

DWORD CFakeWmf::StreamCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nStreams;
}

// Both the bare operation and the whole entry are tried as keys, and the call is journaled whether
// it succeeds, fails or throws. With a rule for "Writer.WriteSample" and nNth 3, the first two
// calls count to 1 and 2 and pass, the third fails and the fourth passes again.
HRESULT CFakeWmf::Call(const std::string& strOp, const std::string& strArgs)
{
    const std::string strEntry = strArgs.empty() ? strOp : strOp + " " + strArgs;
    bool bThrow = false;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_journal.push_back(strEntry);
        for (Rule& rule : m_rules) {
            if (rule.strKey != strOp && rule.strKey != strEntry) continue;
            // Counted before the nNth test and for every matching rule, so one rule firing does
            // not hold back the count of another.
            ++rule.nSeen;
            if (rule.nNth != 0 && rule.nNth != rule.nSeen) continue;
            // A throw outranks any failure code; among failing rules the first added wins, since
            // hr is replaced only while it is still a success code.
            if (rule.bThrow)
                bThrow = true;
            else if (SUCCEEDED(hr))
                hr = rule.hr;
        }
    }
    if (bThrow) throw FakeWmfException{strEntry};
    return hr;
}

HRESULT CFakeWmf::OnCoInitialize() { return Call("CoInitialize"); }

bool CFakeWmf::LoadModule(const std::u16string& strPath)
{
    HRESULT hr = Call("LoadLibraryW", Utf16ToUtf8(strPath));
    if (FAILED(hr)) return false;
    // Call takes m_lock itself and has released it by now; taking it earlier would lock the mutex
    // twice.
    std::lock_guard<std::mutex> lock(m_lock);
    // Refuses files directly in the directory, not in deeper ones: "/a/" stops "/a/x.dll" but not
    // "/a/b/x.dll", where a further slash follows. Given as "/a" it would stop neither, as the
    // search then finds the slash at index 2.
    for (const std::u16string& strDir : m_refused)
        if (strPath.compare(0, strDir.size(), strDir) == 0 && strPath.find(u'/', strDir.size()) == std::u16string::npos)
            return false;
    return true;
}

FARPROC CFakeWmf::GetEntry(const std::u16string&, const char* pszName)
{
    const std::string strName(pszName);
    // The name is the argument, so a rule on "GetProcAddress WMCreateWriter" hides a single entry
    // point. The module path plays no part in the answer.
    if (FAILED(Call("GetProcAddress", strName))) return nullptr;
    if (strName == "WMCreateWriter") return reinterpret_cast<FARPROC>(&FakeWMCreateWriter);
    if (strName == "WMCreateWriterFileSink") return reinterpret_cast<FARPROC>(&FakeWMCreateWriterFileSink);
    if (strName == "WMCreateProfileManager") return reinterpret_cast<FARPROC>(&FakeWMCreateProfileManager);
    return nullptr;
}

// The result is dropped because the interface returns nothing: a failure rule on FreeLibrary has
// no effect, while a throwing rule still throws.
void CFakeWmf::FreeModule(const std::u16string& strPath) { Call("FreeLibrary", Utf16ToUtf8(strPath)); }

} // namespace platform
