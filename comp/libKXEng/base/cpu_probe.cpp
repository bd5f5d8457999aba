#include "comp/libKXEng/base/cpu_probe.h"

#include <atomic>
#include <mutex>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {
std::mutex g_lock;
std::atomic<bool> g_bProbed{false};
std::atomic<uint32_t> g_nEcx{0};
std::atomic<uint32_t> g_nEdx{0};
bool g_bWithoutCpuid = false;
} // namespace

int ProbeCpu()
{
    if (g_bProbed.load()) return 0;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_bProbed.load()) return 0;
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max tests the ID flag of EFLAGS first, and answers 0 when the instruction is missing.
    if (!g_bWithoutCpuid && __get_cpuid_max(0, nullptr) >= 1) {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        __cpuid(1, eax, ebx, ecx, edx);
        g_nEcx = ecx;
        g_nEdx = edx;
    }
#endif
    g_bProbed = true;
    return 0;
}

uint32_t GetCpuFeatureEcx() { return g_nEcx.load(); }

uint32_t GetCpuFeatureEdx() { return g_nEdx.load(); }

void ResetCpuProbeForTest(bool bWithoutCpuid)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_bProbed = false;
    g_nEcx = 0;
    g_nEdx = 0;
    g_bWithoutCpuid = bWithoutCpuid;
}
