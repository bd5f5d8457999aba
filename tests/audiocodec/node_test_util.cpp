/*
 * Supplies fake codecs, stream types, buffers and chain helpers for testing the codec nodes
 * without real encoding or decoding. The fake tables are copies of the real ones whose factories
 * build CFakeEnc and CFakeDec, so row selection runs on real data. The fakes write their calls to
 * one process-wide log and take their scripted answers from it, so a test resets the log, sets the
 * answers, runs frames through a chain and then reads the calls back. PushFrame drives a chain
 * from its source, PullFrame from its renderer.
 */
#include "tests/audiocodec/node_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace nodetest {

namespace {

// The cast to unsigned makes -1, which the fake encoder logs for a null buffer, print as
// 0xffffffff.
std::string Hex(int n)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(n));
    return text;
}

// Logs each call and returns scripted sizes instead of encoding. The destructor logs too, so tests
// can match deletions against creations.
class CFakeEnc : public CEncBase {
public:
    explicit CFakeEnc(int nCodec) : m_nCodec(nCodec) {}
    ~CFakeEnc() override { FakeLog().calls.push_back("enc.delete"); }
    int SetInput(CDatBuf* pBuf) override
    {
        FakeLog().calls.push_back("enc.SetInput(" + Hex(pBuf != nullptr ? static_cast<int>(pBuf->GetFlags()) : -1) +
                                  ")");
        int32_t nLen = 0;
        uint8_t* pData = nullptr;
        // Only buffers with readable data add an entry, so the inputs list can be shorter than the
        // list of SetInput calls. The bytes are copied, so they stay readable after the buffer is
        // released.
        if (pBuf != nullptr && pBuf->GetData(&nLen, &pData) == RES_OK && pData != nullptr)
            FakeLog().inputs.emplace_back(pData, pData + nLen);
        return CEncBase::SetInput(pBuf);
    }
    int GetEncoded(void* pOut, int nCapacity) override
    {
        FakeCodecLog& log = FakeLog();
        // Scripted sizes are used up first, one per call; after that the default applies.
        int nBytes = log.nEncodedDefault;
        if (!log.encodedBytes.empty()) {
            nBytes = log.encodedBytes.front();
            log.encodedBytes.pop_front();
        }
        log.calls.push_back("enc.GetEncoded=" + std::to_string(nBytes));
        // The input is dropped before the answer is looked at, so a scripted failure does not keep
        // the buffer held.
        m_input.Release();
        if (pOut == nullptr || nBytes <= 0) return nBytes;
        // The log has the size before this cut: a scripted 500 with room for 420 is logged as 500,
        // but 420 bytes are written and returned.
        nBytes = std::min(nBytes, nCapacity);
        // The fill byte is the low byte of the codec id, so output from 0x1006 consists of 0x06
        // and a test can tell which encoder made it.
        std::memset(pOut, m_nCodec & 0xff, static_cast<size_t>(nBytes));
        return nBytes;
    }
    int Flush() override
    {
        FakeLog().calls.push_back("enc.Flush");
        return 0;
    }
    int SetBitRate(int nBitRate) override
    {
        FakeLog().calls.push_back("enc.SetBitRate(" + std::to_string(nBitRate) + ")");
        return 0;
    }

private:
    int m_nCodec;
};

CEncBase* CreateFakeEnc(int nRate, int nChannels, int, int nCodec, int nBitRate, int)
{
    // Logged before the refusal below, so a refused codec counts as a creation that has no
    // matching deletion.
    FakeLog().calls.push_back("enc.create(" + std::to_string(nRate) + "," + std::to_string(nChannels) + "," +
                              Hex(nCodec) + "," + std::to_string(nBitRate) + ")");
    return nCodec == FakeLog().nNullCodec ? nullptr : new CFakeEnc(nCodec);
}

