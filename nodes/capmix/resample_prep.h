// The background resampler ("ResamplePrep"): converts the buffers of one background-music source to the
// capture mixer's format, first the channel count, then the sample rate (libspeexdsp, one single-channel
// resampler per output channel). It passes data only while the host has switched it on; otherwise it drops
// what it receives.
//
// Threads: ProcessInput runs on the source's capture thread, ProcessOutput under the graph node's lock, and
// SetActive and ResetOutputFormat on the host's thread. One recursive lock covers the set-up, the tear-down,
// the conversion and the pending buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <speex/speex_resampler.h>

#include "comp/libKXEng/graph/parser_base.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "platform/win/sync.h"

class CResamplePrep : public CParserBase {
public:
    static constexpr int32_t kQuality = 10;
    // The widest input taken (loopback audio may have 6 channels); only the first two are used.
    static constexpr int32_t kMaxInputChannels = 8;

    CResamplePrep();
    ~CResamplePrep() override;

    // On: sets the conversion up (in push mode) and starts passing data: 0, or the set-up's failure, which is
    // undone. Off: tears the conversion down. Returns 0 then.
    int32_t SetActive(bool bOn);
    bool IsActive() const { return m_bActive.load(); }
    // A new output format from the host: the next buffer sets the conversion up again for it. 0 also for the
    // current rate and channel count, or without a new or a current output type (logged); else SetOutputType's
    // result. The pin is not used: the node has one output.
    int32_t ResetOutputFormat(int32_t nPin, const CParStrmType* pType);

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    // Offer nothing: 3.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Store a copy (none for null) without looking at it: 0 (0x80000000 without memory).
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    // Pin 0 only (else 0x80000002): both offer the stored link mode for any index; the output side stores it.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;
    // Count 1, one frame of the pin's type; -1 without it, 0x80000002 for a bad pin.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    // The set-up, while active (0 at once otherwise): -1 without both types or for formats it cannot convert
    // (input of 0 or more than 8 channels, output not mono or stereo, a rate of 0 or less, not 16 bits), or
    // when memory runs out.
    int32_t StartParser() override;
    // The tear-down, while active: no longer active, everything freed. 0.
    int32_t StopParser() override;
    // Converts the buffer into a pending output buffer; a buffer that cannot be converted is dropped. 0.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The pending buffer, or 4 when there is none.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

private:
    struct ResamplerDestroyer {
        void operator()(SpeexResamplerState* p) const { speex_resampler_destroy(p); }
    };
    using ResamplerPtr = std::unique_ptr<SpeexResamplerState, ResamplerDestroyer>;
    using Samples = std::unique_ptr<int16_t[]>;

    static Samples NewSamples(int32_t nBytes);
    // Frees the resamplers and every buffer, and zeroes their sizes.
    void FreeConversion();
    int32_t SetUpResamplers(int32_t nInRate, int32_t nOutRate);
    // StopParser, active again, StartParser: the set-up's result.
    int32_t Restart();
    // The buffer converted into a fresh pending buffer: false (nothing pending) when it cannot be.
    bool Convert(const CDatBuf* pIn);
    // Into the channel buffer: the bytes written, -1 without a channel buffer.
    int32_t ConvertChannels(const int16_t* pIn, int32_t nBytes);
    // Into work buffer A: the bytes written, -1 when the resamplers are missing or fail.
    int32_t Resample(const int16_t* pIn, int32_t nBytes);
    int32_t ResampleMono(const int16_t* pIn, int32_t nBytes);
    int32_t ResampleStereo(const int16_t* pIn, int32_t nBytes);

    std::atomic<bool> m_bActive{false};
    std::atomic<int32_t> m_nLinkMode{LINK_MODE_PUSH};
    mutable CRITICAL_SECTION m_cs;
    // Everything below is guarded by m_cs.
    bool m_bReady = false; // the last set-up succeeded and nothing was torn down since
    bool m_bRatesDiffer = false;
    bool m_bChannelsDiffer = false;
    bool m_bOutFormatChanged = false;
    bool m_bStereo = true;
    int32_t m_nInChannels = 0;
    int32_t m_nOutChannels = 0;
    CRefHolder<CPCMStrmType> m_inType;
    CRefHolder<CPCMStrmType> m_outType;
    CRefHolder<CDatBuf> m_pending;
    // 100 ms at the input rate in the output channel count.
    Samples m_pChannelBuf;
    int32_t m_nChannelBufBytes = 0;
    ResamplerPtr m_apResampler[2]; // the second only for stereo output
    // Resampler outputs, of the work size (200 ms of one channel at the output rate); B only for stereo.
    Samples m_pWorkA;
    Samples m_pWorkB;
    int32_t m_nWorkSize = 0;
    // The de-interleaved input for stereo output, of the channel size (100 ms of one channel at the input rate).
    Samples m_pLeft;
    Samples m_pRight;
    int32_t m_nChannelSize = 0;
};
