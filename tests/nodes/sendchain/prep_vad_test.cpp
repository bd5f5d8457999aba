// The voice-activity node: sequences of blocks and detector answers against what leaves (passed, marked, end of
// stream) and the voice events, its pins, and a run with the real detector on speech.
#include <algorithm>

#include "audiodsp/base/dsp_interfaces.h"
#include "nodes/sendchain/prep_vad.h"
#include "tests/nodes/common/fake_dsp.h"
#include "tests/nodes/common/node_chain.h"

namespace {

using namespace nodetest;
using testkit::FakeType;

const FakeType kLink = FakeType::Pcm(48000, 2);

// The test and the fake detector share one DspScript: the test writes the next answer into it and
// later reads back the calls the detector got. m_pVad is a plain pointer to a node kept alive
// through m_parsers, so once m_parsers is cleared it must not be used until Make has run again.
class PrepVadTest : public NodeChainTest {
protected:
    // With bReal the node makes the real detector.
    void Make(bool bReal = false)
    {
        // An empty DspCreator is what selects the real detector; the script then plays no part in
        // the answers.
        m_pVad = Own<CPrepVad>(bReal ? DspCreator{} : FakeCreator<CFakeVad>(m_pScript, audiodsp::DSP_VAD));
        Build(m_pVad, &kLink);
    }

    // One block per step: 'T' a DBF_ST block, 'S' speech, '.' no speech, 'X' a detector error, 'Z' a DBF_EOS
    // block with samples. Switches between blocks: 'o'/'O' output off/on, 'v'/'V' analysis off/on. Returns
    // what left per block: 'P' passed unchanged, 'M' marked DBF_SILENT, 'E' a bare end of stream.
    std::string Run(const std::string& strSteps)
    {
        std::string strOut;
        for (char c : strSteps) {
            // The continue statements belong to the for loop, so a switch letter flips the node
            // and adds neither a block nor an output letter.
            switch (c) {
            case 'o': m_pVad->EnableOutput(false); continue;
            case 'O': m_pVad->EnableOutput(true); continue;
            case 'v': m_pVad->EnableVad(false); continue;
            case 'V': m_pVad->EnableVad(true); continue;
            default: break;
            }
            {
                // The inner scope drops the mutex before Push, so it is not held while the node
                // runs. 'X' sets "no speech" along with the error -2, and 'T' also sets "no
                // speech", so when such a block passes, the detector's voice answer cannot be the
                // reason.
                std::lock_guard<std::mutex> lock(m_pScript->mutex);
                m_pScript->voices = {c == 'S' ? 1 : 0};
                m_pScript->results = {c == 'X' ? -2 : 0};
            }
            Block block;
            // Each block adds one letter to strOut, so its size is the index of the current block.
            // It shifts the ramp and sets the sequence number (1 for the first block), so an older
            // block let out again fails the comparison in Classify.
            block.samples = Ramp(960, 2, static_cast<int16_t>(strOut.size()));
            block.nFlags = c == 'T' ? DBF_ST : c == 'Z' ? DBF_EOS : DBF_TSO;
            block.nSeq = static_cast<int64_t>(strOut.size()) + 1;
            ClearSeen();
            EXPECT_EQ(Push(block), RES_OK);
            std::vector<SeenBlock> seen = Seen();
            // The '?' keeps one letter per block, so the blocks after a failure still get the
            // right index.
            if (seen.size() != 1) {
                ADD_FAILURE() << "block " << strOut.size() << " left " << seen.size() << " times";
                strOut += '?';
                continue;
            }
            strOut += Classify(seen[0], block);
        }
        return strOut;
    }
    static char Classify(const SeenBlock& seen, const Block& block)
    {
        // A 'Z' block that passed unchanged also carries exactly DBF_EOS; the zero length and the
        // missing type are what tell a bare end of stream from it.
        if (seen.nFlags == DBF_EOS && seen.nLength == 0 && seen.pType == nullptr) return 'E';
        const bool bSame = seen.samples == block.samples && seen.nSeq == block.nSeq;
        // 'M' and 'P' differ only while the pushed block itself lacks DBF_SILENT, which Run never
        // sets.
        if (bSame && seen.nFlags == (block.nFlags | DBF_SILENT)) return 'M';
        if (bSame && seen.nFlags == block.nFlags) return 'P';
        return '?';
    }
    // An event is three numbers: the code, the voice value and a zero. The first and last are
    // checked here and the values returned in order.
    std::vector<int32_t> VoiceEvents() const
    {
        std::vector<int32_t> values;
        for (const auto& e : m_events.Events()) {
            EXPECT_EQ(e[0], CPrepVad::kEventVoice);
            EXPECT_EQ(e[2], 0);
            values.push_back(e[1]);
        }
        return values;
    }

