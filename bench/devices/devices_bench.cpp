// CPU per 20 ms frame of the capture pass (device read, stamping, gain, level, delivery to a sink) and of the
// pull pass (pull from upstream, gain, level, device write), with leaves over the virtual sound system's
// DirectSound buffers, at gain 1.0 (no scaling) and 2.0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "devices/base/aud_cap_base.h"
#include "devices/base/aud_rnd_base.h"
#include "platform/dsound/dsound.h"

namespace {

// Drives the capture and playback base classes one pass at a time on the benchmark's own thread,
// with leaf classes that supply the device side. A captured frame enters through FillBuffer and
// ends in the sink's DeliverOutput; a played frame comes from PullInput and ends in WriteToDevice.
// The leaves set up in their constructors the state that a pass needs, so no start call is made.
// After each loop the leaf's or sink's counter is compared with the iteration count, and a
// mismatch turns the row into an error.
constexpr int32_t kFrame = 3840;    // 20 ms, 48000 Hz stereo 16-bit
// 192000 bytes hold exactly 50 frames of 3840, so positions that advance by whole frames return to
// 0 without splitting a frame.
constexpr DWORD kRing = 48000 * 4;  // one second of device buffer

WAVEFORMATEX Pcm48kStereo()
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 16;
    // Two channels of two bytes; the byte rate below must be this times the sample rate.
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 48000 * 4;
    return f;
}

// Hands out a fresh buffer with a frame of memory and drops what is delivered, as a link's pools would.
class CSinkNotify : public CParserNotify {
public:
    int32_t DeliverOutput(int32_t, CDatBuf*) override
    {
        ++nDelivered;
        return 0;
    }
    int32_t GetOutputBuffer(int32_t, CDatBuf** ppBuf) override { return NewBuf(ppBuf); }
    int32_t GetInputBuffer(int32_t, CDatBuf** ppBuf) override { return NewBuf(ppBuf); }
    // Every pull gets the same whole frame, so upstream costs little more than one memcpy.
    int32_t PullInput(int32_t, CDatBuf* pBuf, int32_t) override
    {
        uint8_t* pData = nullptr;
        pBuf->SetLength(kFrame);
        pBuf->GetData(nullptr, &pData);
        std::memcpy(pData, m_source, kFrame);
        return 0;
    }
    int32_t SendEventUpstream(int32_t, int32_t, int32_t, int32_t) override { return 0; }

    CSinkNotify()
    {
        // A sawtooth from -10000 to 9999: i = 206 gives 9982 and i = 207 drops to -9921. Doubled
        // by gain 2.0 it still fits 16 bits.
        for (int i = 0; i < kFrame / 2; ++i) m_source[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
        m_alloc.Init(kFrame, 8, false);
    }
    int64_t nDelivered = 0;

private:
    int32_t NewBuf(CDatBuf** ppBuf)
    {
        if (!CDatBuf::Create(ppBuf)) return -1;
        CDatBlk* pBlk = nullptr;
        m_alloc.Alloc(&pBlk);
        (*ppBuf)->AttachDatBlk(pBlk, 0, kFrame);
        return 0;
    }
    int16_t m_source[kFrame / 2];
    CDatBlkAlloc m_alloc;
};

// Reads its frames from a looping DirectSound capture buffer.
class CBenchCap : public CAudCapBase {
public:
    CBenchCap() : CAudCapBase("BenchIn", CAP_SOURCE_MIC)
    {
        WAVEFORMATEX fmt = Pcm48kStereo();
        DSCBUFFERDESC desc{sizeof(DSCBUFFERDESC), 0, kRing, 0, &fmt, 0, nullptr};
        // Each step runs only if the one before succeeded; after a failed creation m_pBuffer stays
        // null and FillBuffer returns 0.
        if (SUCCEEDED(DirectSoundCaptureCreate(nullptr, &m_pCapture, nullptr)) &&
            SUCCEEDED(m_pCapture->CreateCaptureBuffer(&desc, &m_pBuffer, nullptr)))
            m_pBuffer->Start(DSCBSTART_LOOPING);
        SetNotify(&sink);
        // Set by hand because the benchmark calls CapturePass directly, without starting the
        // device through the base.
        m_bActive.store(true);
    }
    ~CBenchCap() override
    {
        if (m_pBuffer) m_pBuffer->Release();
        if (m_pCapture) m_pCapture->Release();
    }
    bool Pass()
    {
        bool bFirst = false;
        return CapturePass(&bFirst) == EPass::Continue;
    }
    int64_t nReads = 0;
    CSinkNotify sink;

    int32_t InitCapture() override { return 0; }
    int32_t StartCapture() override { return 0; }
    int32_t StopCapture() override { return 0; }
    int32_t UninitCapture() override { return 0; }
    // Reads at its own position without asking how far the device has captured, so it does not
    // wait for real time and may copy old samples.
    int32_t FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog) override
    {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (!m_pBuffer || FAILED(m_pBuffer->Lock(m_nReadPos, nBytes, &p1, &n1, &p2, &n2, 0))) return 0;
        std::memcpy(pDst, p1, n1);
        // Lock gives a second region only when the range crosses the end of the ring; a frame at
        // 188160 ends exactly at 192000 and needs none.
        if (p2) std::memcpy(pDst + n1, p2, n2);
        m_pBuffer->Unlock(p1, n1, p2, n2);
        m_nReadPos = (m_nReadPos + nBytes) % kRing;
        *pnBacklog = 0;
        ++nReads;
        return static_cast<int32_t>(n1 + n2);
    }
    int32_t GetDevCnt(int32_t*) override { return 0; }
    int32_t GetDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) override { return 0; }
    int32_t SelDev(int32_t) override { return 0; }
    int32_t GetSelDev(int32_t*) override { return 0; }
    int32_t GetMuteState(uint8_t*) override { return 0; }
    int32_t TestDevice() override { return 0; }

