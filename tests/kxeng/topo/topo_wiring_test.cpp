// The product graph as Init wires it: which node is linked to which, the fixed type of the send chain's front,
// the nodes that are in the graph but linked to nothing, and a second Init rebuilding the same graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "comp/libKXEng/topo/kx_topo.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CTestDevices;

// Every link of the graph as "source:pin->destination:pin", sorted.
std::vector<std::string> Links(const CKXTopo& topo)
{
    std::vector<std::string> links;
    for (CTopoNode* pNode : topo.GetNodes()) {
        for (int32_t i = 0; i < pNode->GetOutputCount(); ++i) {
            const TopoPin& pin = pNode->OutputPin(i);
            if (!pin.pPeer) continue;
            links.push_back(std::string(pNode->GetParser()->GetName()) + ":" + std::to_string(i) + "->" +
                            pin.pPeer->GetParser()->GetName() + ":" + std::to_string(pin.nPeerPin));
        }
    }
    std::sort(links.begin(), links.end());
    return links;
}

std::vector<std::string> NodeNames(const CKXTopo& topo)
{
    std::vector<std::string> names;
    for (CTopoNode* pNode : topo.GetNodes()) names.push_back(pNode->GetParser()->GetName());
    return names;
}

std::vector<std::string> ExpectedLinks(int32_t nExtraSources)
{
    std::vector<std::string> links = {
        "NetSrc:0->dmx:0",
        "Capture:0->CSpeexNsEx:0",
        "CSpeexNsEx:0->ec:0",
        "ec:0->CaptureMix:0",
        "CaptureMix:0->CPrepVad:0",
        "CPrepVad:0->PrepAgc:0",
        "PrepAgc:0->AutoEnc:0",
        "AutoEnc:0->KXEnc:0",
        "KXEnc:0->NetSink:0",
        "CaptureMix:1->rec:1",
    };
    const char* apszSources[] = {"Loopback", "Hook"};
    for (int32_t j = 0; j < nExtraSources; ++j) {
        links.push_back(std::string(apszSources[j]) + ":0->ResamplePrep:0");
        links.push_back("ResamplePrep:0->CaptureMix:" + std::to_string(j + 1));
    }
    for (int32_t j = 0; j < CKXTopo::kSpeakerCount; ++j) {
        links.push_back("dmx:" + std::to_string(j) + "->KX Dec:0");
        links.push_back("KX Dec:0->JitterEx:0");
        links.push_back("JitterEx:0->AutoDec:0");
        links.push_back("AutoDec:0->Render" + std::to_string(j) + ":0");
    }
    std::sort(links.begin(), links.end());
    return links;
}

CTopoNode* FindNode(const CKXTopo& topo, const std::string& strName, int nSkip = 0)
{
    for (CTopoNode* pNode : topo.GetNodes()) {
        if (strName == pNode->GetParser()->GetName() && nSkip-- == 0) return pNode;
    }
    return nullptr;
}

class TopoWiring : public ::testing::Test {
protected:
    CTestDevices m_devices;
};

TEST_F(TopoWiring, InitLinksTheProductGraph)
{
    CKXTopo topo;
    ASSERT_EQ(topo.GetCreateResult(), RES_OK);
    ASSERT_EQ(topo.Init(), RES_OK);
    EXPECT_EQ(Links(topo), ExpectedLinks(2));
    // Every demultiplexer output feeds its own speaker's chain.
    for (int32_t j = 0; j < CKXTopo::kSpeakerCount; ++j) {
        const TopoPin& dmxOut = FindNode(topo, "dmx")->OutputPin(j);
        CTopoNode* pJitter = dmxOut.pPeer->OutputPin(0).pPeer;
        CTopoNode* pRender = pJitter->OutputPin(0).pPeer->OutputPin(0).pPeer;
        EXPECT_EQ(pRender->GetParser()->GetName(), "Render" + std::to_string(j));
    }
}

TEST_F(TopoWiring, NodesAreAddedInTheFixedOrderAndTheMixerIsNot)
{
    CKXTopo topo;
    ASSERT_EQ(topo.Init(), RES_OK);
    std::vector<std::string> expected = {"NetSrc",   "dmx",        "tee",        "Capture",    "ec",
                                         "Loopback", "ResamplePrep", "Hook",     "ResamplePrep", "CaptureMix",
                                         "CPrepVad", "PCMConv",    "AutoEnc",    "KXEnc",      "NetSink",
                                         "CSpeexNsEx", "rec",      "PrepAgc"};
    for (int32_t j = 0; j < CKXTopo::kSpeakerCount; ++j) {
        for (const char* pszName : {"KX Dec", "JitterEx", "AutoDec", "PCMConv"}) expected.push_back(pszName);
        expected.push_back("Render" + std::to_string(j));
    }
    EXPECT_EQ(NodeNames(topo), expected);
    // The capture mixer has its microphone input and one input per extra source.
    EXPECT_EQ(FindNode(topo, "CaptureMix")->GetInputCount(), 3);
}

TEST_F(TopoWiring, UnlinkedNodesAreRegisteredButNeverStarted)
{
    CKXTopo topo;
    ASSERT_EQ(topo.Init(), RES_OK);
    ASSERT_EQ(topo.Start(), RES_OK);
    int nUnlinked = 0;
    for (CTopoNode* pNode : topo.GetNodes()) {
        const std::string name = pNode->GetParser()->GetName();
        if (name != "tee" && name != "PCMConv") continue;
        ++nUnlinked;
        EXPECT_TRUE(topo.GetCtx()->IsRegistered(pNode->GetParser())) << name;
        EXPECT_FALSE(pNode->IsRunning()) << name;
        for (int32_t i = 0; i < pNode->GetOutputCount(); ++i) {
            EXPECT_EQ(pNode->OutputPin(i).pPeer, nullptr) << name;
            EXPECT_FALSE(pNode->OutputPin(i).pBufAlloc) << name << ": no stub pool";
        }
    }
    EXPECT_EQ(nUnlinked, 7);
    EXPECT_TRUE(FindNode(topo, "Render0")->IsRunning());
    EXPECT_EQ(topo.Stop(), RES_OK);
}

TEST_F(TopoWiring, InitTwiceRebuildsTheSameGraph)
{
    CKXTopo topo;
    ASSERT_EQ(topo.Init(), RES_OK);
    const std::vector<std::string> first = Links(topo);
    const std::vector<std::string> firstNames = NodeNames(topo);
    ASSERT_EQ(topo.Init(), RES_OK);
    EXPECT_EQ(Links(topo), first);
    EXPECT_EQ(NodeNames(topo), firstNames);
    // And on a running graph: Init stops it first.
    ASSERT_EQ(topo.Start(), RES_OK);
    ASSERT_EQ(topo.Init(), RES_OK);
    EXPECT_FALSE(topo.IsRunning());
    EXPECT_EQ(Links(topo), first);
    EXPECT_EQ(topo.Uninit(), RES_OK);
    EXPECT_TRUE(topo.GetNodes().empty());
}

} // namespace