class CFakeDec : public CDecBase {
public:
    // One 20 ms frame of 16-bit PCM: 48000 / 50 x 2 channels x 2 bytes = 3840.
    CFakeDec(int nRate, int nChannels) : m_nFrameBytes(nRate / 50 * nChannels * 2) {}
    ~CFakeDec() override { FakeLog().calls.push_back("dec.delete"); }
    int SetInput(CDatBuf* pBuf) override
    {
        FakeLog().calls.push_back("dec.SetInput(" + Hex(static_cast<int>(pBuf->GetFlags())) + ")");
        // A scripted failure returns before the base class sees the buffer, so the decoder does
        // not hold it as input.
        if (FakeLog().nDecInputResult != 0) return FakeLog().nDecInputResult;
        return CDecBase::SetInput(pBuf);
    }
    int GetFrame(void* pOut, int nCapacity) override
    {
        FakeCodecLog& log = FakeLog();
        m_input.Release();
        // A scripted answer is returned as it is and nothing is written to the output, so it can
        // be an error code or a size that does not match the data.
        if (!log.frameAnswers.empty()) {
            int nAnswer = log.frameAnswers.front();
            log.frameAnswers.pop_front();
            log.calls.push_back("dec.GetFrame=" + std::to_string(nAnswer));
            return nAnswer;
        }
        int nBytes = std::min(m_nFrameBytes, nCapacity);
        log.calls.push_back("dec.GetFrame=" + std::to_string(nBytes));
        auto* pSamples = static_cast<int16_t*>(pOut);
        // Each sample is the constant 1000, which makes decoded audio easy to tell from silence or
        // from untouched memory.
        for (int i = 0; pSamples != nullptr && i < nBytes / 2; ++i) pSamples[i] = 1000;
        return pOut != nullptr ? nBytes : 0;
    }
    int Flush() override
    {
        FakeLog().calls.push_back("dec.Flush");
        return CDecBase::Flush();
    }

private:
    int m_nFrameBytes;
};

CDecBase* CreateFakeDec(int nRate, int nChannels, int, int nCodec, int nBitRate)
{
    // As with the encoder, a refused creation is logged too.
    FakeLog().calls.push_back("dec.create(" + std::to_string(nRate) + "," + std::to_string(nChannels) + "," +
                              Hex(nCodec) + "," + std::to_string(nBitRate) + ")");
    return nCodec == FakeLog().nNullCodec ? nullptr : new CFakeDec(nRate, nChannels);
}

} // namespace

int FakeCodecLog::Count(const std::string& strPrefix) const
{
    return static_cast<int>(Matching(strPrefix).size());
}

std::vector<std::string> FakeCodecLog::Matching(const std::string& strPrefix) const
{
    std::vector<std::string> found;
    // Searching backwards from position 0 can match only at the start of the string. A short
    // prefix can catch more than meant: "enc.GetEncoded=6" also matches "enc.GetEncoded=60".
    for (const std::string& strCall : calls)
        if (strCall.rfind(strPrefix, 0) == 0) found.push_back(strCall);
    return found;
}

// The log is shared by the whole process and has no lock of its own, so tests read it after
// joining the threads that use the codecs.
FakeCodecLog& FakeLog()
{
    static FakeCodecLog log;
    return log;
}

void ResetFakeLog()
{
    // Assigning a fresh object clears the calls, the recorded inputs and the scripted answers
    // together, while references to the log stay valid.
    FakeLog() = FakeCodecLog();
}

std::array<EncTableEntry, kCodecTableRows> FakeEncTable()
{
    std::array<EncTableEntry, kCodecTableRows> table;
    std::copy(EncTable, EncTable + kCodecTableRows, table.begin());
    // Only the factory is replaced. Rates, codec ids, bit rates and the size functions stay those
    // of the real rows.
    for (EncTableEntry& row : table) row.create = CreateFakeEnc;
    return table;
}

