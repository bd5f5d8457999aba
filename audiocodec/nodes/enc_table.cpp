// The 35 encoder rows.
#include "audiocodec/nodes/enc_table.h"

#include <new>

#include "audiocodec/speex/speex_mono.h"
#include "audiocodec/speex/speex_stereo_enc.h"
#include "audiocodec/wrappers/aacplus_enc_wrapper.h"
#include "audiocodec/wrappers/adapter_enc.h"
#include "audiocodec/wrappers/celt_wrappers.h"
#include "audiocodec/wrappers/pcm_wrappers.h"

namespace {

// Wrappers made with new: a constructor that runs out of memory gives null, never an exception to the node.
template <class T>
CEncBase* New(int nRate, int nChannels, int, int, int nBitRate, int)
{
    // Nothrow new alone would still let an exception from the constructor of T escape to the node.
    // Duration, codec id and mode are not handed on; the choice of T already settles the codec.
    try {
        return new (std::nothrow) T(nRate, nChannels, nBitRate);
    } catch (...) {
        return nullptr;
    }
}

// The bit rate is ignored, as raw PCM has a fixed one: 8000 samples of 16 bits make the 128000 of
// its row.
CEncBase* NewPcm(int, int, int, int, int, int)
{
    return new (std::nothrow) CPCMEnc();
}

// Unlike the CELT decoder, the encoder is given the bit rate.
CEncBase* NewCelt(int nRate, int nChannels, int, int, int nBitRate, int)
{
    return CCELTEnc::Create(nRate, nChannels, nBitRate);
}

// The Speex encoders take their channels from the class.
template <class T>
CEncBase* NewSpeex(int nRate, int, int, int, int nBitRate, int)
{
    // Nothing here compares the row's channel count with T, so a row must name a class that fits
    // its channels.
    return T::Create(nRate, nBitRate);
}

// A limit that depends on neither format nor bit rate, given as a function so that it fits the
// maxFrameBytes column.
template <int N>
int Fixed(int, int, int, int, int, int)
{
    return N;
}

// Counts one channel of 2-byte samples, so it suits mono rows only; 8000 Hz gives 320 bytes.
int PcmMax(int nRate, int, int, int, int, int)
{
    return nRate * 2 / 50;
}

// 20 ms in units of 100 ns.
constexpr int D = 200000;

} // namespace

