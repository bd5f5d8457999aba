// The two factories of the adapter layer, and ownership of what they make.
#pragma once

#include <memory>

#include "audiocodec/adapter/audio_coder.h"

namespace audiocodec {

// Coder types of the factories.
constexpr int kCoderSilk = 0;
constexpr int kCoderOpus = 3;
constexpr int kCoderAmrWb = 4;     // refused: no AMR-WB coder exists
constexpr int kCoderAmrWbPlus = 5; // refused: no AMR-WB+ coder exists
constexpr int kCoderEaacPlus = 6;

// Make a closed coder of the type into *ppCoder and return true; false for an unknown type, a null out pointer
// or an allocation failure (the out pointer is then left as it was).
bool CreateEncoder(int nType, IAudioEnc** ppEnc);
bool CreateDecoder(int nType, IAudioDec** ppDec);

// Destroys a coder through its IDestroy (it is not closed first); null is allowed.
void DestroyCoder(IAudioEnc* pEnc);
void DestroyCoder(IAudioDec* pDec);

// Owning pointers that close the coder and then destroy it, as its wrapper does.
struct CoderCloser {
    void operator()(IAudioEnc* pEnc) const;
    void operator()(IAudioDec* pDec) const;
};
using AudioEncPtr = std::unique_ptr<IAudioEnc, CoderCloser>;
using AudioDecPtr = std::unique_ptr<IAudioDec, CoderCloser>;

// Create and open a coder of the type: null when either step fails.
AudioEncPtr OpenEncoder(int nType, int nSampleRate, int nBitRate, int nChannels);
AudioDecPtr OpenDecoder(int nType, int nSampleRate, int nBitRate, int nChannels);

} // namespace audiocodec
