/* The voice packet format: the byte layout of every packet the engine sends and receives.
 *
 * A packet is a versioned header followed by coded 20 ms frames of one stream, or a command (end of stream).
 * Multi-byte fields are big-endian. The reader takes received bytes and never reads outside them, whatever they
 * hold; the writers build packets into a buffer the caller owns. Usable from C and C++. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Packet types (bits 7-4 of byte 0). Version 3 also carries type 2, whose frames read like audio frames. */
#define FMT_TYPE_AUD 0
#define FMT_TYPE_CMD 1

#define FMT_HDR_V0 8     /* bytes of a version-0 header */
#define FMT_HDR_V1 10    /* bytes of a version-1 header */
#define FMT_HDR_V2_MIN 3 /* bytes of a version-2 header without optional fields */
#define FMT_HDR_V3_MIN 3
#define FMT_MOD_MAX 8    /* number of rate codes */
#define FMT_DUR_20MS 1   /* duration code of a 20 ms frame */
#define FMT_CMD_EOS 1    /* command: end of stream */
#define FMT_CMD_V1PCK 2  /* command: packed version-1 frames */
#define FMT_MAGIC_CODE 0x12345678u /* nInitialized of an initialised reader or writer state */

/* Results. The reader's fmt_dec_next gives FMT_OK for a frame and FMT_END when no frame is left;
 * fmt_enc_v1pck_add gives FMT_FULL when the frame does not fit. */
#define FMT_OK 0
#define FMT_END 1
#define FMT_FULL 1
#define FMT_ERR_ROOM (-1) /* writers: no room; reader: a version-0 command packet has no frames */
#define FMT_ERR_HDR (-2)  /* bad or short header, unrecognised packet type, truncated frame */
#define FMT_ERR_VER (-3)  /* unrecognised header version */
#define FMT_ERR_CMD (-4)  /* bad command block or packed frame */

/* Version-2 option byte: the optional fields follow byte 2 in the order of the bits, from bit 7 down. */
#define FMT_V2_SID 0x80  /* 32-bit stream identifier */
#define FMT_V2_LEN 0x40  /* every frame has a length prefix */
#define FMT_V2_WLEN 0x20 /* length prefixes are 2 bytes (else 1) */
#define FMT_V2_TS 0x10   /* timestamp */
#define FMT_V2_TS32 0x08 /* the timestamp is 32 bits (else the low 16 bits) */
#define FMT_V2_INFO 0x04 /* info byte */
#define FMT_V2_DUR 0x02  /* duration byte */

/* Version-3 option byte: fields follow in the order duration, info, packet number, timestamp, stream identifier. */
#define FMT_V3_EXT 0x80  /* extension bytes follow byte 2 (read only; never written) */
#define FMT_V3_LEN 0x40  /* every frame has a 1-byte length prefix */
#define FMT_V3_DUR 0x20  /* duration byte */
#define FMT_V3_INFO 0x10 /* info byte */
#define FMT_V3_WLEN 0x08 /* every frame has a 2-byte length prefix (takes precedence over FMT_V3_LEN) */
#define FMT_V3_PKT 0x04  /* 16-bit packet number */
#define FMT_V3_TS 0x02   /* 32-bit timestamp */
#define FMT_V3_SID 0x01  /* 32-bit stream identifier */

/* Info byte: bit 7 stereo, bits 6-4 rate code, bits 3-0 codec nibble. Without one a packet is mono, rate code 0,
 * codec nibble 0. */
#define FMT_INFO_STEREO 0x80
#define FMT_INFO_MODE_SHIFT 4
#define FMT_INFO_MODE_MASK 0x07
#define FMT_INFO_CODEC_MASK 0x0F

