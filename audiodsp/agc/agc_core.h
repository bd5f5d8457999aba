// The gain-control core: one mono channel at 48000 Hz, processed in 20 ms blocks of two 10 ms frames. The digital
// half compresses and limits the signal toward a target level; the analog half adapts a microphone volume level.
// Plain C-style functions on a caller-owned instance; results 0 or -1, with the cause in the last-error word where
// one is given.
#pragma once

#include <cstdint>

#include "audiodsp/agc/agc_analog.h"
#include "audiodsp/agc/agc_digital.h"

namespace audiodsp {

constexpr int32_t AGC_RATE = 48000;
constexpr int AGC_BLOCK_LEN = 2 * AGC_FRAME_LEN;  // 960 samples, 20 ms

// Modes.
constexpr int AGC_MODE_UNCHANGED = 0;
constexpr int AGC_MODE_ADAPTIVE_ANALOG = 1;
constexpr int AGC_MODE_ADAPTIVE_DIGITAL = 2;
constexpr int AGC_MODE_FIXED_DIGITAL = 3;

// Last-error words.
constexpr int16_t AGC_ERR_CONFIG = 18000;     // the default configuration failed during init
constexpr int16_t AGC_ERR_UNINIT = 18002;     // not initialised
constexpr int16_t AGC_ERR_NULL_OUTPUT = 18003;
constexpr int16_t AGC_ERR_BAD_PARAM = 18004;

constexpr int16_t AGC_INIT_CHECK = 42;

struct AgcConfig {
    int16_t nTargetLevelDbfs;    // 0 .. 31 dB below full scale
    int16_t nCompressionGainDb;  // 0 .. AGC_MAX_COMPRESSION_GAIN (with the target added in fixed digital mode)
    uint8_t bLimiterEnable;      // 0 or 1
};

struct AgcCore {
    int32_t nSampleRate;
    int16_t nCompressionGain;  // in use: in fixed digital mode the configured gain plus the target
    int16_t nTargetLevel;
    int16_t nMode;
    uint8_t bLimiter;
    AgcConfig stUsedConfig;  // as configured
    int16_t nInitCheck;
    int16_t nLastError;
    AgcAnalog stAnalog;
    AgcDigital stDigital;
    int16_t nLowLevel;
};

// Initialises for microphone levels nMinLevel .. nMaxLevel (0 .. 255 in mode 2) with target 3, compression 9 and
// the limiter on. Returns -1 for a mode above 3, a failed default configuration, or a bad level range (minimum not
// below maximum, or a maximum of 2^26 or more), else 0.
int agc_init(AgcCore* pCore, int32_t nMinLevel, int32_t nMaxLevel, int nMode);

int agc_set_config(AgcCore* pCore, const AgcConfig& stConfig);
int agc_get_config(AgcCore* pCore, AgcConfig* pConfig);

// One 20 ms block of AGC_BLOCK_LEN samples; pIn and pOut may be the same buffer. nInLevel is the microphone level
// now set; *pnOutLevel receives the level to set and *pbSaturation whether saturation drove it to the bottom.
int agc_process(AgcCore* pCore, const int16_t* pIn, int16_t* pOut, int32_t nInLevel, int32_t* pnOutLevel,
                bool bEcho, bool* pbSaturation);

// Near-end analysis of a block in analog mode (see agc_analog_add_mic); modifies the samples.
int agc_add_mic(AgcCore* pCore, int16_t* pBuf, int nCount);

// Far-end analysis; takes 80 or 160 samples at a core rate of 8000 Hz and 160 or 320 at 16000 or 32000 Hz, so a
// core at 48000 Hz refuses every call.
int agc_add_farend(AgcCore* pCore, const int16_t* pIn, int nCount);

}  // namespace audiodsp
