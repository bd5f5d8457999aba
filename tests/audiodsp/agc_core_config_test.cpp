// Gain-control core: tables, initialisation, configuration and the compressor gain table.
#include <gtest/gtest.h>

#include <cmath>

#include "audiodsp/agc/agc_core.h"
#include "audiodsp/agc/agc_tables.h"
#include "tests/audiodsp/agc_test_util.h"

using namespace audiodsp;

namespace {

// Pins down the gain-control core before any signal passes through it: the constant tables, the
// states agc_init and agc_set_config leave behind, the calls they refuse, and the gain table built
// from a configuration. A core must be initialised before it is configured, and a refusal shows as
// -1 plus a code in nLastError where there is a core to hold it. Gains are Q16, so 65536 is unity;
// the gain-table tests convert them to decibels here and allow 0.2 dB for the fixed-point
// approximation.
double GainDb(int32_t nGainQ16)
{
    return agctest::Db(nGainQ16 / 65536.0);
}

// A core in the engine's digital mode with the engine's configuration (target 4, compression 40, limiter on).
void InitEngineCore(AgcCore* pCore)
{
    // ASSERT_EQ returns only from this helper, not from the calling test, so after a failure here
    // the test still runs on with an unconfigured core.
    ASSERT_EQ(0, agc_init(pCore, 0, 255, AGC_MODE_ADAPTIVE_DIGITAL));
    ASSERT_EQ(0, agc_set_config(pCore, AgcConfig{4, 40, 1}));
}

}  // namespace

TEST(AgcTables, EntriesMatchTheirFormulas)
{
    EXPECT_EQ(256, AGC_GENERATOR_TABLE[0]);
    EXPECT_EQ(485, AGC_GENERATOR_TABLE[1]);
    EXPECT_EQ(1126, AGC_GENERATOR_TABLE[3]);
    EXPECT_EQ(46905, AGC_GENERATOR_TABLE[127]);
    EXPECT_EQ(4096, AGC_ANALOG_GAIN_TABLE[0]);
    EXPECT_EQ(12953, AGC_ANALOG_GAIN_TABLE[31]);
    // Recomputes the softplus log2(1 + e^k) in Q8: k = 0 gives 256 * log2(2) = 256. The literals
    // above also catch a mistake shared by table and formula.
    for (int k = 0; k < AGC_GENERATOR_SIZE; ++k)
        EXPECT_EQ(std::lround(256.0 * std::log2(1.0 + std::exp(double(k)))), AGC_GENERATOR_TABLE[k]) << k;
    // Q12 gains in steps of 20/62, about 0.32 dB: entry 31 is 4096 * sqrt(10) = 12953, or 10 dB.
    for (int k = 0; k < AGC_ANALOG_GAIN_SIZE; ++k)
        EXPECT_EQ(std::lround(4096.0 * std::pow(10.0, k / 62.0)), AGC_ANALOG_GAIN_TABLE[k]) << k;
}

TEST(AgcTables, LevelClassBoundaries)
{
    // Upper bounds are inclusive, as the pairs 1311/1312, 7864/7865 and 12124/12125 show from both
    // sides; negative positions fall into class 0.
    const struct {
        int32_t nPos;
        int nClass;
    } kCases[] = {{-5, 0}, {0, 0}, {1311, 0}, {1312, 1}, {2621, 1}, {3932, 2}, {5243, 3},
                  {6554, 4}, {7864, 5}, {7865, 6}, {12124, 6}, {12125, 7}, {16384, 7}};
    for (const auto& c : kCases)
        EXPECT_EQ(c.nClass, agc_level_class(c.nPos)) << c.nPos;
}