std::array<DecTableEntry, kCodecTableRows> FakeDecTable()
{
    std::array<DecTableEntry, kCodecTableRows> table;
    std::copy(DecTable, DecTable + kCodecTableRows, table.begin());
    for (DecTableEntry& row : table) row.create = CreateFakeDec;
    return table;
}

CRefHolder<CParStrmType> PcmType(int32_t nRate, int32_t nChannels)
{
    CPCMStrmType* pType = nullptr;
    CPCMStrmType::Create(&pType, nRate, nChannels, 16, STRM_FRAME_DURATION);
    // The holder takes over the reference made by Create, so the caller has nothing to release.
    return CRefHolder<CParStrmType>::Adopt(pType);
}

CRefHolder<CParStrmType> AudioType(int32_t nCodec, int32_t nRate, int32_t nChannels, int32_t nBitRate)
{
    CParStrmType* pType = nullptr;
    CParStrmType::CreateAudio(&pType, nCodec, nRate, nChannels, 16, STRM_FRAME_DURATION, nBitRate);
    return CRefHolder<CParStrmType>::Adopt(pType);
}

CRefHolder<CDatBuf> NewBuffer(const Bytes& bytes, uint32_t nFlags, int64_t nSeq, CParStrmType* pType, bool bMemory)
{
    CDatBuf* pBuf = nullptr;
    CDatBuf::Create(&pBuf);
    CRefHolder<CDatBuf> pHeld = CRefHolder<CDatBuf>::Adopt(pBuf);
    // Empty bytes with bMemory set still attach a block of length 0. That is a different case from
    // bMemory false, where the buffer has no block.
    if (bMemory) {
        CDatBlk* pBlk = nullptr;
        CDatBlk::Create(&pBlk, static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(pBlk->GetData(), bytes.data(), bytes.size());
        // No release follows, because the buffer takes over the reference to the block.
        pBuf->AttachDatBlk(pBlk, 0, static_cast<int32_t>(bytes.size()));
    }
    pBuf->SetFlags(nFlags);
    pBuf->SetSeqValue(nSeq);
    pBuf->SetStrmType(pType);
    return pHeld;
}

CRefHolder<CDatBuf> NewOutputBuffer(int32_t nCapacity)
{
    // The 0xEE fill lets a test see which bytes the node under test left unwritten.
    CRefHolder<CDatBuf> pBuf = NewBuffer(Bytes(static_cast<size_t>(nCapacity), 0xEE));
    return pBuf;
}

// Returns void because the fatal gtest assertions need that. A failure here only leaves this
// function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void StartChain(CTopo& topo, CParserBase& first, CParserBase& node, CParserBase& last)
{
    ASSERT_EQ(topo.Init(), 0);
    CTopoNode* pFirst = topo.AddNode(&first);
    CTopoNode* pNode = topo.AddNode(&node);
    CTopoNode* pLast = topo.AddNode(&last);
    // The output side is connected before the input side, so the node already has its downstream
    // link when the source is joined to it.
    ASSERT_EQ(topo.ConnectPin0(pNode, pLast, nullptr, 0), 0);
    ASSERT_EQ(topo.ConnectPin0(pFirst, pNode, nullptr, 0), 0);
    ASSERT_EQ(topo.Start(), 0);
}

void UsePullLinks(testkit::CFakeNode& source, testkit::CFakeNode& renderer)
{
    // Restricts the two outer pins that face the node under test to pull mode. Call it before
    // StartChain, which makes the connections.
    for (testkit::FakeSide* pSide : {&source.out, &renderer.in}) {
        pSide->modeOffers = {LINK_MODE_PULL};
        pSide->acceptedModes = {LINK_MODE_PULL};
    }
}

void FillFrame(CDatBuf* pBuf, const Bytes& bytes, uint32_t nFlags, int64_t nSeq, CParStrmType* pType, bool bMemory)
{
    if (bMemory) {
        uint8_t* pData = nullptr;
        pBuf->GetData(nullptr, &pData);
        // Bytes beyond the buffer's capacity are cut off without an error, and the length is set
        // to what was copied.
        size_t nLen = std::min(bytes.size(), static_cast<size_t>(pBuf->GetCapacity()));
        if (nLen > 0) std::memcpy(pData, bytes.data(), nLen);
        pBuf->SetLength(static_cast<int32_t>(nLen));
    } else {
        // Removes any block the buffer came with, for frames that carry only flags, a sequence
        // value and a type.
        pBuf->SetDatBlk(nullptr, 0, 0);
    }
    pBuf->SetFlags(nFlags);
    pBuf->SetSeqValue(nSeq);
    pBuf->SetStrmType(pType);
}

int32_t PushFrame(testkit::CFakeNode& src, const Bytes& bytes, uint32_t nFlags, int64_t nSeq, CParStrmType* pType)
{
    CParserNotify* pNotify = src.GetNotify();
    // With no notify interface on the source there is nowhere to send the frame, so the caller
    // gets RES_FAIL.
    if (pNotify == nullptr) return RES_FAIL;
    CDatBuf* pRaw = nullptr;
    int32_t nRes = pNotify->GetOutputBuffer(0, &pRaw);
    if (nRes != RES_OK) return nRes;
    CRefHolder<CDatBuf> pBuf = CRefHolder<CDatBuf>::Adopt(pRaw);
    FillFrame(pBuf.Get(), bytes, nFlags, nSeq, pType);
    return pNotify->DeliverOutput(0, pBuf.Get());
}

Pulled Describe(const CDatBuf* pBuf)
{
    Pulled pulled;
    pulled.nFlags = pBuf->GetFlags();
    pulled.nSeq = pBuf->GetSeqValue();
    pulled.bMemory = pBuf->HasDatBlk();
    pulled.nLength = pBuf->GetLength();
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    // The data is copied, so the description outlives the buffer.
    if (pBuf->GetData(&nLen, &pData) == RES_OK && pData != nullptr) pulled.data.assign(pData, pData + nLen);
    pBuf->GetUID(&pulled.nUser1, &pulled.nUser2);
    CRefHolder<CParStrmType> pType;
    pBuf->GetStrmType(pType.Put());
    // Without a stream type the subtype, rate and channel count keep their defaults.
    if (pType != nullptr) {
        PCMFormatRec format{};
        pType->GetPCMFormat(&format);
        pulled.nSubType = pType->GetSubType();
        pulled.nRate = format.nSampleRate;
        pulled.nChannels = format.nChannels;
    }
    return pulled;
}

Pulled PullFrame(testkit::CFakeNode& renderer)
{
    Pulled pulled;
    CParserNotify* pNotify = renderer.GetNotify();
    if (pNotify == nullptr) return pulled;
    CDatBuf* pRaw = nullptr;
    pulled.nResult = pNotify->GetInputBuffer(0, &pRaw);
    if (pulled.nResult != RES_OK) return pulled;
    CRefHolder<CDatBuf> pBuf = CRefHolder<CDatBuf>::Adopt(pRaw);
    // The flag is set before the request goes upstream; the flags reported afterwards are read
    // from the buffer once the pull is done.
    pBuf->SetFlags(DBF_TSO);
    int32_t nResult = pNotify->PullInput(0, pBuf.Get(), 0);
    pulled = Describe(pBuf.Get());
    // Describe returns a new object, so the result has to be stored after it. A failed pull is
    // described as well, which lets tests check what it left in the buffer.
    pulled.nResult = nResult;
    return pulled;
}

Bytes ToBytes(const std::vector<int16_t>& samples)
{
    Bytes bytes(samples.size() * 2);
    // Samples are copied in the machine's own byte order: on a little-endian machine the value 1
    // becomes 01 00. The check avoids passing memcpy the possibly null pointer of an empty vector.
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

} // namespace nodetest
