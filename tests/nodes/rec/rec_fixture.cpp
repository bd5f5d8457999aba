#include "tests/nodes/rec/rec_fixture.h"

#include <cstring>

namespace rectest {

CRefHolder<CDatBuf> MakeBuf(const std::vector<int16_t>& samples, int32_t nRate, int32_t nChannels, uint32_t nFlags)
{
    CRefHolder<CDatBuf> buf;
    if (!CDatBuf::Create(buf.Put())) return buf;
    const auto nBytes = static_cast<int32_t>(samples.size() * sizeof(int16_t));
    CDatBlk* pBlk = nullptr;
    if (CDatBlk::Create(&pBlk, nBytes) != 0) return CRefHolder<CDatBuf>();
    if (nBytes > 0) std::memcpy(pBlk->GetData(), samples.data(), static_cast<size_t>(nBytes));
    buf->AttachDatBlk(pBlk, 0, nBytes);
    buf->SetUID(nRate, nChannels);
    buf->SetFlags(nFlags);
    return buf;
}

CRefHolder<CDatBuf> MakeSilentBuf()
{
    CRefHolder<CDatBuf> buf;
    if (CDatBuf::Create(buf.Put())) buf->SetFlags(DBF_SILENT);
    return buf;
}

std::vector<int16_t> Constant(size_t nSamples, int16_t nValue) { return std::vector<int16_t>(nSamples, nValue); }

} // namespace rectest
