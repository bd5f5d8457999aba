// The call recorder ("rec"): records the call into a WMA file. Input 1 takes the local side (the capture mixer's
// output, queued only while the microphone is on), inputs 2 to 6 what each speaker's render thread plays (queued
// only while the speakers are on); input 0 is never used. Render and capture threads only queue references; a
// writer thread of its own, paced by the speaker queues (one frame per push that leaves a speaker queue above 50
// buffers, so it runs about a second behind), converts each input's next buffer to 20 ms of 48000 Hz stereo,
// soft-mixes them in input order and hands the frame to the WMA file writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "comp/libKXEng/base/sys_thread.h"
#include "comp/libKXEng/graph/parser_base.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/rec/rec_feed.h"
#include "nodes/rec/rec_mixer.h"
#include "nodes/rec/wma_sink.h"
#include "platform/win/sync.h"

class CRec : public CParserBase, public CSysThread, public IRecorderFeed {
public:
    static constexpr int32_t kInputCount = CRecMixer::kInputCount;
    static constexpr int32_t kLocalPin = 1;
    static constexpr int32_t kFirstSpeakerPin = 2;
    static constexpr int32_t kFrameBytes = CRecMixer::kFrameBytes; // 20 ms of 48000 Hz stereo 16-bit
    // A speaker queue longer than this releases one frame of the writer.
    static constexpr int32_t kPaceDepth = 50;
    // Each queue keeps at most this many buffers, dropping the oldest.
    static constexpr int32_t kQueueCap = 500;

    CRec();
    // Stops a running recording.
    ~CRec() override;
    // 0x80000000 when the writer's semaphore, the silence type or a resampler of the mixer could not be made:
    // the graph refuses such a node.
    int32_t GetConstructResult() const override;

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, kInputCount); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    // The stored type's copy (index 0 only), else 3; 0x80000002 for a bad pin.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // The first type of each input is kept; a later one must match its rate, channels and bits (else -1).
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t GetOutputType(int32_t, int32_t, CParStrmType**) override { return RES_NO_MORE_ITEMS; }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_NO_MORE_ITEMS; }
    // Pins 0 and 1 offer and accept push only; pins 2 to 6 offer no mode and accept any.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t EnumOutputMode(int32_t, int32_t, int32_t*) override { return RES_NO_MORE_ITEMS; }
    int32_t SetOutputMode(int32_t, int32_t) override { return RES_NO_MORE_ITEMS; }
    // Queues a buffer for the writer while recording: 0, 3 for a bad pin, 4 for a null local buffer or one
    // without data. A null buffer on a speaker input stands for silence.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_FAIL; }
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t StartParser() override { return RES_OK; }
    // Stops a running recording (its result), then empties the queues.
    int32_t StopParser() override;

    // Opens the file and starts the writer thread: 0 (also when already recording), 0x80000001 (no writer),
    // 0x80000002 (format or tags), -1 (no directory, no libraries, open or thread failure).
    int32_t StartRecorder();
    // Ends the recording after the writer has drained the speaker queues: 0, or -1.
    int32_t StopRecorder();
    // 0x80000002 for null, 0x80000001 without memory, else 0 (also for the current path).
    int32_t SetFilePath(const char16_t* pszPath);

    bool IsRecording() const override { return m_bRecording.load(); }
    // The microphone switch: input 1 is queued only while it is on (off at creation).
    void SetLocalSide(bool bOn) { m_bLocalSide.store(bOn); }
    // The speaker switch: inputs 2 to 6 are queued only while it is on (on at creation).
    void SetRemoteSide(bool bOn) { m_bRemoteSide.store(bOn); }

    // For inspection.
    int32_t GetQueueCount(int32_t nPin) const;
    bool HasWmaSink() const { return m_pWmaSink != nullptr; }
    std::u16string GetFilePath();

protected:
    DWORD SysThreadProc() override;
    // Starts the writer thread: 0, or nonzero when it could not be started.
    virtual int StartWriterThread() { return StartThread(); }

private:
    // Pops the next buffer of every input and mixes them: true when any input was present.
    bool MixFrame();
    // Mixes one frame and hands it to the writer when any input was present.
    void WriteFrame();
    // Appends a reference under the queue's lock, dropping the oldest beyond the cap: the count after.
    int32_t Enqueue(int32_t nPin, CDatBuf* pBuf);
    void ClearQueues();
    int32_t MakeSilenceBuffer();
    // Frees the writer, clears the recording and empties the queues: nRes.
    int32_t FailStart(int32_t nRes);
    static bool GetModuleDirectory(std::u16string* pstrDir);

    CRecMixer m_mixer; // the writer thread's
    CRefHolder<CDatBuf> m_silence;
    CRefHolder<CPCMStrmType> m_aTypes[kInputCount];
    CRefHolder<CPCMStrmType> m_silenceType;
    CRefQueue m_aQueues[kInputCount];
    std::unique_ptr<CWmaSink> m_pWmaSink;
    CRITICAL_SECTION m_csInput;
    CRITICAL_SECTION m_csType;
    CRITICAL_SECTION m_csStartStop;
    HANDLE m_hFrameSem = nullptr;
    std::atomic<bool> m_bRecording{false};
    std::atomic<bool> m_bLocalSide{false};
    std::atomic<bool> m_bRemoteSide{true};
    std::u16string m_strFilePath = u"kxrec.wma";
};
