// One speaker's receive chain: product decoder, jitter buffer, automatic decoder, converter and render device.
#pragma once

#include <cstdint>
#include <memory>

#include "audiocodec/nodes/auto_dec.h"
#include "comp/libKXEng/jitter/jitter_ex.h"
#include "comp/libKXEng/netsrc/kx_dec.h"
#include "devices/base/aud_rnd_base.h"
#include "nodes/conv/pcm_conv.h"

class CTopo;
class CTopoNode;

struct UserChain {
    std::unique_ptr<CKXDec> pDec;
    std::unique_ptr<CJitterEx> pJitter;
    std::unique_ptr<CAutoDec> pAutoDec;
    std::unique_ptr<CPCMConv> pConv;
    std::unique_ptr<CAudRndBase> pRender; // may be missing; its graph node is its render part

    // Makes the five nodes, the render device from the render registry: 0, or 0x80000000 when one of the first
    // four cannot be made (a missing render device is no error here).
    int32_t Create();
    // Adds the chain to the graph and links demultiplexer output nSpeaker to it: the OR of the four link results
    // (a missing render device fails the first).
    int32_t Connect(CTopo* pTopo, CTopoNode* pDmx, int32_t nSpeaker);
    // Deletes the nodes: decoder, render device, jitter buffer, automatic decoder, converter.
    void Destroy();
};