TEST(AgcCoreConfig, FreshDigitalCoreHasDefaults)
{
    AgcCore core;
    ASSERT_EQ(0, agc_init(&core, 0, 255, AGC_MODE_ADAPTIVE_DIGITAL));
    // Zeroed first, so the non-zero defaults below can only have come from agc_get_config.
    AgcConfig cfg{};
    ASSERT_EQ(0, agc_get_config(&core, &cfg));
    EXPECT_EQ(3, cfg.nTargetLevelDbfs);
    EXPECT_EQ(9, cfg.nCompressionGainDb);
    EXPECT_EQ(1, cfg.bLimiterEnable);
    // Follows from the default compression of 9 dB by the formula used in the rising-table test:
    // (5 * 9 + 5) / 11 + 4 = 8 in integer division.
    EXPECT_EQ(8, core.stAnalog.nAnalogTarget);
    EXPECT_EQ(13420950, core.stAnalog.nSlowLpEnergy);
    EXPECT_EQ(127, core.stAnalog.nMicLevel);
    EXPECT_EQ(65536, core.stDigital.nGain);
}

TEST(AgcCoreConfig, InitRefusals)
{
    const struct {
        int32_t nMin, nMax;
        int nMode;
        int nResult;
    } kCases[] = {
        {0, 255, 4, -1},                     // no such mode
        {0, 255, -1, -1},
        {100, 100, AGC_MODE_ADAPTIVE_ANALOG, -1},  // empty range
        {0, 1 << 26, AGC_MODE_ADAPTIVE_ANALOG, -1},  // top bits of the maximum set
        {0, (1 << 26) - 1, AGC_MODE_ADAPTIVE_ANALOG, 0},
        {0, 65535, AGC_MODE_ADAPTIVE_ANALOG, 0},
        {500, 3, AGC_MODE_ADAPTIVE_DIGITAL, 0},  // digital mode forces 0 .. 255
        {0, 255, AGC_MODE_FIXED_DIGITAL, 0},
    };
    for (const auto& c : kCases) {
        AgcCore core;
        EXPECT_EQ(c.nResult, agc_init(&core, c.nMin, c.nMax, c.nMode)) << c.nMin << ".." << c.nMax << " mode " << c.nMode;
    }
}

TEST(AgcCoreConfig, SetConfigTable)
{
    // Limits are tried on both sides. In fixed mode the sum counts: target 10 with a gain of the
    // maximum less 10 just fits, and one more decibel is refused.
    const struct {
        int nMode;
        AgcConfig cfg;
        int nResult;
    } kCases[] = {
        {AGC_MODE_ADAPTIVE_DIGITAL, {4, 40, 1}, 0},
        {AGC_MODE_ADAPTIVE_DIGITAL, {0, 0, 0}, 0},
        {AGC_MODE_ADAPTIVE_DIGITAL, {31, AGC_MAX_COMPRESSION_GAIN, 1}, 0},
        {AGC_MODE_ADAPTIVE_DIGITAL, {32, 40, 1}, -1},   // target beyond 31 dB
        {AGC_MODE_ADAPTIVE_DIGITAL, {-1, 40, 1}, -1},
        {AGC_MODE_ADAPTIVE_DIGITAL, {4, 40, 2}, -1},    // limiter neither on nor off
        {AGC_MODE_ADAPTIVE_DIGITAL, {4, AGC_MAX_COMPRESSION_GAIN + 1, 1}, -1},  // past the generator table
        {AGC_MODE_ADAPTIVE_DIGITAL, {4, -1, 1}, -1},
        {AGC_MODE_ADAPTIVE_DIGITAL, {4, 32767, 1}, -1},
        {AGC_MODE_FIXED_DIGITAL, {10, AGC_MAX_COMPRESSION_GAIN - 10, 1}, 0},  // fixed mode adds the target
        {AGC_MODE_FIXED_DIGITAL, {10, AGC_MAX_COMPRESSION_GAIN - 9, 1}, -1},
    };
    for (const auto& c : kCases) {
        AgcCore core;
        ASSERT_EQ(0, agc_init(&core, 0, 255, c.nMode));
        // Cleared so that the code checked below stems from the calls after this point, not from
        // initialisation.
        core.nLastError = 0;
        EXPECT_EQ(c.nResult, agc_set_config(&core, c.cfg))
            << c.cfg.nTargetLevelDbfs << "/" << c.cfg.nCompressionGainDb << "/" << int(c.cfg.bLimiterEnable);
        AgcConfig used{};
        ASSERT_EQ(0, agc_get_config(&core, &used));
        if (c.nResult == 0) {
            EXPECT_EQ(0, core.nLastError);
            EXPECT_EQ(c.cfg.nTargetLevelDbfs, used.nTargetLevelDbfs);
            EXPECT_EQ(c.cfg.nCompressionGainDb, used.nCompressionGainDb);
            EXPECT_EQ(c.cfg.bLimiterEnable, used.bLimiterEnable);
        } else {
            EXPECT_EQ(AGC_ERR_BAD_PARAM, core.nLastError);
            // 3 and 9 are the defaults from agc_init, which hold in fixed mode too. A setting must
            // be checked in full before any of it is stored.
            EXPECT_EQ(3, used.nTargetLevelDbfs);  // the refused setting left the configuration alone
            EXPECT_EQ(9, used.nCompressionGainDb);
        }
    }
}

