// The processor-feature probe: CPUID function 1, run once per process.
#pragma once

#include <cstdint>

// Runs the probe the first time; always returns 0.
int ProbeCpu();

// The feature words of CPUID function 1 (0 before the probe, or on a processor without CPUID).
uint32_t GetCpuFeatureEcx();
uint32_t GetCpuFeatureEdx();

constexpr uint32_t kCpuEdxSse = 1u << 25;
constexpr uint32_t kCpuEdxSse2 = 1u << 26;

// For tests: forget the probe, and make the next one behave as on a processor without CPUID.
void ResetCpuProbeForTest(bool bWithoutCpuid);
