// The topology context that every node reaches through its owner pointer: the descriptor pool shared by
// ordinary links, the reference renderer, the engine's event sink, the listeners, the registry that routes
// property records to the nodes that registered a name, and the dump path.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "comp/libKXEng/graph/parser.h"
#include "comp/libKXEng/graph/property.h"
#include "platform/win/sync.h"

class CParserBase;

class CTopoCtx {
public:
    CTopoCtx();
    ~CTopoCtx();
    CTopoCtx(const CTopoCtx&) = delete;
    CTopoCtx& operator=(const CTopoCtx&) = delete;

    // A fresh shared descriptor pool (two descriptors, grows on demand) in place of the previous one; clears
    // the reference renderer. 0, or 0x80000000.
    int32_t CreateBufPool();
    void ReleaseBufPool();
    // The shared descriptor pool (not referenced for the caller); null before CreateBufPool.
    CDatBufAlloc* GetBufPool() const { return m_pBufPool; }

    void SetRefRenderer(CParserBase* pParser) { m_pRefRenderer = pParser; }
    CParserBase* GetRefRenderer() const { return m_pRefRenderer; }

    void SetEventSink(CEngineEventSink* pSink) { m_pEventSink.store(pSink); }
    CEngineEventSink* GetEventSink() const { return m_pEventSink.load(); }
    // The event sink's OnEvent and its result; -1 without a sink.
    int32_t FireEvent(int32_t nCode, int32_t nValue1, int32_t nValue2);

    // Listeners are called with (1, a, b) by NotifyListeners while their flags have bit 0. The list is changed
    // only while no node thread runs; Start and Stop clear it.
    // 0, or 0x80000000 when the list cannot grow (nothing is added).
    int32_t AddListener(CEngineEventSink* pListener, uint32_t nFlags);
    void ClearListeners();
    void NotifyListeners(int32_t nValue1, int32_t nValue2);

    // Registers a handler under pszName (cut to 259 characters) and writes its id to *pnId. A null handler or
    // one already registered changes nothing (*pnId is not written). 0, or 0x80000000 when the registry cannot
    // grow (nothing is registered then).
    int32_t RegisterHandler(CPropertyHandler* pHandler, const char* pszName, int32_t* pnId);
    // Removes the first entry of the handler. Once the registry is empty the ids start from 0 again.
    void UnregisterHandler(CPropertyHandler* pHandler);
    // Whether the handler has an entry. A node unregisters in its destructor, so a registered node is alive.
    bool IsRegistered(const CPropertyHandler* pHandler) const;

    // A record from the host: 0x80000001 for null, 0x80000002 when its size is below 532. Every handler whose
    // name equals the record's handler name and whose id equals its index (or any id for index -1) gets a copy
    // of the record's first min(size, 536) bytes. The handlers' results are ignored: 0.
    int32_t SetProperty(const SP_ENG_PROPERTY* pProp);
    // The engine's own dump record, routed the same way; its handlers see the whole record.
    int32_t SetProperty(const SP_ENG_PROPERTY_DUMP* pProp);

    // 0, or 0x80000000 when the path cannot be stored (the old one stays).
    int32_t SetDumpPath(const std::string& strPath);
    // A copy of the dump path; empty when memory runs out for the copy.
    std::string GetDumpPath() const;

private:
    struct HandlerEntry {
        char szName[SP_ENG_NAME_LEN];
        int32_t nId;
        CPropertyHandler* pHandler;
    };
    struct ListenerEntry {
        uint32_t nFlags;
        CEngineEventSink* pListener;
    };

    // Calls every matching handler with pProp, whose head has been checked.
    void RouteProperty(const SP_ENG_PROPERTY* pProp);

    CRefHolder<CDatBufAlloc> m_pBufPool;
    CParserBase* m_pRefRenderer = nullptr;
    std::atomic<CEngineEventSink*> m_pEventSink{nullptr};
    std::vector<ListenerEntry> m_listeners;
    int32_t m_nNextHandlerId = 0;
    std::vector<HandlerEntry> m_handlers;
    // Guards the handler registry and the dump path.
    mutable CRITICAL_SECTION m_cs;
    std::string m_strDumpPath;
};
