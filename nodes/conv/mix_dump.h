// The mixer's WAV dump: a writer thread, started with the object, that writes the buffers queued to it into
// numbered WAV files (directory, prefix, running number, suffix) while the dump is switched on, and starts a new
// file every 180000 buffers (an hour of 20 ms blocks) or when the names change.
#pragma once

#include <atomic>
#include <string>

#include "comp/libKXEng/base/sys_thread.h"
#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/conv/wave_file.h"
#include "platform/win/sync.h"

class CMixDump : public CSysThread {
public:
    static constexpr int32_t kBuffersPerFile = 180000;
    static constexpr int32_t kSilenceBytes = 320;

    CMixDump();
    // Asks the thread to stop (it closes an open file) and waits for it.
    ~CMixDump() override;

    // The format of the files opened from now on.
    void SetFormat(int32_t nRate, int32_t nChannels);
    // New names; the next wake starts a new file when one is open.
    void SetNames(const std::string& strDir, const std::string& strPrefix, const std::string& strSuffix);
    bool IsSetUp() const { return m_bSetUp.load(); }
    // Switches the dump on (a new file) or off (the open file is closed).
    void RequestEnable(bool bEnable);
    // Queues a buffer (a reference of its own) to be written, and wakes the thread.
    void Queue(CDatBuf* pBuf);
    // A buffer of 320 zero bytes, written in place of a block without data.
    CDatBuf* Silence() const { return m_silence.Get(); }

protected:
    DWORD SysThreadProc() override;

private:
    struct Requests {
        bool bStop = false;
        bool bDisable = false;
        bool bEnable = false;
        bool bPathChanged = false;
    };

    void Wake();
    // The next file's name; the running number goes up.
    std::string NextFileName();
    // Writes every queued buffer with data to the open file.
    void WriteQueued();

    HANDLE m_hSem;
    CRefQueue m_queue;
    CRefHolder<CDatBuf> m_silence;
    CWaveFile m_wave; // the thread's only
    int32_t m_nBuffersInFile = 0;
    bool m_bFileOpen = false;
    int32_t m_nFileCounter = 0;
    // Guards the requests, the names and the format.
    CRITICAL_SECTION m_cs;
    Requests m_requests;
    std::string m_strDir;
    std::string m_strPrefix;
    std::string m_strSuffix;
    std::atomic<bool> m_bSetUp{false};
    int32_t m_nRate = 8000;
    int32_t m_nChannels = 1;
};
