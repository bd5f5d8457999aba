/*
 * Turns jitter-buffer operations into bytes and back, runs them on a driver, and makes up scripts
 * that imitate a bad network. DecodeOps accepts any byte string, which is what lets a fuzzer
 * supply one, and EncodeOps writes the same layout. ExecuteOps plays a list in order and has the
 * driver check its state after each step, so failures gather in the driver. The meaning of nA to
 * nE depends on the kind of operation, so a change to one kind must be made alike in the encoder,
 * decoder, executor and script maker.
 */
#include "tests/kxeng/jitter/jitter_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace jittertest {

namespace {

// Operations carry an index into this table, not the codec. MakeNetworkScript relies on 1 being
// Opus and 2 aacPlus, and the table size is tied to the % 4 in DecodeOps and the & 3 in
// ExecuteOps.
constexpr int32_t kCodecs[] = {0, kOpus, kAacPlus, 0x1002};
constexpr int32_t kBitRates[] = {18000, 40000, 24000, 0};

// Writes the low nBytes of a value, lowest byte first, and drops the rest: 0x1234 in two bytes
// becomes 34 12.
struct Writer {
    std::vector<uint8_t>* pOut;
    void Put(uint32_t nValue, size_t nBytes)
    {
        for (size_t i = 0; i < nBytes; ++i) pOut->push_back(static_cast<uint8_t>(nValue >> (8 * i)));
    }
};

// Reads what Writer wrote. When the input ends inside a value, the missing high bytes count as
// zero, so a cut-off last operation still decodes.
struct Reader {
    const uint8_t* p;
    size_t nLeft;
    uint32_t Get(size_t nBytes)
    {
        uint32_t n = 0;
        for (size_t i = 0; i < nBytes; ++i, ++p, --nLeft) {
            if (nLeft == 0) return n;
            n |= static_cast<uint32_t>(*p) << (8 * i);
        }
        return n;
    }
};

} // namespace

std::vector<uint8_t> EncodeOps(const std::vector<JitterOp>& ops)
{
    std::vector<uint8_t> out;
    Writer w{&out};
    for (const JitterOp& op : ops) {
        w.Put(op.eKind, 1);
        switch (op.eKind) {
        case JitterOp::kPush:
            w.Put(static_cast<uint32_t>(op.nA), 4);
            w.Put(op.nB, 1);
            w.Put(op.nC, 1);
            w.Put(op.nD, 1);
            // The byte 0xFF stands for "no level", so a level of 255 would come back as -1.
            w.Put(op.nE < 0 ? 0xFF : op.nE, 1);
            w.Put(op.nFlags, 1);
            break;
        case JitterOp::kPull:
            w.Put(op.nA, 2);
            w.Put(op.nB, 1);
            break;
        case JitterOp::kAdvance: w.Put(op.nA, 2); break;
        case JitterOp::kEvent: w.Put(op.nA, 1); break;
        case JitterOp::kSetDelay:
            // Sixteen bits keep a negative delay intact: -50 is written as 0xFFCE, and the int16_t
            // cast in DecodeOps makes it -50 again.
            w.Put(static_cast<uint16_t>(op.nA), 2);
            w.Put(static_cast<uint16_t>(op.nB), 2);
            w.Put(static_cast<uint16_t>(op.nC), 2);
            break;
        case JitterOp::kWindow: w.Put(static_cast<uint32_t>(op.nA), 4); break;
        default: break;
        }
    }
    return out;
}

std::vector<JitterOp> DecodeOps(const uint8_t* pData, size_t nSize)
{
    std::vector<JitterOp> ops;
    Reader r{pData, nSize};
    while (r.nLeft > 0) {
        JitterOp op;
        // The modulo maps any byte to a valid kind and leaves encoded kinds unchanged.
        op.eKind = static_cast<JitterOp::Kind>(r.Get(1) % JitterOp::kKinds);
        switch (op.eKind) {
        case JitterOp::kPush: {
            // All 32 bits are kept, so negative indexes reach the jitter buffer too.
            op.nA = static_cast<int32_t>(r.Get(4));
            op.nB = static_cast<int32_t>(r.Get(1) % 4);
            op.nC = static_cast<int32_t>(r.Get(1) % 4);
            op.nD = static_cast<int32_t>(r.Get(1) % 4);
            uint32_t nLevel = r.Get(1);
            op.nE = nLevel == 0xFF ? -1 : static_cast<int32_t>(nLevel);
            op.nFlags = static_cast<uint8_t>(r.Get(1));
            break;
        }
        case JitterOp::kPull:
            op.nA = static_cast<int32_t>(r.Get(2));
            op.nB = static_cast<int32_t>(r.Get(1));
            break;
        case JitterOp::kAdvance: op.nA = static_cast<int32_t>(r.Get(2)); break;
        case JitterOp::kEvent: op.nA = static_cast<int32_t>(r.Get(1)) & 1; break;
        case JitterOp::kSetDelay:
            op.nA = static_cast<int16_t>(r.Get(2));
            op.nB = static_cast<int16_t>(r.Get(2));
            op.nC = static_cast<int16_t>(r.Get(2));
            break;
        case JitterOp::kWindow: op.nA = static_cast<int32_t>(r.Get(4)); break;
        default: break;
        }
        ops.push_back(op);
    }
    return ops;
}

