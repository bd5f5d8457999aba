/*
 * Feeds a jitter buffer from a test and pulls from it as a renderer would, checking what comes
 * out. Push stamps the frame's index into both its sequence value and its 8 data bytes, and Pull
 * compares the two and the order of the frames. Breaches gather in one failure list that
 * CheckState extends and returns. RunScript turns a line of words into these calls and reports
 * pulls that differ from their expectation. The driver owns the pools and stream types behind the
 * frames, so it can tell whether all buffers came back.
 */
#include "tests/kxeng/jitter/jitter_driver.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace jittertest {

namespace {

constexpr int32_t kFrameBytes = 8; // each frame carries its own index
constexpr int32_t kPrefill = 8;

// The reference taken here belongs to the caller; the driver's destructor gives it back with
// Release.
template <class TAlloc>
TAlloc* NewAlloc()
{
    TAlloc* pAlloc = new TAlloc();
    pAlloc->AddRef();
    return pAlloc;
}

} // namespace

CJitterDriver::CJitterDriver() : m_pBufs(NewAlloc<CDatBufAlloc>()), m_pBlks(NewAlloc<CDatBlkAlloc>())
{
    m_pBufs->Init(kPrefill, false);
    m_pBlks->Init(kFrameBytes, kPrefill, false);
}

CJitterDriver::~CJitterDriver()
{
    // Stopped first, while the stream types and the pools that its frames came from are still
    // held.
    m_jitter.StopParser();
    for (auto& entry : m_types) entry.second->Release();
    m_pBufs->Release();
    m_pBlks->Release();
}

// One type per codec and bit rate, so frames with equal settings share the same pointer. The map
// keeps the reference until the destructor; callers must not release it.
CParStrmType* CJitterDriver::TypeFor(int32_t nCodec, int32_t nBitRate)
{
    auto key = std::make_pair(nCodec, nBitRate);
    auto it = m_types.find(key);
    if (it != m_types.end()) return it->second;
    CParStrmType* pType = nullptr;
    CParStrmType::CreateAudio(&pType, nCodec, 48000, 1, 16, STRM_FRAME_DURATION, nBitRate);
    m_types[key] = pType;
    return pType;
}

int32_t CJitterDriver::Push(const FrameArgs& frame)
{
    // Has to be read before Alloc: with no free buffer the pool must grow by one, and AllReturned
    // adds these to the prefill. With 8 prefilled and 10 in use at once, 2 are counted.
    if (m_pBufs->GetPool()->GetFreeCount() == 0) ++m_nBufsMade;
    CDatBuf* pBuf = nullptr;
    m_pBufs->Alloc(&pBuf);
    if (frame.bEos) {
        pBuf->SetFlags(DBF_EOS);
    } else {
        if (m_pBlks->GetPool()->GetFreeCount() == 0) ++m_nBlksMade;
        CDatBlk* pBlk = nullptr;
        m_pBlks->Alloc(&pBlk);
        // A sequence value given by the test wins over the index. The index is then derived from
        // it again, so that the data match what Pull computes by the same division.
        const int64_t nSeq = frame.nSeq >= 0 ? frame.nSeq : frame.nIndex * kIndexUnits;
        const int64_t nIndex = nSeq / kIndexUnits;
        std::memcpy(pBlk->GetData(), &nIndex, sizeof(nIndex));
        pBuf->AttachDatBlk(pBlk, 0, kFrameBytes);
        pBuf->SetFlags(DBF_ST | DBF_STAMP | DBF_TSO | frame.nFlags);
        pBuf->SetSeqValue(nSeq);
        pBuf->SetStreamKey(frame.nKey);
        if (frame.nCodec != 0) pBuf->SetStrmType(TypeFor(frame.nCodec, frame.nBitRate));
        // Explicit user words win over the level; with neither, the user words are left unset.
        if (frame.userWords)
            pBuf->SetUID(frame.userWords->first, frame.userWords->second);
        else if (frame.nLevel >= 0)
            pBuf->SetUID(1, frame.nLevel);
    }
    // An end-of-stream buffer names no frame, so it must not move the number that "run" continues
    // from.
    if (!frame.bEos) m_nNewestPushed = std::max(m_nNewestPushed, frame.nIndex);
    int32_t nRes = m_jitter.ProcessInput(0, pBuf);
    pBuf->Release();
    return nRes;
}

