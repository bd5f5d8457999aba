// Every encoder and decoder wrapper pair at its row's format and default bit rate, for the tables of the
// wrapper and codec node tests. Wrappers, formats and largest frames come from the codec tables.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audiocodec/wrappers/dec_base.h"
#include "audiocodec/wrappers/enc_base.h"
#include "tests/audiocodec/codec_signal.h"

namespace codectest {

struct CodecCase {
    std::string name;
    int nSampleRate;
    int nChannels;
    int nBitRate;
    int nMaxFrameBytes; // the encoder row's largest frame
    StereoKind stereo;  // how the stereo input is made
    std::function<CEncBase*()> makeEncoder;
    std::function<CDecBase*()> makeDecoder;
    int nDelayFrames;       // frames the decoder holds before its output starts (SILK: 2)
    double fMinCorrelation; // of each decoded channel with its source at the default bit rate
    bool bConceals;         // a lost frame after speech gives sound
    int nRow = -1;          // of the encoder and decoder tables
};

std::vector<CodecCase> AllCodecCases();

inline void PrintTo(const CodecCase& c, std::ostream* pOut) { *pOut << c.name; }

inline int PcmFrameBytes(const CodecCase& c) { return FrameSamples(c.nSampleRate) * c.nChannels * 2; }

// The case's input signal: the speech fixture, made stereo for two channels.
Pcm CaseInput(const CodecCase& c);

} // namespace codectest
