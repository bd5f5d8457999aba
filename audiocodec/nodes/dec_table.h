// The decoder table: for each codec and stream format, the decoder wrapper that the decoder node creates and the
// largest encoded frame it takes. Its rows follow the encoder table's order.
#pragma once

#include <cstdint>

#include "audiocodec/nodes/codec_table.h"
#include "audiocodec/wrappers/dec_base.h"

struct DecTableEntry {
    int sampleRate;
    int channels;
    int bits;
    int duration;
    int codecId;
    int bitRate;
    // A new decoder (sampleRate, channels, duration, codecId, bitRate), or null.
    CDecBase* (*create)(int, int, int, int, int);
    // The largest encoded input frame in bytes (sampleRate, channels, duration, codecId).
    int (*maxFrameBytes)(int, int, int, int);
};

extern const DecTableEntry DecTable[kCodecTableRows];

// The first row of the codec, rate, channels and bits; -1 when there is none.
int FindDecRow(const DecTableEntry* pTable, int nCodec, int nSampleRate, int nChannels, int nBits);

CDecBase* CreateRowDecoder(const DecTableEntry& row, int nBitRate);
int RowMaxFrameBytes(const DecTableEntry& row);
