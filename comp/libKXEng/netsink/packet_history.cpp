// The send history.
#include "comp/libKXEng/netsink/packet_history.h"

void PacketHistory::Clear()
{
    for (CRefHolder<CDatBuf>& slot : m_slots) slot.Release();
    m_nNewest = kEmptyNewest;
    // One step before the start in both counts: the first Store wraps to number 0 and slot 0.
    m_nNewestSlot = kSlots - 1;
}

int32_t PacketHistory::Store(CDatBuf* pBuf)
{
    int32_t nSlot = (m_nNewestSlot + 1) % kSlots;
    int32_t nNumber = PktNumAdd(m_nNewest, 1);
    pBuf->SetSeqValue(nNumber);
    m_nNewest = nNumber;
    m_nNewestSlot = nSlot;
    m_slots[nSlot].Assign(pBuf);
    return nNumber;
}

int32_t PacketHistory::Lookup(int32_t nNumber, CDatBuf** ppBuf) const
{
    *ppBuf = nullptr;
    if (nNumber < 0 || nNumber > 0xFFFF) return RES_FAIL;
    int32_t nDelta = nNumber - m_nNewest;
    // Takes the short way round the wrap: with newest 2 in slot 10, number 65534 gives 65532, then
    // -4, so slot 6.
    if (nDelta > 32767) nDelta -= 65536;
    if (nDelta < -32767) nDelta += 65536;
    int32_t nSlot = ((m_nNewestSlot + nDelta) % kSlots + kSlots) % kSlots;
    // Slots stay empty for a while after a start.
    const CDatBuf* pSlot = m_slots[nSlot].Get();
    // Numbers 50 apart share a slot, so the stored number decides.
    if (pSlot == nullptr || pSlot->GetSeqValue() != nNumber) return RES_FAIL;
    *ppBuf = m_slots[nSlot].Get();
    return RES_OK;
}
