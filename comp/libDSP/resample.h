/* FIR sample-rate conversion of 16-bit PCM for the ratios 1:2, 1:3, 1:6, 2:1, 3:1 and 6:1 (after reducing the
 * two rates), with a 256-tap polyphase filter. The caller owns the handle record and the history: after a reset it
 * puts resample_get_size() bytes of silence in front of the first input, and it keeps the unconsumed tail of each
 * call (reported through pnLeft) in front of the next call's input. Usable from C and C++. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RESAMPLE_OPEN 0x12345678       /* nInit of an open handle */
#define RESAMPLE_CLOSED ((int32_t)0xdeadbeefu) /* nInit after close or a refused open */
#define RESAMPLE_TAPS 256

struct resample_s;
/* Converts frames from src into out; returns output samples per channel and stores input samples per channel
 * consumed. */
typedef int32_t (*resample_fn)(struct resample_s* h, const int16_t* src, int32_t nAvail, int32_t* pnUsed,
                               int16_t* out, int32_t nRoom);

typedef struct resample_s {
    int32_t nInit;        /* RESAMPLE_OPEN while open */
    int32_t nChannels;    /* 1 or 2 */
    int32_t nInRate;      /* Hz */
    int32_t nOutRate;     /* Hz */
    int32_t nInBits;      /* 16 */
    int32_t nOutBits;     /* 16 */
    int32_t nInReduced;   /* input rate over the greatest common divisor of both */
    int32_t nOutReduced;  /* output rate over the same divisor */
    const float* pCoefs;  /* nOutReduced rows of nTaps taps; null when no filter fits */
    int32_t nTaps;        /* RESAMPLE_TAPS */
    int32_t nStepRem;     /* nInReduced % nOutReduced */
    int32_t nStepQuot;    /* nInReduced / nOutReduced */
    int32_t nPhase;       /* current row, 0 .. nOutReduced - 1 */
    resample_fn process;  /* mono or stereo form */
} resample_t;

/* One entry of the filter table: the reduced rate pair and its rows. The table ends with a null pCoefs. */
typedef struct {
    int32_t nIn;
    int32_t nOut;
    int32_t nTaps;
    const float* pCoefs;
} resample_filter_t;

extern const resample_filter_t resample_filters[];

/* Every function returns -1 for a null handle or one that is not open. */
/* 0; -1 for a channel count other than 1 or 2 (the handle is marked closed) or when no filter fits the reduced
 * ratio (the handle stays open without coefficients, and processing it produces nothing). */
int32_t resample_open(resample_t* h, int32_t nInRate, int32_t nOutRate, int32_t nChannels);
int32_t resample_close(resample_t* h);
/* Back to the first row: 0. */
int32_t resample_reset(resample_t* h);
/* Bytes of history the caller keeps in front of new input: 255 samples per channel. */
int32_t resample_get_size(resample_t* h);
/* Converts whole frames of src (nSrcBytes) into pOut (nOutBytes of room); returns the bytes written and stores the
 * input bytes not consumed in *pnLeft. A null buffer or pointer, no input, or a handle without coefficients
 * gives 0 without work. */
int32_t resample_process(resample_t* h, const void* src, int32_t nSrcBytes, int32_t* pnLeft, void* pOut,
                         int32_t nOutBytes);

#ifdef __cplusplus
}
#endif
