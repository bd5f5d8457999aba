#include "tests/kxeng/topo/fake_factory.h"

#include <new>

namespace testkit {

CFakeFactory::CFakeFactory(FakeFactoryConfig config) : m_config(std::move(config))
{
    // Render devices pull from the automatic decoder.
    m_factory.render = [this]() -> CParserBase* {
        const int32_t nSpeaker = m_nRender++;
        if (m_config.speakersWithoutRender.count(nSpeaker)) return nullptr;
        CFakeNode* p = Make("render", "Render" + std::to_string(nSpeaker), 1, 0, PARSER_FLAG_RENDERER);
        if (p) {
            p->in.types = {FakeType::Pcm(16000, 2)};
            p->in.modeOffers = p->in.acceptedModes = {LINK_MODE_PULL};
        }
        return p;
    };
    m_factory.captureCreators.push_back([this]() -> CParserBase* {
        if (!m_config.bCapture) return nullptr;
        CFakeNode* p = Make("capture", "Capture", 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD);
        if (p) p->out.types = {FakeType::Pcm(48000, 2)};
        return p;
    });
    m_factory.captureCreators.push_back([]() -> CParserBase* { return nullptr; });
    m_factory.extraSources = [this](CParserBase** ppSources, int32_t nMax) {
        const char* apszNames[] = {"Loopback", "Hook"};
        int32_t nMade = 0;
        for (int32_t i = 0; i < m_config.nExtraSources && i < nMax && i < 2; ++i) {
            CFakeNode* p = Make("extra", apszNames[i], 0, 1, PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD);
            if (!p) break;
            // The hook source offers 48000/2/16 first; the loopback source the render format.
            p->out.types = {FakeType::Pcm(i == 0 ? 44100 : 48000, 2)};
            ppSources[nMade++] = p;
        }
        return nMade;
    };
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
