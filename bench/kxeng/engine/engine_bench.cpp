// What a host pays to join and leave a call: an engine made, wired and started, then stopped and destroyed.
// The sound devices are scripted test devices (the concrete devices are not built yet), so the figures cover
// the engine, the topology and every other node with its threads.
#include <benchmark/benchmark.h>

#include <memory>

#include "comp/libKXEng/engine/engine.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

void BM_CreateInitStart(benchmark::State& state)
{
    testkit::CTestDevices devices;
    for (auto _ : state) {
        std::unique_ptr<CEngine> pEngine(CEngine::Create());
        if (!pEngine || pEngine->Init() != RES_OK || pEngine->Start() != RES_OK) {
            state.SkipWithError("engine did not start");
            break;
        }
        state.PauseTiming();
        pEngine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateInitStart)->Unit(benchmark::kMicrosecond);

void BM_StopDestroy(benchmark::State& state)
{
    testkit::CTestDevices devices;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CEngine> pEngine(CEngine::Create());
        if (!pEngine || pEngine->Init() != RES_OK || pEngine->Start() != RES_OK) {
            state.SkipWithError("engine did not start");
            break;
        }
        state.ResumeTiming();
        pEngine->Stop();
        pEngine.reset();
    }
}
BENCHMARK(BM_StopDestroy)->Unit(benchmark::kMicrosecond);

} // namespace
