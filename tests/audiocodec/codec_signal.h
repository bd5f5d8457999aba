// Signals for the codec tests: the speech fixtures as 20 ms frames, stereo made from them, and how closely a
// decoded signal follows its source.
#pragma once

#include <cstdint>
#include <vector>

namespace codectest {

using Pcm = std::vector<int16_t>;

// The mono speech fixture at the rate (8000, 16000, 32000, 44100 or 48000 Hz).
Pcm Speech(int nSampleRate);

// Interleaved stereo from mono. kTwoVoices puts different speech on each side (the right channel is the fixture
// 0.8 s later at 70 %), kPanned the same speech on both at 100 % and 50 %.
enum class StereoKind { kTwoVoices, kPanned };
Pcm MakeStereo(const Pcm& mono, StereoKind kind);

// One channel of an interleaved signal.
Pcm Channel(const Pcm& pcm, int nChannels, int nChannel);

// Samples of one 20 ms frame per channel.
inline int FrameSamples(int nSampleRate) { return nSampleRate / 50; }

// Frame i of an interleaved signal, as bytes.
std::vector<uint8_t> FrameBytes(const Pcm& pcm, int nSampleRate, int nChannels, int i);
int FrameCount(const Pcm& pcm, int nSampleRate, int nChannels);

// The normalised cross-correlation of decoded against source at the best delay of decoded behind source (0 to
// nMaxDelay samples), over the source's length less that delay.
double BestCorrelation(const Pcm& source, const Pcm& decoded, int nMaxDelay);

// The delay (0 to nMaxDelay samples) at which decoded best follows source.
int BestDelay(const Pcm& source, const Pcm& decoded, int nMaxDelay);

// Mean square of the samples.
double Energy(const Pcm& pcm);

// Mean square of half the difference of two signals of the same length (halved so that it stays 16 bits).
double ErrorEnergy(const Pcm& a, const Pcm& b);

} // namespace codectest
