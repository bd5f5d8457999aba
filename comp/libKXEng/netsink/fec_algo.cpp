// The error-correction algorithms.
#include "comp/libKXEng/netsink/fec_algo.h"

// The count goes down even when the lookup misses, so a packet gone from the history uses up a
// turn and does not stall the run. With 7 next, 3 left and packet 8 missing, four calls give
// packet 7, FEC_MISSING, packet 9, then FEC_NOTHING.
int32_t CFECAlgoBase::TakeNext(int32_t* pnNext, int32_t* pnLeft, CDatBuf** ppBuf) const
{
    *ppBuf = nullptr;
    if (*pnLeft <= 0) return FEC_NOTHING;
    int32_t nRes = m_pHistory != nullptr ? m_pHistory->Lookup(*pnNext, ppBuf) : FEC_MISSING;
    *pnLeft -= 1;
    if (*pnNext != PKT_NUM_NONE) *pnNext = PktNumAdd(*pnNext, 1);
    return nRes == RES_OK ? FEC_PACKET : FEC_MISSING;
}

int32_t CFECNone::GetPacket(CDatBuf** ppBuf)
{
    *ppBuf = nullptr;
    return FEC_NOTHING;
}

void CFECResend::Configure(int32_t nStart, int32_t, int32_t nCount, int32_t)
{
    m_nNext = nStart;
    m_nLeft = nCount;
}

int32_t CFECResend::GetPacket(CDatBuf** ppBuf)
{
    return TakeNext(&m_nNext, &m_nLeft, ppBuf);
}

void CFECResend::Restart()
{
    if (m_pHistory != nullptr) m_nNext = m_pHistory->GetNewest();
}

void CFECDouble::Configure(int32_t, int32_t, int32_t nCount, int32_t nBack)
{
    m_nLeft = nCount;
    m_nBack = nBack;
    int32_t nNewest = m_pHistory != nullptr ? m_pHistory->GetNewest() : PacketHistory::kEmptyNewest;
    // Counted from the newest packet before the next one goes out: with newest 100 and nBack 2 the
    // first repeat is 98, sent after packet 101, three places back.
    m_nNext = PktNumAdd(nNewest, -int64_t{nBack});
}

void CFECDouble::OnConfigure(int32_t nStart, int32_t nIndex, int32_t nCount, int32_t nBack)
{
    Configure(nStart, nIndex, nCount, nBack);
}

int32_t CFECDouble::GetPacket(CDatBuf** ppBuf)
{
    return TakeNext(&m_nNext, &m_nLeft, ppBuf);
}

void CFECDouble::Restart()
{
    Configure(PKT_NUM_NONE, 1, m_nLeft, m_nBack);
}
