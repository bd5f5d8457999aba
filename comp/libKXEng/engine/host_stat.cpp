/*
 * Copies a statistics record field by field into the host's, so whatever is not named here stays
 * as the host left it. The header words go first, the speaker count among them as it stands; a
 * clamped copy of that count then bounds the loop over the per-speaker arrays. One array is
 * computed instead of copied, by summing each speaker's row of aanConcealRun.
 */
#include "comp/libKXEng/engine/host_stat.h"

#include <algorithm>
#include <cstring>

namespace {

// T is the element type, so for a two-dimensional array one call copies a speaker's whole row. The
// index is not checked against N: the caller must bound it.
template <class T, size_t N>
void CopyEntry(T (&aDst)[N], const T (&aSrc)[N], int32_t i)
{
    std::memcpy(&aDst[i], &aSrc[i], sizeof(T));
}

} // namespace

void WriteHostStat(const SP_ENG_STAT& s, SP_ENG_STAT* pHost)
{
    pHost->nSumHead = s.nSumHead;
    pHost->nSumLost = s.nSumLost;
    pHost->nSumLateTrim = s.nSumLateTrim;
    pHost->nSumWord214 = s.nSumWord214;
    pHost->nSumDiscarded = s.nSumDiscarded;
    pHost->nSpeakers = s.nSpeakers;
    // A count of -1 copies no entry, and one above SP_ENG_STAT_MAX_SPEAKERS copies that many at
    // most.
    const int32_t nSpeakers = std::clamp(s.nSpeakers, 0, SP_ENG_STAT_MAX_SPEAKERS);
    for (int32_t i = 0; i < nSpeakers; ++i) {
        CopyEntry(pHost->anDelay, s.anDelay, i);
        CopyEntry(pHost->anWord217, s.anWord217, i);
        CopyEntry(pHost->afLossRatio, s.afLossRatio, i);
        CopyEntry(pHost->anJitterLenMs, s.anJitterLenMs, i);
        CopyEntry(pHost->anReceivedNet, s.anReceivedNet, i);
        CopyEntry(pHost->anPlayed, s.anPlayed, i);
        CopyEntry(pHost->anConcealed, s.anConcealed, i);
        // Summed unsigned, since overflow then wraps instead of being undefined; a row of 2, 0, 1
        // gives 3.
        uint32_t nRuns = 0;
        for (int32_t nRun : s.aanConcealRun[i]) nRuns += static_cast<uint32_t>(nRun);
        pHost->anConcealRuns[i] = static_cast<int32_t>(nRuns);
        CopyEntry(pHost->aanConcealRun, s.aanConcealRun, i);
        CopyEntry(pHost->anBreakFrames, s.anBreakFrames, i);
        CopyEntry(pHost->anBreakCount, s.anBreakCount, i);
        CopyEntry(pHost->aanBreakRun, s.aanBreakRun, i);
        CopyEntry(pHost->anDiscarded, s.anDiscarded, i);
        CopyEntry(pHost->anDropEvents, s.anDropEvents, i);
        CopyEntry(pHost->anLate, s.anLate, i);
        CopyEntry(pHost->aanLateness, s.aanLateness, i);
        CopyEntry(pHost->anResets, s.anResets, i);
        CopyEntry(pHost->anTrimmed, s.anTrimmed, i);
        CopyEntry(pHost->anSkipped, s.anSkipped, i);
        CopyEntry(pHost->anLossBurstResets, s.anLossBurstResets, i);
        CopyEntry(pHost->anDiscardedNet, s.anDiscardedNet, i);
        CopyEntry(pHost->anReceivedType1, s.anReceivedType1, i);
        CopyEntry(pHost->anHandedOutType1, s.anHandedOutType1, i);
    }
}