private:
    IDirectSoundCapture* m_pCapture = nullptr;
    IDirectSoundCaptureBuffer* m_pBuffer = nullptr;
    DWORD m_nReadPos = 0;
};

// Writes its frames into a looping DirectSound playback buffer; it reports nothing queued, so each pull pass
// makes its full ten pulls.
class CBenchRnd : public CAudRndBase {
public:
    CBenchRnd() : CAudRndBase("BenchOut")
    {
        WAVEFORMATEX fmt = Pcm48kStereo();
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, kRing, 0, &fmt, GUID{}};
        // The cooperative level is set before the buffer is created and played, as DirectSound
        // expects.
        if (SUCCEEDED(DirectSoundCreate(nullptr, &m_pSound, nullptr)) &&
            SUCCEEDED(m_pSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)) &&
            SUCCEEDED(m_pSound->CreateSoundBuffer(&desc, &m_pBuffer, nullptr)))
            m_pBuffer->Play(0, 0, DSBPLAY_LOOPING);
        SetNotify(&upstream);
        // Pull mode and the started state are set directly, since PullPass is called without the
        // base's start sequence.
        SetInputMode(0, LINK_MODE_PULL);
        SetState(RND_STARTED);
    }
    ~CBenchRnd() override
    {
        if (m_pBuffer) m_pBuffer->Release();
        if (m_pSound) m_pSound->Release();
    }
    bool Pass() { return PullPass(&m_state) == EPass::Continue; }
    void Wake() { SetEvent(GetWakeEvent()); }
    int64_t nWrites = 0;
    CSinkNotify upstream;

    int32_t MuteMicSrcOfRender(uint8_t) override { return 0; }
    int32_t GetBufferBytes() override { return static_cast<int32_t>(kRing); }
    int32_t InitDevice() override { return 0; }
    int32_t StartDevice() override { return 0; }
    int32_t StopDevice() override { return 0; }
    int32_t UninitDevice() override { return 0; }
    // Writes at its own position and ignores the play cursor, so passes can run faster than real
    // time. Without a buffer or a lock it returns -1 with nothing reported as written.
    int32_t WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t) override
    {
        *pnWritten = 0;
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (!m_pBuffer || FAILED(m_pBuffer->Lock(m_nWritePos, nLen, &p1, &n1, &p2, &n2, 0))) return -1;
        std::memcpy(p1, pData, n1);
        if (p2) std::memcpy(p2, static_cast<const uint8_t*>(pData) + n1, n2);
        m_pBuffer->Unlock(p1, n1, p2, n2);
        // Ten frames move this by 38400 bytes, so five full passes bring it back to 0.
        m_nWritePos = (m_nWritePos + nLen) % kRing;
        *pnWritten = nLen;
        ++nWrites;
        return 0;
    }
    uint8_t CanWrite() override { return 1; }
    int32_t GetQueuedBytes() override { return 0; }
    int32_t GetDevCnt(int32_t*) override { return 0; }
    int32_t GetDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) override { return 0; }
    int32_t SelDev(int32_t) override { return 0; }
    int32_t GetSelDev(int32_t*) override { return 0; }
    int32_t GetMuteState(uint8_t*) override { return 0; }
    int32_t TestDevice() override { return 0; }

private:
    IDirectSound* m_pSound = nullptr;
    IDirectSoundBuffer* m_pBuffer = nullptr;
    DWORD m_nWritePos = 0;
    // A member, so that successive passes continue with the same loop state.
    PullLoopState m_state;
};

void BM_CapturePass(benchmark::State& state)
{
    CBenchCap cap;
    cap.SetGain(static_cast<float>(state.range(0)));
    for (auto _ : state) cap.Pass();
    // Pass's result is dropped in the loop, so this count is what shows a pass that delivered
    // nothing: 1000 iterations must give 1000 deliveries.
    if (cap.sink.nDelivered != static_cast<int64_t>(state.iterations())) state.SkipWithError("a frame was lost");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("per 20 ms frame");
}
BENCHMARK(BM_CapturePass)->Arg(1)->Arg(2);

void BM_PullPass(benchmark::State& state)
{
    CBenchRnd rnd;
    rnd.SetGain(static_cast<float>(state.range(0)));
    for (auto _ : state) {
        // Signalled before every pass and inside the timed loop, so its cost is part of the
        // figure.
        rnd.Wake();
        rnd.Pass();
    }
    // 1000 iterations must give 10000 writes; a pass that stopped early would otherwise make the
    // time per frame look too low.
    if (rnd.nWrites != 10 * static_cast<int64_t>(state.iterations())) state.SkipWithError("a frame was not written");
    // Ten frames per pass.
    state.SetItemsProcessed(10 * state.iterations());
    state.SetLabel("10 frames per pass");
}
BENCHMARK(BM_PullPass)->Arg(1)->Arg(2);

} // namespace
