// Where the network sink hands the engine's own packets while loop rendering is on: the engine's network source,
// which takes them as if they had come from the network.
#pragma once

#include <cstdint>

class CNetLoopTarget {
public:
    // One voice packet of nLen bytes with its packet type (the sink passes 0). The bytes stay the caller's; the
    // target copies them. 0, or -1 when the target could not take the packet.
    virtual int32_t ReceiveNetPacket(const uint8_t* pData, int32_t nLen, int32_t nType) = 0;

protected:
    ~CNetLoopTarget() = default;
};
