/*
 * Drives the loopback capture source over scripted WASAPI interfaces instead of a real endpoint.
 * CTestLoopback overrides activation to hand out CFakeClient, whose GetService returns one
 * CFakeCapture as both capture client and clock. A test puts a mix format on the client before the
 * source is initialised, queues SPacket answers on the capture object, and then calls FillBuffer
 * itself or lets the source's own capture thread take them. The packet queue is the state shared
 * with that thread and is guarded by a mutex. The last test goes through the device registry
 * instead and checks which extra sources it makes for a given OS major version.
 */
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "devices/registry/dev_registry.h"
#include "devices/sources/hook_rec_in.h"
#include "devices/sources/loopback_rec_in.h"
#include "platform/mm/mmsystem.h"
#include "platform/win/blocked.h"
#include "platform/win/system.h"
#include "tests/common/testkit.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/support/wait_until.h"

namespace {

using platform::CRefCount;

// One scripted GetBuffer answer.
struct SPacket {
    // A failed code is returned before the data, flags and positions are written, so the other
    // fields of such a packet have no effect.
    HRESULT hr = S_OK;
    UINT32 nFrames = 0; // 0: no packet
    DWORD nFlags = 0;
    UINT64 nQpc = 0;
    uint8_t nFill = 0; // every byte of the packet
};

// Both interfaces share one reference count, and Release only lowers it without deleting, because
// the object is a plain member of CTestLoopback.
class CFakeCapture : public IAudioCaptureClient, public IAudioClock {
public:
    // Guards packets, which GetBuffer pops on the capture thread while a test may be refilling it.
    // Tests with no reader running yet fill the queue without it.
    std::mutex lock;
    std::deque<SPacket> packets;
    int nBlockAlign = 4;
    UINT64 nClockQpc = 0;
    HRESULT hrClock = S_OK;
    // Counted before the lock is taken, and atomic because a test reads it while another thread is
    // calling GetBuffer.
    std::atomic<int> nGetBuffer{0};

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override { return m_refs.Drop(); } // owned by the test
    HRESULT GetBuffer(BYTE** ppData, UINT32* pnFrames, DWORD* pnFlags, UINT64* pnDevicePosition,
                      UINT64* pnQpcPosition) override
    {
        ++nGetBuffer;
        std::lock_guard<std::mutex> guard(lock);
        *pnFrames = 0;
        // Running past the end of the script looks like an idle endpoint, not an error, so extra
        // polls by the source do no harm.
        if (packets.empty()) return AUDCLNT_S_BUFFER_EMPTY;
        SPacket p = packets.front();
        packets.pop_front();
        if (FAILED(p.hr)) return p.hr;
        // The pointer handed out refers to this member, so the bytes last only until the next
        // packet is assigned.
        m_data.assign(static_cast<size_t>(p.nFrames) * nBlockAlign, p.nFill);
        *ppData = m_data.data();
        *pnFrames = p.nFrames;
        *pnFlags = p.nFlags;
        *pnDevicePosition = 0;
        *pnQpcPosition = p.nQpc;
        // A scripted packet of zero frames reports an empty buffer but still uses up one entry,
        // which is how a row places a gap between two packets.
        return p.nFrames ? S_OK : AUDCLNT_S_BUFFER_EMPTY;
    }
    HRESULT ReleaseBuffer(UINT32) override { return S_OK; }
    HRESULT GetPosition(UINT64* pnPosition, UINT64* pnQpcPosition) override
    {
        *pnPosition = 0;
        *pnQpcPosition = nClockQpc;
        // Both outputs are filled even when this is a failure code, so a source that ignored the
        // result would go on with plausible numbers.
        return hrClock;
    }

private:
    CRefCount m_refs;
    std::vector<uint8_t> m_data;
};

// Records what the source passes to Initialize and counts starts and stops. It keeps a bare
// pointer to the capture object, which has to outlive it.
class CFakeClient : public IAudioClient {
public:
    explicit CFakeClient(CFakeCapture* pCapture) : m_pCapture(pCapture) {}
    WAVEFORMATEXTENSIBLE mix{};
    WAVEFORMATEX initialized{};
    DWORD nInitFlags = 0;
    std::atomic<int> nStarts{0}, nStops{0};

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override { return m_refs.Drop(); }
    HRESULT Initialize(AUDCLNT_SHAREMODE, DWORD nFlags, REFERENCE_TIME, REFERENCE_TIME, const WAVEFORMATEX* pFormat,
                       const GUID*) override
    {
        nInitFlags = nFlags;
        initialized = *pFormat;
        // Packet sizes follow the format the source asked for, not the mix format: 960 frames at a
        // block of 4 bytes make 3840 bytes.
        m_pCapture->nBlockAlign = pFormat->nBlockAlign;
        return S_OK;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** ppFormat) override
    {
        // Callers of GetMixFormat free the result with CoTaskMemFree, so the copy has to come from
        // the matching allocator. The whole extensible struct is copied even for a plain format
        // tag.
        auto* p = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        *p = mix;
        *ppFormat = &p->Format;
        return S_OK;
    }
    HRESULT GetService(REFIID riid, void** ppv) override
    {
        // Any other identifier gets the clock. The explicit casts are needed because the two base
        // interfaces sit at different addresses inside CFakeCapture.
        if (std::memcmp(&riid, &IID_IAudioCaptureClient, sizeof(GUID)) == 0)
            *ppv = static_cast<IAudioCaptureClient*>(m_pCapture);
        else
            *ppv = static_cast<IAudioClock*>(m_pCapture);
        // The caller receives a reference of its own and gives it back through Release.
        m_pCapture->AddRef();
        return S_OK;
    }
    HRESULT Start() override
    {
        ++nStarts;
        return S_OK;
    }
    HRESULT Stop() override
    {
        ++nStops;
        return S_OK;
    }
    HRESULT Reset() override { return S_OK; }

private:
    CRefCount m_refs;
    CFakeCapture* m_pCapture;
};

// With pSub the nTag argument is ignored, which is why the extensible rows pass 0. For example,
// 48000 Hz, 2 channels and 24 bits give a block of 2 * 24 / 8 = 6 bytes and 288000 bytes per
// second.
WAVEFORMATEXTENSIBLE Mix(WORD nTag, int nRate, int nChannels, int nBits, const GUID* pSub = nullptr)
{
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = pSub ? WAVE_FORMAT_EXTENSIBLE : nTag;
    f.Format.nChannels = static_cast<WORD>(nChannels);
    f.Format.nSamplesPerSec = static_cast<DWORD>(nRate);
    f.Format.wBitsPerSample = static_cast<WORD>(nBits);
    f.Format.nBlockAlign = static_cast<WORD>(nChannels * nBits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * static_cast<DWORD>(nRate);
    // 22 bytes is what WAVEFORMATEXTENSIBLE adds after the basic WAVEFORMATEX; a plain format has
    // no extra part.
    f.Format.cbSize = pSub ? 22 : 0;
    if (pSub) {
        f.SubFormat = *pSub;
        f.Samples.wValidBitsPerSample = static_cast<WORD>(nBits);
    }
    return f;
}

// A loopback source over the fakes; bNoEndpoint makes activation fail.
class CTestLoopback : public CLoopbackRecIn {
public:
    // Declared before client, which points at it, so it is built first and destroyed last.
    CFakeCapture capture;
    CFakeClient client{&capture};
    bool bNoEndpoint = false;
    // The fakes go before the source's own members: the source lets go of them first.
    ~CTestLoopback() override
    {
        BeforeStopParser();
        UninitCapture();
    }

protected:
    HRESULT ActivateClient(IAudioClient** ppClient) override
    {
        if (bNoEndpoint) return E_NOTFOUND;
        // Activation returns a counted reference, so one is added here for the source to release
        // later.
        client.AddRef();
        *ppClient = &client;
        return S_OK;
    }
};

// Fetches the first type of the first output and releases it. On failure the record stays zeroed,
// so the caller's comparison fails instead of a null type being read.
PCMFormatRec TypeOf(CLoopbackRecIn& source)
{
    CParStrmType* pType = nullptr;
    PCMFormatRec fmt{};
    if (source.GetOutputType(0, 0, &pType) == 0 && pType) {
        pType->GetPCMFormat(&fmt);
        pType->Release();
    }
    return fmt;
}

// nAlign and nAvg describe the 16-bit stream, not the mix. The 24-bit stereo mix has 6-byte
// blocks, while its stream has 2 * 2 = 4 bytes per block and 48000 * 4 = 192000 bytes per second.
TEST(LoopbackSource, MixFormatsBecomeSixteenBitStreamsAndTheOutputTypeFollows)
{
    struct Row {
        const char* pCase;
        WAVEFORMATEXTENSIBLE mix;
        bool bOk;
        int nRate, nChannels, nAlign, nAvg;
    } rows[] = {
        {"44100 stereo float", Mix(WAVE_FORMAT_IEEE_FLOAT, 44100, 2, 32), true, 44100, 2, 4, 176400},
        {"extensible float", Mix(0, 48000, 2, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), true, 48000, 2, 4, 192000},
        {"extensible 24-bit PCM", Mix(0, 48000, 2, 24, &KSDATAFORMAT_SUBTYPE_PCM), true, 48000, 2, 4, 192000},
        {"plain 16-bit PCM mono", Mix(WAVE_FORMAT_PCM, 32000, 1, 16), true, 32000, 1, 2, 64000},
        {"another tag", Mix(0x55, 48000, 2, 16), false, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        CTestLoopback source;
        source.client.mix = r.mix;
        const int32_t nInit = source.InitCapture();
        // A mix the source refuses leaves it without an output type too, unlike the missing
        // endpoint below, which still offers a default one.
        if (!r.bOk) {
            EXPECT_NE(nInit, 0);
            CParStrmType* pType = nullptr;
            EXPECT_NE(source.GetOutputType(0, 0, &pType), 0);
            continue;
        }
        ASSERT_EQ(nInit, 0);
        EXPECT_EQ(source.client.nInitFlags, 0xA0000u);
        EXPECT_EQ(source.client.initialized.wBitsPerSample, 16);
        EXPECT_EQ(source.client.initialized.nBlockAlign, r.nAlign);
        EXPECT_EQ(source.client.initialized.nAvgBytesPerSec, static_cast<DWORD>(r.nAvg));
        EXPECT_NE(source.client.initialized.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        const PCMFormatRec fmt = TypeOf(source);
        EXPECT_EQ(fmt.nSampleRate, r.nRate);
        EXPECT_EQ(fmt.nChannels, r.nChannels);
        EXPECT_EQ(fmt.nBits, 16);
        // The byte count the capture thread asks for: one 20 ms frame of the stream.
        BufferReq req{};
        ASSERT_EQ(source.GetOutputBufferReq(0, &req), 0);
        // 192000 / 50 = 3840 bytes at 48000 Hz stereo, and 176400 / 50 = 3528 at 44100 Hz.
        EXPECT_EQ(req.nBytes, r.nAvg / 50);
    }
    // InitCapture is not called here: asking for the type is enough to get the 48000 Hz stereo
    // fallback when activation fails.
    CTestLoopback missing;
    missing.bNoEndpoint = true;
    const PCMFormatRec fallback = TypeOf(missing);
    EXPECT_EQ(fallback.nSampleRate, 48000);
    EXPECT_EQ(fallback.nChannels, 2);
    EXPECT_EQ(fallback.nBits, 16);
    CParStrmType* pType = nullptr;
    // A bad output index and a type index past the end give different codes, so a caller
    // enumerating types can tell the end of the list from a wrong argument.
    EXPECT_EQ(missing.GetOutputType(1, 0, &pType), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(missing.GetOutputType(0, 1, &pType), 3);
}

// Each call asks for 3840 bytes, or 960 frames. Two 480-frame packets of 1920 bytes therefore give
// 0 and then 3840. A 1440-frame packet holds 5760 bytes: 3840 go out and 1920 stay staged, the gap
// delivers nothing, and the next packet raises the stage to 7680, enough for another frame.
TEST(LoopbackSource, FillBufferStagesPacketsAndDeliversWholeFrames)
{
    struct Row {
        const char* pCase;
        std::vector<SPacket> packets;
        std::vector<int32_t> results; // one FillBuffer call each
    } rows[] = {
        {"10 ms packets", {{S_OK, 480, 0, 0, 1}, {S_OK, 480, 0, 0, 2}}, {0, 3840}},
        {"30 ms packets", {{S_OK, 1440, 0, 0, 3}, {S_OK, 0}, {S_OK, 1440, 0, 0, 4}}, {3840, 0, 3840}},
        {"silent packet of a frame", {{S_OK, 960, AUDCLNT_BUFFERFLAGS_SILENT}}, {3840}},
        {"silent packets of other sizes", {{S_OK, 480, AUDCLNT_BUFFERFLAGS_SILENT}, {S_OK, 1440, AUDCLNT_BUFFERFLAGS_SILENT}}, {0, 0}},
        {"GetBuffer fails", {{AUDCLNT_E_DEVICE_INVALIDATED}, {E_FAIL}}, {0, 0}},
        {"staged frame left with no packet", {{S_OK, 1440, 0, 0, 5}, {S_OK, 1440, 0, 0, 6}, {S_OK, 0}, {S_OK, 0}}, {3840, 3840, 3840, 0}},
    };
    // In the last row the stage holds 5760 bytes, then 1920 + 5760 = 7680, then 3840, so the third
    // call can still deliver a whole frame without a packet, and the fourth finds nothing.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        CTestLoopback source;
        source.client.mix = Mix(0, 48000, 2, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        ASSERT_EQ(source.InitCapture(), 0);
        ASSERT_EQ(source.StartCapture(), 0);
        source.capture.packets.assign(r.packets.begin(), r.packets.end());
        for (size_t i = 0; i < r.results.size(); ++i) {
            // The 16 extra bytes give an overrun a known value to change.
            std::vector<uint8_t> dst(3840 + 16, 0xEE);
            int32_t nBacklog = 77;
            EXPECT_EQ(source.FillBuffer(dst.data(), 3840, &nBacklog), r.results[i]) << i;
            EXPECT_EQ(dst[3840], 0xEE) << "wrote past its byte count";
        }
    }
}

TEST(LoopbackSource, BacklogFromTheClockAndAFailedClockDeliversNothing)
{
    CTestLoopback source;
    source.client.mix = Mix(0, 48000, 2, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    ASSERT_EQ(source.InitCapture(), 0);
    ASSERT_EQ(source.StartCapture(), 0);
    // Times are in 100 ns units, so 1100000 - 1000000 is 10 ms, or 480 frames of 4 bytes. Taking a
    // 3840-byte frame out of 1920 bytes makes the backlog negative: -1920.
    source.capture.nClockQpc = 1100000;
    source.capture.packets = {{S_OK, 960, 0, 1000000, 9}};
    std::vector<uint8_t> dst(3840);
    int32_t nBacklog = 0;
    ASSERT_EQ(source.FillBuffer(dst.data(), 3840, &nBacklog), 3840);
    EXPECT_EQ(nBacklog, 480 * 4 - 3840); // 10 ms between packet and clock, less the frame taken
    EXPECT_EQ(dst[0], 9);
    // The same full packet is queued again, so the failed clock read is the only difference
    // between 3840 bytes and none.
    source.capture.hrClock = E_FAIL;
    source.capture.packets = {{S_OK, 960, 0, 1000000, 9}};
    EXPECT_EQ(source.FillBuffer(dst.data(), 3840, &nBacklog), 0);
}

// The capture thread over a failing endpoint sleeps 5 ms per pass instead of spinning, before the pass (outside
// the node lock).
TEST(LoopbackSource, FailingEndpointSleepsInsteadOfSpinning)
{
    testkit::CManualClockScope clock;
    CTestLoopback source;
    source.client.mix = Mix(0, 48000, 2, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    ASSERT_EQ(source.InitCapture(), 0);
    ASSERT_EQ(source.StartCapture(), 0);
    // There are twice as many failures as passes, so a source that retried within one FillBuffer
    // would show up in the call count.
    for (int i = 0; i < 8; ++i) source.capture.packets.push_back({AUDCLNT_E_DEVICE_INVALIDATED});
    std::thread reader([&] {
        std::vector<uint8_t> dst(3840);
        int32_t nBacklog = 0;
        for (int i = 0; i < 4; ++i) {
            source.FillBuffer(dst.data(), 3840, &nBacklog);
            source.BeforePass();
        }
    });
    for (int i = 0; i < 4; ++i) {
        // The count is read once the reader is blocked in its sleep, when pass i has made i + 1
        // calls in total. Moving the clock by 5 ms then lets the next pass run.
        ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
        EXPECT_EQ(source.capture.nGetBuffer.load(), i + 1);
        clock.AdvanceMs(5);
    }
    reader.join();
}

TEST(LoopbackSource, SwitchOnOffOnAndTheGraphPassesWhileOff)
{
    // Declared before the source, which keeps a pointer to it, so that it is destroyed after the
    // source.
    devtest::CFakeNotify notify;
    CTestLoopback source;
    source.SetNotify(&notify);
    source.client.mix = Mix(0, 48000, 2, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    // Starting the parser succeeds without starting capture; the source reports running only once
    // EnableCapture has switched it on.
    EXPECT_EQ(source.AfterStartParser(), 0);
    EXPECT_EQ(source.IsRunning(), 0);
    // The second round shows that a stopped source can start again, with exactly one more Start
    // and one more Stop on the client.
    for (int nRound = 1; nRound <= 2; ++nRound) {
        ASSERT_EQ(source.EnableCapture(true), 0);
        EXPECT_EQ(source.IsRunning(), 1);
        EXPECT_EQ(source.IsCaptureOn(), 1);
        EXPECT_EQ(source.client.nStarts.load(), nRound);
        {
            // Capture is already on, so its thread may be in GetBuffer while the queue is
            // replaced.
            std::lock_guard<std::mutex> guard(source.capture.lock);
            source.capture.packets = {{S_OK, 960, 0, 0, 7}};
        }
        devtest::WaitUntil([&] { return notify.Delivered().size() >= static_cast<size_t>(nRound); });
        ASSERT_GE(notify.Delivered().size(), static_cast<size_t>(nRound));
        EXPECT_EQ(source.EnableCapture(false), 0);
        EXPECT_EQ(source.IsRunning(), 0);
        EXPECT_EQ(source.client.nStops.load(), nRound);
    }
    EXPECT_EQ(source.BeforeStopParser(), 0);
    const auto got = notify.Delivered();
    EXPECT_EQ(got[0].nLength, 3840);
    EXPECT_EQ(got[0].nFlags & 0x80u, 0x80u);
}

// Versions 6 and 10 give source type 4 followed by 3, while version 5 gives type 3 alone.
TEST(CaptureSources, LoopbackFirstAboveVersionFiveThenHook)
{
    struct Row {
        DWORD nMajor;
        std::vector<int32_t> types;
    } rows[] = {{6, {4, 3}}, {10, {4, 3}}, {5, {3}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.nMajor);
        // Set before the registries are reset, because the set of sources depends on the version.
        platform::SetOsMajorVersion(r.nMajor);
        ResetDeviceRegistriesForTests(true);
        CAudCapBase* sources[4] = {};
        const int32_t n = CreateExtraCapSources(sources, 4);
        ASSERT_EQ(n, static_cast<int32_t>(r.types.size()));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(sources[i]->GetSourceType(), r.types[static_cast<size_t>(i)]);
            delete sources[i];
        }
    }
    // The version and the registries are process-wide, so they are put back for tests that run
    // later.
    platform::SetOsMajorVersion(6);
    ResetDeviceRegistriesForTests(true);
}

} // namespace
