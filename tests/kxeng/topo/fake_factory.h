// A node factory for the product topology that makes scriptable fake nodes in place of the sound devices, the
// extra capture sources and the recorder, with switches for the failures that node creation must survive.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comp/libKXEng/topo/kx_node_factory.h"
#include "tests/common/fake_node.h"

namespace testkit {

struct FakeFactoryConfig {
    bool bCapture = true;                 // the first capture creator makes a device
    std::set<int32_t> speakersWithoutRender; // these speakers get no render device
    int32_t nExtraSources = 2;            // 0, 1 (loopback) or 2 (loopback and hook)
    int32_t nFailCreatorCall = 0;         // the n-th creator call (from 1) makes nothing; 0 never
};

// Builds the factory; the config and the counters must outlive every topology made with it.
class CFakeFactory {
public:
    explicit CFakeFactory(FakeFactoryConfig config = {});

    const KXNodeFactory& Factory() const { return m_factory; }
    FakeFactoryConfig& Config() { return m_config; }

    // Creator calls so far, by kind ("jitter", "resample", ...).
    int32_t Calls(const std::string& strKind) const;
    int32_t RecorderHandOuts() const { return m_nRecHandOuts.load(); }

    // Every fake made, alive or not; only nodes of live topologies may be used.
    CFakeNode* Find(const std::string& strName) const;

private:
    CFakeNode* Make(const std::string& strKind, const std::string& strName, int32_t nIn, int32_t nOut,
                    uint32_t nFlags = 0);

    FakeFactoryConfig m_config;
    KXNodeFactory m_factory;
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, int32_t>> m_calls;
    std::vector<std::pair<std::string, CFakeNode*>> m_made;
    std::atomic<int32_t> m_nCreatorCalls{0};
    std::atomic<int32_t> m_nRender{0};
    std::atomic<int32_t> m_nRecHandOuts{0};
};

} // namespace testkit