// Does not start the parser: unless the list holds a kStart, the caller must have called
// StartParser.
void ExecuteOps(CJitterDriver* pDriver, const std::vector<JitterOp>& ops,
                const std::function<void(int64_t)>& fnAdvanceMs)
{
    CJitterEx& jitter = pDriver->Jitter();
    for (const JitterOp& op : ops) {
        switch (op.eKind) {
        case JitterOp::kPush: {
            FrameArgs frame;
            frame.nIndex = op.nA;
            // Shifts the decoded range 0 to 3 to keys 1 to 4, so key 0 is not used.
            frame.nKey = op.nB + 1;
            frame.nCodec = kCodecs[op.nC & 3];
            frame.nBitRate = kBitRates[op.nD & 3];
            frame.nLevel = op.nE;
            frame.nFlags = op.nFlags & JitterOp::kType1 ? DBF_TYPE1 : 0;
            frame.bEos = (op.nFlags & JitterOp::kEos) != 0;
            // Going through uint32_t keeps a negative index from giving a negative time, and even
            // 0xFFFFFFFF shifted by 31 stays below 2^63. Without this flag nSeq remains -1 and the
            // time follows from the index.
            if (op.nFlags & JitterOp::kHugeSeq) frame.nSeq = static_cast<int64_t>(static_cast<uint32_t>(op.nA)) << 31;
            pDriver->Push(frame);
            break;
        }
        case JitterOp::kPull: pDriver->Pull(op.nA, op.nB); break;
        case JitterOp::kAdvance: fnAdvanceMs(op.nA); break;
        case JitterOp::kEvent: jitter.OnEvent(0, 2, op.nA, 0); break;
        case JitterOp::kSetDelay: jitter.SetJitterDelay(op.nA, op.nB, op.nC); break;
        case JitterOp::kWindow: jitter.SetJitterWindow(op.nA); break;
        case JitterOp::kReset: jitter.Reset(); break;
        case JitterOp::kGetStat: {
            JitterStat rec;
            jitter.GetStat(&rec);
            if (rec.nLost < 0 || rec.nBreakCount < 0) pDriver->CheckState();
            break;
        }
        case JitterOp::kResetStat: jitter.ResetStat(); break;
        case JitterOp::kResetOld: jitter.ResetOldJitterStat(); break;
        case JitterOp::kStart: jitter.StartParser(); break;
        case JitterOp::kStop: jitter.StopParser(); break;
        default: break;
        }
        pDriver->CheckState();
    }
    // Stops even if the script already did, since the driver's AllReturned is only meaningful
    // after a stop.
    jitter.StopParser();
}