PullOut CJitterDriver::Pull(int32_t nQueuedMs, int32_t nSilentFrames)
{
    PullOut out;
    CDatBuf* pReq = nullptr;
    if (!CDatBuf::Create(&pReq)) {
        Fail("no request buffer");
        return out;
    }
    CDatBlk* pBlk = nullptr;
    CDatBlk::Create(&pBlk, 512);
    pReq->AttachDatBlk(pBlk, 0, 512);
    pReq->SetFlags(kRequestFlags);
    pReq->SetUID(nQueuedMs, nSilentFrames);
    out.nResult = m_jitter.ProcessOutput(0, pReq);
    out.nFlags = pReq->GetFlags();
    out.nLength = pReq->GetLength();
    // Only real frames are checked and counted; concealment, end of stream and "not needed" carry
    // no index to compare.
    const bool bFrame = out.nResult == RES_OK && (out.nFlags & (DBF_LOST | DBF_EOS | DBF_NOTNEED)) == 0;
    if (bFrame) {
        out.nIndex = pReq->GetSeqValue() / kIndexUnits;
        int32_t nLen = 0;
        uint8_t* pData = nullptr;
        // Stays -1 when the data are missing or not 8 bytes long, so that fails the comparison as
        // well.
        int64_t nCarried = -1;
        if (pReq->GetData(&nLen, &pData) == 0 && nLen == kFrameBytes) std::memcpy(&nCarried, pData, sizeof(nCarried));
        if (nCarried != out.nIndex) Fail("frame " + std::to_string(out.nIndex) + " carries other data");
        // A first frame may restart at a lower index, so the order check is reset before it is
        // made. Otherwise indexes must rise strictly: 5 after 5 fails too.
        if (out.nFlags & DBF_FIRST) m_nLastOut = -1;
        if (out.nIndex <= m_nLastOut)
            Fail("frame " + std::to_string(out.nIndex) + " after " + std::to_string(m_nLastOut));
        m_nLastOut = out.nIndex;
        ++m_nHandedOut;
    }
    pReq->Release();
    return out;
}

PullOut CJitterDriver::PullNull()
{
    PullOut out;
    out.nResult = m_jitter.ProcessOutput(0, nullptr);
    return out;
}

const std::vector<std::string>& CJitterDriver::CheckState()
{
    CJitterEx::Snapshot snap = m_jitter.GetSnapshot();
    if (snap.nBuffered > CJitterRing::kSlots) Fail("buffered " + std::to_string(snap.nBuffered));
    // Two entries per frame over 15 s: at most 1500 at 20 ms frames, 750 at 40 ms.
    if (snap.nArrivalEvents > snap.nEventCapacity || snap.nOutputEvents > snap.nEventCapacity ||
        snap.nEventCapacity > 2 * 15000 / snap.delay.nFrameMs)
        Fail("event lists beyond their cap");
    if (snap.nDelaySamples > CDelaySamples::kMaxSamples) Fail("delay samples " + std::to_string(snap.nDelaySamples));
    if (snap.nDuplicateWindow > 20000 / snap.delay.nFrameMs) Fail("duplicate window too wide");
    if (snap.nLostRaw < 0) Fail("lost frames " + std::to_string(snap.nLostRaw));
    if (snap.delay.nMin > snap.delay.nMax) Fail("minimum delay above maximum");
    return m_failures;
}

// True only when nothing is still out, so frames that the jitter buffer holds make it false.
// Equality also catches a surplus in the pool.
bool CJitterDriver::AllReturned() const
{
    return m_pBufs->GetPool()->GetFreeCount() == kPrefill + m_nBufsMade &&
           m_pBlks->GetPool()->GetFreeCount() == kPrefill + m_nBlksMade;
}

void CJitterDriver::Fail(const std::string& strWhat)
{
    // Keeps the first 20 failures, so that a fault repeated on each pull doesn't flood the report.
    if (m_failures.size() < 20) m_failures.push_back(strWhat);
}

namespace {

// One expectation word of a pull: an index (with F for DBF_FIRST), f (any frame), L, E, N, n, X or NN.
std::string Describe(const PullOut& out)
{
    std::ostringstream s;
    s << "result " << out.nResult << " flags 0x" << std::hex << out.nFlags << std::dec << " index " << out.nIndex
      << " length " << out.nLength;
    return s.str();
}

bool Matches(const PullOut& out, const std::string& strExp)
{
    // The letter words must be tested before the number is parsed, as std::stoll throws on them.
    // Flags are compared whole here, so an additional flag is a mismatch.
    if (strExp == "L") return out.nResult == 0 && out.nFlags == DBF_LOST && out.nLength == 0;
    if (strExp == "E") return out.nResult == 0 && out.nFlags == DBF_EOS && out.nLength == 0;
    if (strExp == "NN") return out.nResult == 0 && out.nFlags == DBF_NOTNEED && out.nLength == 0;
    if (strExp == "N") return out.nResult == 3 && out.nFlags == (kRequestFlags | DBF_NODATA) && out.nLength == 0;
    if (strExp == "n") return out.nResult == 3 && out.nFlags == DBF_NODATA && out.nLength == 0;
    if (strExp == "X") return out.nResult == 3 && out.nFlags == kRequestFlags;
    // Needs an index above 0, so scripts that use f or "run" number their frames from 1.
    if (strExp == "f") return out.nResult == 0 && out.nIndex > 0;
    // "100F" wants index 100 with DBF_FIRST set; plain "100" wants the flag absent.
    bool bFirst = !strExp.empty() && strExp.back() == 'F';
    int64_t nIndex = std::stoll(bFirst ? strExp.substr(0, strExp.size() - 1) : strExp);
    return out.nResult == 0 && out.nIndex == nIndex && ((out.nFlags & DBF_FIRST) != 0) == bFirst;
}

bool StartsWith(const std::string& s, const char* pszPrefix) { return s.rfind(pszPrefix, 0) == 0; }

} // namespace

