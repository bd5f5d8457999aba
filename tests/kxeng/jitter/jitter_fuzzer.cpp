// Fuzz target: the input is a script of jitter-buffer operations (pushes with any index, key, codec and level,
// pulls with any renderer state, clock steps, events, the host's calls, start and stop). Every invariant the
// sweep checks must hold; a broken one aborts.
#include <cstdio>
#include <cstdlib>

#include "platform/win/clock.h"
#include "tests/kxeng/jitter/jitter_ops.h"

namespace {

platform::CManualClock& Clock()
{
    static platform::CManualClock* s_pClock = [] {
        auto* pClock = new platform::CManualClock(10000000);
        platform::SetProcessClock(pClock);
        return pClock;
    }();
    return *s_pClock;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    constexpr size_t kMaxBytes = 1 << 16;
    if (nSize > kMaxBytes) nSize = kMaxBytes;
    platform::CManualClock& clock = Clock();
    std::vector<jittertest::JitterOp> ops = jittertest::DecodeOps(pData, nSize);
    bool bAllReturned = false;
    std::vector<std::string> failures;
    {
        jittertest::CJitterDriver driver;
        driver.Jitter().StartParser();
        jittertest::ExecuteOps(&driver, ops, [&clock](int64_t nMs) { clock.AdvanceMs(nMs); });
        failures = driver.Failures();
        bAllReturned = driver.AllReturned();
    }
    if (!failures.empty() || !bAllReturned) {
        std::fprintf(stderr, "jitter invariant broken: %s\n", failures.empty() ? "buffers not returned" : failures[0].c_str());
        std::abort();
    }
    return 0;
}
