// The topology context: shared pool, events, listeners, handler registry and property routing.
#include "comp/libKXEng/graph/topo_ctx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"

namespace {

constexpr int32_t kSharedPoolCount = 2;

} // namespace

CTopoCtx::CTopoCtx()
{
    InitializeCriticalSection(&m_cs);
}

CTopoCtx::~CTopoCtx()
{
    DeleteCriticalSection(&m_cs);
}

// The new pool is built and initialised in a local holder, so when the allocation or Init fails,
// the previous pool and the reference renderer stay as they were.
int32_t CTopoCtx::CreateBufPool()
{
    CRefHolder<CDatBufAlloc> pPool;
    pPool.Assign(new (std::nothrow) CDatBufAlloc());
    if (pPool == nullptr) return RES_OUTOFMEMORY;
    int32_t nRes = pPool->Init(kSharedPoolCount, false);
    if (nRes != RES_OK) return nRes;
    m_pBufPool = std::move(pPool);
    m_pRefRenderer = nullptr;
    return RES_OK;
}

// Drops only the context's own reference; pins that were given the pool hold theirs until they are
// cleared. Until the next CreateBufPool, NegotiatePools succeeds only for links that ask for a
// pool of their own.
void CTopoCtx::ReleaseBufPool()
{
    m_pBufPool.Release();
}

int32_t CTopoCtx::FireEvent(int32_t nCode, int32_t nValue1, int32_t nValue2)
{
    // The sink is loaded once, so the null check and the call see the same pointer even if
    // SetEventSink swaps it in between. Nothing here keeps the sink alive during the call.
    CEngineEventSink* pSink = GetEventSink();
    return pSink != nullptr ? pSink->OnEvent(nCode, nValue1, nValue2) : RES_FAIL;
}

int32_t CTopoCtx::AddListener(CEngineEventSink* pListener, uint32_t nFlags)
{
    // A null listener counts as success and adds nothing. Duplicates are not looked for: a
    // listener added twice is called twice.
    if (pListener == nullptr) return RES_OK;
    try {
        m_listeners.push_back(ListenerEntry{nFlags, pListener});
    } catch (const std::bad_alloc&) {
        return RES_OUTOFMEMORY;
    }
    return RES_OK;
}

void CTopoCtx::ClearListeners()
{
    m_listeners.clear();
}

void CTopoCtx::NotifyListeners(int32_t nValue1, int32_t nValue2)
{
    // The walk takes no lock, so OnEvent must not add or clear listeners, which would invalidate
    // the iteration. Flags 3 get the call, flags 2 do not.
    for (const ListenerEntry& entry : m_listeners)
        if ((entry.nFlags & 1) != 0) entry.pListener->OnEvent(1, nValue1, nValue2);
}

int32_t CTopoCtx::RegisterHandler(CPropertyHandler* pHandler, const char* pszName, int32_t* pnId)
{
    if (pHandler == nullptr) return RES_OK;
    CAutoLock lock(&m_cs);
    // A handler has one entry at most: registering it again, even under another name, keeps its
    // first name and id.
    for (const HandlerEntry& entry : m_handlers)
        if (entry.pHandler == pHandler) return RES_OK;
    // The zeroed record supplies the terminator that strncpy leaves out when it cuts a long name;
    // a null name becomes an empty one.
    HandlerEntry entry{};
    if (pszName != nullptr) strncpy(entry.szName, pszName, SP_ENG_NAME_LEN - 1);
    entry.nId = m_nNextHandlerId;
    entry.pHandler = pHandler;
    try {
        m_handlers.push_back(entry);
    } catch (const std::bad_alloc&) {
        return RES_OUTOFMEMORY;
    }
    // Advanced only after the entry is stored, so a failed push_back uses up no id.
    ++m_nNextHandlerId;
    if (pnId != nullptr) *pnId = entry.nId;
    return RES_OK;
}

