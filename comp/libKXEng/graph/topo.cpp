// Building, ordering, starting and stopping the graph.
#include "comp/libKXEng/graph/topo.h"

#include <algorithm>
#include <memory>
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

// Room for one more entry (growing by doubling): false when memory runs out, the list unchanged.
bool MakeRoom(std::vector<CTopoNode*>* pList)
{
    if (pList->size() < pList->capacity()) return true;
    try {
        pList->reserve(std::max<size_t>(8, pList->capacity() * 2));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void SetRunning(const std::vector<CTopoNode*>& list, bool bRunning)
{
    for (CTopoNode* pNode : list) pNode->SetRunning(bRunning);
}

} // namespace

CTopo::~CTopo()
{
    // A running graph's threads reach the nodes: stop them before anything goes.
    Stop();
    DetachParsers();
    DeleteNodes();
}

CTopoNode* CTopo::AddNode(CParserBase* pParser)
{
    if (pParser == nullptr || pParser->GetConstructResult() != RES_OK) return nullptr;
    std::unique_ptr<CTopoNode> pNode(new (std::nothrow) CTopoNode());
    if (pNode == nullptr) return nullptr;
    // Room in every list first, so that nothing below can fail half-way.
    if (!MakeRoom(&m_nodes) || !MakeRoom(&m_sources) || !MakeRoom(&m_renderers)) return nullptr;
    pNode->AttachParser(pParser);
    pNode->SetContext(&m_ctx);
    if (pParser->SetOwner(&m_ctx) != RES_OK) {
        pParser->SetNotify(nullptr);
        return nullptr;
    }
    m_nodes.push_back(pNode.get());
    if (pNode->IsSource()) m_sources.push_back(pNode.get());
    if (pNode->IsRenderer()) m_renderers.push_back(pNode.get());
    return pNode.release();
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
    for (CTopoNode* pNode : m_nodes) pNode->UnlinkAllOutputs();
    DetachParsers();
    DeleteNodes();
    m_ctx.ReleaseBufPool();
    return RES_OK;
}

// The parsers outlive their graph nodes and may outlive this topology: leave them no owner, registration or
// notify sink that would point into it. A parser already destroyed has unregistered itself and is skipped.
void CTopo::DetachParsers()
{
    for (CTopoNode* pNode : m_nodes) {
        CParserBase* pParser = pNode->GetParser();
        if (pParser != nullptr && m_ctx.IsRegistered(pParser)) {
            pParser->SetNotify(nullptr);
            pParser->SetOwner(nullptr);
            m_ctx.UnregisterHandler(pParser);
        }
        pNode->AttachParser(nullptr);
    }
}

void CTopo::DeleteNodes()
{
    m_stopOrder.clear();
    for (CTopoNode* pNode : m_nodes) delete pNode;
    m_nodes.clear();
    m_sources.clear();
    m_renderers.clear();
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

int32_t CTopo::OrderFromSources(NodeList* pList) const
{
    try {
        NodeList path;
        for (CTopoNode* pSource : m_sources)
            if (!Contains(*pList, pSource)) OrderNodes(pList, &path, pSource);
    } catch (const std::bad_alloc&) {
        return RES_OUTOFMEMORY;
    }
    return RES_OK;
}

int32_t CTopo::Start()
{
    Stop();
    m_ctx.ClearListeners();
    // Every list the passes need is made before the first pass, so that a start never fails half-way for want
    // of memory: the start order, the done list and the stop order (the start order reversed).
    NodeList order;
    NodeList done;
    NodeList stopOrder;
    int32_t nRes = OrderFromSources(&order);
    if (nRes != RES_OK) return nRes;
    try {
        done.reserve(order.size());
        stopOrder.assign(order.rbegin(), order.rend());
    } catch (const std::bad_alloc&) {
        return RES_OUTOFMEMORY;
    }

    CParserBase* pRefRenderer = nullptr;
    for (CTopoNode* pNode : m_renderers) {
        if ((pNode->GetParser()->GetParserFlags() & PARSER_FLAG_REF_RENDERER) != 0) {
            pRefRenderer = pNode->GetParser();
            break;
        }
    }
    m_ctx.SetRefRenderer(pRefRenderer);

    nRes = RunPass(order, &CTopoNode::BeforeStartParser, &done);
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
    m_stopOrder.swap(stopOrder);
    m_bRunning.store(true);
    return RES_OK;
}

int32_t CTopo::Stop()
{
    if (!m_bRunning.load()) return RES_OK;
    const NodeList& order = m_stopOrder;
    int32_t nRes = RunAll(order, &CTopoNode::BeforeStopParser);
    SetRunning(order, false);
    nRes |= RunAll(order, &CTopoNode::StopParser);
    nRes |= RunAll(order, &CTopoNode::AfterStopParser);
    m_stopOrder.clear();
    m_bRunning.store(false);
    m_ctx.ClearListeners();
    return nRes != RES_OK ? RES_STOP_ENGINE : RES_OK;
}

int32_t CTopo::SetEventSink(CEngineEventSink* pSink)
{
    m_ctx.SetEventSink(pSink);
    return RES_OK;
}
