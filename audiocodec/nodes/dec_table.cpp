// The 35 decoder rows.
#include "audiocodec/nodes/dec_table.h"

#include <new>

#include "audiocodec/speex/speex_mono.h"
#include "audiocodec/speex/speex_stereo_dec.h"
#include "audiocodec/wrappers/aacplus_dec_wrapper.h"
#include "audiocodec/wrappers/adapter_dec.h"
#include "audiocodec/wrappers/celt_wrappers.h"
#include "audiocodec/wrappers/pcm_wrappers.h"

namespace {

// Wrappers made with new: a constructor that runs out of memory gives null, never an exception to the node.
template <class T>
CDecBase* New(int nRate, int nChannels, int, int, int nBitRate)
{
    // The nothrow form of new covers only the memory of the wrapper object itself. An exception
    // thrown inside the constructor still passes through it, so the catch turns that into null as
    // well.
    try {
        return new (std::nothrow) T(nRate, nChannels, nBitRate);
    } catch (...) {
        return nullptr;
    }
}

// The parameters are there only to match the signature of the create column; the PCM wrapper is
// told nothing about the format.
CDecBase* NewPcm(int, int, int, int, int)
{
    return new (std::nothrow) CPCMDec();
}

// The bit rate is dropped here: a CELT decoder is made from the rate and channels alone.
CDecBase* NewCelt(int nRate, int nChannels, int, int, int)
{
    return CCeltDec::Create(nRate, nChannels);
}

// The channel count is not passed on, so this belongs only in rows with one channel.
CDecBase* NewSpeexMono(int nRate, int, int, int, int)
{
    return CSpxMonoDec::Create(nRate);
}

// One class for mid/side, two-channel and intensity-stereo streams; the codec tells two-channel apart.
CDecBase* NewSpeexStereo(int nRate, int, int, int nCodecId, int)
{
    // The codec id has to go along because the first byte of a frame marks only intensity stereo.
    // Mid/side and two-channel frames share one layout, and their bytes do not tell which of the
    // two they are.
    return CSpxStereoDec::Create(nRate, nCodecId);
}

template <int N>
int Fixed(int, int, int, int)
{
    return N;
}

// One 20 ms PCM frame of the format, in unsigned arithmetic.
int FrameMax(int nRate, int nChannels, int, int)
{
    return static_cast<int>(static_cast<unsigned>(nRate) * static_cast<unsigned>(nChannels) * 2u / 50u);
}

// The channel count is ignored, so this fits mono rows only: 8000 Hz gives 8000 * 2 / 50 = 320
// bytes for 20 ms.
int PcmMax(int nRate, int, int, int)
{
    return nRate * 2 / 50;
}

// 20 ms in units of 100 ns; PcmFrameBytes divides it by 10000 to get milliseconds.
constexpr int D = 200000;

} // namespace