TEST(AgcCoreConfig, UninitialisedAndNullArguments)
{
    // Value-initialised, so the core reliably lacks the mark of initialisation; leftover stack
    // contents could otherwise pass for it.
    AgcCore core{};
    AgcConfig cfg{};
    int16_t anBlock[AGC_BLOCK_LEN] = {};
    int32_t nLevel = 0;
    bool bSat = false;
    EXPECT_EQ(-1, agc_set_config(&core, AgcConfig{4, 40, 1}));
    EXPECT_EQ(AGC_ERR_UNINIT, core.nLastError);
    // Reset between calls, or the code left by the previous one would satisfy the next check.
    core.nLastError = 0;
    EXPECT_EQ(-1, agc_get_config(&core, &cfg));
    EXPECT_EQ(AGC_ERR_UNINIT, core.nLastError);
    core.nLastError = 0;
    EXPECT_EQ(-1, agc_process(&core, anBlock, anBlock, 0, &nLevel, false, &bSat));
    EXPECT_EQ(AGC_ERR_UNINIT, core.nLastError);

    ASSERT_EQ(0, agc_init(&core, 0, 255, AGC_MODE_ADAPTIVE_DIGITAL));
    // Done on an initialised core so that the null output is the only thing wrong with the call.
    EXPECT_EQ(-1, agc_get_config(&core, nullptr));
    EXPECT_EQ(AGC_ERR_NULL_OUTPUT, core.nLastError);

    // With no core there is nowhere to store an error code, so the return value is all that can be
    // checked.
    EXPECT_EQ(-1, agc_init(nullptr, 0, 255, AGC_MODE_ADAPTIVE_DIGITAL));
    EXPECT_EQ(-1, agc_set_config(nullptr, AgcConfig{4, 40, 1}));
    EXPECT_EQ(-1, agc_get_config(nullptr, &cfg));
    EXPECT_EQ(-1, agc_process(nullptr, anBlock, anBlock, 0, &nLevel, false, &bSat));
}

