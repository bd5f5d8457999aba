// The codec nodes per 20 ms frame beside the bare wrappers on the same frames: the encoder node's ProcessInput
// and ProcessOutput against the row's wrapper's SetInput and GetEncoded, and the decoder node's against SetInput
// and GetFrame. The node's overhead shows as the ratio of each pair.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "audiocodec/nodes/auto_dec.h"
#include "audiocodec/nodes/auto_enc.h"
#include "bench/audiocodec/bench_frames.h"

namespace {

using namespace benchframes;

// The decoder node's events go to an upstream that takes them and does nothing, as the jitter buffer does with
// event 1.
class CEventSink : public CParserNotify {
public:
    int32_t DeliverOutput(int32_t, CDatBuf*) override { return RES_OK; }
    // The sink has no buffers to give: the pointer is nulled before failing, so a caller that
    // ignores the result does not go on with a stale one.
    int32_t GetOutputBuffer(int32_t, CDatBuf** ppBuf) override
    {
        *ppBuf = nullptr;
        return RES_FAIL;
    }
    int32_t GetInputBuffer(int32_t, CDatBuf** ppBuf) override
    {
        *ppBuf = nullptr;
        return RES_FAIL;
    }
    int32_t PullInput(int32_t, CDatBuf*, int32_t) override { return RES_FAIL; }
    int32_t SendEventUpstream(int32_t, int32_t, int32_t nValue, int32_t) override
    {
        // Counts the event's value as used, so the compiler cannot discard the work that led to
        // it.
        benchmark::DoNotOptimize(nValue);
        return RES_OK;
    }
};

// A buffer with an empty block of nBytes, as a pool hands one out.
BufPtr OutputBuffer(int nBytes)
{
    std::vector<uint8_t> zeros(static_cast<size_t>(nBytes));
    return MakeBuf(zeros.data(), nBytes);
}

// Runs the frames in order through one encoder, so its state carries over from frame to frame as
// in a real stream. The decode benchmarks call this before their loops, which keeps encoding out
// of their times.
std::vector<BufPtr> EncodedBuffers(const EncTableEntry& row, const std::vector<BufPtr>& pcm)
{
    std::unique_ptr<CEncBase> pEnc(CreateRowEncoder(row, row.defaultBitRate));
    std::vector<BufPtr> encoded;
    std::vector<uint8_t> out(1380);
    for (const BufPtr& pBuf : pcm) {
        pEnc->SetInput(pBuf.get());
        // GetEncoded is an argument here, so it has filled out and returned the frame's length
        // before MakeBuf runs.
        encoded.push_back(MakeBuf(out.data(), pEnc->GetEncoded(out.data(), 1380)));
    }
    return encoded;
}

// The caller owns the returned reference and must Release it, as NodeEncode does once the type is
// set.
CParStrmType* PcmType(const EncTableEntry& row)
{
    CPCMStrmType* pType = nullptr;
    CPCMStrmType::Create(&pType, row.sampleRate, row.channels, row.bits, row.duration);
    return pType;
}

void BareEncode(benchmark::State& state, int nRow)
{
    const EncTableEntry& row = EncTable[nRow];
    std::vector<BufPtr> pcm = PcmBuffers(MakeFrames(row.sampleRate, row.channels));
    std::unique_ptr<CEncBase> pEnc(CreateRowEncoder(row, row.defaultBitRate));
    BufPtr pOut = OutputBuffer(1380);
    uint8_t* pData = nullptr;
    // The pointer is fetched once, outside the loop, so that only the wrapper's two calls and the
    // frame lookup are timed.
    pOut->GetData(nullptr, &pData);
    int i = 0;
    for (auto _ : state) {
        // The index wraps after kFrames, so the input repeats while the encoder keeps its state
        // across the jump from the last frame to the first.
        pEnc->SetInput(pcm[static_cast<size_t>(i++ % kFrames)].get());
        benchmark::DoNotOptimize(pEnc->GetEncoded(pData, pOut->GetCapacity()));
    }
}

void NodeEncode(benchmark::State& state, int nRow)
{
    const EncTableEntry& row = EncTable[nRow];
    std::vector<BufPtr> pcm = PcmBuffers(MakeFrames(row.sampleRate, row.channels));
    CAutoEnc enc;
    CParStrmType* pType = PcmType(row);
    enc.SetInputType(0, pType);
    pType->Release();
    enc.SetCodec(row.codecId, 0);
    // The node picks its row itself from the input type and codec id. Unless it lands on nRow, the
    // pair would time different codecs, so the benchmark is skipped.
    if (enc.StartParser() != RES_OK || enc.GetCodecRow() != nRow) {
        state.SkipWithError("no encoder for the row");
        return;
    }
    BufPtr pOut = OutputBuffer(1380);
    int i = 0;
    for (auto _ : state) {
        enc.ProcessInput(0, pcm[static_cast<size_t>(i++ % kFrames)].get());
        benchmark::DoNotOptimize(enc.ProcessOutput(0, pOut.get()));
    }
    enc.StopParser();
}

// One index serves both tables: EncTable[nRow] makes the packets that DecTable[nRow] decodes, so
// the two rows must describe the same codec and format.
void BareDecode(benchmark::State& state, int nRow)
{
    const DecTableEntry& row = DecTable[nRow];
    std::vector<BufPtr> encoded =
        EncodedBuffers(EncTable[nRow], PcmBuffers(MakeFrames(row.sampleRate, row.channels)));
    std::unique_ptr<CDecBase> pDec(CreateRowDecoder(row, row.bitRate));
    // Room for 20 ms of 48000 Hz stereo at 2 bytes a sample: 960 * 2 * 2 = 3840.
    BufPtr pOut = OutputBuffer(3840);
    uint8_t* pData = nullptr;
    pOut->GetData(nullptr, &pData);
    int i = 0;
    for (auto _ : state) {
        pDec->SetInput(encoded[static_cast<size_t>(i++ % kFrames)].get());
        benchmark::DoNotOptimize(pDec->GetFrame(pData, pOut->GetCapacity()));
    }
}

void NodeDecode(benchmark::State& state, int nRow)
{
    const DecTableEntry& row = DecTable[nRow];
    std::vector<BufPtr> encoded =
        EncodedBuffers(EncTable[nRow], PcmBuffers(MakeFrames(row.sampleRate, row.channels)));
    // Declared before the decoder and so destroyed after it, which keeps the notify pointer valid
    // on the early return too.
    CEventSink sink;
    CAutoDec dec;
    dec.SetNotify(&sink);
    CParStrmType* pType = nullptr;
    CParStrmType::CreateAudio(&pType, row.codecId, row.sampleRate, row.channels, row.bits, row.duration, 0);
    dec.SetInputType(0, pType);
    pType->Release();
    if (dec.StartParser() != RES_OK || dec.GetDecSel() != nRow) {
        state.SkipWithError("no decoder for the row");
        return;
    }
    BufPtr pOut = OutputBuffer(3840);
    int i = 0;
    for (auto _ : state) {
        dec.ProcessInput(0, encoded[static_cast<size_t>(i++ % kFrames)].get());
        benchmark::DoNotOptimize(dec.ProcessOutput(0, pOut.get()));
        // The one output buffer serves every iteration, so flags left by a frame are cleared
        // before the next. This call is inside the timed loop and counts towards the node's
        // figure.
        pOut->SetFlags(0);
    }
    // Stopped while the sink is still attached, so an event sent during the stop has somewhere to
    // go.
    dec.StopParser();
    dec.SetNotify(nullptr);
}

struct Row {
    const char* pszName;
    int nRow;
};
// The name is only a label and nothing checks it against the tables, so a change in row order must
// be followed here by hand.
constexpr Row kRows[] = {{"Opus_48000_2", 13}, {"SpeexMidSide_16000_2", 2}, {"CELT_48000_2", 0}};

int RegisterAll()
{
    for (const Row& row : kRows) {
        const int nRow = row.nRow;
        const std::string strName = row.pszName;
        // Wrapper and node are registered next to each other, for instance
        // Encode/Opus_48000_2/wrapper and then Encode/Opus_48000_2/node, so each pair can be
        // compared directly.
        benchmark::RegisterBenchmark(("Encode/" + strName + "/wrapper").c_str(), BareEncode, nRow);
        benchmark::RegisterBenchmark(("Encode/" + strName + "/node").c_str(), NodeEncode, nRow);
        benchmark::RegisterBenchmark(("Decode/" + strName + "/wrapper").c_str(), BareDecode, nRow);
        benchmark::RegisterBenchmark(("Decode/" + strName + "/node").c_str(), NodeDecode, nRow);
    }
    return 0;
}

// The initializer registers the benchmarks before main runs. It passes on row numbers only and
// does not read the codec tables, so their initialization order does not matter.
const int g_nRegistered = RegisterAll();

} // namespace