/* Codec nibbles; 11 to 15 are not assigned. */
#define FMT_CODEC_SPEEX 0        /* 0x1002 Speex, mono and mid/side */
#define FMT_CODEC_CELT 1         /* 0x1003 */
#define FMT_CODEC_SPEEX_STEREO 2 /* 0x1004 */
#define FMT_CODEC_SPEEX_IS 3     /* 0x1005 Speex intensity stereo */
#define FMT_CODEC_PCM 4          /* 0x1001 */
#define FMT_CODEC_OPUS 5         /* 0x1006 */
#define FMT_CODEC_SILK 6         /* 0x1007 */
#define FMT_CODEC_AMRWB 7        /* 0x1008 */
#define FMT_CODEC_AMRWBP 8       /* 0x1009 AMR-WB+ */
#define FMT_CODEC_EAACP 9        /* 0x100a enhanced aacPlus */
#define FMT_CODEC_TEST 10        /* 0x100b test codec */
#define FMT_CODEC_COUNT 11

/* Rate codes; 1, 3 and 5 are not assigned. */
#define FMT_MODE_8K 0
#define FMT_MODE_16K 2
#define FMT_MODE_24K 4
#define FMT_MODE_32K 6
#define FMT_MODE_48K 7

/* The description of a packet to write, filled by the caller (24 bytes). */
typedef struct fmt_info_t {
    uint32_t nSize;      /* sizeof(fmt_info_t) */
    uint8_t cOptions;    /* option byte of the version to write */
    uint8_t cType;       /* FMT_TYPE_AUD or FMT_TYPE_CMD */
    uint32_t nStreamId;
    uint32_t nTimestamp; /* samples at the rate of cMode */
    uint8_t cChannels;
    uint8_t cMode;       /* rate code */
    uint8_t cCodec;      /* codec nibble */
    uint8_t cDur;        /* duration code */
    uint16_t wPktNum;    /* version 3 only */
} fmt_info_t;

/* Writer state. */
typedef struct fmt_enc_t {
    uint32_t nInitialized;
    uint8_t cOptions;
    uint8_t* buf;   /* start of the packet */
    int nMaxLen;    /* capacity */
    uint8_t* ptr;   /* write position */
    int nLeft;      /* bytes left */
    int bWLen;      /* 2-byte length prefixes */
    int bLen;       /* length prefixes on */
    int nErr;       /* sticky error, 0 or FMT_ERR_ROOM */
    int nFrmCnt;    /* frames written */
} fmt_enc_t;

/* Reader state, zeroed by fmt_dec_open. */
typedef struct fmt_frm_t {
    uint8_t cOptions;   /* option byte; 0x9E for versions 0 and 1 */
    uint8_t cType;
    uint8_t cVersion;
    uint32_t nStreamId;
    uint32_t nTimestamp;
    uint8_t cRsvType;   /* bits 3-0 of byte 0, as read (version 2 only) */
    uint8_t cRsvVer;    /* bits 7-4 of byte 1, as read (version 2 only) */
    uint8_t cChannels;  /* 1 or 2 */
    uint8_t cMode;
    uint8_t cCodec;
    uint8_t cDur;
    uint32_t nCmd;
    uint16_t wPktNum;
    uint32_t nInitialized;
    int nErr;
    const uint8_t* buf;
    int nMaxLen;
    const uint8_t* ptr; /* next frame */
    int nLeft;          /* bytes left for frames */
    uint32_t nCmdLen;   /* version-0/1 command block length */
} fmt_frm_t;

/* State of a version-1 packed (FMT_CMD_V1PCK) packet being written. */
typedef struct fmt_v1pck_t {
    int nLeft;       /* room left */
    int nFrmCnt;
    uint8_t* ptr;    /* write position */
    uint8_t* buf;
    uint8_t* pBlk;   /* start of the command block (its length field) */
    int nPayload;    /* frame bytes written, with their 4-byte prefixes */
    int nTotal;      /* packet bytes written */
} fmt_v1pck_t;

