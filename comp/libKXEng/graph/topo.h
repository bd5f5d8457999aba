// The generic processing graph: owns the graph nodes that wrap the parsers added to it, links their pins, and
// starts and stops the graph in the order its links give, rolling a failed start back.
#pragma once

#include <atomic>
#include <vector>

#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/graph/topo_node.h"

class CTopo {
public:
    CTopo() = default;
    // Stops a running graph, detaches the parsers still alive (owner, registration and notify sink) and deletes
    // any graph node left. Parsers already destroyed are not touched.
    virtual ~CTopo();
    CTopo(const CTopo&) = delete;
    CTopo& operator=(const CTopo&) = delete;

    // Wraps the parser in a new graph node that joins this topology: null for a null parser, a parser whose
    // construction failed, or without memory (nothing is then registered or added).
    virtual CTopoNode* AddNode(CParserBase* pParser);
    // The source node's Link.
    virtual int32_t Connect(CTopoNode* pSrc, int32_t nSrcPin, CTopoNode* pDst, int32_t nDstPin,
                            const CParStrmType* pType, int32_t nMode);
    virtual int32_t ConnectPin0(CTopoNode* pSrc, CTopoNode* pDst, const CParStrmType* pType, int32_t nMode);
    // Releases any earlier graph and makes a fresh shared pool; the result of that.
    virtual int32_t Init();
    // Stops a running graph, unlinks every graph node, detaches every parser (no owner, no registration, no
    // notify sink: a parser may outlive the topology), deletes the graph nodes and releases the shared pool.
    // Returns 0.
    virtual int32_t Uninit();
    // Stops, orders the nodes reached from the sources (consumers first) and runs the three start passes,
    // rolling back on failure: 0 or the failing result (0x80000000 before any pass when memory runs out).
    virtual int32_t Start();
    // Runs the four stop passes over the start order reversed (producers first): 0, or 0x80000005 when any
    // step failed. 0 without doing anything when the graph does not run.
    virtual int32_t Stop();
    virtual int32_t SetEventSink(CEngineEventSink* pSink);

    CTopoCtx* GetCtx() { return &m_ctx; }
    bool IsRunning() const { return m_bRunning.load(); }
    const std::vector<CTopoNode*>& GetNodes() const { return m_nodes; }

private:
    using NodeList = std::vector<CTopoNode*>;
    // Every node reached from the sources, each after every node downstream of it: 0 or 0x80000000.
    int32_t OrderFromSources(NodeList* pList) const;
    static void OrderNodes(NodeList* pList, NodeList* pPath, CTopoNode* pNode);
    void DetachParsers();
    void DeleteNodes();

    NodeList m_nodes;      // owned, in order of addition
    NodeList m_sources;    // in order of addition
    NodeList m_renderers;  // in order of addition
    NodeList m_stopOrder;  // of the running graph: its start order reversed
    CTopoCtx m_ctx;
    std::atomic<bool> m_bRunning{false};
};