// Keep the number of rows equal to kCodecTableRows. Too many do not compile, but too few leave
// zeroed rows at the end, and LargestCodedFrame would then call a null maxFrameBytes. No two rows
// share codec, rate, channels and bits, so their order does not change what FindDecRow returns.
const DecTableEntry DecTable[kCodecTableRows] = {
    {48000, 2, 16, D, 0x1003, 40000, NewCelt, Fixed<2560>},
    {48000, 1, 16, D, 0x1003, 24000, NewCelt, Fixed<2560>},
    {16000, 2, 16, D, 0x1002, 63200, NewSpeexStereo, Fixed<512>},
    {16000, 2, 16, D, 0x1004, 63200, NewSpeexStereo, Fixed<512>},
    {16000, 2, 16, D, 0x1005, 63200, NewSpeexStereo, Fixed<512>},
    {16000, 1, 16, D, 0x1002, 42200, NewSpeexMono, Fixed<512>},
    {8000, 2, 16, D, 0x1002, 30400, NewSpeexStereo, Fixed<512>},
    {8000, 2, 16, D, 0x1004, 30400, NewSpeexStereo, Fixed<512>},
    {8000, 2, 16, D, 0x1005, 30400, NewSpeexStereo, Fixed<512>},
    {8000, 1, 16, D, 0x1002, 15000, NewSpeexMono, Fixed<512>},
    {16000, 1, 16, D, 0x1006, 18000, New<COPUSDec>, FrameMax},
    {16000, 2, 16, D, 0x1006, 24000, New<COPUSDec>, FrameMax},
    {48000, 1, 16, D, 0x1006, 32000, New<COPUSDec>, FrameMax},
    {48000, 2, 16, D, 0x1006, 40000, New<COPUSDec>, FrameMax},
    {8000, 1, 16, D, 0x1007, 12000, New<CSILKDec>, FrameMax},
    {16000, 1, 16, D, 0x1007, 18000, New<CSILKDec>, FrameMax},
    {16000, 1, 16, D, 0x1008, 12000, New<CAMRWBDec>, FrameMax},
    {16000, 2, 16, D, 0x1008, 14000, New<CAMRWBDec>, FrameMax},
    {8000, 1, 16, D, 0x1009, 6000, New<CAMRWBPLUSDec>, FrameMax},
    {8000, 2, 16, D, 0x1009, 10000, New<CAMRWBPLUSDec>, FrameMax},
    {16000, 1, 16, D, 0x1009, 14000, New<CAMRWBPLUSDec>, FrameMax},
    {16000, 2, 16, D, 0x1009, 18000, New<CAMRWBPLUSDec>, FrameMax},
    {22050, 1, 16, D, 0x1009, 20000, New<CAMRWBPLUSDec>, FrameMax},
    {22050, 2, 16, D, 0x1009, 24000, New<CAMRWBPLUSDec>, FrameMax},
    {32000, 1, 16, D, 0x1009, 28000, New<CAMRWBPLUSDec>, FrameMax},
    {32000, 2, 16, D, 0x1009, 32000, New<CAMRWBPLUSDec>, FrameMax},
    {44100, 1, 16, D, 0x1009, 28000, New<CAMRWBPLUSDec>, FrameMax},
    {44100, 2, 16, D, 0x1009, 32000, New<CAMRWBPLUSDec>, FrameMax},
    {48000, 1, 16, D, 0x1009, 36000, New<CAMRWBPLUSDec>, FrameMax},
    {48000, 2, 16, D, 0x1009, 48000, New<CAMRWBPLUSDec>, FrameMax},
    {32000, 2, 16, D, 0x100a, 18000, New<CEAACPLUSDec>, FrameMax},
    {44100, 2, 16, D, 0x100a, 24000, New<CEAACPLUSDec>, FrameMax},
    {48000, 2, 16, D, 0x100a, 32000, New<CEAACPLUSDec>, FrameMax},
    {8000, 1, 16, D, 0x100b, 128000, New<CTESTDec>, Fixed<320>},
    {8000, 1, 16, D, 0x1001, 128000, NewPcm, PcmMax},
};

// All four values must match and there is no fallback to another codec of the same format, unlike
// in FindEncRow. For example, codec 0x1006 at 44100 Hz gives -1.
int FindDecRow(const DecTableEntry* pTable, int nCodec, int nSampleRate, int nChannels, int nBits)
{
    for (int i = 0; i < kCodecTableRows; ++i) {
        const DecTableEntry& row = pTable[i];
        if (row.codecId == nCodec && row.sampleRate == nSampleRate && row.channels == nChannels &&
            row.bits == nBits)
            return i;
    }
    return -1;
}

// The format comes from the row but the bit rate from the caller; the row's own bitRate is not
// applied here. The result can be null.
CDecBase* CreateRowDecoder(const DecTableEntry& row, int nBitRate)
{
    return row.create(row.sampleRate, row.channels, row.duration, row.codecId, nBitRate);
}

// LargestCodedFrame reaches this overload through the row type. Over DecTable the largest value is
// 3840, from FrameMax for 48000 Hz stereo: 48000 * 2 * 2 / 50.
int RowMaxFrameBytes(const DecTableEntry& row)
{
    return row.maxFrameBytes(row.sampleRate, row.channels, row.duration, row.codecId);
}
