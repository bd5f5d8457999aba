// What the recorder tests share: buffers as render and capture threads hand them over, and a recorder in a
// graph (its unlinked output gets the stub pool its silence marker comes from).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/rec/rec.h"

namespace rectest {

// A buffer holding the samples, with the rate and channel count in its user words.
CRefHolder<CDatBuf> MakeBuf(const std::vector<int16_t>& samples, int32_t nRate, int32_t nChannels,
                          uint32_t nFlags = 0);
// A silence marker as another stage would send it: DBF_SILENT, no memory block.
CRefHolder<CDatBuf> MakeSilentBuf();
// nSamples of one value.
std::vector<int16_t> Constant(size_t nSamples, int16_t nValue);

// A recorder (or a class derived from it) that joins a graph and is started there.
template <class TRec = CRec>
class CRecInGraph {
public:
    CRecInGraph()
    {
        m_topo.Init();
        CTopoNode* pNode = m_topo.AddNode(&m_rec);
        if (pNode != nullptr) pNode->StartParser();
    }
    ~CRecInGraph()
    {
        m_rec.StopParser();
        m_topo.Uninit();
    }
    TRec& Rec() { return m_rec; }

private:
    // The graph outlives the recorder, which leaves the graph's context when it goes.
    CTopo m_topo;
    TRec m_rec;
};

} // namespace rectest
