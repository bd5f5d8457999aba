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

using testkit::CFakeFactory;
using testkit::CFakeNode;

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
        "CaptureMix:1->Rec:1",
    };
    const char* apszSources[] = {"Loopback", "Hook"};
    for (int32_t j = 0; j < nExtraSources; ++j) {
        const std::string strResample = "Resample" + std::to_string(j);
        links.push_back(std::string(apszSources[j]) + ":0->" + strResample + ":0");
        links.push_back(strResample + ":0->CaptureMix:" + std::to_string(j + 1));
    }
    for (int32_t j = 0; j < CKXTopo::kSpeakerCount; ++j) {
        const std::string n = std::to_string(j);
        links.push_back("dmx:" + n + "->KX Dec:0");
        links.push_back("KX Dec:0->JitterEx:0");
        links.push_back("JitterEx:0->AutoDec" + n + ":0");
        links.push_back("AutoDec" + n + ":0->Render" + n + ":0");
    }
    std::sort(links.begin(), links.end());
    return links;
}

bool IsFrontType(const CParStrmType* pType)
{
    if (!pType) return false;
    PCMFormatRec pcm{};
    pType->GetPCMFormat(&pcm);
    return pcm.nSampleRate == 48000 && pcm.nChannels == 2 && pcm.nBits == 16 &&
           pType->GetDuration() == CKXTopo::kFrontDuration;
}

class TopoWiring : public ::testing::Test {
protected:
    CFakeFactory m_fakes;
};

TEST_F(TopoWiring, InitLinksTheProductGraph)
{
    CKXTopo topo(m_fakes.Factory());
    ASSERT_EQ(topo.GetCreateResult(), RES_OK);
    ASSERT_EQ(topo.Init(), RES_OK);

    EXPECT_EQ(Links(topo), ExpectedLinks(2));
}

TEST_F(TopoWiring, NodesAreAddedInTheFixedOrderAndTheMixerIsNot)
{
    CKXTopo topo(m_fakes.Factory());
    ASSERT_EQ(topo.Init(), RES_OK);
    const std::vector<std::string> names = NodeNames(topo);
    std::vector<std::string> fakesInOrder;
    for (const std::string& name : names) {
        if (m_fakes.Find(name)) fakesInOrder.push_back(name);
    }
    const std::vector<std::string> expected = {
        "Tee", "Capture", "Loopback", "Resample0", "Hook", "Resample1", "CaptureMix", "PCMConv5", "AutoEnc",
        "Rec", "AutoDec0", "PCMConv0", "Render0", "AutoDec1", "PCMConv1", "Render1", "AutoDec2", "PCMConv2",
        "Render2", "AutoDec3", "PCMConv3", "Render3", "AutoDec4", "PCMConv4", "Render4"};
    EXPECT_EQ(fakesInOrder, expected);
    EXPECT_EQ(names.size(), 18u + 25u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Mix"), 0);
    EXPECT_EQ(m_fakes.MixInputs(), CKXTopo::kSpeakerCount);
    EXPECT_EQ(m_fakes.CaptureMixBgInputs(), 2);
    EXPECT_EQ(m_fakes.CaptureMixOutputs(), CKXTopo::kSpeakerCount);
    EXPECT_EQ(m_fakes.RecorderHandOuts(), CKXTopo::kSpeakerCount);
}

TEST_F(TopoWiring, TheThreeFrontLinksCarryTheFixedType)
{
    CKXTopo topo(m_fakes.Factory());
    ASSERT_EQ(topo.Init(), RES_OK);
    EXPECT_TRUE(IsFrontType(m_fakes.Find("Capture")->OutputType(0)));
    // The resamplers get the fixed type towards the capture mixer; their sources negotiate their own format.
    for (const char* pszName : {"Resample0", "Resample1"}) {
        EXPECT_TRUE(IsFrontType(m_fakes.Find(pszName)->OutputType(0))) << pszName;
        EXPECT_FALSE(IsFrontType(m_fakes.Find(pszName)->InputType(0))) << pszName;
    }
    EXPECT_TRUE(IsFrontType(m_fakes.Find("CaptureMix")->InputType(1)));
    EXPECT_TRUE(IsFrontType(m_fakes.Find("CaptureMix")->InputType(2)));
    // The echo stage's output is negotiated, not fixed: it passes on what it was given.
    EXPECT_TRUE(IsFrontType(m_fakes.Find("CaptureMix")->InputType(0)));
}

TEST_F(TopoWiring, UnlinkedNodesAreRegisteredButNeverStarted)
{
    CKXTopo topo(m_fakes.Factory());
    ASSERT_EQ(topo.Init(), RES_OK);
    const std::vector<std::string> unlinked = {"Tee", "PCMConv0", "PCMConv1", "PCMConv2", "PCMConv3", "PCMConv4",
                                               "PCMConv5"};
    for (const std::string& name : unlinked) {
        SP_ENG_PROPERTY prop{};
        prop.nSize = SP_ENG_PROPERTY_SIZE;
        std::snprintf(prop.szHandler, sizeof(prop.szHandler), "%s", name.c_str());
        prop.nIndex = -1;
        std::snprintf(prop.szName, sizeof(prop.szName), "Probe");
        prop.bValue = 1;
        EXPECT_EQ(topo.GetCtx()->SetProperty(&prop), RES_OK);
        EXPECT_EQ(m_fakes.Find(name)->Properties(), std::vector<std::string>{"Probe=1"}) << name;
    }
    for (CTopoNode* pNode : topo.GetNodes()) {
        const std::string name = pNode->GetParser()->GetName();
        if (std::find(unlinked.begin(), unlinked.end(), name) == unlinked.end()) continue;
        for (int32_t i = 0; i < pNode->GetOutputCount(); ++i) EXPECT_EQ(pNode->OutputPin(i).pPeer, nullptr) << name;
    }
    ASSERT_EQ(topo.Start(), RES_OK);
    EXPECT_TRUE(topo.IsRunning());
    EXPECT_EQ(topo.Stop(), RES_OK);
    for (const std::string& name : unlinked) {
        for (const std::string& call : m_fakes.Find(name)->Calls())
            EXPECT_EQ(call.find("Start"), std::string::npos) << name << " " << call;
    }
    EXPECT_FALSE(m_fakes.Find("Render0")->Calls().empty());
}

TEST_F(TopoWiring, InitTwiceRebuildsTheSameGraph)
{
    CKXTopo topo(m_fakes.Factory());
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
