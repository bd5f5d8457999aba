// The PCM converter ("PCMConv"): converts 16-bit PCM to another sample rate (FIR resampler) and channel count
// (mono/stereo conversion) and re-frames it into 20 ms blocks of its output format. Rate conversion always runs
// on the smaller channel count: a down-mix comes before it, an up-mix after it.
#pragma once

#include <cstdint>
#include <memory>

#include "comp/libDSP/downmix.h"
#include "comp/libDSP/resample.h"
#include "comp/libKXEng/graph/xform_parser_base.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/conv/wave_file.h"
#include "platform/win/sync.h"

class CPCMConv : public CXFormParserBase {
public:
    // One reference size: 100 ms of 48000 Hz stereo 16-bit PCM.
    static constexpr int32_t kRefBytes = 19200;

    CPCMConv();
    ~CPCMConv() override;

    // The six formats, 16 bits and 20 ms: 48000, 16000 and 8000 Hz, each stereo then mono.
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    // Null, or a PCM type of one of the six formats: 0; else -1.
    int32_t CheckInputType(const CParStrmType* pType) override;
    int32_t CheckOutputType(const CParStrmType* pType) override;
    // One buffer of 19200 bytes; 0x80000002 for a pin other than 0 or a null record.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // Allocates the work, input and output buffers and configures from the node's types: 0, 0x80000000.
    int32_t StartParser() override;
    // Frees the buffers and closes the converters: 0.
    int32_t StopParser() override;
    // Converts the block into the output buffer. An end of stream flushes the filter; DBF_ST announces a new
    // input format (-1 and the data dropped for one that is not mono or stereo 16-bit). 0x80000001 for a null or
    // empty block.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // One 20 ms block of the output format, 4 while too little is waiting; at the end of a stream a last
    // zero-padded block (when at least half a block waits) and then a bare end-of-stream block.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

    // Asks for another output format, applied with the next input block.
    void SetPendingOutputFormat(int32_t nRate, int32_t nChannels, int32_t nDuration);

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> pData;
        int32_t nSize = 0;
        int32_t nFill = 0;
        bool Allocate(int32_t nBytes);
        void Release();
        int32_t Room() const { return nSize - nFill; }
        uint8_t* End() { return pData.get() + nFill; }
        // Drops the first nBytes and moves the rest to the front.
        void Consume(int32_t nBytes);
    };

    // Configure: the channel converter, then the resampler, from scratch.
    void Configure(int32_t nInRate, int32_t nInChannels, int32_t nOutRate, int32_t nOutChannels);
    // Reopens the channel converter for new channel counts (Configure steps 1 and 2).
    void SetChannels(int32_t nInChannels, int32_t nOutChannels);
    // Closes the resampler and reopens it when the rates differ; the input restarts (primed again).
    void ReopenResampler();
    // A new input or output format: the converters change only where they must.
    void ChangeFormat(int32_t nInRate, int32_t nInChannels, int32_t nOutRate, int32_t nOutChannels);
    // DBF_ST: the buffer's type becomes the input format: 0, -1 for a format the converter cannot take,
    // 0x80000000.
    int32_t TakeInputFormat(const CDatBuf* pBuf);
    // The pending output format, when one was asked for: 0, 0x80000000.
    int32_t TakePendingOutputFormat();
    // Appends the filter's history of silence to the input.
    void Prime();
    // Moves converted input into the output buffer until it is full or nothing more comes.
    void Pump();
    // Rate-converts the input into pDst (at most nRoom bytes): the bytes written.
    int32_t RateConvert(uint8_t* pDst, int32_t nRoom);
    // 100-ns units of nBytes of the output format.
    int64_t OutputDuration(int32_t nBytes) const;
    // Sets the block's length, flags, time and format change.
    void Finish(CDatBuf* pBuf, int32_t nLen, bool bPadded);
    void FreeBuffers();

    Buffer m_work;
    Buffer m_input;
    bool m_bResetPending = true;
    bool m_bEosPending = false;
    CRITICAL_SECTION m_cs;
    bool m_bOutFormatPending = false;
    int32_t m_nPendingRate = 48000;
    int32_t m_nPendingChannels = 2;
    int32_t m_nPendingDuration = STRM_FRAME_DURATION;
    resample_t m_resampler{};
    bool m_bResamplerOpen = false;
    downmix_t m_downmix{};
    bool m_bDownmixFirst = false;
    bool m_bUpmixAfter = false;
    int32_t m_nResampleChannels = 2;
    Buffer m_output;
    int64_t m_nLastSeq = 0;
    int64_t m_nTimeBase = 0;
    CRefHolder<CPCMStrmType> m_outType;
    bool m_bOutFormatChanged = false;
    // The configured formats.
    int32_t m_nInRate = 0;
    int32_t m_nInChannels = 0;
    int32_t m_nOutRate = 0;
    int32_t m_nOutChannels = 0;
    // Held for a debug dump; nothing opens it.
    CWaveFile m_wave;
};
