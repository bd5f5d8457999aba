// A randomised sweep: many seeds of a sender, a network and a renderer against one jitter buffer, checking after
// every step that frames leave in order and never twice within a stream, that the buffer and its lists stay
// within their caps, that lost frames never go negative, and that every buffer is back in its pool after Stop.
#include "tests/common/testkit.h"
#include "tests/kxeng/jitter/jitter_ops.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace jittertest {
namespace {

constexpr uint32_t kSeeds = 60;
constexpr int32_t kSeconds = 60;

TEST(JitterSweep, NetworkModelKeepsEveryInvariant)
{
    int64_t nHandedOut = 0;
    int64_t nPushed = 0; // duplicates included
    for (uint32_t nSeed = 1; nSeed <= kSeeds; ++nSeed) {
        SCOPED_TRACE(nSeed);
        testkit::CManualClockScope clock;
        CJitterDriver driver;
        driver.Jitter().StartParser();
        std::vector<JitterOp> ops = MakeNetworkScript(nSeed, kSeconds);
        nPushed += std::count_if(ops.begin(), ops.end(), [](const JitterOp& op) {
            return op.eKind == JitterOp::kPush && (op.nFlags & JitterOp::kEos) == 0;
        });
        ExecuteOps(&driver, ops, [&clock](int64_t nMs) { clock.AdvanceMs(nMs); });
        for (const std::string& s : driver.Failures()) ADD_FAILURE() << s;
        EXPECT_TRUE(driver.AllReturned());
        EXPECT_EQ(driver.Jitter().GetSnapshot().nBuffered, 0);
        nHandedOut += driver.HandedOut();
        if (::testing::Test::HasFailure()) break;
    }
    // The buffer keeps playing through this network: stalls of seconds (then trimmed floods), late tails,
    // losses and the start of every talk spurt cost about half the frames.
    EXPECT_GT(nHandedOut, nPushed / 3) << nHandedOut << " of " << nPushed;
}

// Writes sweep scripts as the fuzz target's seed corpus: run with ZAVO_JITTER_CORPUS=<dir> and
// --gtest_also_run_disabled_tests.
TEST(JitterSweep, DISABLED_WriteFuzzCorpus)
{
    const char* pszDir = std::getenv("ZAVO_JITTER_CORPUS");
    ASSERT_NE(pszDir, nullptr);
    std::filesystem::create_directories(pszDir);
    for (uint32_t nSeed = 1; nSeed <= 6; ++nSeed) {
        std::vector<uint8_t> bytes = EncodeOps(MakeNetworkScript(nSeed * 7919, 5));
        std::ofstream out(std::filesystem::path(pszDir) / ("network_" + std::to_string(nSeed)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

TEST(JitterSweep, ScriptsSurviveTheirByteForm)
{
    std::vector<JitterOp> ops = MakeNetworkScript(5, 5);
    std::vector<uint8_t> bytes = EncodeOps(ops);
    std::vector<JitterOp> back = DecodeOps(bytes.data(), bytes.size());
    ASSERT_EQ(back.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(back[i].eKind, ops[i].eKind);
        EXPECT_EQ(back[i].nA, ops[i].nA);
        EXPECT_EQ(back[i].nE, ops[i].nE);
    }
}

} // namespace
} // namespace jittertest
