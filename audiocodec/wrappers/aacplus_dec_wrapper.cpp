/*
 * Decodes enhanced aacPlus packets into 20 ms PCM frames and recovers from decoder failures by
 * recreating the coder. SetInput holds one frame, and GetFrame passes it to DecodeHeld, which acts
 * on its flags and sends real packets to DecodeReceived. A false result from either leads GetFrame
 * to silence the output and call Flush. m_nFailed blocks input and decoding until a Flush
 * succeeds, so the code past those checks can rely on having a coder.
 */
#include "audiocodec/wrappers/aacplus_dec_wrapper.h"

#include <cstring>
#include <new>

#include "comp/libKXEng/base/log.h"

namespace {

// Accepts a null buffer or a capacity of zero or less, since GetFrame calls this before it has
// validated either.
void ZeroOut(void* pOut, int nCapacity)
{
    if (pOut != nullptr && nCapacity > 0) std::memset(pOut, 0, static_cast<size_t>(nCapacity));
}

} // namespace

// The factor 40 is 2 bytes per sample times 20 ms. Multiplying before dividing by 1000 keeps the
// result exact: 2 channels at 44100 Hz give 3528 bytes, while dividing first would give 3520.
CEAACPLUSDec::CEAACPLUSDec(int nSampleRate, int nChannels, int nBitRate)
    : m_nSampleRate(nSampleRate), m_nChannels(nChannels), m_nBitRate(nBitRate),
      m_nFrameBytes(static_cast<int>(static_cast<unsigned>(nChannels) * static_cast<unsigned>(nSampleRate) * 40u /
                                     1000u))
{
    // The trailing parentheses zero the array, which IsSilence compares whole frames against.
    m_pSilence.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_nFrameBytes)]());
    if (m_pSilence == nullptr) {
        KXLog("[Error][CEAACPLUSDec::constructor]: Failed to create silence pcm buffer.\n");
        m_nFailed = -1;
    }
    m_pCoder = CEAACPLUSDec::OpenCoder(); // not yet virtual while constructing
    if (m_pCoder == nullptr) {
        KXLog("[Error][CEAACPLUSDec::constructor]: Failed to create decoder.\n");
        m_nFailed = -1;
    }
}

int CEAACPLUSDec::SetInput(CDatBuf* pBuf)
{
    // A held frame is never overwritten; it has to be consumed by GetFrame or dropped by Flush
    // first.
    if (m_nFailed != 0 || m_input.IsHeld()) return -1;
    m_input.Hold(pBuf);
    return 0;
}

audiocodec::AudioDecPtr CEAACPLUSDec::OpenCoder()
{
    return audiocodec::OpenDecoder(audiocodec::kCoderEaacPlus, m_nSampleRate, m_nBitRate, m_nChannels);
}

int CEAACPLUSDec::Flush()
{
    m_input.Release();
    m_pCoder.reset();
    m_pCoder = OpenCoder();
    // The silence buffer is allocated only in the constructor, so without it Flush fails each time
    // and the wrapper stays failed.
    if (m_pCoder == nullptr || m_pSilence == nullptr) {
        m_pCoder.reset();
        m_nFailed = -1;
        return -1;
    }
    m_nFailed = 0;
    return 0;
}

bool CEAACPLUSDec::IsSilence(const uint8_t* pFrame) const
{
    return std::memcmp(pFrame, m_pSilence.get(), static_cast<size_t>(m_nFrameBytes)) == 0;
}

// On entry *pnDecoded is the room in pOut, and on return it is the bytes written. False asks
// GetFrame for a reset.
bool CEAACPLUSDec::DecodeReceived(uint8_t* pOut, int nCapacity, int* pnDecoded)
{
    const uint8_t* pData = nullptr;
    int nLen = 0;
    m_input.GetPayload(&pData, &nLen); // a frame without bytes is decoded as lost
    bool bDecoded = false;
    // An exception from the coder is turned into an ordinary failure here, so it goes through the
    // same reset as other errors.
    try {
        bDecoded = m_pCoder->Decode(pData, nLen, pOut, pnDecoded);
    } catch (...) {
        m_pCoder->DropBuffered();
        std::memset(pOut, 0, static_cast<size_t>(nCapacity));
        *pnDecoded = 0;
        KXLog("[Error][CEAACPLUSDec::GetFrame]: Failed to decode fatally.\n");
        return false;
    }
    if (!bDecoded) {
        KXLog("[Error][CEAACPLUSDec::GetFrame]: DBF_TSO received, but failed to decode.\n");
        return false;
    }
    // Only a whole frame or nothing is accepted. Any non-zero sample restarts the silence count,
    // while an empty decode leaves it as it was.
    if (*pnDecoded == m_nFrameBytes) {
        if (!IsSilence(pOut)) {
            m_nSilentFrames = 0;
        } else if (++m_nSilentFrames >= kMaxSilentFrames) {
            m_nSilentFrames = 0;
            KXLog("[Error][CEAACPLUSDec::GetFrame]: aac run out of control !\n");
            return false;
        }
    } else if (*pnDecoded != 0) {
        KXLog("[Error][CEAACPLUSDec::GetFrame]: aac run out of control for nDecSize error!\n");
        return false;
    }
    return true; // 0: the coder is still filling its buffer
}

