// Fuzzes the hook ring reader. The input is the 16-byte ring header, then the bytes that the data area holds from
// the read offset on (wrapping at its end, so small inputs reach wrapped records; a read offset outside the data
// area places them at 0). The ring is popped until empty or refused, each record going through the parse and the
// item building of the bridge.
#include <cstring>
#include <memory>

#include "devices/sources/hook_ring.h"
#include "devices/sources/wave_ipc_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::unique_ptr<uint8_t[]> pView(new uint8_t[hookring::kMappingSize]());
    const size_t nHeader = nSize < hookring::kHeaderSize ? nSize : hookring::kHeaderSize;
    if (nHeader) std::memcpy(pView.get(), pData, nHeader);
    const uint32_t nRead = hookring::ReadU32(pView.get() + hookring::kReadOffset);
    uint32_t w = nRead < hookring::kDataCapacity ? nRead : 0;
    for (size_t i = nHeader; i < nSize && i - nHeader < hookring::kDataCapacity; ++i) {
        pView[hookring::kHeaderSize + w] = pData[i];
        if (++w == hookring::kDataCapacity) w = 0;
    }
    std::unique_ptr<uint8_t[]> pDest(new uint8_t[hookring::kMappingSize]);
    // A capacity taken from the input exercises the too-big path as well.
    const uint32_t nCapacity = nSize > 20 && pData[15] ? 64u * pData[15] : hookring::kMappingSize;
    uint64_t nBytes = 0;
    for (int i = 0; i < 64 && nBytes < hookring::kDataCapacity; ++i) {
        hookring::SPopInfo info;
        if (hookring::Pop(pView.get(), pDest.get(), nCapacity, &info) != hookring::EPop::Popped) break;
        nBytes += info.nLength;
        const hookring::SRecord rec = hookring::ParseRecord(pDest.get(), info.nLength);
        bool bWanted = false;
        HookItemPtr pItem = HookItemFromRecord(rec, &bWanted);
        if (pItem && pItem->nLength > 0) {
            volatile uint8_t nLast = pItem->Data()[pItem->nLength - 1];
            (void)nLast;
        }
    }
    return 0;
}
