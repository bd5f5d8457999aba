// SILK encoder of the adapter layer, over the SILK coder calls (platform/silk).
#pragma once

#include <memory>

#include "audiocodec/adapter/audio_coder.h"
#include "audiocodec/adapter/destroy.h"

struct SilkEncControl;

namespace audiocodec {

class CSilkEnc : public CAudioEnc, public CDestroy {
public:
    CSilkEnc();
    ~CSilkEnc() override;
    // 16-bit mono only: any other format is a violated precondition (an assertion) and fails. The coder runs
    // 20 ms packets with in-band FEC for 4 % expected loss, complexity 2.
    bool Open(int nSampleRate, int nBitRate, int nChannels, int nBits) override;
    void Close() override;
    // Encodes one 20 ms packet; *pnOutBytes is the room on entry and the packet's length on return.
    bool Encode(const void* pPcm, int nPcmBytes, void* pOut, int* pnOutBytes) override;

private:
    std::unique_ptr<unsigned char[]> m_pState;
    std::unique_ptr<SilkEncControl> m_pControl;
};

} // namespace audiocodec
