// libFuzzer target for the whole receive path. The input is a run of records, each handed to the network
// source as the host would: a control byte (bits 0-1: type-0 packet, type-1 packet, user-id packet, end of
// stream; bit 2: the end of stream names a user; bits 3-5: how far the clock moves first), a key byte (user id
// or stream identifier), a 2-byte big-endian length and that many bytes (fewer when the input ends). After each
// record the target waits until the packet has been handed through, then checks what the sinks got.
#include <cstdio>
#include <cstdlib>

#include "platform/win/clock.h"
#include "tests/kxeng/netsrc/receive_path.h"

namespace {

struct Rig {
    Rig()
    {
        platform::SetProcessClock(&clock);
        if (!path.IsBuilt() || path.Start() != 0) std::abort();
    }
    platform::CManualClock clock{int64_t{10000} * 10000};
    netsrctest::CReceivePath path;
};

const int64_t kAdvanceMs[8] = {0, 1, 20, 500, 1100, 5100, 1, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static Rig* s_pRig = new Rig();
    netsrctest::CReceivePath& path = s_pRig->path;
    size_t at = 0;
    while (at + 2 <= nSize) {
        const uint8_t cCtrl = pData[at];
        const int32_t nKey = pData[at + 1];
        at += 2;
        size_t nLen = 0;
        if (at + 2 <= nSize) nLen = static_cast<size_t>(pData[at] << 8 | pData[at + 1]);
        at = at + 2 <= nSize ? at + 2 : nSize;
        if (nLen > nSize - at) nLen = nSize - at;
        const netsrctest::Bytes packet(pData + at, pData + at + nLen);
        at += nLen;
        s_pRig->clock.AdvanceMs(kAdvanceMs[(cCtrl >> 3) & 7]);
        const int32_t n = static_cast<int32_t>(nLen);
        switch (cCtrl & 3) {
        case 0: path.Src().ReceiveNetPacket(packet.data(), n, 0); break;
        case 1: path.Src().ReceiveNetPacket(packet.data(), n, 1); break;
        case 2: path.Src().ReceiveNetPacket(packet.data(), n, nKey, 0); break;
        default:
            if ((cCtrl & 4) != 0)
                path.Src().ReceiveEOS(nKey, 0);
            else
                path.Src().ReceiveEOS(static_cast<uint32_t>(nKey));
            break;
        }
        path.WaitDelivered();
        if (const char* pszBroken = netsrctest::CheckFrames(path.TakeFrames(), (cCtrl & 3) == 3 ? netsrctest::Bytes{} : packet)) {
            std::fprintf(stderr, "receive path contract broken: %s\n", pszBroken);
            std::abort();
        }
        path.Events().Take();
    }
    return 0;
}
