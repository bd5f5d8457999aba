/*
 * Prepares a process for its part of a call: CallPaths settles the file names, ConfigureSound
 * turns them into a sound configuration, CLogFile routes the engine's log, and StartSender brings
 * up the sending engine. The configuration has to be written before the process's first engine
 * comes up, since it is found through an environment variable read at that moment. The log file is
 * a single global, so one CLogFile should live at a time.
 */
#include "tools/demo/host_setup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win/text.h"

namespace zavo_demo {

namespace {

// The engine calls the log function one line at a time; one log per process.
std::FILE* g_pLog = nullptr;
void WriteLogLine(const char16_t* pszLine)
{
    if (g_pLog && pszLine) std::fputs(platform::Utf16ToUtf8(pszLine).c_str(), g_pLog);
}

} // namespace

bool SafeForConfig(const std::string& path)
{
    return path.find_first_of(" \t\r\n\"#") == std::string::npos;
}

bool CallPaths(const SCallOptions& o, SCallPaths* p, std::string* pWhat)
{
    namespace fs = std::filesystem;
    // With an error code passed in, the filesystem calls report failure without throwing. The code
    // isn't examined here, so a folder that could not be created first shows when a file in it is
    // opened.
    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    const fs::path dir = fs::absolute(o.outDir, ec);
    p->dir = dir.string();
    p->input = fs::absolute(o.input, ec).string();
    p->receivedWav = (dir / "received.wav").string();
    p->recording = o.bRecord ? (dir / "call.wma").string() : "";
    p->log = (dir / "zavo_demo.log").string();
    p->config = (dir / "vsound.conf").string();
    p->logB = (dir / "zavo_demo_b.log").string();
    p->configB = (dir / "vsound_b.conf").string();
    // Only these two paths are written into the configuration text, where they stand unquoted; the
    // recording and log paths may contain blanks.
    if (!SafeForConfig(p->input) || !SafeForConfig(p->receivedWav)) {
        *pWhat = "paths with spaces, quotes or '#' cannot go into the sound configuration";
        return false;
    }
    return true;
}

bool ConfigureSound(ESides sides, const std::string& path, const SCallPaths& paths, std::string* pWhat)
{
    const bool bA = sides != ESides::B, bB = sides != ESides::A;
    std::string text;
    std::error_code ec;
    if (bB) std::filesystem::remove(paths.receivedWav, ec); // the sound system appends to nothing old
    if (bA) text += "card \"Side A\"\ninput \"A Mic\" type=mic wav=" + paths.input + " loop\noutput \"A Speakers\"\n";
    if (bB) text += "card \"Side B\"\ninput \"B Mic\" type=mic\noutput \"B Speakers\" wav=" + paths.receivedWav + "\n";
    // A process running both sides gets A's endpoints as defaults; B's become the defaults only
    // when B is alone.
    text += bA ? "default capture \"A Mic\"\ndefault render \"A Speakers\"\n"
               : "default capture \"B Mic\"\ndefault render \"B Speakers\"\n";
    return WriteSoundConfig(path, text, pWhat);
}

bool WriteSoundConfig(const std::string& path, const std::string& text, std::string* pWhat)
{
    std::ofstream conf(path);
    conf << text;
    // Closing flushes the buffered text, so the test below also catches a write that fails late,
    // such as on a full disk.
    conf.close();
    if (!conf) {
        *pWhat = "cannot write " + path;
        return false;
    }
    setenv("ZAVO_VSOUND", path.c_str(), 1);
    return true;
}

int32_t ApplyStreamFormat(CSpeechEngine* pEngine, const SCallOptions& o)
{
    const int32_t n = pEngine->SetStreamFormat(o.nRate, o.nChannels);
    return n == -1 ? 0 : n;
}

int32_t StartSender(CSpeechEngine* p, const SCallOptions& o, uint32_t uUid, CNetworkSink* pSink, std::string* pWhat,
                    STimeSpan* pStartCall)
{
    int32_t nResult = 0;
    // Returns true on success so that the steps can be chained with &&: the first failure ends the
    // chain, and its result and name are the ones kept.
    auto step = [&](int32_t nRes, const char* pszWhat) {
        if (nRes != 0) nResult = nRes, *pWhat = pszWhat;
        return nRes == 0;
    };
    // -1 from SetCodec and SetBitRate means "already so": the options were checked before.
    auto alreadyOk = [](int32_t n) { return n == -1 ? 0 : n; };
    // An option left off counts as a passed step: with nBitRate 0, SetBitRate is skipped and the
    // codec keeps its default.
    step(p->SetUserID(uUid), "SetUserID") && step(p->SetNetworkSink(pSink), "SetNetworkSink") &&
        step(p->Init(), "Init") && step(ApplyStreamFormat(p, o), "SetStreamFormat") &&
        step(alreadyOk(p->SetCodec(o.nCodec, false)), "SetCodec") &&
        (o.nBitRate <= 0 || step(alreadyOk(p->SetBitRate(o.nBitRate, false)), "SetBitRate")) &&
        (!o.bFec || step(p->SetFEC(0, o.anFec[0], o.anFec[1], o.anFec[2]), "SetFEC")) &&
        step(p->EnableMic(true), "EnableMic") && [&] {
            // The span is stored even when Start fails, but stays untouched when an earlier step
            // ended the chain.
            const int64_t nFrom = MonotonicNow100ns();
            const bool bOk = step(p->Start(), "Start");
            if (pStartCall) *pStartCall = STimeSpan{nFrom, MonotonicNow100ns()};
            return bOk;
        }();
    return nResult;
}

CLogFile::CLogFile(const std::string& path)
{
    g_pLog = std::fopen(path.c_str(), "we"); // not inherited by side B's process
    ZAVO_SetLogFunc(g_pLog ? WriteLogLine : nullptr);
}

CLogFile::~CLogFile()
{
    // The engine lets go of the function before the file is closed, so no later line reaches a
    // closed file.
    ZAVO_SetLogFunc(nullptr);
    if (g_pLog) std::fclose(g_pLog), g_pLog = nullptr;
}

} // namespace zavo_demo
