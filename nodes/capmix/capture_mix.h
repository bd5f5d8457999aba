// The capture mixer ("CaptureMix") of the send chain: the microphone on input 0, background music on inputs 1
// to n (one per extra capture source, each already converted to the microphone format by its resampler).
// Output 0 carries the microphone with the background music soft-mixed in; outputs 1 to 4 carry the same
// buffers for side consumers (the call recorder). Background music is off until the host switches it on.
//
// Threads: pin 0 is fed by the microphone's capture thread, the background pins by the background source's
// thread, both without the graph node's lock; output draining runs under that lock (on either thread), and the
// host switches background music and the format. Locks, outermost first: the format lock (never taken under
// the queue lock), the queue lock, the background queue's lock, each output queue's lock; the held-buffer lock
// and the type lock are leaves.
#pragma once

#include <atomic>
#include <cstdint>

#include "comp/libKXEng/graph/parser_base.h"
#include "nodes/capmix/mix_bg_music.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "platform/win/sync.h"

class CCaptureMix : public CParserBase {
public:
    static constexpr int32_t kMaxOutputs = 5;
    // The mix buffer's fixed size: 20 ms at 48000 Hz stereo, the largest format the graph sets.
    static constexpr int32_t kMixBufferBytes = 3840;
    // Without a microphone buffer for longer than this (ms), the background goes out alone.
    static constexpr uint32_t kMicSilenceMs = 1000;

    CCaptureMix();
    ~CCaptureMix() override;

    // Set by the graph right after creation: the number of background inputs (2 at creation; negative refused
    // with -1) and the number of outputs, kept only when at most 5 (else -1 and 0 stays).
    int32_t SetBackgroundInputCount(int32_t nCount);
    int32_t SetOutputCount(int32_t nCount);

    // Switches background music on (the input type becomes the background format; -1 without an input type or
    // for one whose frame is larger than the mix buffer, and background music is then off) or off (queued
    // background dropped). 0 on success.
    int32_t EnableBackgroundMusic(bool bOn);
    bool IsBackgroundMusicOn() const { return m_bBgOn.load(); }
    // A new microphone format while background music is on: the background queue starts again in it. 0 (also
    // when rate and channels are unchanged), -1 for a null or refused type or when background music cannot be
    // switched on again in it (it is off then).
    int32_t FlushStrmType(const CParStrmType* pType);

    int32_t GetInputCount(int32_t* pnCount) override;
    int32_t GetOutputCount(int32_t* pnCount) override;
    // Offers nothing: 3.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Null drops the input type (any pin). Only 16-bit PCM is taken; a background pin needs the microphone's
    // rate (-1 before pin 0 has a type) and stores nothing; pin 0 keeps its type when rate and channels match.
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    // Index 0: a copy of the input type (3 without one); other indexes 3.
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Takes any type, or none: 0.
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    // -1 without an input type; else one frame of it, count 1 on pin 0 and 5 on the background pins.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t StartParser() override { return RES_OK; }
    // Switches background music off: a restarted graph needs the switch thrown again.
    int32_t StopParser() override;
    // Pin 0 replaces the held microphone buffer; the background pins queue while background music is on. 0.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // Pin 0: the held microphone buffer with the background mixed in, or after more than 1000 ms without one
    // the queued background as it is (3 when neither); pins 1 to 4: the next copy of an output-0 buffer (4
    // when none). 0x80000002 for a pin outside the output count.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

    // Buffers waiting in output queue nPin (1 to 4), for inspection; -1 for another pin.
    int32_t GetOutputQueueCount(int32_t nPin) const;

private:
    CRefHolder<CPCMStrmType> InputType() const;
    // Output 0 when no microphone buffer is held.
    int32_t OutputBackgroundAlone(CDatBuf* pOut);
    // Output 0 from the held microphone buffer.
    int32_t OutputMicrophone(CDatBuf* pMic, CDatBuf* pOut);
    // Logs which type the first buffer after a format change carries.
    void LogNewFormat(const CDatBuf* pMic, const CPCMStrmType* pInType);
    // The background frame for pMic soft-mixed into pOut; pMic passes unchanged when there is none or the
    // lengths do not all agree.
    void MixBackgroundMusic(CDatBuf* pMic, CDatBuf* pOut, const CPCMStrmType* pInType);
    // Appends pOut to output queues 1 to 4 (a queue holding more than 2 is emptied first), with the input
    // type's rate and channel count (0 and 0 without one) in its user words.
    void Distribute(CDatBuf* pOut, const CPCMStrmType* pInType);

    std::atomic<bool> m_bBgOn{false};
    CMixBackgroundMusic m_bg;
    // Guards the output queues, the background queue's filling and emptying, and the mix buffer's valid length.
    mutable CRITICAL_SECTION m_csQueue;
    // Guards the stored types: the graph may set pin 0's type from the host's thread while frames flow.
    mutable CRITICAL_SECTION m_csType;
    CRefHolder<CPCMStrmType> m_inType;
    // Guards the held microphone buffer, replaced on the capture thread and taken by whichever thread drains.
    mutable CRITICAL_SECTION m_csHeld;
    CRefHolder<CDatBuf> m_held;
    // Guards the format-changed flag and the type changes of FlushStrmType.
    mutable CRITICAL_SECTION m_csFormat;
    bool m_bFormatChanged = false;
    // The background frame for the current microphone buffer: allocated once for the node's life, so that
    // switching or changing formats never frees it under the capture thread. Only output 0 writes it.
    alignas(int16_t) uint8_t m_aMix[kMixBufferBytes] = {};
    int32_t m_nMixBytes = 0;
    std::atomic<int32_t> m_nBgInputs{2};
    std::atomic<int32_t> m_nOutputs{0};
    CRefQueue m_aQueues[kMaxOutputs]; // queue p serves output p; queue 0 is never used
    std::atomic<uint32_t> m_nLastMicTime{0};
};
