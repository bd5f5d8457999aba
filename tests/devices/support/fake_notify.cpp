#include "tests/devices/support/fake_notify.h"

#include <algorithm>

namespace devtest {

BufRecord Describe(const CDatBuf* pBuf)
{
    BufRecord r;
    r.nLength = pBuf->GetLength();
    r.nFlags = pBuf->GetFlags();
    r.nSeq = pBuf->GetSeqValue();
    r.nTimestamp = pBuf->GetTimestamp();
    r.bHasBlock = pBuf->HasDatBlk();
    pBuf->GetUID(&r.nUserLo, &r.nUserHi);
    CParStrmType* pType = nullptr;
    pBuf->GetStrmType(&pType);
    if (pType != nullptr) {
        PCMFormatRec fmt{};
        pType->GetPCMFormat(&fmt);
        r.nTypeRate = fmt.nSampleRate;
        r.nTypeChannels = fmt.nChannels;
        pType->Release();
    }
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pBuf->GetData(&nLen, &pData) == 0 && pData != nullptr) {
        const auto* pSamples = reinterpret_cast<const int16_t*>(pData);
        r.samples.assign(pSamples, pSamples + nLen / 2);
    }
    return r;
}

CDatBuf* NewBuffer(int32_t nBytes)
{
    CDatBuf* pBuf = nullptr;
    if (!CDatBuf::Create(&pBuf)) return nullptr;
    if (nBytes > 0) {
        CDatBlk* pBlk = nullptr;
        CDatBlk::Create(&pBlk, nBytes);
        pBuf->AttachDatBlk(pBlk, 0, nBytes);
    }
    return pBuf;
}

int32_t CFakeNotify::DeliverOutput(int32_t, CDatBuf* pBuf)
{
    if (fnOnDeliver) fnOnDeliver(pBuf);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delivered.push_back(Describe(pBuf));
    return 0;
}

int32_t CFakeNotify::GetOutputBuffer(int32_t, CDatBuf** ppBuf)
{
    const int32_t nBlock = nOutputBlock.load();
    *ppBuf = nBlock < 0 ? nullptr : NewBuffer(nBlock);
    return *ppBuf ? 0 : -1;
}

int32_t CFakeNotify::GetInputBuffer(int32_t, CDatBuf** ppBuf)
{
    bool bGive = bGiveInputBuffers;
    if (bNoBufferAfterScript.load()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        bGive = bGive && !pullScript.empty();
    }
    *ppBuf = bGive ? NewBuffer(3840) : nullptr;
    return *ppBuf ? 0 : -1;
}

int32_t CFakeNotify::PullInput(int32_t, CDatBuf* pBuf, int32_t)
{
    PullAnswer answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pulls.push_back(Describe(pBuf));
        if (!pullScript.empty()) {
            answer = pullScript.front();
            pullScript.pop_front();
        } else {
            answer = pullDefault;
        }
    }
    const int32_t nBytes = std::min(answer.nBytes, pBuf->GetCapacity());
    pBuf->SetLength(answer.nResult == 0 ? nBytes : 0);
    uint8_t* pData = nullptr;
    int32_t nLen = 0;
    pBuf->GetData(&nLen, &pData);
    if (pData != nullptr) std::fill_n(reinterpret_cast<int16_t*>(pData), nLen / 2, answer.nSample);
    pBuf->AddFlags(answer.nFlags);
    pBuf->SetUID(answer.nReplyRate, answer.nReplyChannels);
    return answer.nResult;
}

std::vector<BufRecord> CFakeNotify::Delivered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
}

std::vector<BufRecord> CFakeNotify::PullRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pulls;
}

} // namespace devtest
