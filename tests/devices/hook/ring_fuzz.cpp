// Fuzzes the hook ring reader. The input is the 16-byte ring header, then the bytes that the data area holds from
// the read offset on (wrapping at its end, so small inputs reach wrapped records; a read offset outside the data
// area places them at 0). The ring is popped until empty or refused, each record going through the parse and the
// item building of the bridge.
//
// Header byte 13 (format confirmed, which the reader only ever writes) asks for a size change: 0 pops from a plain
// image, sized exactly for the sanitizers; any other value puts the ring into a real shared mapping, which is
// shrunk to (value >> 4) pages of 4096 bytes before pop number (value & 15), as a hostile writer would, and pops it
// through the shared-memory queue, which must fail the pops from then on instead of faulting.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "devices/sources/hook_ring.h"
#include "devices/sources/shm_static_queue.h"
#include "devices/sources/wave_ipc_bridge.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"

namespace {

constexpr int kMaxPops = 64;

void FillRing(uint8_t* pView, const uint8_t* pData, size_t nSize)
{
    const size_t nHeader = nSize < hookring::kHeaderSize ? nSize : hookring::kHeaderSize;
    if (nHeader) std::memcpy(pView, pData, nHeader);
    const uint32_t nRead = hookring::ReadU32(pView + hookring::kReadOffset);
    uint32_t w = nRead < hookring::kDataCapacity ? nRead : 0;
    for (size_t i = nHeader; i < nSize && i - nHeader < hookring::kDataCapacity; ++i) {
        pView[hookring::kHeaderSize + w] = pData[i];
        if (++w == hookring::kDataCapacity) w = 0;
    }
}

// What the bridge does with a popped record.
void TakeRecord(const uint8_t* pRecord, uint32_t nLength)
{
    const hookring::SRecord rec = hookring::ParseRecord(pRecord, nLength);
    bool bWanted = false;
    HookItemPtr pItem = HookItemFromRecord(rec, &bWanted);
    if (pItem && pItem->nLength > 0) {
        volatile uint8_t nLast = pItem->Data()[pItem->nLength - 1];
        (void)nLast;
    }
}

void PopImage(const uint8_t* pData, size_t nSize, uint8_t* pDest, uint32_t nCapacity)
{
    std::unique_ptr<uint8_t[]> pView(new uint8_t[hookring::kMappingSize]());
    FillRing(pView.get(), pData, nSize);
    uint64_t nBytes = 0;
    for (int i = 0; i < kMaxPops && nBytes < hookring::kDataCapacity; ++i) {
        hookring::SPopInfo info;
        if (hookring::Pop(pView.get(), pDest, nCapacity, &info) != hookring::EPop::Popped) break;
        nBytes += info.nLength;
        TakeRecord(pDest, info.nLength);
    }
}

// As the writer process can: the mapping's shared-memory object cut to nBytes.
void Resize(const std::string& name, off_t nBytes)
{
    const int fd = shm_open(platform::kernel::SharedObjectPath(name.c_str()).c_str(), O_RDWR, 0);
    if (fd < 0) return;
    if (ftruncate(fd, nBytes) != 0) std::abort();
    close(fd);
}

void PopShrunkMapping(const uint8_t* pData, size_t nSize, uint8_t* pDest, uint32_t nCapacity, uint8_t nShrink)
{
    const std::string name = "zavo_ring_fuzz_" + std::to_string(getpid());
    HANDLE hMapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, hookring::kMappingSize, name.c_str());
    auto* pView = hMapping ? static_cast<uint8_t*>(MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (pView) {
        FillRing(pView, pData, nSize);
        CSharedMemStaticQueue queue(CreateMutexA(nullptr, FALSE, nullptr), pView);
        uint64_t nBytes = 0;
        for (int i = 0; i < kMaxPops && nBytes < hookring::kDataCapacity; ++i) {
            if (i == (nShrink & 0x0F)) Resize(name, static_cast<off_t>(nShrink >> 4) * 4096);
            if (queue.Pop(pDest, nCapacity) != 0) break;
            const uint32_t nLength = hookring::ReadU32(pDest);
            nBytes += nLength;
            TakeRecord(pDest, nLength);
        }
        UnmapViewOfFile(pView);
    }
    if (hMapping) CloseHandle(hMapping);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::unique_ptr<uint8_t[]> pDest(new uint8_t[hookring::kMappingSize]);
    // A capacity taken from the input exercises the too-big path as well.
    const uint32_t nCapacity = nSize > 20 && pData[15] ? 64u * pData[15] : hookring::kMappingSize;
    const uint8_t nShrink = nSize > hookring::kFormatConfirmed ? pData[hookring::kFormatConfirmed] : 0;
    if (nShrink == 0)
        PopImage(pData, nSize, pDest.get(), nCapacity);
    else
        PopShrunkMapping(pData, nSize, pDest.get(), nCapacity, nShrink);
    return 0;
}
