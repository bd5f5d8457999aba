/* Conversion of 16-bit PCM between mono and stereo: 1 -> 2 duplicates each sample, 2 -> 1 averages each frame
 * (truncating toward zero). The caller owns the handle record. Usable from C and C++. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DOWNMIX_OPEN 0x12345678
#define DOWNMIX_CLOSED ((int32_t)0xdeadbeefu)

/* Converts nSrcBytes of src into dst; returns the bytes written. */
typedef int32_t (*downmix_fn)(const int16_t* src, int16_t* dst, int32_t nSrcBytes);
/* Bytes on one side for a byte count on the other. */
typedef int32_t (*downmix_size_fn)(int32_t nBytes);

typedef struct {
    int32_t nInit;               /* DOWNMIX_OPEN while open */
    int32_t nInChannels;
    int32_t nOutChannels;
    int32_t nInBits;             /* 16 */
    int32_t nOutBits;            /* 16 */
    downmix_fn process;
    downmix_size_fn to_src_size; /* source bytes that produce at most the given destination bytes */
    downmix_size_fn to_dst_size; /* destination bytes produced from the given source bytes */
} downmix_t;

/* Every function returns -1 for a null handle or one that is not open. */
/* (1, 2) or (2, 1): 0; any other pair: -1. */
int32_t downmix_open(downmix_t* h, int32_t nInChannels, int32_t nOutChannels);
int32_t downmix_close(downmix_t* h);
/* Source bytes that produce at most nDstBytes. */
int32_t downmix_get_size(downmix_t* h, int32_t nDstBytes);
/* Destination bytes written; 0 for null buffers or no input. dst must hold to_dst_size(nSrcBytes) bytes. */
int32_t downmix_process(downmix_t* h, const void* src, void* dst, int32_t nSrcBytes);

#ifdef __cplusplus
}
#endif
