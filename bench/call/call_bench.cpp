// What a call costs the host's process: one engine that sends its microphone and receives five speakers, in CPU
// seconds (CLOCK_PROCESS_CPUTIME_ID) per minute of call, beside the floor that the codec alone sets there (the
// same speech encoded once and decoded five times by bare libopus with the engine's Opus settings), and the
// ratio of the two.
//
// The speakers are a call recorded first: a sending engine's packets with their send times, replayed in real
// time under five user identifiers into the measured engine, which meanwhile captures and sends its own
// microphone. Both engines run on the virtual sound system (the microphone plays the speech file in a loop, the
// speakers play into memory). The engine row therefore takes twice the call's length in wall time: 60 s of call
// by default, another length from the environment variable ZAVO_BENCH_CALL_SECONDS (1 to 3600).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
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

// The demo's default call: Opus at 16000 Hz mono with the codec's own bit rate for that format.
constexpr int32_t kCodecOpus = 0x1006;
constexpr int kRate = 16000;
constexpr int kChannels = 1;
constexpr int kOpusBitRate = 18000;
constexpr int kFrameSamples = kRate / 50; // the encoder's 20 ms frame

constexpr int kSpeakers = 5;
constexpr uint32_t kOwnUid = 1000;
constexpr uint32_t kSenderUid = 1001;
constexpr uint32_t kFirstSpeakerUid = 2001;

constexpr double kDefaultCallSeconds = 60;

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The call's length in seconds, or 0 when ZAVO_BENCH_CALL_SECONDS holds no usable length.
double CallSeconds()
{
    const char* pszValue = std::getenv("ZAVO_BENCH_CALL_SECONDS");
    if (pszValue == nullptr || *pszValue == 0) return kDefaultCallSeconds;
    char* pEnd = nullptr;
    const double dSeconds = std::strtod(pszValue, &pEnd);
    return *pEnd == 0 && dSeconds >= 1 && dSeconds <= 3600 ? dSeconds : 0;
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

// An engine set up and started as the demo call's sending side, with the demo's default Opus call: "" or what
// failed.
std::string StartSender(CSpeechEngine* p, uint32_t uUid, CNetworkSink* pSink, CEngineEventHandler* pEvents)
{
    if (pEvents && p->SetEventHandler(pEvents) != 0) return "SetEventHandler failed";
    zavo_demo::SCallOptions options;
    options.nCodec = kCodecOpus;
    options.nRate = kRate;
    options.nChannels = kChannels;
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

double g_dEngineCpuPerMinute = 0; // the engine row's figure, for the floor row's ratio

void Fail(benchmark::State& state, const std::string& what)
{
    CCallSetup::Get().KeepFiles();
    state.SkipWithError((what + " (engine log in " + CCallSetup::Get().Dir() + ")").c_str());
}

void BM_CallEngine(benchmark::State& state)
{
    const double dSeconds = CallSeconds();
    CCallSetup& setup = CCallSetup::Get();
    if (dSeconds <= 0) return state.SkipWithError("ZAVO_BENCH_CALL_SECONDS: a length of 1 to 3600 s");
    if (!setup.Error().empty()) return state.SkipWithError(setup.Error().c_str());
    std::vector<STracedPacket> trace;
    std::string error = RecordCall(dSeconds, &trace);
    if (!error.empty()) return Fail(state, error);

    std::vector<uint32_t> uids;
    for (int i = 0; i < kSpeakers; ++i) uids.push_back(kFirstSpeakerUid + static_cast<uint32_t>(i));
    CPacketRecorder sent; // the host's network: a copy of each of the engine's own packets
    CReplayedSpeakers events(uids);
    EnginePtr pEngine(ZAVO_CreateEngine());
    error = pEngine ? StartSender(pEngine.get(), kOwnUid, &sent, &events) : "no engine";
    if (!error.empty()) return Fail(state, error);

    double dCpu = 0, dWall = 0;
    int32_t nDelivered = 0, nRefused = 0;
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double dCpu0 = ProcessCpuSeconds();
        CPacketReplay replay(pEngine.get(), trace, uids);
        replay.Join();
        dCpu = ProcessCpuSeconds() - dCpu0;
        dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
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
    g_dEngineCpuPerMinute = dCpu / dWall * 60;
    state.counters["cpu_s_per_min"] = g_dEngineCpuPerMinute;
    state.counters["call_s"] = dWall;
    state.counters["packets_in"] = nDelivered;
    state.counters["speaker_kbps"] = TraceKbps(trace);
    state.counters["refused"] = nRefused;
    state.counters["packets_out"] = nSent;
    state.counters["speakers_seen"] = events.SeenCount();
    state.counters["speakers_stat"] = stat.nSpeakers;
}
BENCHMARK(BM_CallEngine)
    ->Name("Call/Engine/Opus_16000_1/Send1Receive5")
    ->Iterations(1)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kSecond);

struct SOpusEncoderDeleter {
    void operator()(OpusEncoder* p) const { opus_encoder_destroy(p); }
};
struct SOpusDecoderDeleter {
    void operator()(OpusDecoder* p) const { opus_decoder_destroy(p); }
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, SOpusEncoderDeleter>;
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, SOpusDecoderDeleter>;

// The encoder as the engine's Opus coder opens it above 8000 Hz: general audio, then its ctl calls in its order.
OpusEncoderPtr EngineOpusEncoder()
{
    int nError = OPUS_OK;
    OpusEncoderPtr pEnc(opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &nError));
    if (!pEnc || nError != OPUS_OK) return nullptr;
    const int anResults[] = {
        opus_encoder_ctl(pEnc.get(), OPUS_SET_COMPLEXITY(10)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_VBR(1)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_VBR_CONSTRAINT(0)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_FORCE_CHANNELS(kChannels)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_DTX(0)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_BITRATE(kOpusBitRate)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_INBAND_FEC(1)),
        opus_encoder_ctl(pEnc.get(), OPUS_SET_PACKET_LOSS_PERC(3)),
    };
    for (int n : anResults)
        if (n != OPUS_OK) return nullptr;
    return pEnc;
}

// The speech file as 16-bit samples at the stream's rate, looped to dSeconds.
bool CallSpeech(double dSeconds, std::vector<int16_t>* pPcm)
{
    std::vector<float> speech;
    if (!zavo_demo::LoadMono(ZAVO_BENCH_CALL_INPUT, kRate, &speech) || speech.empty()) return false;
    pPcm->resize(static_cast<size_t>(dSeconds * kRate));
    for (size_t i = 0; i < pPcm->size(); ++i) {
        const float f = std::round(speech[i % speech.size()] * 32768.0f);
        (*pPcm)[i] = static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, f)));
    }
    return true;
}

