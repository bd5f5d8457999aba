// What a call costs the host's process: one engine that sends its microphone and receives up to five speakers, in
// CPU seconds (CLOCK_PROCESS_CPUTIME_ID) per minute of call, beside the floor that the codec alone sets there (the
// same speech encoded once and decoded once per speaker by bare libopus with the engine's Opus settings), and the
// ratio of the two. Beside the CPU figures: the process's context switches per second and per 20 ms frame, and
// the share of the virtual sound system's own threads (its driver and the multimedia timer), so that the engine's
// own ratio shows (time that engine threads spend inside the sound system's calls and locks stays in the engine's
// figure: only a profile tells it apart).
//
// The speakers are a call recorded first: a sending engine's packets with their send times, replayed in real
// time under one user identifier per speaker into the measured engine, which meanwhile captures and sends its own
// microphone. Both engines run on the virtual sound system (the microphone plays the speech file in a loop, the
// speakers play into memory). The engine row therefore takes twice the call's length in wall time.
//
// Settings, from the environment (the floor follows them):
//   ZAVO_BENCH_CALL_SECONDS  the call's length, 1 to 3600 s (60)
//   ZAVO_BENCH_SPEAKERS      speakers received, 1 to 5 (5)
//   ZAVO_BENCH_RATE          16000 or 48000 Hz (16000)
//   ZAVO_BENCH_CHANNELS      1 or 2 (1)
//   ZAVO_BENCH_BITRATE       the Opus bit rate in bit/s, 6000 to 510000 (the engine's default for the format)
//   ZAVO_BENCH_NS, ZAVO_BENCH_AGC  noise suppression and gain control of the measured engine, 0 or 1 (0, the
//                            engine's default)
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "tools/demo/analysis.h"
#include "tools/demo/host_setup.h"
#include "tools/demo/packet_trace.h"
#include "tools/demo/side_b.h"
#include "zavo_engine.h"
#include "zavo_kx.h"

namespace {

using zavo_demo::CPacketRecorder;
using zavo_demo::EnginePtr;
using zavo_demo::CPacketReplay;
using zavo_demo::CReplayedSpeakers;
using zavo_demo::STracedPacket;

constexpr int32_t kCodecOpus = 0x1006;
constexpr int kFramesPerSecond = 50; // 20 ms frames
constexpr int kMaxSpeakers = 5;
constexpr uint32_t kOwnUid = 1000;
constexpr uint32_t kSenderUid = 1001;
constexpr uint32_t kFirstSpeakerUid = 2001;

// The name the multimedia timer's thread carries.
constexpr const char* kTimerThreadName = "zavo-mmtimer";

struct SFormatDefault {
    int nRate, nChannels, nBitRate;
};
// The engine's Opus rows and their default bit rates (its encoder table).
constexpr SFormatDefault kOpusFormats[] = {{16000, 1, 18000}, {16000, 2, 24000}, {48000, 1, 32000}, {48000, 2, 40000}};

// The call's settings, read once from the environment; error says what was refused.
struct SBenchSettings {
    double dSeconds = 60;
    int nSpeakers = kMaxSpeakers;
    int nRate = 16000;
    int nChannels = 1;
    int nBitRate = 0; // 0: the engine's default for the format (then nOpusBitRate holds it)
    int nOpusBitRate = 0;
    bool bNs = false;
    bool bAgc = false;
    std::string error;