ScriptResult RunScript(CJitterDriver* pDriver, const std::string& strScript,
                       const std::function<void(int64_t)>& fnAdvanceMs)
{
    ScriptResult result;
    // Frame settings and renderer values last from word to word but start afresh with each call,
    // whereas the driver keeps its newest index and output order.
    FrameArgs frame;
    int32_t nQueued = 0;
    int32_t nSilent = 0;
    std::istringstream words(strScript);
    std::string w;
    int nStep = 0;
    auto pull = [&](const std::string& strExp) {
        PullOut out = pDriver->Pull(nQueued, nSilent);
        // A pull without expectation accepts any outcome, though Pull's own checks still apply. A
        // mismatch doesn't end the script.
        if (!strExp.empty() && !Matches(out, strExp))
            result.mismatches.push_back("step " + std::to_string(nStep) + " (" + w + "): " + Describe(out));
    };
    auto push = [&](int64_t nIndex) {
        frame.nIndex = nIndex;
        pDriver->Push(frame);
    };
    // Whole words and prefixes come before the single letters p and o, which take any word
    // starting with them; a new word with such a start belongs above those branches.
    while (words >> w) {
        ++nStep;
        if (w == "eos") {
            FrameArgs eos;
            eos.bEos = true;
            pDriver->Push(eos);
        } else if (w == "start") {
            pDriver->Jitter().StartParser();
        } else if (w == "stop") {
            pDriver->Jitter().StopParser();
        } else if (w == "reset") {
            pDriver->Jitter().Reset();
        } else if (StartsWith(w, "key=")) {
            frame.nKey = std::stoll(w.substr(4));
        } else if (StartsWith(w, "codec=")) {
            // Base 0 accepts hexadecimal such as 0x100a; codec 0 sends frames without a stream
            // type.
            frame.nCodec = std::stoi(w.substr(6), nullptr, 0);
        } else if (StartsWith(w, "rate=")) {
            frame.nBitRate = std::stoi(w.substr(5));
        } else if (StartsWith(w, "lvl=")) {
            frame.nLevel = w.substr(4) == "-" ? -1 : std::stoi(w.substr(4));
        } else if (StartsWith(w, "t1=")) {
            frame.nFlags = w.substr(3) == "1" ? DBF_TYPE1 : 0;
        } else if (StartsWith(w, "q=")) {
            nQueued = std::stoi(w.substr(2));
        } else if (StartsWith(w, "s=")) {
            nSilent = std::stoi(w.substr(2));
        } else if (StartsWith(w, "ev")) {
            pDriver->Jitter().OnEvent(0, 2, std::stoi(w.substr(2)), 0);
        } else if (StartsWith(w, "delay=")) {
            int d = 0, mn = 0, mx = 0;
            // Values left out stay 0.
            std::sscanf(w.c_str() + 6, "%d,%d,%d", &d, &mn, &mx);
            pDriver->Jitter().SetJitterDelay(d, mn, mx);
        } else if (w[0] == '+') {
            fnAdvanceMs(std::stoll(w.substr(1)));
        } else if (StartsWith(w, "run")) {
            // Steady speech: one frame in, 20 ms, one frame out.
            for (int i = std::stoi(w.substr(3)); i > 0; --i) {
                push(pDriver->NewestPushed() + 1);
                fnAdvanceMs(20);
                pull("f");
            }
        } else if (w[0] == 'p') {
            size_t nDash = w.find('-', 1);
            int64_t nFrom = std::stoll(w.substr(1, nDash - 1));
            int64_t nTo = nDash == std::string::npos ? nFrom : std::stoll(w.substr(nDash + 1));
            // The end is tested after the push, so both ends are included and "p5" pushes once.
            // "p20-1" counts down, for frames arriving in reverse.
            for (int64_t i = nFrom;; i += nFrom <= nTo ? 1 : -1) {
                push(i);
                if (i == nTo) break;
            }
        } else if (w[0] == 'o') {
            size_t nColon = w.find(':');
            std::string strExp = nColon == std::string::npos ? "" : w.substr(nColon + 1);
            // In "o*19:f" the colon is at 4, so two characters, "19", give the count.
            int nCount = w.size() > 1 && w[1] == '*' ? std::stoi(w.substr(2, nColon - 2)) : 1;
            for (int i = 0; i < nCount; ++i) pull(strExp);
        } else {
            result.mismatches.push_back("unknown word " + w);
        }
    }
    // Totals as the jitter buffer reports them at the end, not the change made by this script.
    result.counters = pDriver->Jitter().GetSnapshot().counters;
    return result;
}

} // namespace jittertest
