// The encoder node "AutoEnc": turns 20 ms PCM frames into encoded frames with the encoder of the table row that
// the stream format and the host's codec choice select, and marks each output with a running time, the codec's
// stream type whenever the encoder changed, and the input level of the frame.
//
// ProcessInput and ProcessOutput run on the graph thread that pushes the send chain; SetCodec and SetBitRate come
// from the host's thread and take effect at the next input frame. The codec lock covers the codec choice and the
// replacement of the encoder, the bit-rate lock the bit-rate choice and the encoder's SetBitRate; the codec lock
// is taken first when both are. The change flags and the requested codec are atomics, read by the graph thread
// without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audiocodec/nodes/enc_table.h"
#include "audiocodec/nodes/frame_rate_converter.h"
#include "comp/libKXEng/graph/xform_parser_base.h"
#include "platform/win/sync.h"

class CAutoEnc : public CXFormParserBase {
public:
    static constexpr int32_t kCodecEAACPlus = 0x100a;
    // The first user word of an end of stream while enhanced aacPlus is requested.
    static constexpr int32_t kEosTag = 3;

    // pTable holds kCodecTableRows rows and outlives the node (tests give one of fake wrappers).
    explicit CAutoEnc(const EncTableEntry* pTable = EncTable);
    ~CAutoEnc() override;

    // The host's codec: nCodec with bAuto cleared, else the first row of the format. Returns 0.
    int32_t SetCodec(int32_t nCodec, int32_t bAuto);
    // The host's bit rate: nBitRate with bDefault cleared, else the row's default. Returns 0.
    int32_t SetBitRate(int32_t nBitRate, int32_t bDefault);

    // The row for the node's input type and the codec choice; -1 when no row has the format. A 44100 Hz stream
    // takes the 48000 Hz row of its channels and codec and is converted to 48000 Hz frame by frame.
    int32_t SelectCodecRow() const;
    int32_t GetCodecRow() const { return m_nRow; }

    // Index 0..34: the PCM type of that row; 3 after.
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    // Index 0: the audio type of the row in use (else the selected one, else row 0) at the effective bit rate.
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    // PCM of some row's format; null is accepted; else -1.
    int32_t CheckInputType(const CParStrmType* pType) override;
    // Audio of the codec, channels, bits and rate of the row GetOutputTypeImpl uses; null is accepted; else -1.
    int32_t CheckOutputType(const CParStrmType* pType) override;
    // {1, the largest PCM frame of all rows, 0} in, {1, the largest encoded frame of all rows, 0} out.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // A PCM frame (or an end of stream) into the encoder: 0, or 0x80000001 for a data frame without an encoder.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The encoded frame (or the end of stream) into pBuf: 0, or 4 when there is none.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;
    // Creates the encoder of the selected row: 0, or -1 without one.
    int32_t StartParser() override;
    // Deletes the encoder and logs the counters. Returns 0.
    int32_t StopParser() override;

private:
    // The row the output type describes: the one in use, else the selected one, else row 0.
    int32_t OutputRow() const;
    // The bit rate for nRow: its default while bDefault is set (0 without a row), else the host's. Under the
    // bit-rate lock.
    int32_t EffectiveBitRate(int32_t nRow) const;
    int32_t MakeOutputType(CParStrmType** ppType);
    // Under the codec lock: takes a new stream type and replaces the encoder when the row changed.
    void ApplyCodecChange(CDatBuf* pBuf);
    // The level of a data frame, unless enhanced aacPlus is requested.
    void MeasureInputLevel(const CDatBuf* pBuf);
    int32_t OutputEndOfStream(CDatBuf* pBuf);
    // The frame at the rate of the row in use into *ppFrame: the input itself, or its conversion. 0, or the
    // converter's failure.
    int32_t FrameAtRowRate(CDatBuf* pBuf, CDatBuf** ppFrame);

    const EncTableEntry* m_pTable;
    std::unique_ptr<CEncBase> m_pEnc;
    CFrameRateConverter m_converter;
    int64_t m_nTime = 0; // running output time, 100-ns units
    bool m_bOutputReady = false;
    bool m_bEosPending = false;
    bool m_bStrmTypeChanged = false;
    int32_t m_nRow = -1;

    CRITICAL_SECTION m_csCodec;
    std::atomic<int32_t> m_nCodec{0};
    std::atomic<bool> m_bAuto{true};
    std::atomic<bool> m_bCodecChanged{false};

    mutable CRITICAL_SECTION m_csBitRate;
    int32_t m_nBitRate = 0;
    bool m_bDefault = true;
    std::atomic<bool> m_bBitRateChanged{false};

    int32_t m_nOutCalls = 0;
    int32_t m_nValidOut = 0;
    int32_t m_nInCalls = 0;
    int32_t m_nValidIn = 0;
    int32_t m_nEosIn = 0;
    int32_t m_nEosOut = 0;
    int32_t m_nLevel = -1;  // of the last input frame
};
