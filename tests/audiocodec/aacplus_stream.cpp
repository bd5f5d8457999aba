/*
 * Builds the shared aacPlus test data: the row table, the panned speech input, and that input
 * encoded in 20 ms steps by one encoder.
 */
#include "tests/audiocodec/aacplus_stream.h"

#include "audiocodec/adapter/coder_factory.h"

namespace codectest {

const std::vector<AacPlusRow>& AacPlusRows()
{
    // The third value holds the index of half the sample rate: 0x60 is 01 1000 00, index 8, 16000
    // Hz.
    static const std::vector<AacPlusRow> rows = {{32000, 18000, 0x60}, {44100, 24000, 0x5C}, {48000, 32000, 0x58}};
    return rows;
}

Pcm AacPlusInput(int nSampleRate) { return MakeStereo(Speech(nSampleRate), StereoKind::kPanned); }

std::vector<std::vector<uint8_t>> AdtsFrames(const Pcm& stereo, int nSampleRate, int nBitRate)
{
    std::vector<std::vector<uint8_t>> frames;
    audiocodec::AudioEncPtr pEnc = audiocodec::OpenEncoder(audiocodec::kCoderEaacPlus, nSampleRate, nBitRate, 2);
    if (pEnc == nullptr) return frames;
    for (int i = 0; i < FrameCount(stereo, nSampleRate, 2); ++i) {
        std::vector<uint8_t> pcm = FrameBytes(stereo, nSampleRate, 2, i);
        std::vector<uint8_t> out(1543);
        // Goes in as the room in out and comes back as the bytes written.
        int nBytes = static_cast<int>(out.size());
        if (!pEnc->Encode(pcm.data(), static_cast<int>(pcm.size()), out.data(), &nBytes)) return {};
        // Calls without output add no entry, so a frame's index is not its input's.
        if (nBytes > 0) frames.emplace_back(out.begin(), out.begin() + nBytes);
    }
    return frames;
}

} // namespace codectest
