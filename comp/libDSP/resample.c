/* Polyphase FIR sample-rate conversion of 16-bit PCM. */
#include "resample.h"

#include <stddef.h>

static int is_open(const resample_t* h) { return h != NULL && h->nInit == RESAMPLE_OPEN; }

static int32_t gcd(int32_t a, int32_t b)
{
    while (b != 0) {
        const int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

/* Full scale clip, then truncation toward zero. */
static int16_t to_sample(float y)
{
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    return (int16_t)y;
}

/* One output sample: the row against nTaps input samples, in single precision. Eight
 * partial sums (nTaps is a multiple of 8) let the compiler use vector registers without reassociating floats
 * itself. */
static float dot(const float* pRow, const int16_t* x, int32_t nTaps)
{
    float acc[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t j = 0; j < nTaps; j += 8) {
        for (int32_t k = 0; k < 8; ++k) acc[k] += pRow[j + k] * (float)x[j + k];
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

/* The same for both channels of interleaved frames: even partial sums are left, odd ones right. */
static void dot_stereo(const float* pRow, const int16_t* x, int32_t nTaps, float* y)
{
    float acc[16] = {0.0f};
    for (int32_t j = 0; j < nTaps; j += 8) {
        for (int32_t k = 0; k < 16; ++k) acc[k] += pRow[j + k / 2] * (float)x[2 * j + k];
    }
    for (int c = 0; c < 2; ++c)
        y[c] = ((acc[c] + acc[c + 8]) + (acc[c + 2] + acc[c + 10])) + ((acc[c + 4] + acc[c + 12]) + (acc[c + 6] + acc[c + 14]));
}

/* Moves to the next output: the row advances by the remainder and the input by the quotient, one input more
 * each time the rows wrap. */
static int32_t advance(resample_t* h)
{
    int32_t nStep = h->nStepQuot;
    h->nPhase += h->nStepRem;
    if (h->nPhase >= h->nOutReduced) {
        h->nPhase -= h->nOutReduced;
        ++nStep;
    }
    return nStep;
}

/* One output frame of nChannels (1 or 2) at out, from the frames at x. */
static void filter_frame(const float* pRow, const int16_t* x, int32_t nTaps, int32_t nChannels, int16_t* out)
{
    if (nChannels == 1) {
        out[0] = to_sample(dot(pRow, x, nTaps));
        return;
    }
    float y[2];
    dot_stereo(pRow, x, nTaps, y);
    out[0] = to_sample(y[0]);
    out[1] = to_sample(y[1]);
}

/* Makes outputs while a whole filter span of input and room are left. Inlined into the two forms below with a
 * constant channel count. */
static inline int32_t run(resample_t* h, const int16_t* src, int32_t nAvail, int32_t* pnUsed, int16_t* out,
                          int32_t nRoom, int32_t nChannels)
{
    const int32_t nTaps = h->nTaps;
    int32_t nPos = 0;
    int32_t nOut = 0;
    while (nAvail - nPos >= nTaps && nOut < nRoom) {
        const float* pRow = h->pCoefs + (size_t)h->nPhase * (size_t)nTaps;
        filter_frame(pRow, src + (size_t)nChannels * (size_t)nPos, nTaps, nChannels, out + (size_t)nChannels * (size_t)nOut);
        ++nOut;
        nPos += advance(h);
    }
    *pnUsed = nPos;
    return nOut;
}

static int32_t process_mono(resample_t* h, const int16_t* src, int32_t nAvail, int32_t* pnUsed, int16_t* out,
                            int32_t nRoom)
{
    return run(h, src, nAvail, pnUsed, out, nRoom, 1);
}

static int32_t process_stereo(resample_t* h, const int16_t* src, int32_t nAvail, int32_t* pnUsed, int16_t* out,
                              int32_t nRoom)
{
    return run(h, src, nAvail, pnUsed, out, nRoom, 2);
}

int32_t resample_open(resample_t* h, int32_t nInRate, int32_t nOutRate, int32_t nChannels)
{
    if (h == NULL) return -1;
    h->nInit = RESAMPLE_CLOSED;
    h->nChannels = nChannels;
    h->nInRate = nInRate;
    h->nOutRate = nOutRate;
    h->nInBits = 16;
    h->nOutBits = 16;
    h->pCoefs = NULL;
    h->nTaps = RESAMPLE_TAPS;
    h->nPhase = 0;
    h->process = NULL;
    if (nChannels != 1 && nChannels != 2) return -1;
    /* Rates of 0 or below reduce to nothing that the table holds. */
    const int32_t nDiv = nInRate > 0 && nOutRate > 0 ? gcd(nInRate, nOutRate) : 1;
    h->nInReduced = nInRate > 0 && nOutRate > 0 ? nInRate / nDiv : 0;
    h->nOutReduced = nInRate > 0 && nOutRate > 0 ? nOutRate / nDiv : 0;
    h->nStepRem = h->nOutReduced > 0 ? h->nInReduced % h->nOutReduced : 0;
    h->nStepQuot = h->nOutReduced > 0 ? h->nInReduced / h->nOutReduced : 0;
    h->process = nChannels == 1 ? process_mono : process_stereo;
    h->nInit = RESAMPLE_OPEN;
    for (const resample_filter_t* f = resample_filters; f->pCoefs != NULL; ++f) {
        if (f->nIn == h->nInReduced && f->nOut == h->nOutReduced) {
            h->pCoefs = f->pCoefs;
            h->nTaps = f->nTaps;
            return 0;
        }
    }
    return -1;
}

int32_t resample_close(resample_t* h)
{
    if (!is_open(h)) return -1;
    h->nInit = RESAMPLE_CLOSED;
    return 0;
}

int32_t resample_reset(resample_t* h)
{
    if (!is_open(h)) return -1;
    h->nPhase = 0;
    return 0;
}

int32_t resample_get_size(resample_t* h)
{
    if (!is_open(h)) return -1;
    const int32_t nRows = h->nOutReduced > 0 ? h->nOutReduced : 1;
    return h->nChannels * (h->nPhase / nRows + h->nTaps - 1) * 2;
}

int32_t resample_process(resample_t* h, const void* src, int32_t nSrcBytes, int32_t* pnLeft, void* pOut,
                         int32_t nOutBytes)
{
    if (!is_open(h)) return -1;
    if (src == NULL || pOut == NULL || pnLeft == NULL || nSrcBytes <= 0) return 0;
    *pnLeft = nSrcBytes;
    if (h->pCoefs == NULL) return 0;
    const int32_t nFrameBytes = 2 * h->nChannels;
    const int32_t nRoom = nOutBytes > 0 ? nOutBytes / nFrameBytes : 0;
    int32_t nUsed = 0;
    const int32_t nMade = h->process(h, (const int16_t*)src, nSrcBytes / nFrameBytes, &nUsed, (int16_t*)pOut, nRoom);
    *pnLeft = nSrcBytes - nUsed * nFrameBytes;
    return nMade * nFrameBytes;
}
