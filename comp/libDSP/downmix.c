/* Mono/stereo conversion of 16-bit PCM. */
#include "downmix.h"

#include <stddef.h>

/* An odd trailing byte is ignored: 5 bytes hold 2 samples and give 8 bytes. The buffers must not
   overlap, since the output outruns the input and would overwrite unread samples. */
static int32_t dup_process(const int16_t* src, int16_t* dst, int32_t nSrcBytes)
{
    const int32_t n = nSrcBytes / 2;
    for (int32_t i = 0; i < n; ++i) {
        dst[2 * i] = src[i];
        dst[2 * i + 1] = src[i];
    }
    return n * 4;
}

/* The sum is taken in 32 bits because two samples can exceed 16: 30000 + 30000 = 60000, halved to
   30000. An incomplete trailing frame is dropped. */
static int32_t avg_process(const int16_t* src, int16_t* dst, int32_t nSrcBytes)
{
    const int32_t n = nSrcBytes / 4;
    for (int32_t i = 0; i < n; ++i) dst[i] = (int16_t)(((int32_t)src[2 * i] + (int32_t)src[2 * i + 1]) / 2);
    return n * 2;
}

static int32_t half(int32_t nBytes) { return nBytes / 2; }
static int32_t twice(int32_t nBytes) { return nBytes * 2; }

static int is_open(const downmix_t* h) { return h != NULL && h->nInit == DOWNMIX_OPEN; }

int32_t downmix_open(downmix_t* h, int32_t nInChannels, int32_t nOutChannels)
{
    if (h == NULL) return -1;
    /* Marked closed first, so a failed open leaves a handle that the other calls reject. */
    h->nInit = DOWNMIX_CLOSED;
    h->nInChannels = nInChannels;
    h->nOutChannels = nOutChannels;
    h->nInBits = 16;
    h->nOutBits = 16;
    if (nInChannels == 1 && nOutChannels == 2) {
        h->process = dup_process;
        h->to_src_size = half;
        h->to_dst_size = twice;
    } else if (nInChannels == 2 && nOutChannels == 1) {
        h->process = avg_process;
        h->to_src_size = twice;
        h->to_dst_size = half;
    } else {
        h->process = NULL;
        h->to_src_size = NULL;
        h->to_dst_size = NULL;
        return -1;
    }
    h->nInit = DOWNMIX_OPEN;
    return 0;
}

int32_t downmix_close(downmix_t* h)
{
    if (!is_open(h)) return -1;
    h->nInit = DOWNMIX_CLOSED;
    return 0;
}

int32_t downmix_get_size(downmix_t* h, int32_t nDstBytes)
{
    if (!is_open(h)) return -1;
    /* For 1 -> 2, 3840 destination bytes need 1920 source bytes; a zero or negative request gives
       0. */
    return nDstBytes > 0 ? h->to_src_size(nDstBytes) : 0;
}

int32_t downmix_process(downmix_t* h, const void* src, void* dst, int32_t nSrcBytes)
{
    if (!is_open(h)) return -1;
    /* Returning 0 here keeps an empty call distinct from the -1 of a closed handle. */
    if (src == NULL || dst == NULL || nSrcBytes <= 0) return 0;
    return h->process((const int16_t*)src, (int16_t*)dst, nSrcBytes);
}
