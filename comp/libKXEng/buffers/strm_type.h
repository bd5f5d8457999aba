// Stream types: what flows on a link or in a buffer. CParStrmType is the general record; CPCMStrmType is the
// record of uncompressed PCM and keeps the values derived from its format that nodes size and time blocks with.
#pragma once

#include <cstdint>
#include <memory>

#include "comp/libKXEng/buffers/buffers.h"

constexpr int32_t STRM_MAJOR_AUDIO = 1;      // audio; the subtype is a codec identifier
constexpr int32_t STRM_MAJOR_VOICE = 3;      // voice packets of the product's packet format
constexpr int32_t STRM_SUBTYPE_PCM = 0x1001; // uncompressed PCM
constexpr int32_t STRM_SUBTYPE_VOICE = 0x3001;

constexpr int32_t STRM_UNITS_PER_SECOND = 10000000; // durations are in 100-ns units
constexpr int32_t STRM_FRAME_DURATION = 200000;     // 20 ms

// The PCM format carried by every stream type: rate, bits and channels, and four words passed along unread.
struct PCMFormatRec {
    int32_t nSampleRate;
    int32_t nBits;
    int32_t nChannels;
    int32_t nExtra[4];
};
static_assert(sizeof(PCMFormatRec) == 28, "seven 32-bit words");

class CParStrmType : public CRefObj {
public:
    CParStrmType() = default;
    ~CParStrmType() override = default;

    // An empty record with one reference: 0, 0x80000001 for a null out pointer, 0x80000000 without memory.
    static int32_t Create(CParStrmType** ppType);
    // An audio record (major 1) of the given values, without PCM derivations; results as Create.
    static int32_t CreateAudio(CParStrmType** ppType, int32_t nSubType, int32_t nRate, int32_t nChannels,
                               int32_t nBits, int32_t nDuration, int32_t nBitRate);

    // A new plain CParStrmType (also for a CPCMStrmType) with one reference, filled from this one:
    // 0x80000001 for a null out pointer, 0x80000000 without memory; out is null on failure.
    virtual int32_t Clone(CParStrmType** ppType) const;
    // Every field 0, no format block. Returns 0.
    virtual int32_t Reset();
    // Copies every field and a copy of the format block; a null source resets, this record itself changes
    // nothing. 0, or 0x80000000 when the format block could not be copied (its length is 0 then).
    virtual int32_t CopyFrom(const CParStrmType* pSrc);
    // pDst->CopyFrom(this); a null target resets this record instead and returns 0.
    virtual int32_t CopyTo(CParStrmType* pDst);

    virtual int32_t GetMajorType() const { return m_nMajorType; }
    virtual int32_t SetMajorType(int32_t nType)
    {
        m_nMajorType = nType;
        return RES_OK;
    }
    virtual int32_t GetSubType() const { return m_nSubType; }
    virtual int32_t SetSubType(int32_t nType)
    {
        m_nSubType = nType;
        return RES_OK;
    }
    virtual int32_t GetBitRate() const { return m_nBitRate; }
    virtual int32_t SetBitRate(int32_t nBitRate)
    {
        m_nBitRate = nBitRate;
        return RES_OK;
    }
    virtual int32_t GetDuration() const { return m_nDuration; }
    virtual int32_t SetDuration(int32_t nDuration)
    {
        m_nDuration = nDuration;
        return RES_OK;
    }

    // 0x80000001 if either out pointer is null.
    virtual int32_t GetFormatBlock(int32_t* pnLen, uint8_t** ppBlock) const;
    // Frees the old block and allocates nLen zeroed bytes (none for nLen <= 0): 0, 0x80000000 without memory
    // (no block then), 0x80000001 for a null out pointer (nothing changes).
    virtual int32_t AllocFormatBlock(int32_t nLen, uint8_t** ppBlock);

    // The PCM format inside the record. A CPCMStrmType changed through it needs Recalc.
    virtual PCMFormatRec* PCMFormat() { return &m_pcm; }
    // 0x80000001 for a null record.
    virtual int32_t GetPCMFormat(PCMFormatRec* pFormat) const;
    virtual int32_t SetPCMFormat(const PCMFormatRec* pFormat);

    // Major type 1 and subtype 0x1001.
    bool IsPCM() const { return m_nMajorType == STRM_MAJOR_AUDIO && m_nSubType == STRM_SUBTYPE_PCM; }

protected:
    int32_t m_nMajorType = 0;
    int32_t m_nSubType = 0;
    int32_t m_nBitRate = 0;
    int32_t m_nDuration = 0;
    int32_t m_nFormatLen = 0;
    std::unique_ptr<uint8_t[]> m_pFormat;
    PCMFormatRec m_pcm{};
};

class CPCMStrmType : public CParStrmType {
public:
    CPCMStrmType() = default;

    // A PCM record set up with SetFormat; results as CParStrmType::Create.
    static int32_t Create(CPCMStrmType** ppType, int32_t nRate, int32_t nChannels, int32_t nBits,
                          int32_t nDuration);
    // A PCM record filled by CopyFrom(pSrc): its result; out is null on failure.
    static int32_t CreateCopy(CPCMStrmType** ppType, const CParStrmType* pSrc);

    // These recompute the derived values after their work.
    int32_t Reset() override;
    int32_t CopyFrom(const CParStrmType* pSrc) override;
    int32_t SetDuration(int32_t nDuration) override;
    int32_t SetPCMFormat(const PCMFormatRec* pFormat) override;
    // The bit rate is derived: the argument is ignored. Returns 0.
    int32_t SetBitRate(int32_t nBitRate) override;

    // Makes the record PCM first if it is not (8000 Hz mono 16-bit, 20 ms), then stores the four values and
    // recomputes. Returns 0.
    int32_t SetFormat(int32_t nRate, int32_t nChannels, int32_t nBits, int32_t nDuration);
    // Bytes of the whole sample frames of nDuration (100-ns units), truncated towards zero; saturated to the
    // 32-bit range.
    int32_t DurationToBytes(int32_t nDuration) const;
    // Recomputes the derived values from the record (a rate or bit depth of 0 or less counts as 8000 Hz or 16
    // bits here only); a record that is not PCM gets a fraction of 1/1 and zeroes.
    void Recalc();

    int32_t GetFrameBytes() const { return m_nFrameBytes; }
    // Samples per 100 ns = numerator / denominator, reduced.
    int32_t GetRateNum() const { return m_nRateNum; }
    int32_t GetRateDen() const { return m_nRateDen; }
    int32_t GetNumLimit() const { return m_nNumLimit; }
    int32_t GetDenLimit() const { return m_nDenLimit; }
    // Bytes per sample frame.
    int32_t GetBlockAlign() const { return m_nBlockAlign; }

private:
    int32_t m_nFrameBytes = 0;
    int32_t m_nRateNum = 1;
    int32_t m_nRateDen = 1;
    int32_t m_nDenLimit = 0;
    int32_t m_nNumLimit = 0;
    int32_t m_nBlockAlign = 0;
};