bool CTopoCtx::IsRegistered(const CPropertyHandler* pHandler) const
{
    CAutoLock lock(&m_cs);
    return std::any_of(m_handlers.begin(), m_handlers.end(),
                       [pHandler](const HandlerEntry& entry) { return entry.pHandler == pHandler; });
}

void CTopoCtx::UnregisterHandler(CPropertyHandler* pHandler)
{
    CAutoLock lock(&m_cs);
    auto it = std::find_if(m_handlers.begin(), m_handlers.end(),
                           [pHandler](const HandlerEntry& entry) { return entry.pHandler == pHandler; });
    // The remaining entries keep their ids: with 0, 1 and 2 registered, removing 1 leaves 0 and 2,
    // and the next handler gets 3.
    if (it != m_handlers.end()) m_handlers.erase(it);
    // A graph torn down and built again registers its nodes in the same order: they get the same ids back,
    // so the ids a host addresses stay valid across the engine's Init.
    if (m_handlers.empty()) m_nNextHandlerId = 0;
}

int32_t CTopoCtx::SetProperty(const SP_ENG_PROPERTY* pProp)
{
    if (pProp == nullptr) return RES_NULLPOINTER;
    if (pProp->nSize < SP_ENG_PROPERTY_HEAD_SIZE) return RES_INVALIDARG;
    // Only the bytes the host announced are read, and the handlers see a record that can never pass for the
    // engine's own dump record.
    SP_ENG_PROPERTY copy{};
    // A negative nSize was refused above, so the cast below cannot wrap. A size of 532 leaves the
    // rest of the zeroed copy at 0; a size of 1000 is cut to 536.
    int32_t nBytes = std::min(pProp->nSize, SP_ENG_PROPERTY_SIZE);
    memcpy(&copy, pProp, static_cast<size_t>(nBytes));
    // The memcpy brought in the host's own nSize, so it is replaced by the number of bytes really
    // copied.
    copy.nSize = nBytes;
    RouteProperty(&copy);
    return RES_OK;
}

int32_t CTopoCtx::SetProperty(const SP_ENG_PROPERTY_DUMP* pProp)
{
    if (pProp == nullptr) return RES_NULLPOINTER;
    if (pProp->nSize != SP_ENG_PROPERTY_DUMP_SIZE) return RES_INVALIDARG;
    RouteProperty(pProp);
    return RES_OK;
}

void CTopoCtx::RouteProperty(const SP_ENG_PROPERTY* pProp)
{
    // Held across the handlers' calls, so UnregisterHandler on another thread waits until routing
    // is over and a node cannot vanish in the middle of its SetProperty. A handler must not wait
    // for a thread that needs this lock.
    CAutoLock lock(&m_cs);
    // By index: a handler that (wrongly) registers from inside SetProperty cannot invalidate the walk.
    for (size_t i = 0; i < m_handlers.size(); ++i) {
        const HandlerEntry& entry = m_handlers[i];
        if (entry.pHandler == nullptr || strncmp(entry.szName, pProp->szHandler, SP_ENG_NAME_LEN) != 0) continue;
        // With two handlers of the same name and ids 0 and 2, index 2 reaches only the second and
        // index -1 reaches both.
        if (pProp->nIndex != -1 && pProp->nIndex != entry.nId) continue;
        // The reference to the entry must not be used after this call, since a registration made
        // inside it can reallocate the vector.
        entry.pHandler->SetProperty(pProp);
    }
}

int32_t CTopoCtx::SetDumpPath(const std::string& strPath)
{
    CAutoLock lock(&m_cs);
    try {
        m_strDumpPath = strPath;
    } catch (const std::bad_alloc&) {
        return RES_OUTOFMEMORY;
    }
    return RES_OK;
}

std::string CTopoCtx::GetDumpPath() const
{
    CAutoLock lock(&m_cs);
    try {
        // The returned string is built before the lock's destructor runs, so the copy cannot
        // overlap an assignment in SetDumpPath.
        return m_strDumpPath;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}
