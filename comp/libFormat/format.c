/* The voice packet format: reader, writers, end-of-stream packets and time conversions.
 *
 * Received bytes only ever meet comparisons against the bytes left before they are read; assertions guard the
 * callers' own arguments (null pointers, uninitialised states, lengths the engine computed itself). */
#include "comp/libFormat/format.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

_Static_assert(sizeof(fmt_info_t) == 24, "fmt_info_t is 24 bytes");
_Static_assert(offsetof(fmt_info_t, nStreamId) == 8 && offsetof(fmt_info_t, nTimestamp) == 12 &&
                   offsetof(fmt_info_t, cChannels) == 16 && offsetof(fmt_info_t, wPktNum) == 20,
               "fmt_info_t layout");

/* Versions 0 and 1 carry no options; readers report them with this option byte. */
#define V01_OPTIONS 0x9E
/* A version-0/1 command block starts with its 32-bit length and 32-bit command code. */
#define V01_CMD_HDR 8
#define V1PCK_PREFIX 4
#define EOS_FRAME_LEN 4

static const int s_codecIds[FMT_CODEC_COUNT] = {0x1002, 0x1003, 0x1004, 0x1005, 0x1001, 0x1006,
                                                0x1007, 0x1008, 0x1009, 0x100a, 0x100b};
static const int s_modeRates[FMT_MOD_MAX] = {8000, 0, 16000, 0, 24000, 0, 32000, 48000};

/* Duration code of a header without a duration byte, by codec nibble (nibbles above 10 use row 0) and rate code. */
static const uint8_t s_defaultDur[FMT_CODEC_COUNT][FMT_MOD_MAX] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
};

/* The optional header fields of versions 2 and 3, in wire order. A field is present when its option bit is set;
 * the version-2 timestamp widens from 2 to 4 bytes with FMT_V2_TS32. */
enum { FLD_SID, FLD_TS, FLD_INFO, FLD_DUR, FLD_PKT };

typedef struct field_t {
    uint8_t nField;
    uint8_t cMask;
    uint8_t nWidth;
    uint8_t cWideMask;
} field_t;

static const field_t s_v2Fields[] = {
    {FLD_SID, FMT_V2_SID, 4, 0}, {FLD_TS, FMT_V2_TS, 2, FMT_V2_TS32},
    {FLD_INFO, FMT_V2_INFO, 1, 0}, {FLD_DUR, FMT_V2_DUR, 1, 0}};
static const field_t s_v3Fields[] = {
    {FLD_DUR, FMT_V3_DUR, 1, 0}, {FLD_INFO, FMT_V3_INFO, 1, 0}, {FLD_PKT, FMT_V3_PKT, 2, 0},
    {FLD_TS, FMT_V3_TS, 4, 0}, {FLD_SID, FMT_V3_SID, 4, 0}};

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

static const field_t* fields_of(int nVer, int* pnCount)
{
    if (nVer == 2) {
        *pnCount = COUNT_OF(s_v2Fields);
        return s_v2Fields;
    }
    *pnCount = COUNT_OF(s_v3Fields);
    return s_v3Fields;
}

static int field_width(const field_t* f, unsigned cOptions)
{
    if (!(cOptions & f->cMask)) return 0;
    return (cOptions & f->cWideMask) ? 4 : f->nWidth;
}

/* Header length of version 2 or 3 from its option byte (without version-3 extensions). */
static int header_len(int nVer, unsigned cOptions)
{
    int nCount;
    const field_t* f = fields_of(nVer, &nCount);
    int nLen = FMT_HDR_V2_MIN;
    for (int i = 0; i < nCount; ++i) nLen += field_width(&f[i], cOptions);
    return nLen;
}

/* Bytes of each frame's length prefix in version 2 or 3: 0 when frames carry none. */
static int prefix_len(int nVer, unsigned cOptions)
{
    if (nVer == 2) return (cOptions & FMT_V2_LEN) ? ((cOptions & FMT_V2_WLEN) ? 2 : 1) : 0;
    return (cOptions & FMT_V3_WLEN) ? 2 : ((cOptions & FMT_V3_LEN) ? 1 : 0);
}

