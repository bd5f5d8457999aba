// Building, ordering, starting and stopping the graph.
#include "comp/libKXEng/graph/topo.h"

#include <algorithm>
#include <new>

namespace {

using NodeOp = int32_t (CTopoNode::*)();

bool Contains(const std::vector<CTopoNode*>& list, const CTopoNode* pNode)
{
    return std::find(list.begin(), list.end(), pNode) != list.end();
}

// Runs op on every node of the list: the first failure, with the nodes that succeeded before it in *pDone.
int32_t RunPass(const std::vector<CTopoNode*>& list, NodeOp op, std::vector<CTopoNode*>* pDone)
{
    pDone->clear();
    for (CTopoNode* pNode : list) {
        int32_t nRes = (pNode->*op)();
        if (nRes != RES_OK) return nRes;
        pDone->push_back(pNode);
    }
    return RES_OK;
}

// Runs op on every node of the list whatever it returns: the OR of the results.
int32_t RunAll(const std::vector<CTopoNode*>& list, NodeOp op)
{
    int32_t nRes = RES_OK;
    for (CTopoNode* pNode : list) nRes |= (pNode->*op)();
    return nRes;
}

void SetRunning(const std::vector<CTopoNode*>& list, bool bRunning)
{
    for (CTopoNode* pNode : list) pNode->SetRunning(bRunning);
}

} // namespace

CTopo::~CTopo()
{
    DeleteNodes();
}

CTopoNode* CTopo::AddNode(CParserBase* pParser)
{
    if (pParser == nullptr) return nullptr;
    CTopoNode* pNode = new (std::nothrow) CTopoNode();
    if (pNode == nullptr) return nullptr;
    pNode->AttachParser(pParser);
    pNode->SetContext(&m_ctx);
    pParser->SetOwner(&m_ctx);
    m_nodes.push_back(pNode);
    if (pNode->IsSource()) m_sources.push_back(pNode);
    if (pNode->IsRenderer()) m_renderers.push_back(pNode);
    return pNode;
}

int32_t CTopo::Connect(CTopoNode* pSrc, int32_t nSrcPin, CTopoNode* pDst, int32_t nDstPin,
                       const CParStrmType* pType, int32_t nMode)
{
    if (pSrc == nullptr) return RES_INVALIDARG;
    return pSrc->Link(nSrcPin, pDst, nDstPin, pType, nMode);
}

int32_t CTopo::ConnectPin0(CTopoNode* pSrc, CTopoNode* pDst, const CParStrmType* pType, int32_t nMode)
{
    return Connect(pSrc, 0, pDst, 0, pType, nMode);
}

int32_t CTopo::Init()
{
    Uninit();
    int32_t nRes = m_ctx.CreateBufPool();
    m_bRunning.store(false);
    return nRes;
}

int32_t CTopo::Uninit()
{
    // Nodes must not be deleted while their threads still run.
    Stop();
    m_sources.clear();
    m_renderers.clear();
    for (CTopoNode* pNode : m_nodes) pNode->UnlinkAllOutputs();
    // The parsers outlive their graph nodes: leave them no notify sink pointing at a deleted node.
    for (CTopoNode* pNode : m_nodes)
        if (CParserBase* pParser = pNode->GetParser()) pParser->SetNotify(nullptr);
    DeleteNodes();
    m_ctx.ReleaseBufPool();
    return RES_OK;
}

void CTopo::DeleteNodes()
{
    m_startOrder.clear();
    for (CTopoNode* pNode : m_nodes) delete pNode;
    m_nodes.clear();
}

void CTopo::OrderNodes(NodeList* pList, NodeList* pPath, CTopoNode* pNode)
{
    // The path guards against a cycle, which would otherwise recurse without end.
    pPath->push_back(pNode);
    for (int32_t i = 0; i < pNode->GetOutputCount(); ++i) {
        CTopoNode* pPeer = nullptr;
        pNode->GetOutputPeer(i, &pPeer);
        if (pPeer != nullptr && !Contains(*pList, pPeer) && !Contains(*pPath, pPeer))
            OrderNodes(pList, pPath, pPeer);
    }
    pPath->pop_back();
    pList->push_back(pNode);
}

CTopo::NodeList CTopo::OrderFromSources() const
{
    NodeList list;
    NodeList path;
    for (CTopoNode* pSource : m_sources)
        if (!Contains(list, pSource)) OrderNodes(&list, &path, pSource);
    return list;
}

int32_t CTopo::Start()
{
    Stop();
    NodeList order = OrderFromSources();
    m_ctx.ClearListeners();

    CParserBase* pRefRenderer = nullptr;
    for (CTopoNode* pNode : m_renderers) {
        if ((pNode->GetParser()->GetParserFlags() & PARSER_FLAG_REF_RENDERER) != 0) {
            pRefRenderer = pNode->GetParser();
            break;
        }
    }
    m_ctx.SetRefRenderer(pRefRenderer);

    NodeList done;
    int32_t nRes = RunPass(order, &CTopoNode::BeforeStartParser, &done);
    if (nRes != RES_OK) {
        RunAll(done, &CTopoNode::AfterStopParser);
    } else if ((nRes = RunPass(order, &CTopoNode::StartParser, &done)) != RES_OK) {
        RunAll(done, &CTopoNode::StopParser);
        RunAll(order, &CTopoNode::AfterStopParser);
    } else {
        SetRunning(order, true);
        if ((nRes = RunPass(order, &CTopoNode::AfterStartParser, &done)) != RES_OK) {
            RunAll(done, &CTopoNode::BeforeStopParser);
            SetRunning(order, false);
            RunAll(order, &CTopoNode::StopParser);
            RunAll(order, &CTopoNode::AfterStopParser);
        }
    }
    if (nRes != RES_OK) {
        m_ctx.ClearListeners();
        return nRes;
    }
    m_startOrder = order;
    m_bRunning.store(true);
    return RES_OK;
}

int32_t CTopo::Stop()
{
    if (!m_bRunning.load()) return RES_OK;
    NodeList order(m_startOrder.rbegin(), m_startOrder.rend());
    int32_t nRes = RunAll(order, &CTopoNode::BeforeStopParser);
    SetRunning(order, false);
    nRes |= RunAll(order, &CTopoNode::StopParser);
    nRes |= RunAll(order, &CTopoNode::AfterStopParser);
    m_startOrder.clear();
    m_bRunning.store(false);
    m_ctx.ClearListeners();
    return nRes != RES_OK ? RES_STOP_ENGINE : RES_OK;
}

int32_t CTopo::SetEventSink(CEngineEventSink* pSink)
{
    m_ctx.SetEventSink(pSink);
    return RES_OK;
}
