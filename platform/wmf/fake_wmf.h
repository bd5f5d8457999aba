// A scriptable Windows Media backend for tests. While it lives it is the process's backend: it journals every
// call with its arguments ("Writer.WriteSample 0 200000 1 3840"), fails any call (by operation, or by the whole
// journal entry) with a chosen HRESULT, or throws from one, decides loads per directory, and keeps the samples
// written. Its objects count themselves, so that tests can see every interface released.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wmf/wmf_interfaces.h"
#include "platform/wmf/wmf_system.h"

namespace platform {

struct FakeWmfSample {
    QWORD nTime = 0;
    DWORD nFlags = 0;
    std::vector<BYTE> data;
};

// What a scripted call throws.
struct FakeWmfException {
    std::string strEntry;
};

class CFakeWmf : public IWmfBackend {
public:
    // Installs itself as the backend; the destructor restores the FFmpeg backend.
    CFakeWmf();
    ~CFakeWmf() override;
    CFakeWmf(const CFakeWmf&) = delete;
    CFakeWmf& operator=(const CFakeWmf&) = delete;

    std::vector<std::string> Journal() const;
    // The journal entries that start with strPrefix.
    std::vector<std::string> Entries(const std::string& strPrefix) const;
    void ClearJournal();

    // Fails the nNth matching call (1-based; 0: every one) with hr. strKey is an operation ("Writer.WriteSample")
    // or a whole entry ("ProfileManager.SetSystemProfileVersion 0x90000").
    void FailCall(const std::string& strKey, HRESULT hr, int nNth = 0);
    // Throws FakeWmfException from the nNth matching call (0: every one).
    void ThrowOnCall(const std::string& strKey, int nNth = 0);
    // Loads from strDir (with its trailing "/") fail.
    void RefuseDirectory(const std::u16string& strDir);

    // The writer's input formats (default 44100/2/16, 22050/2/16, 48000/2/16, 48000/1/16).
    void SetInputFormats(const std::vector<WAVEFORMATEX>& formats);
    // The types of the media type GetInputProps reports (default audio and WMFORMAT_WaveFormatEx).
    void SetInputPropsTypes(const GUID& major, const GUID& format);
    void SetInputCount(DWORD nInputs);
    void SetStreamCount(DWORD nStreams);

    std::vector<FakeWmfSample> Samples() const;
    size_t SampleCount() const;
    // Fake objects alive.
    int LiveObjects() const { return m_nLive.load(); }
    // The wave format SetInputProps took last (zeroes before).
    WAVEFORMATEX AppliedFormat() const;

    // IWmfBackend.
    HRESULT OnCoInitialize() override;
    bool LoadModule(const std::u16string& strPath) override;
    FARPROC GetEntry(const std::u16string& strPath, const char* pszName) override;
    void FreeModule(const std::u16string& strPath) override;

    // Used by the fake objects: journals "strOp strArgs" and answers the script (S_OK when none matches).
    HRESULT Call(const std::string& strOp, const std::string& strArgs = std::string());
    void ObjectMade() { ++m_nLive; }
    void ObjectGone() { --m_nLive; }
    void AddSample(FakeWmfSample sample);
    void SetAppliedFormat(const WAVEFORMATEX& wfx);
    std::vector<WAVEFORMATEX> InputFormats() const;
    GUID InputPropsMajor() const;
    GUID InputPropsFormat() const;
    DWORD InputCount() const;
    DWORD StreamCount() const;

    // The fake that is installed (null when none).
    static CFakeWmf* Current();

private:
    struct Rule {
        std::string strKey;
        int nNth = 0;
        int nSeen = 0;
        bool bThrow = false;
        HRESULT hr = S_OK;
    };

    mutable std::mutex m_lock;
    std::vector<std::string> m_journal;
    std::vector<Rule> m_rules;
    std::vector<std::u16string> m_refused;
    std::vector<WAVEFORMATEX> m_formats;
    GUID m_inputMajor;
    GUID m_inputFormat;
    DWORD m_nInputs = 1;
    DWORD m_nStreams = 1;
    std::vector<FakeWmfSample> m_samples;
    WAVEFORMATEX m_applied{};
    std::atomic<int> m_nLive{0};
};

// "{407B9450-8BDC-4EE5-88B8-6F527BD941F2}" without the braces, as the journal writes GUIDs.
std::string FakeWmfGuidText(const GUID& guid);

} // namespace platform
