// The topology context: the handler registry and property routing (names, indexes, short and long records,
// the engine's own dump record), events, listeners and the dump path.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "comp/libKXEng/graph/topo.h"
#include "tests/common/fake_node.h"

namespace {

using testkit::CFakeNode;
using Names = std::vector<std::string>;

// A property record of nSize bytes on the heap, so that a read past its end is caught by the address checker.
class CHostRecord {
public:
    CHostRecord(const char* pszHandler, int32_t nIndex, const char* pszName, bool bValue,
                int32_t nSize = SP_ENG_PROPERTY_SIZE)
        : m_pBytes(new uint8_t[std::max<int32_t>(nSize, 4)]())
    {
        SP_ENG_PROPERTY full{};
        full.nSize = nSize;
        strncpy(full.szHandler, pszHandler, SP_ENG_NAME_LEN - 1);
        full.nIndex = nIndex;
        strncpy(full.szName, pszName, SP_ENG_NAME_LEN - 1);
        full.bValue = bValue ? 1 : 0;
        memcpy(m_pBytes.get(), &full, std::min<size_t>(std::max<int32_t>(nSize, 4), sizeof(full)));
    }
    const SP_ENG_PROPERTY* Get() const { return reinterpret_cast<const SP_ENG_PROPERTY*>(m_pBytes.get()); }
    SP_ENG_PROPERTY* Edit() { return reinterpret_cast<SP_ENG_PROPERTY*>(m_pBytes.get()); }

private:
    std::unique_ptr<uint8_t[]> m_pBytes;
};

// Keeps what the last record it received looked like.
class CRecordingHandler : public CPropertyHandler {
public:
    int32_t SetProperty(const SP_ENG_PROPERTY* pProp) override
    {
        ++m_nCalls;
        m_nSize = pProp->nSize;
        const SP_ENG_PROPERTY_DUMP* pDump = PropAsDump(pProp);
        m_strDir = pDump != nullptr ? pDump->strDir : u"(none)";
        return RES_FAIL; // ignored by the routing
    }
    int m_nCalls = 0;
    int32_t m_nSize = 0;
    std::u16string m_strDir;
};

class Ctx : public ::testing::Test {
protected:
    CFakeNode* Handler(const std::string& strName)
    {
        m_handlers.push_back(std::make_unique<CFakeNode>(strName, 1, 1));
        m_handlers.back()->SetOwner(&m_ctx);
        return m_handlers.back().get();
    }

    CTopoCtx m_ctx; // outlives the handlers
    std::vector<std::unique_ptr<CFakeNode>> m_handlers;
};

TEST_F(Ctx, PropertiesGoToEveryHandlerOfTheNameOrToTheOneWithTheIndex)
{
    CFakeNode* pPrep0 = Handler("prep");
    CFakeNode* pMix = Handler("mix");
    CFakeNode* pPrep2 = Handler("prep");
    ASSERT_EQ(pPrep0->GetId(), 0);
    ASSERT_EQ(pMix->GetId(), 1);
    ASSERT_EQ(pPrep2->GetId(), 2);
    struct Case {
        const char* pszHandler;
        int32_t nIndex;
        std::vector<CFakeNode*> reached;
    };
    const Case cases[] = {
        {"prep", -1, {pPrep0, pPrep2}}, {"prep", 2, {pPrep2}}, {"prep", 1, {}},
        {"mix", 1, {pMix}},             {"rec", -1, {}},       {"pre", -1, {}},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszHandler) + " " + std::to_string(c.nIndex));
        const std::string strName = "Prop" + std::to_string(nCase++);
        CHostRecord rec(c.pszHandler, c.nIndex, strName.c_str(), true);
        EXPECT_EQ(m_ctx.SetProperty(rec.Get()), 0);
        for (CFakeNode* pNode : {pPrep0, pMix, pPrep2}) {
            Names props = pNode->Properties();
            bool bReached = std::find(props.begin(), props.end(), strName + "=1") != props.end();
            bool bExpected = std::find(c.reached.begin(), c.reached.end(), pNode) != c.reached.end();
            EXPECT_EQ(bReached, bExpected) << pNode->GetName() << " " << pNode->GetId();
        }
    }
}

