// Memory blocks and buffer descriptors.
#include <new>

#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/strm_type.h"

// Makes memory blocks and the descriptors that point into them. SetDatBlk adds a reference and
// then goes through AttachDatBlk, which tests the range; CopyFrom takes over a range its source
// already keeps valid. GetDatBlk and GetStrmType give out references the caller must release,
// whereas GetData lends a bare pointer, good only while something holds the block. A descriptor's
// fields are plain, so one thread must not change them while another uses them.
CDatBlk* CDatBlk::NewBlock(int32_t nSize)
{
    if (nSize < 0) return nullptr;
    CDatBlk* pBlk = new (std::nothrow) CDatBlk();
    if (pBlk == nullptr) return nullptr;
    // Size 0 gives a valid block whose GetData is null.
    if (nSize > 0) {
        // Zeroed once: a stage that sends more than it wrote never sends stale heap contents.
        pBlk->m_pData.reset(new (std::nothrow) uint8_t[nSize]());
        if (pBlk->m_pData == nullptr) {
            // The count is still 0 and nobody else has the block, so it is deleted directly, not
            // released.
            delete pBlk;
            return nullptr;
        }
    }
    pBlk->m_nSize = nSize;
    return pBlk;
}

int32_t CDatBlk::Create(CDatBlk** ppBlk, int32_t nSize)
{
    if (ppBlk == nullptr) return RES_FAIL;
    *ppBlk = NewBlock(nSize);
    if (*ppBlk == nullptr) return RES_FAIL;
    (*ppBlk)->m_bStandalone = true;
    (*ppBlk)->AddRef();
    return RES_OK;
}

CDatBuf::CDatBuf() = default;

// The block and the type go with their holders.
CDatBuf::~CDatBuf() = default;

bool CDatBuf::Create(CDatBuf** ppBuf)
{
    if (ppBuf == nullptr) return false;
    *ppBuf = new (std::nothrow) CDatBuf();
    if (*ppBuf == nullptr) return false;
    (*ppBuf)->m_bStandalone = true;
    (*ppBuf)->AddRef();
    return true;
}

int32_t CDatBuf::Reset()
{
    m_nOffset = 0;
    m_nLength = 0;
    // A descriptor waiting in its pool would otherwise keep this block from going back to its own.
    m_pBlk.Release();
    m_nSeqValue = 0;
    m_nTimestamp = 0;
    m_nStreamKey = 0;
    m_nFlags = 0;
    m_pType.Release();
    m_nUserLo = 0;
    m_nUserHi = 0;
    return RES_OK;
}

namespace {

bool RangeFits(const CDatBlk* pBlk, int32_t nOffset, int32_t nLen)
{
    // Without a block the size counts as 0, so only offset 0 with length 0 passes.
    int64_t nSize = pBlk != nullptr ? pBlk->GetSize() : 0;
    // Added in 64 bits: offset 2147483647 plus length 1 would overflow 32. In a 100-byte block,
    // offset 60 allows length 40 but not 41.
    return nOffset >= 0 && nLen >= 0 && int64_t{nOffset} + nLen <= nSize;
}

} // namespace

int32_t CDatBuf::SetDatBlk(CDatBlk* pBlk, int32_t nOffset, int32_t nLen)
{
    if (!RangeFits(pBlk, nOffset, nLen)) return RES_FAIL;
    // Comes after the range test, so a refusal leaves the caller's reference alone.
    if (pBlk != nullptr) pBlk->AddRef();
    return AttachDatBlk(pBlk, nOffset, nLen);
}

int32_t CDatBuf::AttachDatBlk(CDatBlk* pBlk, int32_t nOffset, int32_t nLen)
{
    if (!RangeFits(pBlk, nOffset, nLen)) {
        // Nulls only the local copy; after a refusal the caller must not use its own pointer on
        // the strength of that reference.
        CRefPtr::Release(&pBlk);
        return RES_FAIL;
    }
    m_pBlk.Attach(pBlk);
    m_nOffset = nOffset;
    m_nLength = nLen;
    return RES_OK;
}

int32_t CDatBuf::GetDatBlk(CDatBlk** ppBlk, int32_t* pnOffset, int32_t* pnLen) const
{
    if (ppBlk != nullptr) {
        *ppBlk = m_pBlk;
        if (m_pBlk != nullptr) m_pBlk->AddRef();
    }
    if (pnOffset != nullptr) *pnOffset = m_nOffset;
    if (pnLen != nullptr) *pnLen = m_nLength;
    return RES_OK;
}

int32_t CDatBuf::GetData(int32_t* pnLen, uint8_t** ppData) const
{
    bool bHas = m_pBlk != nullptr;
    if (pnLen != nullptr) *pnLen = bHas ? m_nLength : 0;
    if (ppData != nullptr) *ppData = bHas ? m_pBlk->GetData() + m_nOffset : nullptr;
    return bHas ? RES_OK : RES_FAIL;
}

int32_t CDatBuf::GetCapacity() const
{
    // Never negative, since the offset stays within the block: size 100 and offset 60 give 40,
    // whatever the length.
    return m_pBlk != nullptr ? m_pBlk->GetSize() - m_nOffset : 0;
}

int32_t CDatBuf::SetLength(int32_t nLen)
{
    if (nLen < 0 || nLen > GetCapacity()) return RES_FAIL;
    m_nLength = nLen;
    return RES_OK;
}

int32_t CDatBuf::CopyProps(const CDatBuf* pSrc)
{
    if (pSrc == nullptr) return RES_NULLPOINTER;
    m_nSeqValue = pSrc->m_nSeqValue;
    m_nTimestamp = pSrc->m_nTimestamp;
    m_nStreamKey = pSrc->m_nStreamKey;
    m_nFlags = pSrc->m_nFlags;
    m_pType.Assign(pSrc->m_pType.Get());
    m_nUserLo = pSrc->m_nUserLo;
    m_nUserHi = pSrc->m_nUserHi;
    return RES_OK;
}

int32_t CDatBuf::CopyFrom(const CDatBuf* pSrc)
{
    if (pSrc == nullptr) return RES_NULLPOINTER;
    CopyProps(pSrc);
    m_pBlk.Assign(pSrc->m_pBlk.Get());
    // Needs no test, as the range comes with the block it was checked against.
    m_nOffset = pSrc->m_nOffset;
    m_nLength = pSrc->m_nLength;
    return RES_OK;
}

int32_t CDatBuf::SetStrmType(CParStrmType* pType)
{
    m_pType.Assign(pType);
    return RES_OK;
}

int32_t CDatBuf::GetStrmType(CParStrmType** ppType) const
{
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = m_pType;
    if (m_pType != nullptr) m_pType->AddRef();
    return RES_OK;
}

int32_t CDatBuf::GetUID(int32_t* pnLo, int32_t* pnHi) const
{
    if (pnLo != nullptr) *pnLo = m_nUserLo;
    if (pnHi != nullptr) *pnHi = m_nUserHi;
    return RES_OK;
}
