// Brings 20 ms PCM frames from the stream's rate to the rate of the table row that codes them, into a frame of its
// own. The encoder node needs it for 44100 Hz streams: the packet format has no rate code for 44100 Hz (a receiver
// would take the packets for 8000 Hz ones) and Opus cannot code it, so such a stream is coded at 48000 Hz, a rate
// every receiver decodes.
#pragma once

#include <cstdint>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/common/dsp_ref.h"

// The rate an encoder row is looked up and coded at for a stream of nSampleRate Hz.
int CodedSampleRate(int nSampleRate);

class CFrameRateConverter {
public:
    // The largest converted frame: 20 ms of 48000 Hz stereo.
    static constexpr int32_t kMaxFrameBytes = 3840;

    // One 20 ms frame of nChannels at nInRate, converted to nOutRate, with the source's sequence value, timestamp
    // and flags, in *ppOut (the converter's own frame, valid until the next call; a wrapper may hold it). 0;
    // 0x80000000 when the converter or its frame cannot be made; -1 for a frame that is not 20 ms of the format
    // or a conversion the converter does not have. The filter states run on from frame to frame.
    int32_t Convert(const CDatBuf* pIn, int nInRate, int nOutRate, int nChannels, CDatBuf** ppOut);

private:
    bool Allocate();

    CDspRef<audiodsp::IResample> m_pResample;
    CRefHolder<CDatBuf> m_pFrame;
};
