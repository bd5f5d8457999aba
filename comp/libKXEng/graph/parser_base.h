// The common base of every node: owner, name, id and notify sink, and the defaults of the node table.
#pragma once

#include <atomic>

#include "comp/libKXEng/graph/parser.h"

class CParserBase : public CPropertyHandler, public CParser {
public:
    // Unregisters the node from its owner's handler registry.
    ~CParserBase() override;

    // Does nothing: 0.
    int32_t SetProperty(const SP_ENG_PROPERTY*) override { return RES_OK; }

    // Index 0 offers push; there is nothing after it (3). 0x80000001 for a null out pointer.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    // Accepts push only (else -1).
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;

    // No identifiers: the getters give -1, the setters store nothing and give 0.
    int32_t GetInputId(int32_t, int64_t*) override { return RES_FAIL; }
    int32_t SetInputId(int32_t, const int64_t*) override { return RES_OK; }
    int32_t GetOutputId(int32_t, int64_t*) override { return RES_FAIL; }
    int32_t SetOutputId(int32_t, const int64_t*) override { return RES_OK; }

    // The four hooks around start and stop do nothing: 0.
    int32_t BeforeStartParser() override { return RES_OK; }
    int32_t AfterStopParser() override { return RES_OK; }
    int32_t AfterStartParser() override { return RES_OK; }
    int32_t BeforeStopParser() override { return RES_OK; }
    uint32_t GetParserFlags() const override { return 0; }

    // Stores the owner; a context registers the node's name and hands out its id. 0, or 0x80000000 when the
    // registry could not take the node (the node then has no owner).
    int32_t SetOwner(CTopoCtx* pOwner) override;
    const char* GetName() const override { return m_pszName; }
    int32_t GetId() const override { return m_nId; }
    // Passes the event on upstream over every input pin: the OR of the results, -1 for a pin without notify
    // sink, 0 for a node without inputs.
    int32_t OnEvent(int32_t nOutPin, int32_t nValue1, int32_t nValue2, int32_t nValue3) override;
    int32_t SetNotify(CParserNotify* pNotify) override;

    // 0 when the node was constructed whole; a base whose construction needs memory reports 0x80000000 here,
    // and the topology refuses such a node.
    virtual int32_t GetConstructResult() const { return RES_OK; }

    CTopoCtx* GetOwner() const { return m_pOwner.load(std::memory_order_acquire); }
    CParserNotify* GetNotify() const { return m_pNotify.load(std::memory_order_acquire); }

protected:
    // pszName must outlive the node (a literal such as "PCMConv").
    explicit CParserBase(const char* pszName);

    // Answers a pin-count query: 0x80000001 for a null out pointer.
    static int32_t ReportCount(int32_t* pnCount, int32_t nCount);
    // A fresh buffer with memory from an output pin's pools, through the notify sink: -1 without one.
    int32_t GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf);

    const char* m_pszName;
    int32_t m_nId = 0;

private:
    // Set while the graph is built and read by the node's threads.
    std::atomic<CTopoCtx*> m_pOwner{nullptr};
    std::atomic<CParserNotify*> m_pNotify{nullptr};
};
