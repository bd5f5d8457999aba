// How the product topology makes the nodes whose classes live outside the engine's node libraries: the sound
// devices, the extra capture sources and the recorder. Each entry makes one node (null when it cannot); an
// empty entry makes none. The engine's own table fills the entries whose nodes the engine is built with; tests
// fill them with nodes of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CParserBase;

struct KXNodeFactory {
    using Creator = std::function<CParserBase*()>;

    Creator render; // a speaker's render device (its render node): null is no error
    // The capture-device creators in the order they are tried (DirectSound capture, then waveIn); the first
    // node made is taken.
    std::vector<Creator> captureCreators;
    // Fills at most nMax sources (loopback first, then hook) and returns how many it made.
    std::function<int32_t(CParserBase** ppSources, int32_t nMax)> extraSources;
    Creator rec; // the call recorder
    // Gives a speaker's render device the recorder that its render thread feeds.
    std::function<void(CParserBase* pRender, CParserBase* pRec)> setRenderRecorder;
};

// The table the engine is built with.
const KXNodeFactory& DefaultKXNodeFactory();
