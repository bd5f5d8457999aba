#include "tests/kxeng/topo/fake_factory.h"

#include <new>

namespace testkit {

CFakeFactory::CFakeFactory(FakeFactoryConfig config) : m_config(std::move(config))
{
    m_factory.mix = [this] { return Make("mix", "Mix", 5, 1); };
    m_factory.setMixInputs = [this](CParserBase*, int32_t n) {
        m_nMixInputs = n;
        return 0;
    };
    // The receive chain behind the jitter buffer is pulled by the render device.
    m_factory.autoDec = [this]() -> CParserBase* {
        CFakeNode* p = Make("autoDec", "AutoDec" + std::to_string(Calls("autoDec")), 1, 1);
        if (p) p->in.modeOffers = p->in.acceptedModes = p->out.modeOffers = p->out.acceptedModes = {LINK_MODE_PULL};
        return p;
    };
    m_factory.pcmConv = [this] { return Make("pcmConv", "PCMConv" + std::to_string(Calls("pcmConv")), 1, 1); };
    m_factory.render = [this]() -> CParserBase* {
        const int32_t nSpeaker = m_nRender++;
        if (m_config.speakersWithoutRender.count(nSpeaker)) return nullptr;
        CFakeNode* p = Make("render", "Render" + std::to_string(nSpeaker), 1, 0, PARSER_FLAG_RENDERER);
        if (p) p->in.modeOffers = p->in.acceptedModes = {LINK_MODE_PULL};
        return p;
    };
    m_factory.captureCreators.push_back([this]() -> CParserBase* {
        if (!m_config.bCapture) return nullptr;
        CFakeNode* p = Make("capture", "Capture", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD);
        if (p) p->out.types = {FakeType::Pcm(48000, 2)};
        return p;
    });
    m_factory.captureCreators.push_back([]() -> CParserBase* { return nullptr; });
    m_factory.captureMix = [this] { return Make("captureMix", "CaptureMix", 3, 2); };
    m_factory.setCaptureMixCounts = [this](CParserBase*, int32_t nBg, int32_t nOut) {
        m_nCapMixBg = nBg;
        m_nCapMixOut = nOut;
        return 0;
    };
    m_factory.extraSources = [this](CParserBase** ppSources, int32_t nMax) {
        const char* apszNames[] = {"Loopback", "Hook"};
        int32_t nMade = 0;
        for (int32_t i = 0; i < m_config.nExtraSources && i < nMax && i < 2; ++i) {
            CFakeNode* p = Make("extra", apszNames[i], 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD);
            if (!p) break;
            // The sources offer their own format; the resampler turns it into the capture mixer's.
            p->out.types = {FakeType::Pcm(44100, 2)};
            ppSources[nMade++] = p;
        }
        return nMade;
    };
    m_factory.resample = [this] { return Make("resample", "Resample" + std::to_string(Calls("resample")), 1, 1); };
    m_factory.autoEnc = [this]() -> CParserBase* {
        CFakeNode* p = Make("autoEnc", "AutoEnc", 1, 1);
        if (p) p->out.types = {FakeType::Audio(0x1003)};
        return p;
    };
    m_factory.tee = [this] { return Make("tee", "Tee", 1, 2); };
    m_factory.rec = [this] { return Make("rec", "Rec", 2, 0); };
    m_factory.setRenderRecorder = [this](CParserBase*, CParserBase*) { ++m_nRecHandOuts; };
}

CFakeNode* CFakeFactory::Make(const std::string& strKind, const std::string& strName, int32_t nIn, int32_t nOut,
                              uint32_t nFlags)
{
    const int32_t nCall = ++m_nCreatorCalls;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        bool bFound = false;
        for (auto& entry : m_calls) {
            if (entry.first == strKind) {
                ++entry.second;
                bFound = true;
            }
        }
        if (!bFound) m_calls.emplace_back(strKind, 1);
    }
    if (nCall == m_config.nFailCreatorCall) return nullptr;
    auto* p = new (std::nothrow) CFakeNode(strName, nIn, nOut, nFlags);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_made.emplace_back(strName, p);
    return p;
}

int32_t CFakeFactory::Calls(const std::string& strKind) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& entry : m_calls) {
        if (entry.first == strKind) return entry.second;
    }
    return 0;
}

CFakeNode* CFakeFactory::Find(const std::string& strName) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        if (it->first == strName) return it->second;
    }
    return nullptr;
}

} // namespace testkit
