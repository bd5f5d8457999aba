// The graph node: wraps one parser, gives it pins, links its outputs to other nodes' inputs (negotiating type,
// push or pull mode and the link's pools), and moves buffers along the links.
//
// Push: a producer delivers a buffer; the consumer's ProcessInput runs on the delivering thread without a lock,
// then the consumer's push outputs are drained under its node lock, each output delivered downstream while
// that lock is held. Node locks therefore nest in data-flow order. Pull: a consumer's request descends the
// chain on the consumer's thread without node locks, and each node on the way produces into it.
#pragma once

#include <atomic>

#include "comp/libKXEng/graph/parser_base.h"
#include "platform/win/sync.h"

class CTopoCtx;
class CTopoNode;

// One pin. Both ends of a link hold references to the same two pools.
struct TopoPin {
    CTopoNode* pPeer = nullptr;          // the node at the other end; null when unlinked
    int32_t nPeerPin = -1;               // its pin; -1 when unlinked
    CRefHolder<CDatBufAlloc> pBufAlloc;  // the link's descriptors
    CRefHolder<CDatBlkAlloc> pBlkAlloc;  // the link's memory
    int32_t nMode = LINK_MODE_NONE;
};

constexpr int32_t TOPO_MAX_PINS = 10;

class CTopoNode : public CParserNotify {
public:
    CTopoNode();
    // The pins' pools go with their holders. Peers are not unlinked and the parser is not touched (it may be
    // gone).
    ~CTopoNode() override;
    CTopoNode(const CTopoNode&) = delete;
    CTopoNode& operator=(const CTopoNode&) = delete;

    // CParserNotify.
    int32_t DeliverOutput(int32_t nPin, CDatBuf* pBuf) override;
    // 0 with a fresh buffer; 0x80000001 null out, 0x80000002 bad pin, -1 pin without pools, else the pool's
    // non-zero result (*ppBuf null).
    int32_t GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf) override;
    int32_t GetInputBuffer(int32_t nPin, CDatBuf** ppBuf) override;
    // -1 without parser, for a bad pin, a pin not linked in pull mode or without peer; else the upstream's
    // result. With bProcess and a 0 result the parser takes pBuf as input and its push outputs are drained.
    int32_t PullInput(int32_t nPin, CDatBuf* pBuf, int32_t bProcess) override;
    // The OnEvent of the parser upstream of the pin: 0x80000002 bad pin, -1 without peer.
    int32_t SendEventUpstream(int32_t nPin, int32_t nValue1, int32_t nValue2, int32_t nValue3) override;

    // Takes the parser (not owned) and reads its pin counts, each capped at 10, and its thread flag.
    int32_t AttachParser(CParserBase* pParser);
    CParserBase* GetParser() const { return m_pParser; }
    void SetContext(CTopoCtx* pCtx) { m_pCtx = pCtx; }

    // Links output nPin to input nDstPin of pDst: type (pType first when given), then mode (nMode first when
    // not 0), then pools. 0, or the first failing step's result with both pins left unlinked. 0x80000002 for a
    // bad pin, a null destination or a pin that is already linked.
    int32_t Link(int32_t nPin, CTopoNode* pDst, int32_t nDstPin, const CParStrmType* pType, int32_t nMode);
    // Unlinks every linked output. A fault in one unlink is logged and the next pin goes on. Returns 0.
    int32_t UnlinkAllOutputs();

    int32_t GetOutputCount() const { return m_nOutputs; }
    int32_t GetInputCount() const { return m_nInputs; }
    // 0 with the peer of output nIndex (null when unlinked); -1 when nIndex is not a pin.
    int32_t GetOutputPeer(int32_t nIndex, CTopoNode** ppNode) const;
    bool IsSource() const;
    bool IsRenderer() const;

    // Stubs the unconnected pins (so that every pin can hand out buffers), then the parser's StartParser.
    int32_t StartParser();
    int32_t StopParser();
    int32_t BeforeStartParser();
    int32_t AfterStopParser();
    int32_t AfterStartParser();
    int32_t BeforeStopParser();
    void SetRunning(bool bRunning) { m_bRunning.store(bRunning); }
    bool IsRunning() const { return m_bRunning.load(); }

    // A buffer arriving on input nPin: the parser's ProcessInput (result ignored), then, unless the node runs
    // its own thread, the drain of its push outputs.
    int32_t Deliver(int32_t nPin, CDatBuf* pBuf);
    // Produces into pBuf for the consumer on output nPin, pulling inputs while the parser needs more.
    int32_t PullOutput(CDatBuf* pBuf, int32_t nPin);

    // The pin records, for inspection.
    const TopoPin& OutputPin(int32_t nPin) const { return m_aOut[nPin]; }
    const TopoPin& InputPin(int32_t nPin) const { return m_aIn[nPin]; }

private:
    static bool HasPools(const TopoPin& pin) { return pin.pBufAlloc != nullptr && pin.pBlkAlloc != nullptr; }
    // A descriptor with a memory block of the pin's pools attached.
    static int32_t AllocBuffer(const TopoPin& pin, CDatBuf** ppBuf);
    static void ReleasePools(TopoPin* pPin);
    static void ClearPin(TopoPin* pPin);

    int32_t NegotiateType(int32_t nPin, CTopoNode* pDst, int32_t nDstPin, const CParStrmType* pType);
    int32_t NegotiateMode(int32_t nPin, CTopoNode* pDst, int32_t nDstPin, int32_t nMode);
    int32_t NegotiatePools(int32_t nPin, CTopoNode* pDst, int32_t nDstPin);
    static void Unlink(int32_t nDstPin, CTopoNode* pSrc, int32_t nSrcPin, CTopoNode* pDst);
    void StubUnconnectedPins();
    // Drains every push output under the node lock: the OR of the downstream results and of the parser's
    // errors; -1 at once for an output without pools.
    int32_t DrainOutputs();
    // Pulls every pull-linked input into a fresh buffer carrying pBuf's properties: 0 when one delivered, else 3.
    int32_t PullInputs(CDatBuf* pBuf);

    CParserBase* m_pParser = nullptr;
    CTopoCtx* m_pCtx = nullptr;
    TopoPin m_aOut[TOPO_MAX_PINS];
    TopoPin m_aIn[TOPO_MAX_PINS];
    int32_t m_nOutputs = 0;
    int32_t m_nInputs = 0;
    bool m_bThreadDriven = false;
    CRITICAL_SECTION m_cs;
    std::atomic<bool> m_bRunning{false};
};