bool CEAACPLUSDec::DecodeHeld(uint8_t* pOut, int nCapacity, int* pnDecoded)
{
    // This does not return: DBF_FIRST only clears old PCM, and the frame is then handled by its
    // other flags.
    if (m_input.HasFlag(DBF_FIRST)) {
        m_pCoder->DropBuffered();
        KXLog("[Info][CEAACPLUSDec::GetFrame]: DBF_FIRST received, do flushing.\n");
    }
    if (m_input.HasFlag(DBF_NOTNEED)) {
        // With null data the length carries the request: 1 asks for PCM already buffered, while 0,
        // used below, asks for concealment.
        if (m_pCoder->Decode(nullptr, 1, pOut, pnDecoded)) return true;
        KXLog("[Error][CEAACPLUSDec::GetFrame]: DBF_NOTNEED received, but failed to get a frame from decoder's "
              "buffer.\n");
        return false;
    }
    if (m_input.HasFlag(DBF_TSO)) return DecodeReceived(pOut, nCapacity, pnDecoded);
    // When the coder cannot conceal, a lost frame falls through to the final failure and so causes
    // a reset.
    if (m_input.HasFlag(DBF_LOST) && m_pCoder->CanConceal()) {
        if (m_pCoder->Decode(nullptr, 0, pOut, pnDecoded)) return true;
        KXLog("[Error][CEAACPLUSDec::GetFrame]: DBF_LOST received, failed to do concealment.\n");
        return false;
    }
    KXLog("[Error][CEAACPLUSDec::GetFrame]: No flag received.\n");
    return false;
}

int CEAACPLUSDec::GetFrame(void* pOut, int nCapacity)
{
    // This exit and the two after it leave a held frame in place, so SetInput keeps refusing until
    // the frame is consumed or flushed.
    if (nCapacity < m_nFrameBytes) {
        ZeroOut(pOut, nCapacity);
        KXLog("[Error][CEAACPLUSDec::GetFrame]: Not enough memory.\n");
        return 0;
    }
    if (m_nFailed != 0) {
        ZeroOut(pOut, nCapacity);
        KXLog("[Error][CEAACPLUSDec::GetFrame]: Failed to get decoder ptr.\n");
        return 0;
    }
    if (!m_input.IsHeld() || pOut == nullptr) {
        ZeroOut(pOut, nCapacity);
        KXLog("[Error][CEAACPLUSDec::GetFrame]: Failed to get payload.\n");
        return 0;
    }
    auto* pBytes = static_cast<uint8_t*>(pOut);
    // Clearing everything first means that a decode giving no bytes still leaves a silent frame.
    std::memset(pBytes, 0, static_cast<size_t>(nCapacity));
    // The coder writes one 20 ms frame at most: the room it is given is one frame.
    int nDecoded = m_nFrameBytes;
    if (!DecodeHeld(pBytes, nCapacity, &nDecoded)) {
        std::memset(pBytes, 0, static_cast<size_t>(nCapacity)); // nothing of a failed decode is played
        bool bReset = false;
        for (int i = 0; i < kMaxResets && !bReset; ++i) {
            // Flush also drops the held frame, so the input that caused the failure is not decoded
            // again. The loop stops at the first success.
            bReset = Flush() == 0;
            KXLog("[Info][CEAACPLUSDec::GetFrame]: Now reset decoder.\n");
        }
        if (!bReset) {
            KXLog("[Error][CEAACPLUSDec::GetFrame]: My god, failed to reset decoder!\n");
            return 0;
        }
        nDecoded = 0;
    }
    m_input.Release();
    if (nDecoded == 0) return 0;
    // At 48000 Hz stereo a frame is 3840 bytes: with 4352 bytes left in the buffer the answer is
    // 1, and with 512 left it is 0.
    return m_pCoder->GetBufferedBytes() >= m_nFrameBytes ? 1 : 0;
}
