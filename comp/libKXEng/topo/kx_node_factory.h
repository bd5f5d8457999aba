// How the product topology makes the nodes whose classes live outside the engine core: the mixer, the codec
// nodes, the PCM converters, the tee, the capture mixer, the background resamplers, the
// recorder and the sound devices. Each entry makes one node (null when it cannot); an empty entry makes none.
// The engine's own table fills the entries whose nodes the engine is built with; tests fill them with nodes of
// their own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CParserBase;

struct KXNodeFactory {
    using Creator = std::function<CParserBase*()>;

    Creator mix;                 // the mixer; its input count is set with setMixInputs
    std::function<int32_t(CParserBase* pMix, int32_t nInputs)> setMixInputs;
    Creator autoDec;             // one per speaker
    Creator pcmConv;             // one per speaker and the send-side converter
    Creator render;              // a speaker's render device: null is no error
    // The capture-device creators in the order they are tried (DirectSound capture, then waveIn); the first
    // node made is taken.
    std::vector<Creator> captureCreators;
    Creator captureMix;
    // Tells the capture mixer its background input count and its output count.
    std::function<int32_t(CParserBase* pCapMix, int32_t nBgInputs, int32_t nOutputs)> setCaptureMixCounts;
    // Fills at most nMax sources (loopback first, then hook) and returns how many it made.
    std::function<int32_t(CParserBase** ppSources, int32_t nMax)> extraSources;
    Creator resample;            // one background resampler per extra source
    Creator autoEnc;
    Creator tee;
    Creator rec;
    // Gives a speaker's render device the recorder that its render thread feeds.
    std::function<void(CParserBase* pRender, CParserBase* pRec)> setRenderRecorder;
};

// The table the engine is built with.
const KXNodeFactory& DefaultKXNodeFactory();
