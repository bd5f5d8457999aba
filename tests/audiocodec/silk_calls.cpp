/*
 * Drives the raw SILK decoder for the tests: the constructor initialises a state block which the
 * Decode calls then advance, so packets go in by stream order, while SearchLbrr works on a packet
 * alone.
 */
#include "tests/audiocodec/silk_calls.h"

#include <gtest/gtest.h>

namespace codectest {

SilkDecoder::SilkDecoder(int nRate)
{
    int32_t nSize = 0;
    EXPECT_EQ(SKP_Silk_SDK_Get_Decoder_Size(&nSize), SILK_SDK_OK);
    pState.reset(new unsigned char[static_cast<size_t>(nSize)]);
    EXPECT_EQ(SKP_Silk_SDK_InitDecoder(pState.get()), SILK_SDK_OK);
    control.nApiSampleRate = nRate;
    control.nFramesPerPacket = 1;
}

Pcm SilkDecoder::Decode(int nLost, const std::vector<uint8_t>& packet)
{
    // Room for one 20 ms frame, 160 samples at 8000 Hz; the count the call reports sets the final
    // length.
    Pcm frame(static_cast<size_t>(control.nApiSampleRate / 50));
    int16_t nSamples = 0;
    int nResult = SKP_Silk_SDK_Decode(pState.get(), &control, nLost, nLost ? nullptr : packet.data(),
                                      nLost ? 0 : static_cast<int32_t>(packet.size()), frame.data(), &nSamples);
    if (nResult != SILK_SDK_OK) return {};
    frame.resize(static_cast<size_t>(nSamples));
    return frame;
}

std::vector<uint8_t> SearchLbrr(const std::vector<uint8_t>& packet, int nOffset)
{
    std::vector<uint8_t> record(1024);
    // Goes in as the room, 1024, and comes back as the record's length.
    int16_t nBytes = static_cast<int16_t>(record.size());
    SKP_Silk_SDK_search_for_LBRR(packet.data(), static_cast<int32_t>(packet.size()), nOffset, record.data(),
                                 &nBytes);
    record.resize(static_cast<size_t>(nBytes));
    return record;
}

} // namespace codectest
