// Helpers for the tests: capture of the debugger output, temporary directories and a manual process clock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vsound/wav.h"
#include "platform/win/clock.h"

namespace testkit {

// Collects every text written to the debugger output while it lives.
class CDebugOutputCapture {
public:
    CDebugOutputCapture();
    ~CDebugOutputCapture();
    std::vector<std::string> Texts() const;
    std::string Joined() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// A fresh directory under the system's temporary directory, removed with its files when the object goes.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

// Installs a manual process clock while it lives.
class CManualClockScope {
public:
    explicit CManualClockScope(int64_t nStart100ns = 10000000);
    ~CManualClockScope();
    void AdvanceMs(int64_t nMs) { m_clock.AdvanceMs(nMs); }
    platform::CManualClock& Clock() { return m_clock; }

private:
    platform::CManualClock m_clock;
};

// 16-bit PCM read from a WAV file; empty samples when the file is missing or not 16-bit PCM.
using WavData = vsound::WavData;
WavData ReadWav(const std::string& path);

// How often strPart stands in strText (overlapping matches count).
size_t CountOf(const std::string& strText, const std::string& strPart);

// Starts the program with the arguments (argv[0] is the path) and the environment of this process: its process
// ID, or -1.
int SpawnProgram(const std::string& path, const std::vector<std::string>& args);
// Waits for a child to end: its exit code, 128 + the signal that ended it, or -1.
int WaitExit(int nPid);

// A file of tests/data: DataPath("speech_16000_mono.wav"). The speech fixtures are synthetic speech, 3.5 s,
// mono, at 8000, 16000, 44100 and 48000 Hz.
std::string DataPath(const std::string& name);

} // namespace testkit
