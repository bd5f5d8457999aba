// The SILK decoder calls driven straight, as a reference for what the adapter's decoder must give.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/silk/silk_sdk.h"
#include "tests/audiocodec/codec_signal.h"

namespace codectest {

struct SilkDecoder {
    std::unique_ptr<unsigned char[]> pState;
    SilkDecControl control{};

    explicit SilkDecoder(int nRate);
    // One frame of a packet (nLost 0) or a concealed one (nLost 1); an empty one when the call fails.
    Pcm Decode(int nLost, const std::vector<uint8_t>& packet);
};

// The redundancy record that packet carries for the packet nOffset places before it; empty when none.
std::vector<uint8_t> SearchLbrr(const std::vector<uint8_t>& packet, int nOffset);

} // namespace codectest
