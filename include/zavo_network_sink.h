// The host's network sink: the engine hands it every voice packet of the local stream.
#pragma once

#include <cstdint>

// Both operations are called on the engine's network-sink thread only, one call at a time. Their results are
// ignored. The packet memory stays the engine's: the host copies what it wants to keep before returning.
class CNetworkSink {
public:
    // One voice packet of nLen bytes; nNumber is its 16-bit packet number (0..65535), which runs on by one per
    // packet from 0 after each start. Extra packets of the error correction repeat an earlier number.
    virtual int32_t SendPacket(const void* pData, int32_t nLen, int32_t nNumber) = 0;
    // The local stream ended; nNumber is the number of the end-of-stream packet.
    virtual int32_t SendEOS(int32_t nNumber) = 0;

protected:
    // The engine never deletes the host's sink.
    ~CNetworkSink() = default;
};
