#include "tests/audiocodec/codec_cases.h"

#include "audiocodec/speex/speex_mono.h"
#include "audiocodec/speex/speex_stereo_dec.h"
#include "audiocodec/speex/speex_stereo_enc.h"
#include "audiocodec/wrappers/adapter_dec.h"
#include "audiocodec/wrappers/adapter_enc.h"
#include "audiocodec/wrappers/celt_wrappers.h"
#include "audiocodec/wrappers/pcm_wrappers.h"

namespace codectest {

namespace {

CodecCase Opus(int nRate, int nChannels, int nBitRate, double fMin)
{
    return {"Opus_" + std::to_string(nRate) + "_" + std::to_string(nChannels),
            nRate,
            nChannels,
            nBitRate,
            420,
            StereoKind::kTwoVoices,
            [=] { return new COPUSEnc(nRate, nChannels, nBitRate); },
            [=] { return new COPUSDec(nRate, nChannels, nBitRate); },
            0,
            fMin,
            true};
}

CodecCase Silk(int nRate, int nBitRate, double fMin)
{
    return {"SILK_" + std::to_string(nRate),
            nRate,
            1,
            nBitRate,
            420,
            StereoKind::kTwoVoices,
            [=] { return new CSILKEnc(nRate, 1, nBitRate); },
            [=] { return new CSILKDec(nRate, 1, nBitRate); },
            2,
            fMin,
            true};
}

CodecCase Celt(int nChannels, int nBitRate, double fMin)
{
    return {"CELT_48000_" + std::to_string(nChannels),
            48000,
            nChannels,
            nBitRate,
            420,
            StereoKind::kTwoVoices,
            [=] { return CCELTEnc::Create(48000, nChannels, nBitRate); },
            [=] { return CCeltDec::Create(48000, nChannels); },
            0,
            fMin,
            true};
}

CodecCase SpeexMono(int nRate, int nBitRate, double fMin)
{
    return {"SpeexMono_" + std::to_string(nRate),
            nRate,
            1,
            nBitRate,
            512,
            StereoKind::kTwoVoices,
            [=] { return CSXMonoEnc::Create(nRate, nBitRate); },
            [=] { return CSpxMonoDec::Create(nRate); },
            0,
            fMin,
            true};
}

template <typename Enc>
CodecCase SpeexStereo(const char* pName, int nRate, int nCodecId, int nBitRate, StereoKind stereo, double fMin)
{
    return {std::string(pName) + "_" + std::to_string(nRate),
            nRate,
            2,
            nBitRate,
            512,
            stereo,
            [=] { return Enc::Create(nRate, nBitRate); },
            [=] { return CSpxStereoDec::Create(nRate, nCodecId); },
            0,
            fMin,
            true};
}

} // namespace

std::vector<CodecCase> AllCodecCases()
{
    return {
        Opus(16000, 1, 18000, 0.92),
        Opus(16000, 2, 24000, 0.92),
        Opus(48000, 1, 32000, 0.92),
        Opus(48000, 2, 40000, 0.92),
        Silk(8000, 12000, 0.88),
        Silk(16000, 18000, 0.88),
        Celt(2, 40000, 0.88),
        Celt(1, 24000, 0.88),
        SpeexMono(8000, 15000, 0.8),
        SpeexMono(16000, 42200, 0.88),
        SpeexStereo<CSXMSEnc>("SpeexMidSide", 8000, 0x1002, 30400, StereoKind::kTwoVoices, 0.8),
        SpeexStereo<CSXMSEnc>("SpeexMidSide", 16000, 0x1002, 63200, StereoKind::kTwoVoices, 0.88),
        SpeexStereo<CSXStereoEnc>("SpeexTwoChannel", 8000, 0x1004, 30400, StereoKind::kTwoVoices, 0.8),
        SpeexStereo<CSXStereoEnc>("SpeexTwoChannel", 16000, 0x1004, 84800, StereoKind::kTwoVoices, 0.88),
        SpeexStereo<CSXISEnc>("SpeexIntensity", 8000, 0x1005, 16250, StereoKind::kPanned, 0.8),
        SpeexStereo<CSXISEnc>("SpeexIntensity", 16000, 0x1005, 43450, StereoKind::kPanned, 0.88),
        {"PCM", 8000, 1, 128000, 320, StereoKind::kTwoVoices, [] { return new CPCMEnc(); },
         [] { return new CPCMDec(); }, 0, 0.9999, false},
        {"Test", 8000, 1, 128000, 320, StereoKind::kTwoVoices, [] { return new CTESTEnc(8000, 1, 128000); },
         [] { return new CTESTDec(8000, 1, 128000); }, 0, 0.9999, false},
    };
}

Pcm CaseInput(const CodecCase& c)
{
    Pcm mono = Speech(c.nSampleRate);
    return c.nChannels == 2 ? MakeStereo(mono, c.stereo) : mono;
}

} // namespace codectest