static uint32_t get_be(const uint8_t* p, int nWidth)
{
    uint32_t v = 0;
    for (int i = 0; i < nWidth; ++i) v = (v << 8) | p[i];
    return v;
}

static void put_be(uint8_t* p, int nWidth, uint32_t v)
{
    for (int i = nWidth - 1; i >= 0; --i) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

static uint8_t info_byte(const fmt_info_t* info)
{
    return (uint8_t)((info->cChannels > 1 ? FMT_INFO_STEREO : 0) |
                     ((info->cMode & FMT_INFO_MODE_MASK) << FMT_INFO_MODE_SHIFT) |
                     (info->cCodec & FMT_INFO_CODEC_MASK));
}

/* ---- Reader ---- */

/* Version 0: 16-bit stream identifier; version 1: 32-bit. Both end with a 32-bit timestamp. */
static int open_v01(fmt_frm_t* frm, int nLen)
{
    const uint8_t* buf = frm->buf;
    int nHdr = frm->cVersion == 0 ? FMT_HDR_V0 : FMT_HDR_V1;
    if (nLen < nHdr) return FMT_ERR_HDR;
    frm->cOptions = V01_OPTIONS;
    frm->nStreamId = get_be(buf + 2, nHdr - 6);
    frm->nTimestamp = get_be(buf + nHdr - 4, 4);
    frm->cChannels = 1;
    frm->cDur = FMT_DUR_20MS;
    frm->ptr = buf + nHdr;
    frm->nLeft = nLen - nHdr;
    return FMT_OK;
}

/* Sum of the field sizes that one version-3 extension byte announces. */
static int extension_size(uint8_t e)
{
    return ((e >> 6) & 1) + ((e >> 5) & 1) + ((e >> 4) & 1) + 2 * (((e >> 3) & 1) + ((e >> 2) & 1)) +
           4 * (((e >> 1) & 1) + (e & 1));
}

static int open_v23(fmt_frm_t* frm, int nLen)
{
    const uint8_t* buf = frm->buf;
    int nVer = frm->cVersion;
    unsigned cOptions = buf[2];
    int nKnown = header_len(nVer, cOptions) - FMT_HDR_V2_MIN;
    if (nLen < FMT_HDR_V2_MIN + nKnown) return FMT_ERR_HDR;
    frm->cOptions = (uint8_t)cOptions;

    int nPos = FMT_HDR_V2_MIN;
    int nAnnounced = 0;
    if (nVer == 3 && (cOptions & FMT_V3_EXT)) {
        /* The chain ends at an extension byte without bit 7; it and what it announces must lie in the packet. */
        uint8_t e;
        do {
            if (nPos >= nLen) return FMT_ERR_HDR;
            e = buf[nPos++];
            nAnnounced += extension_size(e);
            if (nLen - nPos < nKnown + nAnnounced) return FMT_ERR_HDR;
        } while (e & 0x80);
    }

    if (nVer == 2) {
        frm->cRsvType = buf[0] & 0x0F;
        frm->cRsvVer = buf[1] >> 4;
    } else {
        frm->nStreamId = 0xFFFFFFFFu;
        frm->wPktNum = 0xFFFF;
    }
    frm->cChannels = 1;

    int bDur = 0;
    int nCount;
    const field_t* f = fields_of(nVer, &nCount);
    for (int i = 0; i < nCount; ++i) {
        int nWidth = field_width(&f[i], cOptions);
        if (!nWidth) continue;
        uint32_t v = get_be(buf + nPos, nWidth);
        nPos += nWidth;
        switch (f[i].nField) {
        case FLD_SID: frm->nStreamId = v; break;
        case FLD_TS: frm->nTimestamp = v; break;
        case FLD_PKT: frm->wPktNum = (uint16_t)v; break;
        case FLD_DUR:
            frm->cDur = (uint8_t)v;
            bDur = 1;
            break;
        case FLD_INFO:
            frm->cChannels = (v & FMT_INFO_STEREO) ? 2 : 1;
            frm->cMode = (uint8_t)((v >> FMT_INFO_MODE_SHIFT) & FMT_INFO_MODE_MASK);
            frm->cCodec = (uint8_t)(v & FMT_INFO_CODEC_MASK);
            break;
        }
    }
    if (!bDur) frm->cDur = s_defaultDur[frm->cCodec < FMT_CODEC_COUNT ? frm->cCodec : 0][frm->cMode];

    nPos += nAnnounced;
    frm->ptr = buf + nPos;
    frm->nLeft = nLen - nPos;
    return FMT_OK;
}

/* Versions 0 and 1: a command block (32-bit length L counting the code and its data, 32-bit code, L - 4 bytes of
 * data); the frame area becomes the data. */
static int open_cmd_v01(fmt_frm_t* frm)
{
    if (frm->nLeft < V01_CMD_HDR) return FMT_ERR_CMD;
    uint32_t nBlock = get_be(frm->ptr, 4);
    if (nBlock < 4 || nBlock > (uint32_t)(frm->nLeft - 4)) return FMT_ERR_CMD;
    frm->nCmdLen = nBlock;
    frm->nCmd = get_be(frm->ptr + 4, 4);
    frm->ptr += V01_CMD_HDR;
    frm->nLeft = (int)nBlock - 4;
    return FMT_OK;
}

/* Versions 2 and 3: the command is the first frame, at least 4 bytes; it stays in the frame list. */
static int open_cmd_v23(fmt_frm_t* frm)
{
    int nPrefix = prefix_len(frm->cVersion, frm->cOptions);
    int nFrame = frm->nLeft;
    if (nPrefix) {
        if (frm->nLeft < nPrefix) return FMT_ERR_CMD;
        nFrame = (int)get_be(frm->ptr, nPrefix);
        if (nFrame > frm->nLeft - nPrefix) return FMT_ERR_CMD;
    }
    if (nFrame < 4) return FMT_ERR_CMD;
    frm->nCmd = get_be(frm->ptr + nPrefix, 4);
    return FMT_OK;
}

static int open_packet(fmt_frm_t* frm, const uint8_t* buf, int nLen)
{
    if (!buf || nLen < FMT_HDR_V2_MIN) return FMT_ERR_HDR;
    frm->buf = buf;
    frm->nMaxLen = nLen;
    frm->cType = buf[0] >> 4;
    frm->cVersion = buf[1] & 0x0F;
    if (frm->cVersion > 3) return FMT_ERR_VER;

    int nRes = frm->cVersion < 2 ? open_v01(frm, nLen) : open_v23(frm, nLen);
    if (nRes != FMT_OK) return nRes;

    if (frm->cType == FMT_TYPE_AUD || (frm->cVersion == 3 && frm->cType == 2)) return FMT_OK;
    if (frm->cType == FMT_TYPE_CMD) return frm->cVersion < 2 ? open_cmd_v01(frm) : open_cmd_v23(frm);
    return FMT_ERR_HDR;
}

int fmt_dec_open(fmt_frm_t* frm, const uint8_t* buf, int nLen)
{
    assert(frm);
    memset(frm, 0, sizeof *frm);
    frm->nInitialized = FMT_MAGIC_CODE;
    frm->nErr = open_packet(frm, buf, nLen);
    if (frm->nErr != FMT_OK) frm->nLeft = 0;
    return frm->nErr;
}

/* Hands out the next nFrame bytes after a prefix of nPrefix bytes. */
static int take_frame(fmt_frm_t* frm, int nPrefix, int nFrame, const uint8_t** ppBuf, int* pnLen)
{
    *ppBuf = frm->ptr + nPrefix;
    *pnLen = nFrame;
    frm->ptr += nPrefix + nFrame;
    frm->nLeft -= nPrefix + nFrame;
    return FMT_OK;
}

/* Ends the frame list: later calls find nothing left, so bytes after a terminator are never a frame. */
static int end_of_list(fmt_frm_t* frm)
{
    frm->ptr += frm->nLeft;
    frm->nLeft = 0;
    return FMT_END;
}

/* A packet without length prefixes holds one frame: the rest of the packet. */
static int next_single(fmt_frm_t* frm, const uint8_t** ppBuf, int* pnLen)
{
    if (frm->nLeft == 0) return FMT_END;
    return take_frame(frm, 0, frm->nLeft, ppBuf, pnLen);
}

static int next_prefixed(fmt_frm_t* frm, int nPrefix, const uint8_t** ppBuf, int* pnLen)
{
    if (frm->nLeft == 0) return FMT_END;
    if (frm->nLeft < nPrefix) return FMT_ERR_HDR;
    int nFrame = (int)get_be(frm->ptr, nPrefix);
    if (nFrame == 0) return end_of_list(frm);
    if (nFrame > frm->nLeft - nPrefix) return FMT_ERR_HDR;
    return take_frame(frm, nPrefix, nFrame, ppBuf, pnLen);
}

/* Packed version-1 frames: each a 32-bit length and its bytes; a length of zero or less ends the list. */
static int next_v1pck(fmt_frm_t* frm, const uint8_t** ppBuf, int* pnLen)
{
    if (frm->nLeft < V1PCK_PREFIX) return frm->nLeft == 0 ? FMT_END : FMT_ERR_CMD;
    uint32_t nFrame = get_be(frm->ptr, V1PCK_PREFIX);
    if (nFrame == 0 || nFrame > 0x7FFFFFFFu) return end_of_list(frm);
    if (nFrame > (uint32_t)(frm->nLeft - V1PCK_PREFIX)) return FMT_ERR_CMD;
    return take_frame(frm, V1PCK_PREFIX, (int)nFrame, ppBuf, pnLen);
}

static int next_frame(fmt_frm_t* frm, const uint8_t** ppBuf, int* pnLen)
{
    if (frm->cVersion < 2) {
        if (frm->cType != FMT_TYPE_CMD) return next_single(frm, ppBuf, pnLen);
        return frm->cVersion == 0 ? FMT_ERR_ROOM : next_v1pck(frm, ppBuf, pnLen);
    }
    int nPrefix = prefix_len(frm->cVersion, frm->cOptions);
    return nPrefix ? next_prefixed(frm, nPrefix, ppBuf, pnLen) : next_single(frm, ppBuf, pnLen);
}

int fmt_dec_next(fmt_frm_t* frm, const uint8_t** ppBuf, int* pnLen)
{
    assert(frm && ppBuf && pnLen);
    *ppBuf = NULL;
    *pnLen = 0;
    assert(frm->nInitialized == FMT_MAGIC_CODE);
    if (frm->nErr != FMT_OK) return frm->nErr;
    int nRes = next_frame(frm, ppBuf, pnLen);
    if (nRes < 0) {
        frm->nErr = nRes;
        frm->nLeft = 0;
    }
    return nRes;
}

/* ---- Writers of versions 2 and 3 ---- */

static void check_info(int nVer, const fmt_info_t* info)
{
    assert(info);
    assert(info->cType <= FMT_TYPE_CMD);
    assert(info->cMode < FMT_MOD_MAX);
    assert(info->cCodec <= FMT_INFO_CODEC_MASK);
    assert(nVer == 2 || !(info->cOptions & FMT_V3_EXT));
    (void)nVer;
    (void)info;
}

static int enc_size(int nVer, const fmt_info_t* info, int nFrmCnt, int nTotalPayload)
{
    check_info(nVer, info);
    assert(nTotalPayload >= 0);
    unsigned cOptions = info->cOptions;
    int nPrefix = prefix_len(nVer, cOptions);
    if (nFrmCnt < 1) nFrmCnt = 1;
    if (nFrmCnt > 1 && nPrefix == 0) nPrefix = (nVer == 3 || (cOptions & FMT_V2_WLEN)) ? 2 : 1;
    assert(nTotalPayload / nFrmCnt < 256 || nPrefix > 1 || (nFrmCnt == 1 && nPrefix == 0));
    return nPrefix * (nFrmCnt + 1) + header_len(nVer, cOptions) + nTotalPayload;
}

int fmt_enc_size_v2(const fmt_info_t* info, int nFrmCnt, int nTotalPayload)
{
    return enc_size(2, info, nFrmCnt, nTotalPayload);
}

int fmt_enc_size_v3(const fmt_info_t* info, int nFrmCnt, int nTotalPayload)
{
    return enc_size(3, info, nFrmCnt, nTotalPayload);
}

static int enc_init(int nVer, const fmt_info_t* info, fmt_enc_t* enc, uint8_t* buf, int nLen)
{
    check_info(nVer, info);
    assert(enc && buf && nLen >= 0);
    unsigned cOptions = info->cOptions;
    memset(enc, 0, sizeof *enc);
    enc->nInitialized = FMT_MAGIC_CODE;
    enc->cOptions = (uint8_t)cOptions;
    enc->buf = buf;
    enc->ptr = buf;
    if (nVer == 2) {
        enc->bWLen = (cOptions & FMT_V2_WLEN) != 0;
        enc->bLen = (cOptions & FMT_V2_LEN) != 0;
    } else {
        enc->bWLen = (cOptions & FMT_V3_WLEN) != 0;
        enc->bLen = (cOptions & FMT_V3_LEN) != 0 || enc->bWLen;
    }

    int nHdr = header_len(nVer, cOptions);
    if (nLen < nHdr) {
        /* No room even for the header: the state holds an empty packet and every later call fails. */
        enc->nErr = FMT_ERR_ROOM;
        return enc->nErr;
    }
    enc->nMaxLen = nLen;
    buf[0] = (uint8_t)(info->cType << 4);
    buf[1] = (uint8_t)nVer;
    buf[2] = (uint8_t)cOptions;
    int nPos = FMT_HDR_V2_MIN;
    int nCount;
    const field_t* f = fields_of(nVer, &nCount);
    for (int i = 0; i < nCount; ++i) {
        int nWidth = field_width(&f[i], cOptions);
        if (!nWidth) continue;
        uint32_t v = 0;
        switch (f[i].nField) {
        case FLD_SID: v = info->nStreamId; break;
        case FLD_TS: v = info->nTimestamp; break;
        case FLD_PKT: v = info->wPktNum; break;
        case FLD_DUR: v = info->cDur; break;
        case FLD_INFO: v = info_byte(info); break;
        }
        put_be(buf + nPos, nWidth, v);
        nPos += nWidth;
    }
    enc->ptr = buf + nPos;
    enc->nLeft = nLen - nPos;
    return FMT_OK;
}

int fmt_enc_init_v2(const fmt_info_t* info, fmt_enc_t* enc, uint8_t* buf, int nLen)
{
    return enc_init(2, info, enc, buf, nLen);
}

int fmt_enc_init_v3(const fmt_info_t* info, fmt_enc_t* enc, uint8_t* buf, int nLen)
{
    return enc_init(3, info, enc, buf, nLen);
}

static int enc_prefix(const fmt_enc_t* enc)
{
    return enc->bLen ? (enc->bWLen ? 2 : 1) : 0;
}

/* Appends one frame with its prefix. A frame is refused when it does not fit, when its length does not fit its
 * prefix (a peer would split the packet wrongly), or when it would be a second frame of a packet without prefixes
 * (a peer would read both as one). */
static int enc_add(fmt_enc_t* enc, const uint8_t* payload, int nLen)
{
    assert(enc && enc->nInitialized == FMT_MAGIC_CODE);
    assert(payload && nLen > 0);
    if (enc->nErr != FMT_OK) return enc->nErr;
    int nPrefix = enc_prefix(enc);
    int bRefused = nPrefix == 0 ? enc->nFrmCnt > 0 : nLen >= (1 << (8 * nPrefix));
    if (bRefused || nLen > enc->nLeft - nPrefix) {
        enc->nErr = FMT_ERR_ROOM;
        return enc->nErr;
    }
    put_be(enc->ptr, nPrefix, (uint32_t)nLen);
    memcpy(enc->ptr + nPrefix, payload, (size_t)nLen);
    enc->ptr += nPrefix + nLen;
    enc->nLeft -= nPrefix + nLen;
    enc->nFrmCnt++;
    return FMT_OK;
}

int fmt_enc_add_v2(fmt_enc_t* enc, const uint8_t* payload, int nLen)
{
    return enc_add(enc, payload, nLen);
}

int fmt_enc_add_v3(fmt_enc_t* enc, const uint8_t* payload, int nLen)
{
    return enc_add(enc, payload, nLen);
}

/* Writes the terminator when prefixes are on, also after a refused frame, so that the frames written so far still
 * form a packet. */
static int enc_end(fmt_enc_t* enc, int* pnLen)
{
    assert(enc && pnLen && enc->nInitialized == FMT_MAGIC_CODE);
    int nPrefix = enc_prefix(enc);
    if (nPrefix && enc->nMaxLen > 0) {
        if (enc->nLeft >= nPrefix) {
            put_be(enc->ptr, nPrefix, 0);
            enc->ptr += nPrefix;
            enc->nLeft -= nPrefix;
        } else if (enc->nErr == FMT_OK) {
            enc->nErr = FMT_ERR_ROOM;
        }
    }
    *pnLen = enc->nMaxLen - enc->nLeft;
    return enc->nErr;
}

int fmt_enc_end_v2(fmt_enc_t* enc, int* pnLen)
{
    return enc_end(enc, pnLen);
}

int fmt_enc_end_v3(fmt_enc_t* enc, int* pnLen)
{
    return enc_end(enc, pnLen);
}

/* A command packet of one 4-byte frame holding FMT_CMD_EOS. Version 2 drops the info and duration bytes. */
static int enc_eos(int nVer, const fmt_info_t* info, uint8_t* buf, int nLen, int* pnLen)
{
    static const uint8_t s_eos[EOS_FRAME_LEN] = {0, 0, 0, FMT_CMD_EOS};
    assert(info && pnLen);
    fmt_info_t eos = *info;
    eos.cType = FMT_TYPE_CMD;
    if (nVer == 2) eos.cOptions &= 0xF8;
    fmt_enc_t enc;
    enc_init(nVer, &eos, &enc, buf, nLen);
    enc_add(&enc, s_eos, EOS_FRAME_LEN);
    int nRes = enc_end(&enc, pnLen);
    if (nRes != FMT_OK) *pnLen = 0;
    return nRes;
}

int fmt_enc_eos_v2(const fmt_info_t* info, uint8_t* buf, int nLen, int* pnLen)
{
    return enc_eos(2, info, buf, nLen, pnLen);
}

int fmt_enc_eos_v3(const fmt_info_t* info, uint8_t* buf, int nLen, int* pnLen)
{
    return enc_eos(3, info, buf, nLen, pnLen);
}

/* ---- Time conversions ---- */

uint32_t fmt_dur_to_samples(int cMode, uint64_t t)
{
    switch (cMode) {
    case FMT_MODE_8K: return (uint32_t)(t / 1250);
    case FMT_MODE_16K: return (uint32_t)(t / 625);
    case FMT_MODE_24K: return (uint32_t)(t * 3 / 1250);
    case FMT_MODE_32K: return (uint32_t)(t * 2 / 625);
    case FMT_MODE_48K: return (uint32_t)(t * 3 / 625);
    default: return (uint32_t)t; /* unassigned codes carry the time itself */
    }
}

uint64_t fmt_samples_to_dur(int cMode, uint32_t s)
{
    uint64_t v = s;
    switch (cMode) {
    case FMT_MODE_16K: return v * 625;
    case FMT_MODE_24K: return v * 1250 / 3;
    case FMT_MODE_32K: return v * 625 / 2;
    case FMT_MODE_48K: return v * 625 / 3;
    default: return v * 1250; /* 8000 Hz and the unassigned codes */
    }
}

/* ---- Version-1 writers ---- */

int fmt_enc_v1(int cType, uint32_t nStreamId, uint64_t t, uint8_t* buf)
{
    assert(buf && (cType == FMT_TYPE_AUD || cType == FMT_TYPE_CMD));
    buf[0] = (uint8_t)(cType << 4);
    buf[1] = 1;
    put_be(buf + 2, 4, nStreamId);
    put_be(buf + 6, 4, fmt_dur_to_samples(FMT_MODE_8K, t));
    return FMT_HDR_V1;
}

int fmt_enc_v1_audio(int* pnRoom, int nLen, uint8_t* buf, uint32_t nStreamId, uint64_t t, const uint8_t* payload)
{
    assert(pnRoom && buf && nLen >= 0 && (payload || nLen == 0));
    if (nLen > *pnRoom - FMT_HDR_V1) return FMT_ERR_ROOM;
    fmt_enc_v1(FMT_TYPE_AUD, nStreamId, t, buf);
    if (nLen > 0) memcpy(buf + FMT_HDR_V1, payload, (size_t)nLen);
    *pnRoom = FMT_HDR_V1 + nLen;
    return FMT_OK;
}

/* Header, command block length 4 and the command code: the whole block when it holds no data. */
static uint8_t* write_v1_cmd(uint8_t* buf, uint32_t nStreamId, uint64_t t, uint32_t nCmd)
{
    fmt_enc_v1(FMT_TYPE_CMD, nStreamId, t, buf);
    put_be(buf + FMT_HDR_V1, 4, 4);
    put_be(buf + FMT_HDR_V1 + 4, 4, nCmd);
    return buf + FMT_HDR_V1;
}

int fmt_enc_v1_eos(int* pnRoom, uint32_t nStreamId, uint8_t* buf)
{
    assert(pnRoom && buf);
    if (*pnRoom < FMT_HDR_V1 + V01_CMD_HDR) return FMT_ERR_ROOM;
    write_v1_cmd(buf, nStreamId, 0, FMT_CMD_EOS);
    *pnRoom = FMT_HDR_V1 + V01_CMD_HDR;
    return FMT_OK;
}

int fmt_enc_v1pck_begin(int nRoom, uint8_t* buf, fmt_v1pck_t* pck, uint32_t nStreamId, uint64_t t)
{
    assert(buf && pck);
    /* Room for the header and at least 8 bytes after it: the block length and the command code. */
    if (nRoom < FMT_HDR_V1 + V01_CMD_HDR) return FMT_ERR_ROOM;
    memset(pck, 0, sizeof *pck);
    pck->buf = buf;
    pck->pBlk = write_v1_cmd(buf, nStreamId, t, FMT_CMD_V1PCK);
    pck->nTotal = FMT_HDR_V1 + V01_CMD_HDR;
    pck->ptr = buf + pck->nTotal;
    pck->nLeft = nRoom - pck->nTotal;
    return FMT_OK;
}

int fmt_enc_v1pck_add(fmt_v1pck_t* pck, int nLen, const uint8_t* payload)
{
    assert(pck && pck->pBlk && nLen >= 0 && (payload || nLen == 0));
    /* A zero length would end the list for a reader and hide the frames after it. */
    if (nLen == 0) return FMT_OK;
    if (nLen > pck->nLeft - V1PCK_PREFIX) return FMT_FULL;
    put_be(pck->ptr, V1PCK_PREFIX, (uint32_t)nLen);
    memcpy(pck->ptr + V1PCK_PREFIX, payload, (size_t)nLen);
    pck->ptr += V1PCK_PREFIX + nLen;
    pck->nLeft -= V1PCK_PREFIX + nLen;
    pck->nPayload += V1PCK_PREFIX + nLen;
    pck->nTotal += V1PCK_PREFIX + nLen;
    pck->nFrmCnt++;
    return FMT_OK;
}

int fmt_enc_v1pck_end(fmt_v1pck_t* pck, int* pnLen)
{
    assert(pck && pck->pBlk && pnLen);
    put_be(pck->pBlk, 4, (uint32_t)pck->nPayload + 4);
    *pnLen = pck->nTotal;
    return FMT_OK;
}

/* ---- Tables ---- */

int fmt_codec_id(int cCodec)
{
    return (cCodec >= 0 && cCodec < FMT_CODEC_COUNT) ? s_codecIds[cCodec] : 0;
}

int fmt_codec_nibble(int nCodecId)
{
    for (int i = 0; i < FMT_CODEC_COUNT; ++i)
        if (s_codecIds[i] == nCodecId) return i;
    return -1;
}

int fmt_mode_rate(int cMode)
{
    return (cMode >= 0 && cMode < FMT_MOD_MAX) ? s_modeRates[cMode] : 0;
}

int fmt_rate_mode(int nRate)
{
    for (int i = 0; nRate > 0 && i < FMT_MOD_MAX; ++i)
        if (s_modeRates[i] == nRate) return i;
    return -1;
}
