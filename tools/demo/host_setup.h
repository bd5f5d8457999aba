// What each process of a demo call sets up around its engines: the files in the output folder, its own virtual
// sound system configuration, and the engine log.
#pragma once

#include <string>

#include "tools/demo/call.h"
#include "tools/demo/stall_watch.h"

namespace zavo_demo {

// Absolute paths in the output folder. A single-process call uses log and config for both engines; with B in a
// second process, B has its own (logB, configB).
struct SCallPaths {
    std::string dir, input, receivedWav, recording, log, config, logB, configB;
};

// Whether a path can go into a sound configuration line (no blanks, quotes or '#').
bool SafeForConfig(const std::string& path);

// The paths for these options; false with *pWhat when one cannot go into a sound configuration.
bool CallPaths(const SCallOptions& options, SCallPaths* pPaths, std::string* pWhat);

// Writes text as the process's sound configuration at path and names it in ZAVO_VSOUND, which the sound system
// reads when the process's first engine comes up; false with *pWhat when the file cannot be written.
bool WriteSoundConfig(const std::string& path, const std::string& text, std::string* pWhat);

enum class ESides { Both, A, B };

// Writes the sound configuration of the sides this process runs (WriteSoundConfig). A's card: "A Mic" plays the
// input in a loop. B's card: "B Mic" is silent, "B Speakers" write the received WAV. A's endpoints are the
// defaults where A is present.
bool ConfigureSound(ESides sides, const std::string& path, const SCallPaths& paths, std::string* pWhat);

// SetStreamFormat with the call's rate and channels; its -1 ("already so") counts as success, the options having
// been checked before.
int32_t ApplyStreamFormat(CSpeechEngine* pEngine, const SCallOptions& options);

// Sets an engine up as the call's sending side with the options' format, codec, bit rate and FEC, and starts it
// with its microphone on: 0, or the first failing result with the failing call's name in *pWhat. pStartCall, when
// given, receives when the Start call began and ended (monotonic clock).
int32_t StartSender(CSpeechEngine* pEngine, const SCallOptions& options, uint32_t uUid, CNetworkSink* pSink,
                    std::string* pWhat, STimeSpan* pStartCall = nullptr);

// The engine's log lines go to one file of this process for the object's lifetime.
class CLogFile {
public:
    explicit CLogFile(const std::string& path);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;
};

} // namespace zavo_demo
