#include "audiocodec/nodes/codec_table.h"

#include <limits>

int32_t PcmFrameBytes(int32_t nSampleRate, int32_t nChannels, int32_t nBits, int32_t nDuration)
{
    // Each factor fits a double exactly; only a product beyond int32 (or a negative one) is cut.
    double fBytes = static_cast<double>(nBits / 8) * (nDuration / 10000) * nChannels * nSampleRate / 1000;
    if (!(fBytes > 0)) return 0;
    if (fBytes >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(fBytes);
}
