/*
 * Joins the encoder and decoder table entries at one index with hand-set expectations (stereo
 * kind, delay, correlation floor, concealment) into the cases the codec tests run over. A case
 * holds factories, not codecs, so a wrapper is made when a test calls one. The input signal is
 * built separately, from the case's rate, channels and stereo kind.
 */
#include "tests/audiocodec/codec_cases.h"

#include "audiocodec/nodes/dec_table.h"
#include "audiocodec/nodes/enc_table.h"

namespace codectest {

namespace {

// A case of encoder row nRow and the decoder row beside it: wrappers, format, bit rate and largest frame all
// come from the codec tables.
CodecCase Row(const std::string& strName, int nRow, StereoKind stereo, int nDelayFrames, double fMin,
              bool bConceals)
{
    // The factories below outlive this call, so enc and dec must stay references to table entries;
    // local copies would leave the lambdas dangling.
    const EncTableEntry& enc = EncTable[nRow];
    const DecTableEntry& dec = DecTable[nRow];
    CodecCase c{strName,
                enc.sampleRate,
                enc.channels,
                enc.defaultBitRate,
                RowMaxFrameBytes(enc),
                stereo,
                [&enc] { return CreateRowEncoder(enc, enc.defaultBitRate); },
                [&dec] { return CreateRowDecoder(dec, dec.bitRate); },
                nDelayFrames,
                fMin,
                bConceals};
    // The initializer list stops at bConceals, so without this line nRow would keep its default of
    // -1.
    c.nRow = nRow;
    return c;
}

} // namespace

std::vector<CodecCase> AllCodecCases()
{
    const StereoKind kTwo = StereoKind::kTwoVoices;
    // The round-trip floor of each row: the decoded speech's correlation with the input.
    return {
        Row("Opus_16000_1", 10, kTwo, 0, 0.92, true),
        Row("Opus_16000_2", 11, kTwo, 0, 0.92, true),
        Row("Opus_48000_1", 12, kTwo, 0, 0.92, true),
        Row("Opus_48000_2", 13, kTwo, 0, 0.92, true),
        Row("SILK_8000", 14, kTwo, 2, 0.88, true),
        Row("SILK_16000", 15, kTwo, 2, 0.88, true),
        Row("CELT_48000_2", 0, kTwo, 0, 0.88, true),
        Row("CELT_48000_1", 1, kTwo, 0, 0.88, true),
        Row("SpeexMono_8000", 9, kTwo, 0, 0.8, true),
        Row("SpeexMono_16000", 5, kTwo, 0, 0.88, true),
        Row("SpeexMidSide_8000", 6, kTwo, 0, 0.8, true),
        Row("SpeexMidSide_16000", 2, kTwo, 0, 0.88, true),
        Row("SpeexTwoChannel_8000", 7, kTwo, 0, 0.8, true),
        Row("SpeexTwoChannel_16000", 3, kTwo, 0, 0.88, true),
        Row("SpeexIntensity_8000", 8, StereoKind::kPanned, 0, 0.8, true),
        Row("SpeexIntensity_16000", 4, StereoKind::kPanned, 0, 0.88, true),
        Row("PCM", 34, kTwo, 0, 0.9999, false),
        Row("Test", 33, kTwo, 0, 0.9999, false),
    };
}

Pcm CaseInput(const CodecCase& c)
{
    Pcm mono = Speech(c.nSampleRate);
    // One-channel cases ignore the stereo kind, so kTwo has no effect on them.
    return c.nChannels == 2 ? MakeStereo(mono, c.stereo) : mono;
}

} // namespace codectest