// Works in two passes: first the sender and network produce timed arrivals, then these are merged
// with pulls and host calls on a 20 ms grid. One generator feeds everything, so an added or
// removed draw changes the rest of the script for a given seed. No kStart is emitted.
std::vector<JitterOp> MakeNetworkScript(uint32_t nSeed, int32_t nSeconds)
{
    std::mt19937 rng(nSeed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    auto chance = [&](double p) { return uni(rng) < p; };

    // Arrivals (ms, op) made by the sender and the network.
    struct Arrival {
        int64_t nAtMs;
        int32_t nOrder;
        JitterOp op;
    };
    std::vector<Arrival> arrivals;
    const int64_t nEndMs = static_cast<int64_t>(nSeconds) * 1000;
    int64_t nIndex = 1 + static_cast<int64_t>(rng() % 100000);
    int32_t nKey = 0;
    // Draws 0 and 2 give codec 1 and draw 1 gives codec 2, so Opus comes up two times in three.
    int32_t nCodec = 1 + static_cast<int32_t>(rng() % 3) % 2; // mostly Opus, sometimes aacPlus
    int32_t nRate = static_cast<int32_t>(rng() % 2);
    bool bLevels = chance(0.5);
    int64_t nStallUntil = -1;
    bool bLossBurst = false;
    int32_t nOrder = 0;
    for (int64_t nSendMs = 0; nSendMs < nEndMs; nSendMs += 20, ++nIndex) {
        // Talk spurts: an end of stream, a pause, and the stream goes on later.
        if (chance(0.004)) {
            JitterOp eos;
            eos.eKind = JitterOp::kPush;
            eos.nFlags = JitterOp::kEos;
            arrivals.push_back({nSendMs + 40, nOrder++, eos});
            int64_t nPause = 200 + static_cast<int64_t>(rng() % 3000);
            nSendMs += nPause;
            // The index moves on with the pause, 50 frames for 1000 ms, as if the sender had kept
            // counting.
            nIndex += nPause / 20;
        }
        if (chance(0.001)) nIndex += chance(0.5) ? static_cast<int64_t>(rng() % 2000) : -static_cast<int64_t>(rng() % 2000);
        // A backward jump can land below 1; the stream then restarts at an index from 1 to 1000.
        if (nIndex < 1) nIndex = 1 + static_cast<int64_t>(rng() % 1000);
        if (chance(0.0008)) nKey = (nKey + 1) % 4;
        if (chance(0.0003)) nCodec = nCodec == 1 ? 2 : 1;
        if (chance(0.002)) nStallUntil = nSendMs + 1000 + static_cast<int64_t>(rng() % 3000);
        // A burst starts with a chance of 1 in 100 per frame and ends with 3 in 10, so it lasts a
        // little over three frames on average.
        bLossBurst = bLossBurst ? !chance(0.3) : chance(0.01);
        // The loop header still advances time and index, so a lost frame leaves a gap in the
        // indexes.
        if (bLossBurst || chance(0.02)) continue;

        // Heavy-tailed delay: mostly 30-80 ms, sometimes hundreds.
        double dJitter = 30.0 + 50.0 * uni(rng);
        // The inverse square root makes the long tail: a draw of 0.25 adds 600 ms, a draw of 0.01
        // adds 3000.
        if (chance(0.05)) dJitter += 300.0 * std::pow(uni(rng), -0.5);
        // The cap also covers a draw of 0, whose infinite delay could not be converted to an
        // integer.
        int64_t nAt = nSendMs + static_cast<int64_t>(std::min(dJitter, 20000.0));
        if (nStallUntil > nSendMs) nAt = std::max(nAt, nStallUntil); // released together: a flood
        JitterOp push;
        push.eKind = JitterOp::kPush;
        push.nA = static_cast<int32_t>(nIndex);
        push.nB = nKey;
        push.nC = nCodec;
        push.nD = nRate;
        push.nE = bLevels ? static_cast<int32_t>(rng() % 8) : -1;
        push.nFlags = chance(0.1) ? JitterOp::kType1 : 0;
        arrivals.push_back({nAt, nOrder++, push});
        // The same frame again, up to 199 ms later, to exercise duplicates.
        if (chance(0.02)) arrivals.push_back({nAt + static_cast<int64_t>(rng() % 200), nOrder++, push});
    }
    // Frames released by a stall share one arrival time, and std::sort does not keep equal
    // elements in order, so nOrder settles ties in sending order.
    std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
        return a.nAtMs != b.nAtMs ? a.nAtMs < b.nAtMs : a.nOrder < b.nOrder;
    });

    // Merge with the renderer's pulls every 20 ms and the host's calls.
    std::vector<JitterOp> ops;
    size_t nNext = 0;
    int32_t nSilent = 0;
    const int32_t kQueued[] = {0, 20, 20, 40, 40, 60, 100};
    // Pulling goes on for two seconds after the last send time to drain the buffer. Arrivals later
    // than that are left out of the script.
    for (int64_t nNow = 0; nNow < nEndMs + 2000; nNow += 20) {
        while (nNext < arrivals.size() && arrivals[nNext].nAtMs <= nNow) ops.push_back(arrivals[nNext++].op);
        JitterOp pull;
        pull.eKind = JitterOp::kPull;
        pull.nA = kQueued[rng() % 7];
        pull.nB = nSilent;
        ops.push_back(pull);
        // The silent count is random and does not follow the pull results: it grows with a chance
        // of 1 in 5, up to 10, and otherwise falls back to 0.
        nSilent = chance(0.2) ? std::min(nSilent + 1, 10) : 0;
        if (chance(0.02)) ops.push_back(JitterOp{JitterOp::kEvent, static_cast<int32_t>(rng() % 2)});
        if (chance(0.001)) {
            JitterOp delay{JitterOp::kSetDelay};
            delay.nA = static_cast<int32_t>(rng() % 1000);
            // Ranges from -50 to 549, and nC from -500 to 3499, so some negative settings are
            // tried while all fit the 16-bit encoding.
            delay.nB = static_cast<int32_t>(rng() % 600) - 50;
            delay.nC = static_cast<int32_t>(rng() % 4000) - 500;
            ops.push_back(delay);
        }
        if (chance(0.002)) ops.push_back(JitterOp{JitterOp::kGetStat});
        if (chance(0.0005)) ops.push_back(JitterOp{JitterOp::kResetStat});
        if (chance(0.0003)) ops.push_back(JitterOp{JitterOp::kReset});
        if (chance(0.0002)) ops.push_back(JitterOp{JitterOp::kWindow, 10000 + static_cast<int32_t>(rng() % 200000)});
        // Must equal the loop step, or the driver's clock would drift from the arrival times.
        JitterOp step{JitterOp::kAdvance, 20};
        ops.push_back(step);
    }
    return ops;
}

} // namespace jittertest
