// Interfaces of the DSP object library. Every object is made by CreateDsp and used only through the interface it
// hands out; its holder frees it with Release. No object locks anything: the one thread that holds an object
// serialises its calls.
//
// Counts differ between the objects: IVqe, IResample and IVad count every 16-bit sample of a block (frames times
// channels); IFadeInout and IAgc count frames (samples per channel).
//
// IDsp is a virtual base of every interface and of the implementation base CDsp, so an object has one IDsp and
// CDsp's defaults serve the interface it hands out. Implementations of IAgc derive from it virtually as well,
// because IAnlgAgc extends IAgc and its implementation also derives from the IAgc implementation.
#pragma once

#include <cstdint>

namespace audiodsp {

// Type numbers of CreateDsp.
constexpr int DSP_VQE = 0;      // CVqe, IVqe: speech enhancement
constexpr int DSP_RESAMPLE = 1; // CResample, IResample: IIR sample-rate converter
constexpr int DSP_VAD = 2;      // CVad, IVad: voice-activity detector
constexpr int DSP_FADE = 3;     // CFadeInout, IFadeInout: fade in and out
constexpr int DSP_AGC = 4;      // CAgc, IAgc: digital gain control
constexpr int DSP_AGC_EX = 5;   // CAgcEx, IAgc: digital gain control for any block length
constexpr int DSP_ANLG_AGC = 6; // CAnlgAgc, IAnlgAgc: analog (microphone-level) gain control

class IDsp {
public:
    // Returns the object to its start state (each object says what that is).
    virtual void Reset() = 0;
    // Destroys the object; the only way to free a factory-made object.
    virtual void Release() = 0;
    // Outcome flag of the last processing call; each object says what it means.
    virtual bool GetResult() const = 0;
    virtual bool IsEnabled() const = 0;
    // A disabled object returns 0 from its processing calls at once and touches no sample.
    virtual void Enable(bool bEnable) = 0;

protected:
    virtual ~IDsp() = default;
};

// Speech enhancement (noise suppression) over 16-bit PCM, one preprocessor per channel. Counts are all samples.
// GetResult: the preprocessor reported speech for the block (both channels for stereo). Reset does nothing.
class IVqe : public virtual IDsp {
public:
    // Copies nSamples from pSrc to pDst and enhances them there; *pnSamples holds the destination's capacity on
    // entry and nSamples on success. 0, -1 (null pointer or failed set-up) or -2 (unsupported format or length).
    virtual int Process(const int16_t* pSrc, int nRate, int nChannels, int nSamples, int16_t* pDst,
                        int* pnSamples) = 0;
    // Enhances nSamples in place; the length must be whole 10 ms mono blocks of the rate (44100 Hz is refused).
    virtual int ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nSamples) = 0;
};

// IIR sample-rate converter between 8000, 16000, 44100 and 48000 Hz. Counts are all samples. pSrc and pDst must
// not overlap. GetResult: the last Process succeeded. Reset does nothing (filter states persist).
class IResample : public virtual IDsp {
public:
    // Placeholders of the common processing forms: a conversion needs two rates. They return 0.
    virtual int Process(const int16_t*, int, int, int, int16_t*, int*) { return 0; }
    virtual int ProcessInPlace(int16_t*, int, int, int) { return 0; }
    // Converts nSamples interleaved samples; *pnOutSamples holds the destination's capacity on entry and the
    // output count on success. 0, -1 (null pointer) or -2 (unsupported rates, channels, length or capacity).
    virtual int Process(const int16_t* pSrc, int nSrcRate, int16_t* pDst, int nDstRate, int nSamples, int nChannels,
                        int* pnOutSamples) = 0;
};

// Voice-activity detector over 20 ms blocks. Counts are all samples. GetResult: the last Process returned 0.
// Reset does nothing.
class IVad : public virtual IDsp {
public:
    // Placeholders of the common processing forms; they return 0.
    virtual int Process(const int16_t*, int, int, int, int16_t*, int*) { return 0; }
    virtual int ProcessInPlace(int16_t*, int, int, int) { return 0; }
    // nSamples is rate x channels x 20 / 1000, or 2048 mono or 4096 stereo samples (two 48000 Hz frames).
    // *pnVoice: mode 0: 1 speech, 0 none; mode 1: 0 none, 1 or 2 the class of a speech block. *pfMeasure: the
    // speech measure. pnSpare is checked and never written. 0, -1 (null pointer, failed set-up) or -2.
    virtual int Process(const int16_t* pSamples, int nSamples, int nRate, int* pnVoice, int* pnSpare,
                        float* pfMeasure, int nChannels, int nMode) = 0;
};

// Raised-cosine fade in or out of 16-bit PCM. Counts are frames. The only object that throws: std::invalid_argument
// (channels, rate, type, null pointers), std::out_of_range (fade time), std::runtime_error (no memory).
// GetResult: still inside the fade. Reset restarts the fade with the next Process.
class IFadeInout : public virtual IDsp {
public:
    virtual int Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst,
                        int* pnOutFrames) = 0;
    virtual int ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames) = 0;
    virtual int GetFadeTime() const = 0;
    // Milliseconds, 1 to 2000 in magnitude; returns the stored magnitude.
    virtual int SetFadeTime(int nMs) = 0;
    virtual int GetFadeType() const = 0;
    // -1 fade in, 1 fade out; returns the type.
    virtual int SetFadeType(int nType) = 0;
};

// Digital gain control. Counts are frames. GetResult: a frame has been processed.
class IAgc : public virtual IDsp {
public:
    // *pnFrames holds the destination's capacity in frames on entry and the frames written on success. 0 or -1.
    virtual int Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst,
                        int* pnFrames) = 0;
    virtual int ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames) = 0;
    // dB below full scale.
    virtual int SetTargetLevel(int nLevel) = 0;
    // -1 when not set up.
    virtual int GetTargetLevel() const = 0;
};

// Analog gain control: suggests a microphone level after each block and takes the far-end signal. Counts are
// frames.
class IAnlgAgc : public virtual IAgc {
public:
    virtual void SetMicLevel(int nLevel) = 0;
    virtual int GetMicLevel() const = 0;
    virtual void SetEcho(bool bEcho) = 0;
    // Analyses the far-end block; pSamples is written back after the analysis. 0 or -1.
    virtual int AddFarend(int16_t* pSamples, int nRate, int nChannels, int nFrames) = 0;
    virtual int GetSuggestedMicLevel() const = 0;
    virtual bool GetSaturation() const = 0;
};

// Makes the object of type nType (DSP_VQE ... DSP_ANLG_AGC) and stores it in *ppDsp; the interface it hands out is
// reached with dynamic_cast (dynamic_cast<IVqe*>(pDsp)). 0, or -1: nType 8 or above or a null ppDsp leave *ppDsp
// untouched; any other refused type or a failed allocation clear it.
int CreateDsp(int nType, IDsp** ppDsp);

} // namespace audiodsp
