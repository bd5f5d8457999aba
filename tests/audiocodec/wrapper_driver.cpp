/*
 * Takes single frames through an encoder or decoder wrapper for the codec tests. MakeBuf copies
 * the bytes into a reference-counted buffer, and EncodeOne and DecodeOne set such a buffer as
 * input, make one output call and trim the result to the reported size. The coder's state stays in
 * the wrapper passed in, so the order of calls on it matters.
 */
#include "tests/audiocodec/wrapper_driver.h"

#include <cstring>

#include "tests/common/testkit.h"

namespace codectest {

BufPtr MakeBuf(const std::vector<uint8_t>& bytes, uint32_t nFlags, bool bMemory)
{
    CDatBuf* pBuf = nullptr;
    if (!CDatBuf::Create(&pBuf)) return nullptr;
    // Owned from here on, so that the early return below releases the buffer. The two Create calls
    // report success differently: nonzero for the buffer, 0 for the block.
    BufPtr pOwned(pBuf);
    if (bMemory) {
        CDatBlk* pBlk = nullptr;
        if (CDatBlk::Create(&pBlk, static_cast<int32_t>(bytes.size())) != 0) return nullptr;
        if (!bytes.empty()) std::memcpy(pBlk->GetData(), bytes.data(), bytes.size());
        pBuf->SetDatBlk(pBlk, 0, static_cast<int32_t>(bytes.size()));
        // Drops the creator's reference, leaving the block to the buffer.
        pBlk->Release();
    }
    pBuf->SetFlags(nFlags);
    return pOwned;
}

std::vector<uint8_t> EncodeOne(CEncBase& enc, const std::vector<uint8_t>& pcm, int nCapacity)
{
    BufPtr pBuf = MakeBuf(pcm);
    enc.SetInput(pBuf.get());
    std::vector<uint8_t> out(static_cast<size_t>(nCapacity));
    int nBytes = enc.GetEncoded(out.data(), nCapacity);
    // Zero and negative results both become an empty vector, so callers cannot tell them apart.
    out.resize(nBytes > 0 ? static_cast<size_t>(nBytes) : 0);
    return out;
}

std::vector<uint8_t> DecodeOne(CDecBase& dec, const CDatBuf* pBuf, int nCapacity)
{
    dec.SetInput(const_cast<CDatBuf*>(pBuf));
    std::vector<uint8_t> out(static_cast<size_t>(nCapacity), 0x5A);
    int nBytes = dec.GetFrame(out.data(), nCapacity);
    out.resize(nBytes > 0 ? static_cast<size_t>(nBytes) : 0);
    return out;
}

std::vector<uint8_t> DecodeOne(CDecBase& dec, const std::vector<uint8_t>& payload, uint32_t nFlags, int nCapacity)
{
    BufPtr pBuf = MakeBuf(payload, nFlags);
    return DecodeOne(dec, pBuf.get(), nCapacity);
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int Count(const std::string& strText, const std::string& strLine)
{
    return static_cast<int>(testkit::CountOf(strText, strLine));
}

bool Contains(const std::string& strText, const std::string& strLine)
{
    return strText.find(strLine) != std::string::npos;
}

} // namespace codectest
