// The source-line operations of the capture base: switching the capture device between the microphone and the
// stereo-mix input, and asking whether a stereo-mix input exists or is selected. On Core Audio every input is an
// endpoint of its own, told apart by its jack; on the mixer the wave-in destination's multiplexer selects the
// input, or, without one, every other source line is muted.
#include "devices/win/core_audio_ops.h"
#include "devices/win/mixer_ops.h"
#include "devices/win/win_in_cap.h"

namespace {

// The device's mixer and its wave-in destination line, with the source-line steps of the selections.
struct SourceMixer : WaveInMixer {
    using WaveInMixer::WaveInMixer;
    bool SingleSource() const { return dst.cConnections == 1; }

    // Selects the line on the destination's multiplexer: 0, or the failing step's result.
    int32_t SelectOnMux(const MIXERLINEW& src)
    {
        MIXERCONTROLW mux{};
        const int32_t r = GetMuxControl(dst, Get(), &mux);
        return r != 0 ? r : SelectMuxItem(mux, Get(), src.dwLineID);
    }

    // Mutes every source line fnKeep does not keep: 0 when one was left unmuted, else -1.
    template <class FnKeep>
    int32_t SelectByMuting(FnKeep fnKeep)
    {
        bool bKept = false;
        for (DWORD i = 0; i < dst.cConnections; ++i) {
            MIXERLINEW src;
            if (GetSrcLine(&src, Get(), dst, i) != 0) continue;
            const bool bKeep = fnKeep(src, bKept);
            SetLineMute(&src, Get(), !bKeep);
            bKept |= bKeep;
        }
        return bKept ? 0 : -1;
    }

    bool IsAnalogNotMic(const MIXERLINEW& src) const
    {
        return src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_ANALOG &&
               !IsMicSrcInOutputDevice(src.szName, caps.wMid, caps.wPid);
    }
};

} // namespace

int32_t CWinInCap::SelectMicSource()
{
    if (UsesCoreAudio()) {
        std::vector<std::u16string> ids;
        if (const int32_t r = ListEndpointIds(&ids)) return r;
        int32_t nIndex = ReFindSelection();
        if (nIndex == -1) {
            int32_t nPos = 0;
            if (FindEndpointBySubType(&nPos, ids, KSNODETYPE_MICROPHONE) != 0) return -1;
            nIndex = nPos + 1; // the endpoint list leaves out host index 0
        }
        return SelectDevice(nIndex < 0 ? 0 : nIndex);
    }
    SourceMixer m(this);
    if (m.nOpen != 0) return m.nOpen;
    if (m.nDst != 0) return -1;
    MIXERLINEW mic{};
    if (GetMicSrc(m.Get(), m.caps, m.dst, &mic) == 0 && m.SelectOnMux(mic) == 0) return 0;
    const bool bSingle = m.SingleSource();
    return m.SelectByMuting([&](const MIXERLINEW& src, bool) { return bSingle || IsMicLine(src, m.caps); });
}

int32_t CWinInCap::SelectStereoMixSource()
{
    if (UsesCoreAudio()) {
        std::vector<std::u16string> ids;
        if (const int32_t r = ListEndpointIds(&ids)) return r;
        int32_t nPos = 0;
        if (FindEndpointBySubType(&nPos, ids, KSNODETYPE_LINE_CONNECTOR) != 0) return -1;
        // The host's own selection stays, so that selecting the microphone returns to it.
        return SelectDevice(nPos + 1);
    }
    SourceMixer m(this);
    if (m.nOpen != 0) return m.nOpen;
    if (m.nDst != 0) return -1;
    MIXERLINEW mix{};
    if (GetStereoMixSrc(m.Get(), m.caps, m.dst, &mix) == 0 && m.SelectOnMux(mix) == 0) return 0;
    return m.SelectByMuting([&](const MIXERLINEW& src, bool bKept) {
        if (src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_ANALOG) return m.IsAnalogNotMic(src);
        return !bKept && NameMatches(src.szName, kStereoMixNames);
    });
}

int32_t CWinInCap::CheckBgMusicDevice()
{
    if (UsesCoreAudio()) return AnyCaptureEndpointWithJack(KSNODETYPE_LINE_CONNECTOR) ? 0 : -1;
    SourceMixer m(this);
    if (m.nOpen != 0) return m.nOpen;
    if (m.nDst != 0) return -1;
    MIXERLINEW mix{};
    if (GetStereoMixSrc(m.Get(), m.caps, m.dst, &mix) == 0) return 0;
    if (m.SingleSource()) return -1;
    for (DWORD i = 0; i < m.dst.cConnections; ++i) {
        MIXERLINEW src;
        if (GetSrcLine(&src, m.Get(), m.dst, i) != 0) continue;
        if (m.IsAnalogNotMic(src) || NameMatches(src.szName, kStereoMixNames)) return 0;
    }
    return -1;
}

int32_t CWinInCap::IsStereoMixSelected()
{
    if (UsesCoreAudio()) return -1;
    SourceMixer m(this);
    if (!m.Found()) return 0;
    MIXERLINEW mix{};
    MIXERCONTROLW mux{};
    if (GetStereoMixSrc(m.Get(), m.caps, m.dst, &mix) == 0 && GetMuxControl(m.dst, m.Get(), &mux) == 0) {
        // A multiplexer that can be read decides; only a failed read falls back to the mute states.
        const int32_t r = IsMuxItemSelected(mux, m.Get(), mix.dwLineID);
        if (r == 0) return 1;
        if (r == -1) return 0;
    }
    if (m.SingleSource()) return 0;
    bool bAnalogSeen = false;
    for (DWORD i = 0; i < m.dst.cConnections; ++i) {
        MIXERLINEW src;
        if (GetSrcLine(&src, m.Get(), m.dst, i) != 0) continue;
        const bool bAnalog = src.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
        const bool bDecides =
            bAnalog ? m.IsAnalogNotMic(src) : (!bAnalogSeen && NameMatches(src.szName, kStereoMixNames));
        bAnalogSeen |= bAnalog;
        if (!bDecides) continue;
        const int32_t nMuted = GetLineMute(m.Get(), &src);
        return nMuted == 0 ? 1 : 0;
    }
    return 0;
}
