// The background sources' per-frame work: the hook path for 20 ms of 48 kHz stereo float (two ring pops, their
// parse and item, the conversion to 16 bits) and the loopback staging of two 10 ms packets into one frame (the
// copies FillBuffer makes), beside a plain copy of the frame.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "devices/sources/hook_convert.h"
#include "devices/sources/hook_ring.h"
#include "devices/sources/wave_ipc_bridge.h"

namespace {

constexpr uint32_t kRecord = 12 + 4 + 480 * 8; // a 10 ms float record

// Builds the record flat, then copies it byte by byte because the data area is a ring: the modulo
// wraps a record that crosses its end. nAt counts from the end of the header, whose read offset
// and pending count are left to the caller.
void WriteRecord(uint8_t* pView, uint32_t nAt, uint32_t nId)
{
    std::vector<uint8_t> rec(kRecord, 0);
    hookring::WriteU32(rec.data(), kRecord);
    hookring::WriteU32(rec.data() + 4, hookring::kTypeAudio);
    hookring::WriteU32(rec.data() + 8, nId);
    for (uint32_t i = 16; i + 4 <= kRecord; i += 4) {
        const float x = 0.25f;
        std::memcpy(&rec[i], &x, 4);
    }
    uint8_t* pData = pView + hookring::kHeaderSize;
    for (uint32_t i = 0; i < kRecord; ++i) pData[(nAt + i) % hookring::kDataCapacity] = rec[i];
}

void BM_HookTwentyMs(benchmark::State& state)
{
    std::unique_ptr<uint8_t[]> pView(new uint8_t[hookring::kMappingSize]());
    std::unique_ptr<uint8_t[]> pDest(new uint8_t[hookring::kMappingSize]);
    std::vector<uint8_t> staging(7680);
    WriteRecord(pView.get(), 0, 0);
    WriteRecord(pView.get(), kRecord, 1);
    for (auto _ : state) {
        // Rewinding the read offset and restoring the count lets each pass pop the same two
        // records without writing them again.
        hookring::WriteU32(pView.get() + hookring::kReadOffset, 0);
        hookring::WriteU32(pView.get() + hookring::kPending, 2);
        int32_t nStaged = 0;
        for (int k = 0; k < 2; ++k) {
            hookring::SPopInfo info;
            hookring::Pop(pView.get(), pDest.get(), hookring::kMappingSize, &info);
            bool bWanted = false;
            HookItemPtr pItem = HookItemFromRecord(hookring::ParseRecord(pDest.get(), info.nLength), &bWanted);
            // Two bytes come out for every four-byte float, so 3840 bytes become 1920 and the
            // second record is staged right behind the first.
            nStaged += HookConvertTo16(32, pItem->Data() + 4, static_cast<uint32_t>(pItem->nLength) - 4,
                                       staging.data() + nStaged);
        }
        benchmark::DoNotOptimize(staging.data());
        benchmark::DoNotOptimize(nStaged);
    }
}
BENCHMARK(BM_HookTwentyMs);

void BM_LoopbackStagingTwentyMs(benchmark::State& state)
{
    std::vector<uint8_t> packet(1920, 7), staging(192000), frame(3840);
    for (auto _ : state) {
        std::memcpy(staging.data(), packet.data(), packet.size());
        std::memcpy(staging.data() + 1920, packet.data(), packet.size());
        std::memcpy(frame.data(), staging.data(), 3840);
        // Two 1920-byte packets fill the frame exactly, so the remainder to move down is zero
        // bytes.
        std::memmove(staging.data(), staging.data() + 3840, 0);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_LoopbackStagingTwentyMs);

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<uint8_t> src(3840, 1), dst(3840);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_MemcpyFrame);

} // namespace
