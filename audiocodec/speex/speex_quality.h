// Bit rate to Speex quality, per variant. Each table lists rows in rising bit-rate order; the quality is that of
// the last row whose bit rate does not exceed the request, and 0 when none fits or the rate is neither 8000 nor
// 16000 Hz.
#pragma once

int SpeexMonoQuality(int nBitRate, int nSampleRate);
// Two independently coded channels: the quality of each channel's encoder.
int SpeexStereoQuality(int nBitRate, int nSampleRate);
// Speex's own intensity stereo.
int SpeexIntensityQuality(int nBitRate, int nSampleRate);

struct SpeexMidSideQuality {
    int nMid;
    int nSide;
};
SpeexMidSideQuality SpeexMidSideQualities(int nBitRate, int nSampleRate);