    int FrameSamples() const { return nRate / kFramesPerSecond; }
    // "Opus_16000_1_18k", as the rows are named.
    std::string Format() const
    {
        return "Opus_" + std::to_string(nRate) + "_" + std::to_string(nChannels) + "_" +
               std::to_string(nOpusBitRate / 1000) + "k";
    }
};

// An integer setting within [nMin, nMax]; false with the setting named in *pError when it holds something else.
bool ReadSetting(const char* pszName, int nMin, int nMax, int* pnValue, std::string* pError)
{
    const char* pszValue = std::getenv(pszName);
    if (pszValue == nullptr || *pszValue == 0) return true;
    char* pEnd = nullptr;
    const long nValue = std::strtol(pszValue, &pEnd, 10);
    if (*pEnd != 0 || nValue < nMin || nValue > nMax) {
        *pError = std::string(pszName) + ": " + std::to_string(nMin) + " to " + std::to_string(nMax);
        return false;
    }
    *pnValue = static_cast<int>(nValue);
    return true;
}

SBenchSettings ReadSettings()
{
    SBenchSettings s;
    const char* pszSeconds = std::getenv("ZAVO_BENCH_CALL_SECONDS");
    if (pszSeconds != nullptr && *pszSeconds != 0) {
        char* pEnd = nullptr;
        s.dSeconds = std::strtod(pszSeconds, &pEnd);
        if (*pEnd != 0 || !(s.dSeconds >= 1 && s.dSeconds <= 3600)) {
            s.error = "ZAVO_BENCH_CALL_SECONDS: a length of 1 to 3600 s";
            return s;
        }
    }
    int nNs = 0, nAgc = 0;
    if (!ReadSetting("ZAVO_BENCH_SPEAKERS", 1, kMaxSpeakers, &s.nSpeakers, &s.error) ||
        !ReadSetting("ZAVO_BENCH_RATE", 16000, 48000, &s.nRate, &s.error) ||
        !ReadSetting("ZAVO_BENCH_CHANNELS", 1, 2, &s.nChannels, &s.error) ||
        !ReadSetting("ZAVO_BENCH_BITRATE", 6000, 510000, &s.nBitRate, &s.error) ||
        !ReadSetting("ZAVO_BENCH_NS", 0, 1, &nNs, &s.error) || !ReadSetting("ZAVO_BENCH_AGC", 0, 1, &nAgc, &s.error))
        return s;
    s.bNs = nNs != 0;
    s.bAgc = nAgc != 0;
    for (const SFormatDefault& f : kOpusFormats)
        if (f.nRate == s.nRate && f.nChannels == s.nChannels) s.nOpusBitRate = s.nBitRate > 0 ? s.nBitRate : f.nBitRate;
    if (s.nOpusBitRate == 0) s.error = "ZAVO_BENCH_RATE: 16000 or 48000";
    return s;
}

const SBenchSettings& Settings()
{
    static const SBenchSettings s_settings = ReadSettings();
    return s_settings;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What one thread of this process has used: processor time and context switches (both read from /proc).
struct SThreadUse {
    int64_t nCpuNs = 0;
    int64_t nSwitches = 0;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<int> ThreadIds()
{
    std::vector<int> ids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
        ids.push_back(std::atoi(entry.path().filename().c_str()));
    return ids;
}

std::string ThreadName(int nTid)
{
    std::string name = ReadFile("/proc/self/task/" + std::to_string(nTid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Zero for a thread that has ended.
SThreadUse ThreadUse(int nTid)
{
    const std::string dir = "/proc/self/task/" + std::to_string(nTid);
    SThreadUse use;
    std::istringstream(ReadFile(dir + "/schedstat")) >> use.nCpuNs;
    std::istringstream status(ReadFile(dir + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            use.nSwitches += std::atoll(line.c_str() + line.find(':') + 1);
    return use;
}

// The threads of the virtual sound system and of the multimedia timer: those that the library keeps once no engine
// is left (the sound driver serves the process until it ends), and the one named as the timer's.
class CSoundThreads {
public:
    // Around the first engine of the process.
    void BeforeFirstEngine()
    {
        const std::vector<int> ids = ThreadIds();
        m_before.insert(ids.begin(), ids.end());
    }
    void AfterFirstEngine()
    {
        for (int nTid : ThreadIds())
            if (m_before.count(nTid) == 0) m_persistent.insert(nTid);
    }
    // Their use so far, by thread.
    std::map<int, SThreadUse> Use() const
    {
        std::map<int, SThreadUse> use;
        for (int nTid : m_persistent) use[nTid] = ThreadUse(nTid);
        for (int nTid : ThreadIds())
            if (ThreadName(nTid) == kTimerThreadName) use[nTid] = ThreadUse(nTid);
        return use;
    }
    // The use between two readings of Use, threads that started in between counted whole.
    static SThreadUse Between(const std::map<int, SThreadUse>& start, const std::map<int, SThreadUse>& end)
    {
        SThreadUse sum;
        for (const auto& [nTid, use] : end) {
            auto it = start.find(nTid);
            sum.nCpuNs += use.nCpuNs - (it != start.end() ? it->second.nCpuNs : 0);
            sum.nSwitches += use.nSwitches - (it != start.end() ? it->second.nSwitches : 0);
        }
        return sum;
    }

private:
    std::set<int> m_before, m_persistent;
};

int64_t ProcessSwitches(int64_t* pnVoluntary)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    *pnVoluntary = usage.ru_nvcsw;
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// The process's sound system and engine log, set up before the first engine exists: the sound system reads its
// configuration once. The folder holding the configuration and the log goes away at exit unless a row failed.
class CCallSetup {
public:
    static CCallSetup& Get()
    {
        static CCallSetup setup;
        return setup;
    }

    const std::string& Error() const { return m_error; }
    const std::string& Dir() const { return m_dir; }
    void KeepFiles() { m_bKeep = true; }

    ~CCallSetup()
    {
        m_pLog.reset();
        std::error_code ec;
        if (!m_bKeep && !m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

private:
    CCallSetup()
    {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string pattern = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/zavo_call_bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            m_error = "cannot create a folder from " + pattern;
            return;
        }
        m_dir = pattern;
        const std::string input = ZAVO_BENCH_CALL_INPUT;
        if (!zavo_demo::SafeForConfig(input)) {
            m_error = "the speech file's path cannot go into the sound configuration: " + input;
            return;
        }
        if (!zavo_demo::WriteSoundConfig(m_dir + "/vsound.conf",
                                         "card \"Bench\"\n"
                                         "input \"Mic\" type=mic wav=" + input + " loop\n"
                                         "output \"Speakers\"\n"
                                         "default capture \"Mic\"\n"
                                         "default render \"Speakers\"\n",
                                         &m_error))
            return;
        m_pLog = std::make_unique<zavo_demo::CLogFile>(m_dir + "/engine.log");
    }

    std::string m_dir, m_error;
    bool m_bKeep = false;
    std::unique_ptr<zavo_demo::CLogFile> m_pLog;
};

// An engine set up and started as the call's sending side with the bench's format and bit rate: "" or what
// failed.
std::string StartSender(CSpeechEngine* p, uint32_t uUid, CNetworkSink* pSink, CEngineEventHandler* pEvents)
{
    if (pEvents && p->SetEventHandler(pEvents) != 0) return "SetEventHandler failed";
    const SBenchSettings& settings = Settings();
    zavo_demo::SCallOptions options;
    options.nCodec = kCodecOpus;
    options.nRate = settings.nRate;
    options.nChannels = settings.nChannels;
    options.nBitRate = settings.nBitRate;
    std::string what;
    const int32_t nResult = zavo_demo::StartSender(p, options, uUid, pSink, &what);
    if (nResult == 0) return "";
    char szCode[16];
    std::snprintf(szCode, sizeof szCode, "0x%08x", static_cast<unsigned>(nResult));
    return what + " returned " + szCode;
}

// Engine A of a call: its packets for dSeconds with their send times, ending with its end of stream.
std::string RecordCall(double dSeconds, std::vector<STracedPacket>* pTrace)
{
    CPacketRecorder recorder;
    {
        EnginePtr pSender(ZAVO_CreateEngine());
        if (!pSender) return "no engine";
        const std::string error = StartSender(pSender.get(), kSenderUid, &recorder, nullptr);
        if (!error.empty()) return "sender " + error;
        std::this_thread::sleep_for(std::chrono::duration<double>(dSeconds));
        pSender->Stop();
    }
    *pTrace = recorder.Packets();
    return pTrace->size() < 2 ? "the sender sent no packets" : "";
}

// A trace's rate on the wire in kbit/s, packet headers included.
double TraceKbps(const std::vector<STracedPacket>& trace)
{
    double dBytes = 0;
    for (const STracedPacket& packet : trace) dBytes += static_cast<double>(packet.bytes.size());
    return trace.back().nAtUs > 0 ? dBytes * 8 / static_cast<double>(trace.back().nAtUs) * 1000 : 0;
}

// The engine row's figures, for the floor row's ratios.
double g_dEngineCpuPerMinute = 0;
double g_dEngineOwnCpuPerMinute = 0;

void Fail(benchmark::State& state, const std::string& what)
{
    CCallSetup::Get().KeepFiles();
    state.SkipWithError((what + " (engine log in " + CCallSetup::Get().Dir() + ")").c_str());
}

void BM_CallEngine(benchmark::State& state)
{
    const SBenchSettings& settings = Settings();
    CCallSetup& setup = CCallSetup::Get();
    if (!settings.error.empty()) return state.SkipWithError(settings.error.c_str());
    if (!setup.Error().empty()) return state.SkipWithError(setup.Error().c_str());
    CSoundThreads soundThreads;
    soundThreads.BeforeFirstEngine();
    std::vector<STracedPacket> trace;
    std::string error = RecordCall(settings.dSeconds, &trace);
    soundThreads.AfterFirstEngine();
    if (!error.empty()) return Fail(state, error);

    std::vector<uint32_t> uids;
    for (int i = 0; i < settings.nSpeakers; ++i) uids.push_back(kFirstSpeakerUid + static_cast<uint32_t>(i));
    CPacketRecorder sent; // the host's network: a copy of each of the engine's own packets
    CReplayedSpeakers events(uids);
    EnginePtr pEngine(ZAVO_CreateEngine());
    error = pEngine ? StartSender(pEngine.get(), kOwnUid, &sent, &events) : "no engine";
    if (error.empty() && (pEngine->EnableNs(settings.bNs) != 0 || pEngine->EnableAgc(settings.bAgc) != 0))
        error = "EnableNs or EnableAgc failed";
    if (!error.empty()) return Fail(state, error);

    double dCpu = 0, dWall = 0;
    int64_t nSwitches = 0, nVoluntary = 0;
    SThreadUse sound;
    int32_t nDelivered = 0, nRefused = 0;
    for (auto _ : state) {
        const auto soundStart = soundThreads.Use();
        int64_t nVoluntary0 = 0;
        const int64_t nSwitches0 = ProcessSwitches(&nVoluntary0);
        const auto wall0 = std::chrono::steady_clock::now();
        const double dCpu0 = ProcessCpuSeconds();
        CPacketReplay replay(pEngine.get(), trace, uids);
        replay.Join();
        dCpu = ProcessCpuSeconds() - dCpu0;
        dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        nSwitches = ProcessSwitches(&nVoluntary) - nSwitches0;
        nVoluntary -= nVoluntary0;
        sound = CSoundThreads::Between(soundStart, soundThreads.Use());
        state.SetIterationTime(dWall);
        nDelivered = replay.Delivered();
        nRefused = replay.Refused();
    }
    SP_ENG_STAT stat{};
    pEngine->GetStat(&stat);
    pEngine->Stop();
    pEngine.reset();

    const int32_t nSent = sent.Count();
    if (nSent == 0) return Fail(state, "the engine sent nothing of its own microphone");
    const double dFrames = dWall * kFramesPerSecond;
    const double dSoundCpu = static_cast<double>(sound.nCpuNs) * 1e-9;
    g_dEngineCpuPerMinute = dCpu / dWall * 60;
    g_dEngineOwnCpuPerMinute = (dCpu - dSoundCpu) / dWall * 60;
    state.counters["cpu_s_per_min"] = g_dEngineCpuPerMinute;
    state.counters["sound_cpu_s_per_min"] = dSoundCpu / dWall * 60;
    state.counters["own_cpu_s_per_min"] = g_dEngineOwnCpuPerMinute;
    state.counters["csw_per_s"] = static_cast<double>(nSwitches) / dWall;
    state.counters["csw_per_frame"] = static_cast<double>(nSwitches) / dFrames;
    state.counters["vcsw_per_frame"] = static_cast<double>(nVoluntary) / dFrames;
    state.counters["sound_csw_per_frame"] = static_cast<double>(sound.nSwitches) / dFrames;
    state.counters["call_s"] = dWall;
    state.counters["packets_in"] = nDelivered;
    state.counters["speaker_kbps"] = TraceKbps(trace);
    state.counters["refused"] = nRefused;
    state.counters["packets_out"] = nSent;
    state.counters["speakers_seen"] = events.SeenCount();
    state.counters["speakers_stat"] = stat.nSpeakers;
}

struct SOpusEncoderDeleter {
    void operator()(OpusEncoder* p) const { opus_encoder_destroy(p); }
};
struct SOpusDecoderDeleter {
    void operator()(OpusDecoder* p) const { opus_decoder_destroy(p); }
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, SOpusEncoderDeleter>;
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, SOpusDecoderDeleter>;

// The encoder as the engine's Opus coder opens it above 8000 Hz: general audio, then its ctl calls in its order.
OpusEncoderPtr EngineOpusEncoder(const SBenchSettings& settings)
{
    int nError = OPUS_OK;
    OpusEncoderPtr pEnc(opus_encoder_create(settings.nRate, settings.nChannels, OPUS_APPLICATION_AUDIO, &nError));
    if (!pEnc || nError != OPUS_OK) return nullptr;
    const int anResults[] = {
        opus_encoder_ctl(pEnc.get(), OPUS_SET_COMPLEXITY(10)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_VBR(1)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_VBR_CONSTRAINT(0)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_FORCE_CHANNELS(settings.nChannels)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_DTX(0)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_BITRATE(settings.nOpusBitRate)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_INBAND_FEC(1)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_PACKET_LOSS_PERC(3)),
    };
    for (int n : anResults)
        if (n != OPUS_OK) return nullptr;
    return pEnc;
}

// The speech file as interleaved 16-bit samples at the call's rate and channels (a mono file on every channel, as
// the sound system plays it to a stereo microphone), looped to dSeconds.
bool CallSpeech(const SBenchSettings& settings, std::vector<int16_t>* pPcm)
{
    std::vector<float> speech;
    if (!zavo_demo::LoadMono(ZAVO_BENCH_CALL_INPUT, settings.nRate, &speech) || speech.empty()) return false;
    pPcm->resize(static_cast<size_t>(settings.dSeconds * settings.nRate) * settings.nChannels);
    for (size_t i = 0; i < pPcm->size(); ++i) {
        const float f = std::round(speech[(i / settings.nChannels) % speech.size()] * 32768.0f);
        (*pPcm)[i] = static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, f)));
    }
    return true;
}

void BM_CodecFloor(benchmark::State& state)
{
    const SBenchSettings& settings = Settings();
    if (!settings.error.empty()) return state.SkipWithError(settings.error.c_str());
    std::vector<int16_t> pcm;
    if (!CallSpeech(settings, &pcm)) return state.SkipWithError("cannot read " ZAVO_BENCH_CALL_INPUT);
    const int nFrameSamples = settings.FrameSamples();
    const size_t nFrameValues = static_cast<size_t>(nFrameSamples) * settings.nChannels;
    const size_t nFrames = pcm.size() / nFrameValues;
    std::vector<uint8_t> packet(420); // the engine's largest Opus frame
    std::vector<int16_t> out(nFrameValues);
    double dCpu = 0;
    for (auto _ : state) {
        OpusEncoderPtr pEnc = EngineOpusEncoder(settings);
        std::vector<OpusDecoderPtr> decoders;
        for (int i = 0; i < settings.nSpeakers; ++i) {
            int nError = OPUS_OK;
            decoders.emplace_back(opus_decoder_create(settings.nRate, settings.nChannels, &nError));
            if (!decoders.back() || nError != OPUS_OK) return state.SkipWithError("opus_decoder_create failed");
        }
        if (!pEnc) return state.SkipWithError("the Opus encoder did not open with the engine's settings");
        const double dCpu0 = ProcessCpuSeconds();
        for (size_t f = 0; f < nFrames; ++f) {
            const opus_int32 nBytes = opus_encode(pEnc.get(), pcm.data() + f * nFrameValues, nFrameSamples,
                                                  packet.data(), static_cast<opus_int32>(packet.size()));
            // The engine sends nothing for a one-byte packet.
            if (nBytes <= 1) continue;
            for (const OpusDecoderPtr& pDec : decoders)
                benchmark::DoNotOptimize(opus_decode(pDec.get(), packet.data(), nBytes, out.data(), nFrameSamples, 0));
        }
        dCpu += ProcessCpuSeconds() - dCpu0;
    }
    const double dCpuPerMinute = dCpu / static_cast<double>(state.iterations()) / settings.dSeconds * 60;
    state.counters["cpu_s_per_min"] = dCpuPerMinute;
    state.counters["call_s"] = settings.dSeconds;
    if (g_dEngineCpuPerMinute > 0 && dCpuPerMinute > 0) {
        state.counters["engine_over_floor"] = g_dEngineCpuPerMinute / dCpuPerMinute;
        state.counters["own_over_floor"] = g_dEngineOwnCpuPerMinute / dCpuPerMinute;
    }
}

// The rows carry the settings in their names: Call/Engine/Opus_48000_2_64k/Send1Receive5/NS0_AGC0.
const bool g_bRegistered = [] {
    const SBenchSettings& s = Settings();
    const std::string shape = "/Send1Receive" + std::to_string(s.nSpeakers);
    const std::string sendChain = std::string("/NS") + (s.bNs ? "1" : "0") + "_AGC" + (s.bAgc ? "1" : "0");
    benchmark::RegisterBenchmark(("Call/Engine/" + s.Format() + shape + sendChain).c_str(), BM_CallEngine)
        ->Iterations(1)
        ->UseManualTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("Call/CodecFloor/" + s.Format() + "/Encode1Decode" + std::to_string(s.nSpeakers)).c_str(),
                                 BM_CodecFloor)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
