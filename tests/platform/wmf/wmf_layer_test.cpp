// The Windows Media writer layer: loader, directories, COM, the local-file output and the FFmpeg objects.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
}

#include "platform/win/com.h"
#include "platform/win/sync.h"
#include "platform/win/text.h"
#include "platform/wmf/fd_avio.h"
#include "platform/wmf/ff_backend.h"
#include "platform/wmf/wmf_media_type.h"
#include "platform/wmf/wmf_object.h"
#include "platform/wmf/wmf_system.h"
#include "tests/platform/wmf/wma_file.h"

namespace {

// The input format test below compares whole records with memcmp, so the field positions are
// pinned at compile time.
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4, "packed wave format");
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12, "packed wave format");
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16, "packed wave format");

TEST(WmfLoader, TheFfmpegBackendLoadsTheTwoLibrariesFromAnyDirectory)
{
    struct Row {
        const char16_t* pszPath;
        bool bLoads;
        bool bHasEntries;
    };
    // Only the file name decides: a directory that does not exist still loads, and an added ".bak"
    // does not. The first row loads yet offers none of the three entry points.
    const Row rows[] = {
        {u"/usr/lib/wmasf.dll", true, false},
        {u"/nowhere/at/all/wmvcore.dll", true, true},
        {u"wmvcore.dll", true, true},
        {u"/usr/lib/wmvcore.dll.bak", false, false},
        {u"/usr/lib/other.dll", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::Utf16ToUtf8(row.pszPath));
        HMODULE hModule = LoadLibraryW(row.pszPath);
        EXPECT_EQ(hModule != nullptr, row.bLoads);
        if (hModule == nullptr) {
            EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
            // The remaining checks need a module, so a refused name ends here.
            continue;
        }
        for (const char* pszEntry : {"WMCreateWriter", "WMCreateWriterFileSink", "WMCreateProfileManager"})
            EXPECT_EQ(GetProcAddress(hModule, pszEntry) != nullptr, row.bHasEntries) << pszEntry;
        EXPECT_EQ(GetProcAddress(hModule, "WMCreateReader"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        EXPECT_EQ(FreeLibrary(hModule), TRUE);
    }
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST(WmfLoader, TheSystemDirectoryComesFromTheProcessSetting)
{
    char16_t szDir[MAX_PATH];
    // The result counts characters without the terminator when the path fits, 8 for "/usr/lib",
    // and with it when the buffer is too small, hence 9 below.
    EXPECT_EQ(GetSystemDirectoryW(szDir, MAX_PATH), 8u);
    EXPECT_EQ(std::u16string(szDir), u"/usr/lib");
    EXPECT_EQ(GetSystemDirectoryW(szDir, 4), 9u) << "too small: the size needed";
    platform::SetSystemDirectory(u"");
    EXPECT_EQ(GetSystemDirectoryW(szDir, MAX_PATH), 0u);
    platform::SetSystemDirectory(u"/opt/sys");
    EXPECT_EQ(GetSystemDirectoryW(szDir, MAX_PATH), 8u);
    EXPECT_EQ(std::u16string(szDir), u"/opt/sys");
    // The setting belongs to the whole process, so it is put back to the value that the start of
    // this test expects.
    platform::SetSystemDirectory(u"/usr/lib");
}

TEST(WmfLoader, TheEngineModuleIsTheObjectFileThatHoldsIt)
{
    HMODULE hModule = GetModuleHandleW(u"zavo_kx.dll");
    ASSERT_NE(hModule, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), nullptr);
    char16_t szPath[MAX_PATH];
    DWORD nLen = GetModuleFileNameW(hModule, szPath, MAX_PATH);
    ASSERT_GT(nLen, 0u);
    // Linked statically into this program, the engine's module is the program itself.
    char szExe[PATH_MAX];
    // realpath follows the /proc link to the program's real path, the form that the module's name
    // is compared with.
    ASSERT_NE(realpath("/proc/self/exe", szExe), nullptr);
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(szPath, nLen)), szExe);
    EXPECT_EQ(GetModuleFileNameW(hModule, szPath, 3), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The name looked up next is the one that succeeded above, so the null result can only come
    // from this switch. It is turned off again so that later lookups work.
    platform::SetModuleLookupFails(true);
    EXPECT_EQ(GetModuleHandleW(u"zavo_kx.dll"), nullptr);
    platform::SetModuleLookupFails(false);
}

// S_FALSE still counts as an initialisation and RPC_E_CHANGED_MODE does not. The first half
// therefore needs two CoUninitialize calls for its three attempts, and the second half one for its
// two.
TEST(WmfCom, CoInitializeIsTheApartmentForm)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(platform::ComInitCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
}

// Scripted write(2) of the file output.
std::atomic<int> g_nCall{0};
// While set, every scripted write fails, which turns the passing faults into a lasting one.
std::atomic<bool> g_bBroken{false};

// Calls count from 1 after a reset. Call 2 fails with ENOSPC, call 3 writes only a third of what
// it was given (10000 of 30000 bytes), call 5 fails with EINTR, and the others go straight to
// write(2).
ssize_t FlakyWrite(int nFd, const void* pData, size_t nLen)
{
    const int nCall = ++g_nCall;
    if (g_bBroken.load() || nCall == 2 || nCall == 5) {
        errno = nCall == 5 ? EINTR : ENOSPC;
        return -1;
    }
    return ::write(nFd, pData, nCall == 3 ? nLen / 3 : nLen);
}

// Resets the script before installing it, so each test starts at call 1 with no lasting failure.
// Code that wants one must set g_bBroken after constructing the scope.
class CWriteScope {
public:
    CWriteScope()
    {
        g_nCall = 0;
        g_bBroken = false;
        platform::SetFileWriteFunction(&FlakyWrite);
    }
    ~CWriteScope() { platform::SetFileWriteFunction(nullptr); }
};

// 200 KB of a pattern with a header rewritten at the end, as a muxer writes a file.
void WritePattern(CFdAvio* pFile)
{
    std::vector<uint8_t> block(10000);
    for (int i = 0; i < 20; ++i) {
        // Neighbouring bytes differ by 7 and each block starts 31 higher than the one before,
        // modulo 256, so blocks written in the wrong order change the file.
        for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<uint8_t>(i * 31 + j * 7);
        avio_write(pFile->Io(), block.data(), static_cast<int>(block.size()));
    }
    // Going back overwrites bytes 100 to 105 in place, so the file stays at 20 * 10000 = 200000
    // bytes.
    avio_seek(pFile->Io(), 100, SEEK_SET);
    avio_write(pFile->Io(), reinterpret_cast<const unsigned char*>("HEADER"), 6);
}

TEST(WmfFileOutput, FailedShortAndInterruptedWritesLoseNoByte)
{
    wmatest::CTempDir dir;
    {
        CFdAvio file;
        ASSERT_EQ(file.Open(dir.File("clean.bin")), S_OK);
        WritePattern(&file);
        EXPECT_EQ(file.Close(), S_OK);
    }
    {
        // Declared before the file so that it is destroyed after it; the scripted function stays
        // installed for the file's whole life.
        CWriteScope scope;
        CFdAvio file;
        ASSERT_EQ(file.Open(dir.File("flaky.bin")), S_OK);
        WritePattern(&file);
        EXPECT_EQ(file.Io()->error, 0) << "a passing fault is not FFmpeg's concern";
        EXPECT_EQ(file.Close(), S_OK);
        // Six calls mean that the faults at calls 2, 3 and 5 all happened and that another write
        // followed them. Without this check the test could pass without meeting a fault.
        EXPECT_GE(g_nCall.load(), 6);
    }
    const std::vector<char> clean = wmatest::ReadBytes(dir.File("clean.bin"));
    // Checked first, so that two equally short or empty files cannot count as a match.
    ASSERT_EQ(clean.size(), 200000u);
    EXPECT_TRUE(wmatest::ReadBytes(dir.File("flaky.bin")) == clean);
}

TEST(WmfFileOutput, ALastingFailureIsReportedOnceTooMuchIsKept)
{
    wmatest::CTempDir dir;
    CWriteScope scope;
    g_bBroken = true;
    CFdAvio file;
    ASSERT_EQ(file.Open(dir.File("full.bin")), S_OK);
    std::vector<uint8_t> block(65536, 0x5a);
    // The <= makes the total pass the limit by at least one byte and at most one block: a limit of
    // 100000 would take two blocks, 131072 bytes.
    for (size_t nDone = 0; nDone <= CFdAvio::kMaxPendingBytes; nDone += block.size())
        avio_write(file.Io(), block.data(), static_cast<int>(block.size()));
    // Pushes out what still sits in the AVIO buffer, so the error is visible before it is read.
    avio_flush(file.Io());
    EXPECT_LT(file.Io()->error, 0);
    EXPECT_EQ(file.Close(), E_FAIL);
    EXPECT_EQ(file.Open(dir.File("no/such/dir/x.bin")), E_FAIL);
}

// The interface pointer travels as void, so the compiler cannot check that riid names T; the
// caller must pass a matching pair.
template <class T>
HRESULT Query(IWmfUnknown* pObject, REFIID riid, platform::ComPtr<T>* pOut)
{
    return pObject->QueryInterface(riid, pOut->PutVoid());
}

TEST(WmfFfmpegObjects, EachObjectAnswersItsOwnInterfaces)
{
    platform::ComPtr<IWMWriter> pWriter;
    ASSERT_EQ(platform::FfWMCreateWriter(nullptr, pWriter.Put()), S_OK);
    platform::ComPtr<IWMWriterFileSink> pSink;
    ASSERT_EQ(platform::FfWMCreateWriterFileSink(pSink.Put()), S_OK);
    platform::ComPtr<IWMProfileManager> pManager;
    ASSERT_EQ(platform::FfWMCreateProfileManager(pManager.Put()), S_OK);

    struct Row {
        IWmfUnknown* pObject;
        const GUID* pIid;
        HRESULT hr;
    };
    const Row rows[] = {
        {pWriter.Get(), &IID_IWMWriterAdvanced, S_OK},  {pWriter.Get(), &IID_IWMHeaderInfo, S_OK},
        {pWriter.Get(), &IID_IWMHeaderInfo3, S_OK},     {pWriter.Get(), &IID_IWMWriterSink, E_NOINTERFACE},
        {pSink.Get(), &IID_IWMWriterSink, S_OK},        {pSink.Get(), &IID_IWMWriterFileSink2, S_OK},
        {pSink.Get(), &IID_IWMWriter, E_NOINTERFACE},   {pManager.Get(), &IID_IWMProfileManager2, S_OK},
        {pManager.Get(), &IID_IWmfUnknown, S_OK},       {pManager.Get(), &IID_INSSBuffer, E_NOINTERFACE},
    };
    for (const Row& row : rows) {
        platform::ComPtr<IWmfUnknown> pAnswer;
        EXPECT_EQ(row.pObject->QueryInterface(*row.pIid, pAnswer.PutVoid()), row.hr);
        // A refused interface must also leave the pointer empty, not just return the error code.
        EXPECT_EQ(static_cast<bool>(pAnswer), row.hr == S_OK);
    }
    EXPECT_EQ(pWriter->QueryInterface(IID_IWMWriter, nullptr), E_POINTER);
}

TEST(WmfFfmpegObjects, ProfilesFormatsAndOrderOfCalls)
{
    platform::ComPtr<IWMProfileManager> pManager;
    ASSERT_EQ(platform::FfWMCreateProfileManager(pManager.Put()), S_OK);
    platform::ComPtr<IWMProfileManager2> pManager2;
    ASSERT_EQ(Query(pManager.Get(), IID_IWMProfileManager2, &pManager2), S_OK);
    EXPECT_EQ(pManager2->SetSystemProfileVersion(WMT_VER_7_0), E_INVALIDARG);
    EXPECT_EQ(pManager2->SetSystemProfileVersion(WMT_VER_8_0), S_OK);
    platform::ComPtr<IWMProfile> pProfile;
    EXPECT_EQ(pManager2->LoadProfileByID(GUID{}, pProfile.Put()), E_INVALIDARG);
    ASSERT_EQ(pManager2->LoadProfileByID(kWmaSystemProfiles[6], pProfile.Put()), S_OK);
    DWORD nStreams = 0;
    EXPECT_EQ(pProfile->GetStreamCount(&nStreams), S_OK);
    EXPECT_EQ(nStreams, 1u);

    platform::ComPtr<IWMWriter> pWriter;
    ASSERT_EQ(platform::FfWMCreateWriter(nullptr, pWriter.Put()), S_OK);
    // The error must come from the missing set-up, so this runs before SetProfile. It also means
    // that writing has not begun when the sample calls at the end are tried.
    EXPECT_EQ(pWriter->BeginWriting(), E_FAIL) << "no profile, no sink";
    ASSERT_EQ(pWriter->SetProfile(pProfile.Get()), S_OK);
    DWORD nFormats = 0;
    ASSERT_EQ(pWriter->GetInputFormatCount(0, &nFormats), S_OK);
    bool bFound = false;
    const WAVEFORMATEX wanted = MakePcmWaveFormat(48000, 2, 16);
    for (DWORD i = 0; i < nFormats; ++i) {
        platform::ComPtr<IWMInputMediaProps> pProps;
        ASSERT_EQ(pWriter->GetInputFormat(0, i, pProps.Put()), S_OK);
        DWORD cb = 0;
        // With a null buffer the call only reports the size needed, which the second call then
        // uses.
        ASSERT_EQ(pProps->GetMediaType(nullptr, &cb), S_OK);
        // Elements of the record type give the buffer its alignment, and the extra one covers the
        // remainder: 106 bytes with an 88-byte record gives 106 / 88 + 1 = 2 elements.
        std::vector<WM_MEDIA_TYPE> buffer(cb / sizeof(WM_MEDIA_TYPE) + 1);
        // Room for the record alone leaves none for the format bytes, so the call must refuse. A
        // separate variable keeps cb intact for the real call.
        DWORD cbSmall = sizeof(WM_MEDIA_TYPE);
        EXPECT_EQ(pProps->GetMediaType(buffer.data(), &cbSmall), E_INVALIDARG);
        ASSERT_EQ(pProps->GetMediaType(buffer.data(), &cb), S_OK);
        EXPECT_EQ(buffer[0].majortype, WMMEDIATYPE_Audio);
        EXPECT_EQ(buffer[0].formattype, WMFORMAT_WaveFormatEx);
        // An assertion rather than an expectation, because the memcmp below reads that many bytes
        // through pbFormat.
        ASSERT_EQ(buffer[0].cbFormat, sizeof(WAVEFORMATEX));
        bFound = bFound || std::memcmp(buffer[0].pbFormat, &wanted, sizeof(wanted)) == 0;
    }
    EXPECT_TRUE(bFound) << "48000 Hz stereo 16-bit is offered";

    platform::ComPtr<IWMInputMediaProps> pProps;
    ASSERT_EQ(pWriter->GetInputProps(0, pProps.Put()), S_OK);
    CWmfMediaType odd(MakePcmWaveFormat(11025, 2, 16));
    WM_MEDIA_TYPE record = odd.Record();
    // The record only points at the format bytes, so odd has to stay alive while the record is in
    // use.
    record.pbFormat = const_cast<BYTE*>(odd.Format().data());
    // The properties object accepts any such format; it is the writer that checks it against its
    // offers, in the next call.
    ASSERT_EQ(pProps->SetMediaType(&record), S_OK);
    EXPECT_EQ(pWriter->SetInputProps(0, pProps.Get()), E_INVALIDARG) << "a format not offered";

    platform::ComPtr<INSSBuffer> pBuffer;
    ASSERT_EQ(pWriter->AllocateSample(16, pBuffer.Put()), S_OK);
    EXPECT_EQ(pBuffer->SetLength(17), E_INVALIDARG);
    // The length equals the allocated 16 bytes, the largest accepted, so the buffer is valid and
    // the failure below comes from the order of calls.
    EXPECT_EQ(pBuffer->SetLength(16), S_OK);
    EXPECT_EQ(pWriter->WriteSample(0, 0, WM_SF_CLEANPOINT, pBuffer.Get()), E_FAIL) << "before BeginWriting";
    EXPECT_EQ(pWriter->Flush(), E_FAIL);
    EXPECT_EQ(pWriter->EndWriting(), E_FAIL);
}

} // namespace
