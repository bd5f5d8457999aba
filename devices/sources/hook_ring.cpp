#include "devices/sources/hook_ring.h"

#include <cstring>

namespace hookring {
namespace {

int32_t LoadI32(const uint8_t* p)
{
    // The writer process may change the header at any time: one atomic read gives one consistent value.
    return static_cast<int32_t>(__atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_ACQUIRE));
}

void StoreI32(uint8_t* p, int32_t n)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), static_cast<uint32_t>(n), __ATOMIC_RELEASE);
}

// Copies nLen bytes from the data area starting at nAt (< capacity), wrapping at its end.
void CopyWrapped(const uint8_t* pData, uint32_t nAt, uint8_t* pDest, uint32_t nLen)
{
    const uint32_t nFirst = nLen < kDataCapacity - nAt ? nLen : kDataCapacity - nAt;
    std::memcpy(pDest, pData + nAt, nFirst);
    std::memcpy(pDest + nFirst, pData, nLen - nFirst);
}

} // namespace

uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
    p[2] = static_cast<uint8_t>(n >> 16);
    p[3] = static_cast<uint8_t>(n >> 24);
}

int32_t LoadPending(const uint8_t* pView) { return LoadI32(pView + kPending); }

EPop Pop(uint8_t* pView, uint8_t* pDest, uint32_t nCapacity, SPopInfo* pInfo)
{
    *pInfo = SPopInfo();
    const int32_t nPending = LoadPending(pView);
    pInfo->nPendingBefore = nPending;
    if (nPending == 0) return EPop::Empty;
    if (nPending < 0 || nPending > kMaxPending) return EPop::Refused;
    int32_t nRead = LoadI32(pView + kReadOffset);
    if (nRead < 0 || nRead > static_cast<int32_t>(kDataCapacity)) return EPop::Refused;
    const uint32_t r = static_cast<uint32_t>(nRead) == kDataCapacity ? 0 : static_cast<uint32_t>(nRead);
    const uint8_t* pData = pView + kHeaderSize;
    uint8_t lenBytes[4];
    CopyWrapped(pData, r, lenBytes, 4);
    const uint32_t nLen = ReadU32(lenBytes);
    pInfo->nLength = nLen;
    if (nLen < kRecordHead || nLen > kDataCapacity) return EPop::Refused;
    if (nLen > nCapacity) return EPop::TooBig;
    CopyWrapped(pData, r, pDest, nLen);
    uint32_t nNext = r + nLen;
    if (nNext >= kDataCapacity) nNext -= kDataCapacity;
    StoreI32(pView + kReadOffset, static_cast<int32_t>(nNext));
    pView[kPopped] = 0;
    StoreI32(pView + kPending, nPending - 1);
    return EPop::Popped;
}

SRecord ParseRecord(const uint8_t* pRecord, uint32_t nLength)
{
    SRecord rec;
    if (nLength < kRecordHead) return rec;
    const uint32_t nType = ReadU32(pRecord + 4);
    rec.nBufferId = ReadU32(pRecord + 8);
    rec.pPayload = pRecord + kRecordHead;
    rec.nPayload = nLength - kRecordHead;
    if (nType & kTypeAudio)
        rec.kind = EKind::Audio;
    else if (nType & kTypeFormat)
        rec.kind = EKind::Format;
    else if (nType & kTypeVolume)
        rec.kind = EKind::Volume;
    else if (nType & kTypeEvents)
        rec.kind = EKind::Events;
    return rec;
}

} // namespace hookring