    std::shared_ptr<DspScript> m_pScript = std::make_shared<DspScript>();
    CPrepVad* m_pVad = nullptr;
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

TEST_F(PrepVadTest, SequencesGiveTheirOutputsAndEvents)
{
    struct Case {
        const char* pszName;
        std::string strSteps;
        std::string strOut;
        std::vector<int32_t> events;
    };
    // With output on, ten non-speech blocks after speech still pass, the eleventh leaves as a bare
    // end of stream and later ones are marked: 'T', 'S' and ten '.' give twelve 'P', then 'E',
    // 'M', 'M'. Speech restarts the count: a lone '.' between speech blocks does not shorten the
    // ten that follow. Switching the output off skips this wait, and the very next block becomes
    // 'E'.
    const Case cases[] = {
        {"output off from the start", "TSS.", "EMMM", {0}},
        {"output off while active", "OTSSoSSOS", "PPPEMP", {1, 0, 1}},
        {"25 speech blocks", "OT" + Repeat('S', 24) + "SS", Repeat('P', 27), {1, 2}},
        {"speech, then silence until speech returns", "OTS" + Repeat('.', 10) + "..." + "S",
         Repeat('P', 12) + "EMM" + "P", {1, 0, 1}},
        {"one silent block inside speech", "OTSS.SS" + Repeat('.', 10) + ".", Repeat('P', 16) + "E", {1, 0}},
        {"analysis off counts as speech", "OvTS" + Repeat('.', 12), Repeat('P', 14), {1}},
        {"a new stream type counts as speech", "OTS" + Repeat('.', 11) + "T", Repeat('P', 12) + "EP", {1, 0, 1}},
        {"a detector error counts as speech", "OTS" + Repeat('X', 12), Repeat('P', 14), {1}},
        {"no format seen yet", "OSS", "EM", {0}},
        {"an end of stream held", "OTSZZS", "PPEMP", {1, 0, 1}},
    };
    // The silence count and the stream state live in the node, so each case gets a new one. The
    // topology goes down before its nodes are cleared, and the new script must be in place before
    // Make hands it to the creator.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_topo.Uninit();
        m_parsers.clear();
        m_events.Clear();
        m_pScript = std::make_shared<DspScript>();
        m_topo.Init();
        Make();
        EXPECT_EQ(Run(c.strSteps), c.strOut);
        EXPECT_EQ(VoiceEvents(), c.events);
    }
}

TEST_F(PrepVadTest, DetectorSeesWholeBlocksAndReportsAreLogged)
{
    Make();
    EXPECT_FALSE(m_pVad->IsOutputEnabled());
    m_pVad->EnableOutput(true);
    EXPECT_TRUE(m_pVad->IsOutputEnabled());
    EXPECT_EQ(Run("TS" + Repeat('.', 11)), Repeat('P', 12) + "E");
    // Thirteen blocks go in but only twelve are analysed, because the 'T' block is not. The length
    // counts samples over both channels: 960 frames * 2 = 1920.
    EXPECT_EQ(m_pScript->calls, std::vector<int>(12, 1920));
    const std::string strLog = Log();
    EXPECT_EQ(CountOf(strLog, "[Info][CPrepVad][ProcessInput] Format changed\n"), 1u);
    // nSamples in this log line carries the sample rate, 48000, not the 960 frames of the block.
    EXPECT_EQ(CountOf(strLog, "[Info][CPrepVad][ProcessInput] DBF_ST found, nSamples: 48000, nChannels: 2\n"), 1u);
    EXPECT_EQ(CountOf(strLog, "[INFO] Prep -- VAD Voice [Active] Detected\n"), 1u);
    EXPECT_EQ(CountOf(strLog, "[INFO] Prep -- VAD Voice [Inactive] Detected\n"), 1u);
}

TEST_F(PrepVadTest, UntakenFormatCountsAsSpeechWithoutAnalysis)
{
    Make();
    m_pVad->EnableOutput(true);
    Block st;
    // 240 frames of 8 channels are 1920 samples, as many as in a 960-frame stereo block, so only
    // the format is unusual here, not the size.
    st.samples = Ramp(240, 8);
    st.nFlags = DBF_ST;
    st.type = FakeType::Pcm(48000, 8);
    EXPECT_EQ(Feed(st).nInput, RES_OK);
    Block block = st;
    block.nFlags = 0;
    // RES_FAIL reports the format, yet the block is held and leaves all the same. Twelve rounds
    // are one more than the eleven non-speech blocks that would end the stream.
    for (int i = 0; i < 12; ++i) {
        FeedResult r = Feed(block);
        EXPECT_EQ(r.nInput, RES_FAIL);
        EXPECT_EQ(r.outputs, (std::vector<int32_t>{RES_OK, RES_NEED_INPUT}));
    }
    EXPECT_TRUE(m_pScript->calls.empty());
    for (const SeenBlock& s : Seen()) EXPECT_EQ(s.nFlags & (DBF_EOS | DBF_SILENT), 0u);
}

TEST_F(PrepVadTest, PinsNullBlocksAndNothingHeld)
{
    Make();
    CRefHolder<CDatBuf> out;
    ASSERT_EQ(m_pNode->GetOutputBuffer(0, out.Put()), RES_OK);
    EXPECT_EQ(m_pVad->ProcessOutput(0, out.Get()), RES_NEED_INPUT);
    EXPECT_EQ(m_pVad->ProcessOutput(1, out.Get()), RES_INVALIDARG);
    EXPECT_EQ(m_pVad->ProcessOutput(0, nullptr), RES_INVALIDARG);
    // CSpeexEC answers RES_OK to an unknown input pin or a null block; this node refuses both.
    EXPECT_EQ(m_pVad->ProcessInput(1, out.Get()), RES_INVALIDARG);
    EXPECT_EQ(m_pVad->ProcessInput(0, nullptr), RES_INVALIDARG);
    CRefHolder<CParStrmType> type;
    EXPECT_EQ(m_pVad->GetInputType(0, 0, type.Put()), RES_NO_MORE_ITEMS);
    ASSERT_EQ(m_pVad->GetOutputType(0, 0, type.Put()), RES_OK);
    EXPECT_EQ(type->PCMFormat()->nSampleRate, 48000);
    EXPECT_EQ(m_pVad->GetOutputType(0, 1, type.Put()), RES_NO_MORE_ITEMS);
}

TEST_F(PrepVadTest, StartFailsWithoutDetector)
{
    // The detector is required: when its creator fails, neither the node nor the topology starts,
    // whereas CSpeexNsEx starts without its object. The last argument of Build leaves the start to
    // the test.
    m_pVad = Own<CPrepVad>(FakeCreator<CFakeVad>(m_pScript, audiodsp::DSP_VAD, true));
    Build(m_pVad, &kLink, false, 8192, false);
    EXPECT_EQ(m_pVad->StartParser(), RES_FAIL);
    EXPECT_NE(m_topo.Start(), RES_OK);
}

// The real detector on the speech fixture, led and followed by a second of quiet noise, doubled to stereo: voice
// is reported while the speech plays and ends after it.
TEST_F(PrepVadTest, RealDetectorFollowsSpeech)
{
    const testkit::WavData wav = testkit::ReadWav(testkit::DataPath("speech_48000_mono.wav"));
    ASSERT_EQ(wav.nSampleRate, 48000);
    std::vector<int16_t> mono(48000, 0);
    mono.insert(mono.end(), wav.samples.begin(), wav.samples.end());
    mono.resize(mono.size() + 48000, 0);
    const std::vector<int16_t> noise = Noise(mono.size(), 60, 3);
    // The sum of two int16_t values is an int, so clamp sees the true value before it is narrowed:
    // 32760 + 60 becomes 32767 instead of wrapping.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<int16_t>(std::clamp(mono[i] + noise[i], -32768, 32767));

    Make(true);
    m_pVad->EnableOutput(true);
    // Integer division: a tail shorter than 960 samples is never pushed.
    const size_t nBlocks = mono.size() / 960;
    int nLastAudible = 0;
    std::vector<std::pair<size_t, int32_t>> events; // block index, value
    for (size_t b = 0; b < nBlocks; ++b) {
        Block block;
        double fPower = 0;
        for (size_t i = 0; i < 960; ++i) {
            const int16_t s = mono[b * 960 + i];
            block.samples.push_back(s);
            block.samples.push_back(s);
            fPower += static_cast<double>(s) * s / 960;
        }
        // fPower is the mean square of the block, so 1e4 stands for an RMS of 100.
        if (fPower > 1e4) nLastAudible = static_cast<int>(b);
        // The first block must bring the type: without a format seen, the node ends the stream
        // whatever the detector says.
        block.nFlags = b == 0 ? DBF_ST : 0;
        // Comparing the event count before and after the push ties each new event to the block
        // that raised it.
        const size_t nBefore = m_events.Events().size();
        ASSERT_EQ(Push(block), RES_OK);
        for (size_t e = nBefore; e < m_events.Events().size(); ++e) events.emplace_back(b, m_events.Events()[e][1]);
    }
    // The leading second is 48000 / 960 = 50 blocks, so speech begins with block 50.
    const size_t nSpeechStart = 50;
    const size_t nSpeechEnd = nSpeechStart + wav.samples.size() / 960;
    bool bVoiceDuringSpeech = false;
    // Block 0 counts as speech because of its DBF_ST and raises an active event of its own; the
    // bounds keep that event from satisfying the check.
    for (const auto& e : events) bVoiceDuringSpeech |= e.second == 1 && e.first > nSpeechStart && e.first < nSpeechEnd;
    EXPECT_TRUE(bVoiceDuringSpeech);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().second, CPrepVad::kVoiceInactive);
    // Ten blocks still pass after the last speech, so if the last audible block is L, the end
    // comes at L + 11 at the earliest. The quiet second at the end gives it 50 blocks to happen
    // in.
    EXPECT_GT(events.back().first, static_cast<size_t>(nLastAudible) + 10);
    EXPECT_LT(events.back().first, nBlocks - 1);
}

} // namespace
