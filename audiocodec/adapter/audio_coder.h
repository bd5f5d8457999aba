// The uniform coder interfaces of the adapter layer and their base behaviour. A coder is created closed by the
// factory (coder_factory.h), opened by its wrapper, closed, and then destroyed through its IDestroy.
#pragma once

namespace audiocodec {

class IAudioEnc {
public:
    // The coder's DTX option.
    virtual bool IsDtxOn() = 0;
    virtual bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) = 0;
    virtual void Close() = 0;
    // PCM bytes per Encode call.
    virtual int GetBytesPerCall() = 0;
    // Encodes nPcmBytes of interleaved 16-bit PCM into pOut; *pnOutBytes holds the room on entry and the encoded
    // length on return (0: nothing to send for this call).
    virtual bool Encode(const void* pPcm, int nPcmBytes, void* pOut, int* pnOutBytes) = 0;
    // PCM bytes staged inside the coder, and their discarding.
    virtual int GetBufferedBytes() = 0;
    virtual void DropBuffered() = 0;

protected:
    ~IAudioEnc() = default; // destroyed through IDestroy
};

class IAudioDec {
public:
    // Whether Decode without data conceals a lost frame.
    virtual bool CanConceal() = 0;
    virtual bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) = 0;
    virtual void Close() = 0;
    virtual int GetBytesPerCall() = 0;
    // Decodes one payload (or conceals with no data) into pPcm; *pnPcmBytes holds the room on entry and the PCM
    // bytes written on return.
    virtual bool Decode(const void* pData, int nDataBytes, void* pPcm, int* pnPcmBytes) = 0;
    virtual int GetBufferedBytes() = 0;
    virtual void DropBuffered() = 0;

protected:
    ~IAudioDec() = default; // destroyed through IDestroy
};

// The stored format and flags that every coder shares.
struct CoderFormat {
    int m_nSampleRate = 0;
    int m_nChannels = 0;
    int m_nBits = 0;
    int m_nBitRate = 0;
    bool m_bOpened = false;
    // DTX for encoders, concealment for decoders. Encoders are created with it off, decoders with it on, and
    // nothing changes it afterwards.
    bool m_bOption = false;

    void Store(int nSampleRate, int nBitRate, int nChannels, int nBits);
    // 20 ms of PCM in bytes.
    int FrameBytes() const;
};

class CAudioEnc : public IAudioEnc, protected CoderFormat {
public:
    bool IsDtxOn() override { return m_bOption; }
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override {}
    int GetBytesPerCall() override { return FrameBytes(); }
    bool Encode(const void*, int, void*, int*) override { return true; }
    int GetBufferedBytes() override { return 0; }
    void DropBuffered() override {}
};

class CAudioDec : public IAudioDec, protected CoderFormat {
public:
    CAudioDec() { m_bOption = true; }
    bool CanConceal() override { return m_bOption; }
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override {}
    int GetBytesPerCall() override { return FrameBytes(); }
    bool Decode(const void*, int, void*, int*) override { return true; }
    int GetBufferedBytes() override { return 0; }
    void DropBuffered() override {}
};

} // namespace audiocodec