/* Reader. fmt_dec_open parses the header of buf[0..nLen) and positions the state on the first frame: FMT_OK,
 * FMT_ERR_HDR, FMT_ERR_VER or FMT_ERR_CMD, also kept in nErr. fmt_dec_next gives the next frame (pointer into
 * buf and length, both cleared first): FMT_OK, FMT_END, or a negative code that every later call repeats. */
int fmt_dec_open(fmt_frm_t* frm, const uint8_t* buf, int nLen);
int fmt_dec_next(fmt_frm_t* frm, const uint8_t** ppBuf, int* pnLen);

/* The packet length needed for nFrmCnt frames of nTotalPayload bytes in all. */
int fmt_enc_size_v2(const fmt_info_t* info, int nFrmCnt, int nTotalPayload);
int fmt_enc_size_v3(const fmt_info_t* info, int nFrmCnt, int nTotalPayload);

/* Writers. init writes the header (FMT_ERR_ROOM when it does not fit); add appends one frame with its prefix
 * (FMT_ERR_ROOM when it does not fit, is too long for its prefix, or is a second frame without prefixes); end
 * writes the terminator when prefixes are on and gives the packet length. The first error stays in nErr and is
 * the result of every later call. */
int fmt_enc_init_v2(const fmt_info_t* info, fmt_enc_t* enc, uint8_t* buf, int nLen);
int fmt_enc_init_v3(const fmt_info_t* info, fmt_enc_t* enc, uint8_t* buf, int nLen);
int fmt_enc_add_v2(fmt_enc_t* enc, const uint8_t* payload, int nLen);
int fmt_enc_add_v3(fmt_enc_t* enc, const uint8_t* payload, int nLen);
int fmt_enc_end_v2(fmt_enc_t* enc, int* pnLen);
int fmt_enc_end_v3(fmt_enc_t* enc, int* pnLen);

/* A whole end-of-stream packet for the stream that info describes; *pnLen is 0 when it does not fit. */
int fmt_enc_eos_v2(const fmt_info_t* info, uint8_t* buf, int nLen, int* pnLen);
int fmt_enc_eos_v3(const fmt_info_t* info, uint8_t* buf, int nLen, int* pnLen);

/* 100-ns times to sample counts at the rate of cMode and back (64-bit integer arithmetic, truncating). */
uint32_t fmt_dur_to_samples(int cMode, uint64_t t);
uint64_t fmt_samples_to_dur(int cMode, uint32_t s);

/* Version-1 writers. fmt_enc_v1 writes the 10-byte header and returns 10. fmt_enc_v1_audio and fmt_enc_v1_eos
 * take the room in *pnRoom and give the packet length there; FMT_ERR_ROOM when it does not fit. */
int fmt_enc_v1(int cType, uint32_t nStreamId, uint64_t t, uint8_t* buf);
int fmt_enc_v1_audio(int* pnRoom, int nLen, uint8_t* buf, uint32_t nStreamId, uint64_t t, const uint8_t* payload);
int fmt_enc_v1_eos(int* pnRoom, uint32_t nStreamId, uint8_t* buf);

/* Packed version-1 packet: begin (FMT_ERR_ROOM below 18 bytes of room), add frames (FMT_FULL when one does not
 * fit; empty frames are skipped), end (block length and packet length). */
int fmt_enc_v1pck_begin(int nRoom, uint8_t* buf, fmt_v1pck_t* pck, uint32_t nStreamId, uint64_t t);
int fmt_enc_v1pck_add(fmt_v1pck_t* pck, int nLen, const uint8_t* payload);
int fmt_enc_v1pck_end(fmt_v1pck_t* pck, int* pnLen);

/* Tables shared by both sides: codec nibble to codec identifier (0 when not assigned) and back (-1 when the
 * identifier has no nibble); rate code to sample rate (0 when not assigned) and back (-1 when the rate has no
 * code). */
int fmt_codec_id(int cCodec);
int fmt_codec_nibble(int nCodecId);
int fmt_mode_rate(int cMode);
int fmt_rate_mode(int nRate);

#ifdef __cplusplus
}
#endif