TEST(AgcGainTable, EngineSettingsMatchTheirFigures)
{
    AgcCore core;
    InitEngineCore(&core);
    // 40 dB of compression gives (5 * 40 + 5) / 11 + 4 = 22.
    EXPECT_EQ(22, core.stAnalog.nAnalogTarget);
    const int32_t* pTable = core.stDigital.anGainTable;

    // Index 1 is a full-scale level and each index 3 dB below; up to index 8 the limiter brings the level to the
    // 4 dB target, then the compressor rises to its 30 dB maximum.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR((i - 1) * 3.0103 - 4.0, GainDb(pTable[i]), 0.2) << i;
    EXPECT_NEAR(-7.0, GainDb(pTable[0]), 0.2);
    // The first entry off the limiter's straight line, which would give 8 * 3.0103 - 4 = 20.1 dB
    // here; 19 dB shows the curve already bending towards its maximum.
    EXPECT_NEAR(19.0, GainDb(pTable[9]), 0.2);
    for (int i = 16; i < AGC_GAIN_TABLE_SIZE; ++i)
        EXPECT_NEAR(30.0, GainDb(pTable[i]), 0.2) << i;
    // The argument is dB / 20 in Q14, so 16384 stands for 20 dB and 24576 for 30 dB, the table's
    // maximum.
    EXPECT_NEAR(24576 * 20.0 / 16384, GainDb(agc_db20_to_gain(24576)), 0.2);
    // The slack is needed because the flat end ripples by rounding: neighbours such as 2075328 and
    // 2075136 in the golden table for 40/4/22 differ by about 0.0008 dB.
    for (int i = 1; i < AGC_GAIN_TABLE_SIZE; ++i)
        EXPECT_GT(GainDb(pTable[i]) - GainDb(pTable[i - 1]), -0.01) << i;
}

TEST(AgcGainTable, EveryAcceptedCompressionGainBuildsARisingTable)
{
    int32_t anTable[AGC_GAIN_TABLE_SIZE];
    for (int nGain = 0; nGain <= AGC_MAX_COMPRESSION_GAIN; ++nGain) {
        // 0 and 31 are the ends of the target range that agc_set_config accepts.
        for (int nTarget : {0, 31}) {
            for (bool bLimiter : {false, true}) {
                // Gives the analog targets the core itself reaches: 8 for a gain of 9 and 22 for
                // 40. A gain of 0 gives 4.
                const int nAnalogTarget = std::max(4, (5 * nGain + 5) / 11 + 4);
                ASSERT_EQ(0, agc_gain_table(anTable, nGain, nTarget, bLimiter, nAnalogTarget)) << nGain;
                // Quieter levels never get less gain (beyond rounding).
                for (int i = 1; i < AGC_GAIN_TABLE_SIZE; ++i)
                    ASSERT_GT(GainDb(anTable[i]) - GainDb(anTable[i - 1]), -0.01)
                        << nGain << "/" << nTarget << "/" << bLimiter << " at " << i;
            }
        }
    }
    // agc_gain_table checks the compression range itself, one step beyond either end.
    EXPECT_EQ(-1, agc_gain_table(anTable, AGC_MAX_COMPRESSION_GAIN + 1, 4, true, 22));
    EXPECT_EQ(-1, agc_gain_table(anTable, -1, 4, true, 22));
}

TEST(AgcGainTable, LinearGainApproximationWithinAFifthOfADecibel)
{
    EXPECT_EQ(65536, agc_db20_to_gain(0));
    // 10^-5 * 65536 is about 0.66, which truncates to 0.
    EXPECT_EQ(0, agc_db20_to_gain(-16384 * 5));  // -100 dB is below the Q16 resolution
    // At -78914 (about -96.3 dB) the gain's log2 in Q16 terms is exactly 0: no gain at all; just above it the
    // smallest gain there is.
    EXPECT_EQ(0, agc_db20_to_gain(-78914));
    EXPECT_EQ(1, agc_db20_to_gain(-78913));
    // 100 dB would be 100000 * 65536, about 6.6e9, so the result must saturate rather than wrap
    // negative.
    EXPECT_EQ(INT32_MAX, agc_db20_to_gain(16384 * 5));
    // Steps of 0.25 are exact in binary, so the loop gathers no error and does reach 60 dB. At -40
    // dB the gain is still about 655, enough for truncation not to matter.
    for (double dDb = -40.0; dDb <= 60.0; dDb += 0.25) {
        const int32_t nGain = agc_db20_to_gain(int32_t(std::lround(dDb / 20.0 * 16384)));
        EXPECT_NEAR(dDb, GainDb(nGain), 0.2) << dDb;
    }
}