TEST_F(Ctx, RecordsAreReadOnlyAsFarAsTheirSize)
{
    CFakeNode* pNode = Handler("prep");
    struct Case {
        int32_t nSize;
        int32_t nResult;
        const char* pszSeen; // what the handler got; null: not called
    };
    const Case cases[] = {
        {-5, RES_INVALIDARG, nullptr}, {531, RES_INVALIDARG, nullptr}, {532, 0, "P=short"},
        {533, 0, "P=1"},               {536, 0, "P=1"},                {4000, 0, "P=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSize);
        size_t nBefore = pNode->Properties().size();
        CHostRecord rec("prep", -1, "P", true, c.nSize);
        EXPECT_EQ(m_ctx.SetProperty(rec.Get()), c.nResult);
        Names props = pNode->Properties();
        if (c.pszSeen == nullptr) {
            EXPECT_EQ(props.size(), nBefore);
        } else {
            ASSERT_EQ(props.size(), nBefore + 1);
            EXPECT_EQ(props.back(), c.pszSeen);
        }
    }
    EXPECT_EQ(m_ctx.SetProperty(static_cast<const SP_ENG_PROPERTY*>(nullptr)), RES_NULLPOINTER);
}

TEST_F(Ctx, OnlyTheEnginesOwnRecordPassesForTheDumpRecord)
{
    CRecordingHandler handler;
    int32_t nId = -1;
    ASSERT_EQ(m_ctx.RegisterHandler(&handler, "mix", &nId), 0);

    // A host record announcing the dump size: its bytes are never taken as the engine's strings.
    CHostRecord host("mix", -1, "SetupOutputDump", false, SP_ENG_PROPERTY_DUMP_SIZE);
    EXPECT_EQ(m_ctx.SetProperty(host.Get()), 0);
    EXPECT_EQ(handler.m_nCalls, 1);
    EXPECT_EQ(handler.m_nSize, SP_ENG_PROPERTY_SIZE);
    EXPECT_EQ(handler.m_strDir, u"(none)");

    SP_ENG_PROPERTY_DUMP dump{};
    dump.nSize = SP_ENG_PROPERTY_DUMP_SIZE;
    strcpy(dump.szHandler, "mix");
    dump.nIndex = -1;
    strcpy(dump.szName, "SetupOutputDump");
    dump.strDir = u"/tmp/calls";
    EXPECT_EQ(m_ctx.SetProperty(&dump), 0);
    EXPECT_EQ(handler.m_nCalls, 2);
    EXPECT_EQ(handler.m_strDir, u"/tmp/calls");
    dump.nSize = SP_ENG_PROPERTY_SIZE;
    EXPECT_EQ(m_ctx.SetProperty(&dump), RES_INVALIDARG);
    EXPECT_EQ(m_ctx.SetProperty(static_cast<const SP_ENG_PROPERTY_DUMP*>(nullptr)), RES_NULLPOINTER);
    m_ctx.UnregisterHandler(&handler);
}

TEST_F(Ctx, NamesAreKeptTo259Characters)
{
    const std::string strLong(300, 'x');
    CFakeNode* pNode = Handler(strLong);
    CHostRecord cut("", -1, "P", true);
    memset(cut.Edit()->szHandler, 'x', 259);
    EXPECT_EQ(m_ctx.SetProperty(cut.Get()), 0);
    EXPECT_EQ(pNode->Properties(), (Names{"P=1"}));

    // A handler name that fills its field without terminator matches nothing, and nothing reads past it.
    CHostRecord full("", -1, "Q", true);
    memset(full.Edit()->szHandler, 'x', SP_ENG_NAME_LEN);
    EXPECT_EQ(m_ctx.SetProperty(full.Get()), 0);
    EXPECT_EQ(pNode->Properties(), (Names{"P=1"}));
}

TEST_F(Ctx, RegistryKeepsOneEntryPerHandlerAndForgetsDestroyedNodes)
{
    CFakeNode* pFirst = Handler("prep");
    int32_t nId = 99;
    EXPECT_EQ(m_ctx.RegisterHandler(pFirst, "prep", &nId), 0);
    EXPECT_EQ(nId, 99); // already registered: nothing written
    EXPECT_EQ(m_ctx.RegisterHandler(nullptr, "prep", &nId), 0);
    EXPECT_EQ(nId, 99);
    CFakeNode* pSecond = Handler("prep");
    EXPECT_EQ(pSecond->GetId(), 1);

    m_handlers.erase(m_handlers.begin()); // its destructor unregisters it
    CHostRecord rec("prep", -1, "P", false);
    EXPECT_EQ(m_ctx.SetProperty(rec.Get()), 0);
    EXPECT_EQ(pSecond->Properties(), (Names{"P=0"}));
    // Ids are not reused.
    EXPECT_EQ(Handler("prep")->GetId(), 2);
}

class CSinkRecorder : public CEngineEventSink {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override
    {
        m_calls.push_back({nCode, nValue1, nValue2});
        return m_nResult;
    }
    std::vector<std::vector<int32_t>> m_calls;
    int32_t m_nResult = 0;
};

TEST(TopoCtxEvents, EventsGoToTheSinkAndNotificationsToEnabledListeners)
{
    CTopo topo;
    CTopoCtx* pCtx = topo.GetCtx();
    EXPECT_EQ(pCtx->FireEvent(3000, 1, 0), RES_FAIL);
    CSinkRecorder sink;
    sink.m_nResult = 42;
    EXPECT_EQ(topo.SetEventSink(&sink), 0);
    EXPECT_EQ(pCtx->FireEvent(1000, 7, 8), 42);
    EXPECT_EQ(sink.m_calls, (std::vector<std::vector<int32_t>>{{1000, 7, 8}}));

    CSinkRecorder on, off, alsoOn;
    pCtx->AddListener(&on, 1);
    pCtx->AddListener(&off, 2);
    pCtx->AddListener(&alsoOn, 3);
    pCtx->NotifyListeners(960, 5);
    EXPECT_EQ(on.m_calls, (std::vector<std::vector<int32_t>>{{1, 960, 5}}));
    EXPECT_TRUE(off.m_calls.empty());
    EXPECT_EQ(alsoOn.m_calls, on.m_calls);
    // Start clears the list.
    ASSERT_EQ(topo.Init(), 0);
    ASSERT_EQ(topo.Start(), 0);
    pCtx->NotifyListeners(1, 2);
    EXPECT_EQ(on.m_calls.size(), 1u);

    pCtx->SetDumpPath("/var/dump");
    EXPECT_EQ(pCtx->GetDumpPath(), "/var/dump");
}

} // namespace