// The first row of each rate and channel count is the automatic choice and also the fallback, so
// moving rows can change the codec a host gets. For 16000 Hz stereo that is row 2 (0x1002,
// mid/side), for 48000 Hz stereo row 0 (0x1003). The number of rows must stay kCodecTableRows,
// because missing ones would be zeroed and have null function pointers.
const EncTableEntry EncTable[kCodecTableRows] = {
    {48000, 2, 16, D, 0x1003, 40000, 2, NewCelt, Fixed<420>},
    {48000, 1, 16, D, 0x1003, 24000, 1, NewCelt, Fixed<420>},
    {16000, 2, 16, D, 0x1002, 63200, 3, NewSpeex<CSXMSEnc>, Fixed<512>},
    {16000, 2, 16, D, 0x1004, 84800, 2, NewSpeex<CSXStereoEnc>, Fixed<512>},
    {16000, 2, 16, D, 0x1005, 43450, 4, NewSpeex<CSXISEnc>, Fixed<512>},
    {16000, 1, 16, D, 0x1002, 42200, 1, NewSpeex<CSXMonoEnc>, Fixed<512>},
    {8000, 2, 16, D, 0x1002, 30400, 3, NewSpeex<CSXMSEnc>, Fixed<512>},
    {8000, 2, 16, D, 0x1004, 30400, 2, NewSpeex<CSXStereoEnc>, Fixed<512>},
    {8000, 2, 16, D, 0x1005, 16250, 4, NewSpeex<CSXISEnc>, Fixed<512>},
    {8000, 1, 16, D, 0x1002, 15000, 1, NewSpeex<CSXMonoEnc>, Fixed<512>},
    {16000, 1, 16, D, 0x1006, 18000, 1, New<COPUSEnc>, Fixed<420>},
    {16000, 2, 16, D, 0x1006, 24000, 2, New<COPUSEnc>, Fixed<420>},
    {48000, 1, 16, D, 0x1006, 32000, 1, New<COPUSEnc>, Fixed<420>},
    {48000, 2, 16, D, 0x1006, 40000, 2, New<COPUSEnc>, Fixed<420>},
    {8000, 1, 16, D, 0x1007, 12000, 1, New<CSILKEnc>, Fixed<420>},
    {16000, 1, 16, D, 0x1007, 18000, 1, New<CSILKEnc>, Fixed<420>},
    {16000, 1, 16, D, 0x1008, 12000, 1, New<CAMRWBEnc>, Fixed<420>},
    {16000, 2, 16, D, 0x1008, 14000, 2, New<CAMRWBEnc>, Fixed<420>},
    {8000, 1, 16, D, 0x1009, 6000, 1, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {8000, 2, 16, D, 0x1009, 10000, 2, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {16000, 1, 16, D, 0x1009, 14000, 1, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {16000, 2, 16, D, 0x1009, 18000, 2, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {22050, 1, 16, D, 0x1009, 20000, 1, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {22050, 2, 16, D, 0x1009, 24000, 2, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {32000, 1, 16, D, 0x1009, 28000, 1, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {32000, 2, 16, D, 0x1009, 32000, 2, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {44100, 1, 16, D, 0x1009, 28000, 1, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {44100, 2, 16, D, 0x1009, 32000, 2, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {48000, 1, 16, D, 0x1009, 36000, 1, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {48000, 2, 16, D, 0x1009, 48000, 2, New<CAMRWBPLUSEnc>, Fixed<1380>},
    {32000, 2, 16, D, 0x100a, 18000, 2, New<CEAACPLUSEnc>, Fixed<1380>},
    {44100, 2, 16, D, 0x100a, 24000, 2, New<CEAACPLUSEnc>, Fixed<1380>},
    {48000, 2, 16, D, 0x100a, 32000, 2, New<CEAACPLUSEnc>, Fixed<1380>},
    {8000, 1, 16, D, 0x100b, 128000, 1, New<CTESTEnc>, Fixed<320>},
    {8000, 1, 16, D, 0x1001, 128000, 1, NewPcm, PcmMax},
};

// Bits per sample are not compared. For 16000 Hz mono and codec 0x1007, row 5 is remembered as the
// first of the format and the search goes on to row 15, which has the codec. With bAuto set it
// stops at row 5.
int FindEncRow(const EncTableEntry* pTable, int nSampleRate, int nChannels, int nCodec, bool bAuto)
{
    int nFirst = -1;
    for (int i = 0; i < kCodecTableRows; ++i) {
        const EncTableEntry& row = pTable[i];
        if (row.sampleRate != nSampleRate || row.channels != nChannels) continue;
        if (nFirst < 0) nFirst = i;
        if (bAuto) return nFirst;
        if (row.codecId == nCodec) return i;
    }
    // A codec that the format does not offer still gets a row: 16000 Hz mono with 0x100a ends here
    // with row 5. A caller that needs to know the codec must therefore read it from the row and
    // not from its request.
    return nFirst;
}

// The caller's bit rate is used, not the row's default; a caller that wants the default must pass
// it.
CEncBase* CreateRowEncoder(const EncTableEntry& row, int nBitRate)
{
    return row.create(row.sampleRate, row.channels, row.duration, row.codecId, nBitRate, row.mode);
}

// The default bit rate can stand in for the real one because neither Fixed nor PcmMax reads it, so
// the limit holds at whatever rate the encoder runs. A size function that did depend on the bit
// rate would break this.
int RowMaxFrameBytes(const EncTableEntry& row)
{
    return row.maxFrameBytes(row.sampleRate, row.channels, row.duration, row.codecId, row.defaultBitRate, row.mode);
}
