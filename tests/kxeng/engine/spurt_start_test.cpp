// A call between two engines wired as a host wires them, with voice detection on: every pause ends A's stream, so
// each talk spurt reaches B as a new stream on a speaker channel, the first five on channels never used before.
// Each spurt must be heard at its steady level from 120 ms after its first frame plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/vsound/feed.h"
#include "platform/vsound/vsound.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"
#include "zavo_engine.h"
#include "zavo_kx.h"

namespace {

constexpr uint32_t kUidA = 7;
constexpr int kRate = 8000;
constexpr int kSpurts = 6;

int Samples(int nMs) { return kRate / 1000 * nMs; }

struct CEngineDeleter {
    void operator()(CSpeechEngine* p) const { ZAVO_DestroyEngine(p); }
};
using EnginePtr = std::unique_ptr<CSpeechEngine, CEngineDeleter>;

// A's network: every packet and end of stream straight into B.
class CForwardSink : public CNetworkSink {
public:
    explicit CForwardSink(CSpeechEngine* pTo) : m_pTo(pTo) {}
    int32_t SendPacket(const void* pData, int32_t nLen, int32_t) override
    {
        return m_pTo->ReceiveNetPacket(static_cast<const uint8_t*>(pData), nLen, int32_t(kUidA), 0);
    }
    int32_t SendEOS(int32_t) override { return m_pTo->ReceiveEOS(int32_t(kUidA), 0); }

private:
    CSpeechEngine* m_pTo;
};

class CStreamStarts : public CEngineEventHandler {
public:
    int32_t OnEvent(int32_t nCode, int32_t, int32_t nValue2) override
    {
        if (nCode == 1 && nValue2 == 1) ++nStarted;
        return 0;
    }
    std::atomic<int> nStarted{0};
};

// One spurt as B played it: its gain against the input where the spurt settles in and where it is steady.
struct SSpurt {
    double dCorrelation = 0;
    double dEarlyGain = 0;  // 120-240 ms after the first frame
    double dSteadyGain = 0; // from 240 ms to the spurt's end
};

// Least-squares gain of y against x, and their correlation.
void Match(const int16_t* pX, const int16_t* pY, int nCount, double* pdGain, double* pdCorrelation)
{
    double xy = 0, xx = 0, yy = 0;
    for (int i = 0; i < nCount; ++i) {
        xy += double(pX[i]) * pY[i];
        xx += double(pX[i]) * pX[i];
        yy += double(pY[i]) * pY[i];
    }
    *pdGain = xx > 0 ? xy / xx : 0;
    *pdCorrelation = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The spurts in what one render stream played: runs of sound between stretches of at least 300 ms without any,
// each matched against the spurt's speech wherever voice detection let the stream begin. The first sample that
// is not zero is taken as the first frame's start (a fade-in starts at 0, so this errs late by a few samples).
void FindSpurts(const std::vector<int16_t>& played, const std::vector<int16_t>& speech, std::vector<SSpurt>* pOut)
{
    const int nPlayed = int(played.size());
    for (int i = 0; i < nPlayed;) {
        if (played[i] == 0) {
            ++i;
            continue;
        }
        int nEnd = i, nQuiet = 0;
        for (int j = i; j < nPlayed && nQuiet < Samples(300); ++j) {
            nQuiet = played[j] == 0 ? nQuiet + 1 : 0;
            if (played[j] != 0) nEnd = j + 1;
        }
        const int nLength = nEnd - i;
        if (nLength >= Samples(450)) {
            SSpurt s;
            int nAt = 0;
            for (int o = 0; o + Samples(450) <= int(speech.size()); ++o) {
                double dGain, dCorr;
                Match(&speech[o + Samples(250)], &played[i + Samples(250)], Samples(200), &dGain, &dCorr);
                if (dCorr > s.dCorrelation) s.dCorrelation = dCorr, nAt = o;
            }
            double dCorr;
            Match(&speech[nAt + Samples(120)], &played[i + Samples(120)], Samples(120), &s.dEarlyGain, &dCorr);
            const int nSteady = std::min(int(speech.size()) - nAt, nLength) - Samples(240);
            Match(&speech[nAt + Samples(240)], &played[i + Samples(240)], nSteady, &s.dSteadyGain, &dCorr);
            pOut->push_back(s);
        }
        i = nEnd;
    }
}

// Selects the device whose name starts with name through a control's count, name and id operations.
template <class Ctrl, class Cnt, class Name>
int32_t SelectByName(Ctrl* pCtrl, Cnt fnCnt, Name fnName, const std::u16string& name)
{
    int32_t nCnt = 0;
    if ((pCtrl->*fnCnt)(&nCnt) != 0) return -1;
    for (int32_t i = 0; i < nCnt; ++i) {
        SP_ENG_DEV_INFO info{};
        if ((pCtrl->*fnName)(i, &info) == 0 && std::u16string(info.strDevName).find(name) == 0)
            return pCtrl->SelectDeviceById(info.strDevID);
    }
    return -1;
}

TEST(TalkSpurtStart, EverySpurtIsAtItsLevel120msAfterItsFirstFrame)
{
    std::string error;
    vsound::SetPlayedLimit(vsound::kPlayedLimit);
    ASSERT_TRUE(vsound::LoadConfigText("card \"Side A\"\ninput \"A Mic\" type=mic\noutput \"A Speakers\"\n"
                                       "card \"Side B\"\ninput \"B Mic\" type=mic\noutput \"B Speakers\"\n"
                                       "default capture \"A Mic\"\ndefault render \"A Speakers\"\n",
                                       &error))
        << error;
    // Six spurts of the same words (1.36 s without a pause inside), each followed by a pause that ends the
    // stream, over a faint noise floor as a real microphone has.
    const testkit::WavData fixture = testkit::ReadWav(testkit::DataPath("speech_8000_mono.wav"));
    ASSERT_EQ(fixture.nSampleRate, kRate);
    const std::vector<int16_t> speech(fixture.samples.begin() + Samples(1540), fixture.samples.begin() + Samples(2900));
    testkit::WavData input;
    input.nSampleRate = kRate;
    input.nChannels = 1;
    input.samples.assign(size_t(Samples(600)), 0);
    for (int i = 0; i < kSpurts; ++i) {
        input.samples.insert(input.samples.end(), speech.begin(), speech.end());
        input.samples.insert(input.samples.end(), size_t(Samples(700)), 0);
    }
    uint32_t nNoise = 1;
    for (int16_t& v : input.samples) {
        nNoise = nNoise * 1664525u + 1013904223u;
        v = int16_t(std::clamp(int(v) + int(nNoise >> 27) - 16, -32768, 32767));
    }
    ASSERT_TRUE(vsound::SetInputFeed(u"A Mic", std::make_shared<vsound::CWavFeed>(input, false)));

    // A goes first: its network thread calls into B.
    const EnginePtr pB(ZAVO_CreateEngine());
    const EnginePtr pA(ZAVO_CreateEngine());
    ASSERT_TRUE(pA && pB);
    CStreamStarts starts;
    CForwardSink line(pB.get());
    ASSERT_EQ(pB->SetEventHandler(&starts), 0);
    ASSERT_EQ(pB->Init(), 0);
    ASSERT_EQ(pB->SetStreamFormat(kRate, 1), 0);
    // B plays on its own speakers and does not read A's microphone (each reader would take the feed in turn).
    CSpeakerControl* pSpeakers = nullptr;
    CMicControl* pMic = nullptr;
    ASSERT_EQ(pB->GetSpeakerControl(&pSpeakers), 0);
    ASSERT_EQ(pB->GetMicControl(&pMic), 0);
    ASSERT_EQ(SelectByName(pSpeakers, &CSpeakerControl::GetOutDevCnt, &CSpeakerControl::GetOutDevName, u"B Speakers"),
              0);
    ASSERT_EQ(SelectByName(pMic, &CMicControl::GetCapDevCnt, &CMicControl::GetCapDevName, u"B Mic"), 0);
    ASSERT_EQ(pB->EnableMic(false), 0);
    ASSERT_EQ(pB->Start(), 0);
    ASSERT_EQ(pA->SetUserID(kUidA), 0);
    ASSERT_EQ(pA->SetNetworkSink(&line), 0);
    ASSERT_EQ(pA->Init(), 0);
    ASSERT_EQ(pA->SetStreamFormat(kRate, 1), 0);
    ASSERT_EQ(pA->SetCodec(0x1001, false), 0); // PCM: B's output is A's input, up to the gains under test
    ASSERT_TRUE(pA->IsVadEnabled());
    ASSERT_EQ(pA->EnableMic(true), 0);
    ASSERT_EQ(pA->Start(), 0);
    const int nCallMs = int(input.samples.size() / (kRate / 1000));
    Sleep(DWORD(nCallMs + 1000));
    EXPECT_EQ(pA->Stop(), 0);
    Sleep(500); // B plays out the last spurt
    EXPECT_EQ(pB->Stop(), 0);
    EXPECT_GE(starts.nStarted.load(), kSpurts); // voice detection may also let a moment of the noise through

    std::vector<SSpurt> spurts;
    for (const vsound::SPlayedStream& stream : vsound::PlayedStreams(u"B Speakers")) {
        ASSERT_EQ(stream.format.nChannels, 1);
        ASSERT_EQ(stream.nDroppedBytes, 0u);
        const auto* p = reinterpret_cast<const int16_t*>(stream.bytes.data());
        FindSpurts(std::vector<int16_t>(p, p + stream.bytes.size() / 2), speech, &spurts);
    }
    ASSERT_EQ(spurts.size(), size_t(kSpurts));
    for (size_t i = 0; i < spurts.size(); ++i) {
        const SSpurt& s = spurts[i];
        // PCM carries the waveform: 0.996 and a gain of 1.007 (the capture's DC removal) with every core busy.
        EXPECT_GT(s.dCorrelation, 0.9) << i;
        EXPECT_NEAR(s.dSteadyGain, 1.0, 0.1) << i;
        // What a listener tolerates at a spurt's start; a one-second fade gives -18 dB here.
        EXPECT_GT(20 * std::log10(std::max(s.dEarlyGain, 1e-6) / s.dSteadyGain), -6.0)
            << "spurt " << i << ": early gain " << s.dEarlyGain << ", steady " << s.dSteadyGain;
    }
}

} // namespace
