// The encoder table: for each stream format and codec, the encoder wrapper that the encoder node creates and the
// largest frame it writes. The row order matters: a lookup takes the first match.
#pragma once

#include <cstdint>

#include "audiocodec/nodes/codec_table.h"
#include "audiocodec/wrappers/enc_base.h"

struct EncTableEntry {
    int sampleRate; // Hz
    int channels;
    int bits;     // 16 in every row
    int duration; // 100-ns units, 200000 (20 ms) in every row
    int codecId;  // the output stream type's subtype
    int defaultBitRate;
    int mode; // 1 mono, 2 stereo, 3 mid/side, 4 intensity stereo; passed to create, read by no wrapper
    // A new encoder (sampleRate, channels, duration, codecId, bitRate, mode), or null.
    CEncBase* (*create)(int, int, int, int, int, int);
    // The largest encoded frame in bytes, for the same arguments.
    int (*maxFrameBytes)(int, int, int, int, int, int);
};

extern const EncTableEntry EncTable[kCodecTableRows];

// The first row of the rate and channels; with bAuto cleared, the first of them whose codec is nCodec when one
// is. -1 when no row has the format.
int FindEncRow(const EncTableEntry* pTable, int nSampleRate, int nChannels, int nCodec, bool bAuto);

// The row's encoder at the given bit rate (null when it cannot be made), and its largest frame.
CEncBase* CreateRowEncoder(const EncTableEntry& row, int nBitRate);
int RowMaxFrameBytes(const EncTableEntry& row);