void BM_CodecFloor(benchmark::State& state)
{
    const double dSeconds = CallSeconds();
    if (dSeconds <= 0) return state.SkipWithError("ZAVO_BENCH_CALL_SECONDS: a length of 1 to 3600 s");
    std::vector<int16_t> pcm;
    if (!CallSpeech(dSeconds, &pcm)) return state.SkipWithError("cannot read " ZAVO_BENCH_CALL_INPUT);
    const size_t nFrames = pcm.size() / kFrameSamples;
    std::vector<uint8_t> packet(420); // the engine's largest Opus frame
    std::vector<int16_t> out(kFrameSamples * kChannels);
    double dCpu = 0;
    for (auto _ : state) {
        OpusEncoderPtr pEnc = EngineOpusEncoder();
        std::vector<OpusDecoderPtr> decoders;
        for (int i = 0; i < kSpeakers; ++i) {
            int nError = OPUS_OK;
            decoders.emplace_back(opus_decoder_create(kRate, kChannels, &nError));
            if (!decoders.back() || nError != OPUS_OK) return state.SkipWithError("opus_decoder_create failed");
        }
        if (!pEnc) return state.SkipWithError("the Opus encoder did not open with the engine's settings");
        const double dCpu0 = ProcessCpuSeconds();
        for (size_t f = 0; f < nFrames; ++f) {
            const opus_int32 nBytes = opus_encode(pEnc.get(), pcm.data() + f * kFrameSamples, kFrameSamples,
                                                  packet.data(), static_cast<opus_int32>(packet.size()));
            // The engine sends nothing for a one-byte packet.
            if (nBytes <= 1) continue;
            for (const OpusDecoderPtr& pDec : decoders)
                benchmark::DoNotOptimize(opus_decode(pDec.get(), packet.data(), nBytes, out.data(), kFrameSamples, 0));
        }
        dCpu += ProcessCpuSeconds() - dCpu0;
    }
    const double dCpuPerMinute = dCpu / static_cast<double>(state.iterations()) / dSeconds * 60;
    state.counters["cpu_s_per_min"] = dCpuPerMinute;
    state.counters["call_s"] = dSeconds;
    if (g_dEngineCpuPerMinute > 0 && dCpuPerMinute > 0)
        state.counters["engine_over_floor"] = g_dEngineCpuPerMinute / dCpuPerMinute;
}
BENCHMARK(BM_CodecFloor)
    ->Name("Call/CodecFloor/Opus_16000_1/Encode1Decode5")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
