// The mixer operations every Windows-style device shares (capture and render): finding a destination line,
// reading a line's controls, reading and writing boolean, mute and numeric controls, driving a multiplexer, and
// the searches for the microphone and the stereo-mix source lines of a wave-in destination. Every operation
// works on a mixer handle the caller opened; results are the mixer calls' codes (0 success), OR'ed where an
// operation makes several calls, or -1 when what was asked for is not there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/mm/mixer.h"

// Keyword tables: a name matches when it contains any entry (case-sensitive, in order).
extern const char16_t* const kMicNames[9];
extern const char16_t* const kBoostNames[5];
extern const char16_t* const kStereoMixNames[11];

template <size_t N>
bool NameMatches(const char16_t* pszName, const char16_t* const (&table)[N]);
bool NameContains(const char16_t* pszName, const char16_t* pszPart);
bool NameEquals(const char16_t* a, const char16_t* b);

// Closes the mixer it holds when it goes.
class CMixerHandle {
public:
    CMixerHandle() = default;
    ~CMixerHandle() { Close(); }
    CMixerHandle(const CMixerHandle&) = delete;
    CMixerHandle& operator=(const CMixerHandle&) = delete;
    HMIXER* Put()
    {
        Close();
        return &m_h;
    }
    HMIXER Get() const { return m_h; }
    // Hands the handle over to the caller.
    HMIXER Detach()
    {
        HMIXER h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close()
    {
        if (m_h) mixerClose(m_h);
        m_h = nullptr;
    }

private:
    HMIXER m_h = nullptr;
};

class CWinDevice;

// A device's mixer, opened through the device, and its wave-in destination line; the mixer is closed when it goes.
struct WaveInMixer {
    CMixerHandle mixer;
    MIXERCAPSW caps{};
    MIXERLINEW dst{};
    int32_t nOpen = -1; // OpenMixer's result
    int32_t nDst = -1;  // GetWaveDstLine's result

    explicit WaveInMixer(CWinDevice* pDevice);
    bool Found() const { return nOpen == 0 && nDst == 0; }
    HMIXER Get() const { return mixer.Get(); }
};

// The controls of one line; an empty list (count 0) when they cannot be read.
struct LineControls {
    std::unique_ptr<MIXERCONTROLW[]> pItems;
    DWORD nCount = 0;
};

// Destination lines 0, 1, ... until one has the component type (wave-in 7, speakers 4, headphones 5): the OR of
// the reads up to it with the line in *pLine; none: -1.
int32_t GetWaveDstLine(MIXERLINEW* pLine, HMIXER hMixer, DWORD nDestinations, DWORD nComponentType);
// The speakers destination, else the headphones one: as GetWaveDstLine (the headphones search's result when
// there are no speakers).
int32_t GetOutputDstLine(MIXERLINEW* pLine, HMIXER hMixer, DWORD nDestinations);
// Source line nIndex of a destination: the read's result.
int32_t GetSrcLine(MIXERLINEW* pLine, HMIXER hMixer, const MIXERLINEW& dst, DWORD nIndex);
void GetLineControls(const MIXERLINEW& line, LineControls* pList, HMIXER hMixer);
// The line's first control of the type: the controls query's result; none: -1.
int32_t GetVolumeControl(const MIXERLINEW& line, HMIXER hMixer, MIXERCONTROLW* pControl);
int32_t GetMuteControl(const MIXERLINEW& line, HMIXER hMixer, MIXERCONTROLW* pControl);
int32_t GetMuxControl(const MIXERLINEW& line, HMIXER hMixer, MIXERCONTROLW* pControl);
int32_t GetBooleanControl(HMIXER hMixer, const MIXERCONTROLW& control, bool* pbValue);
int32_t SetBooleanControl(HMIXER hMixer, bool bValue, const MIXERCONTROLW& control);
int32_t GetControlValue(HMIXER hMixer, DWORD* pnValue, const MIXERCONTROLW& control);
int32_t SetControlValue(const MIXERCONTROLW& control, DWORD nValue, HMIXER hMixer);
// 1 muted, 0 not (the first mute control that reads); -1 when none reads, and for a null line, one without
// controls or without a mute control.
int32_t GetLineMute(HMIXER hMixer, const MIXERLINEW* pLine);
// Sets every mute control of the line: the OR of the results (0 without a mute control); -1 for a null line or
// one without controls.
int32_t SetLineMute(const MIXERLINEW* pLine, HMIXER hMixer, bool bMute);
// Selects the item whose line is nLineId (every other item cleared): the OR of the three calls' results.
int32_t SelectMuxItem(const MIXERCONTROLW& mux, HMIXER hMixer, DWORD nLineId);
// -1 when the item of nLineId is not selected, else 0; a failed read gives the OR of the reads' results.
int32_t IsMuxItemSelected(const MIXERCONTROLW& mux, HMIXER hMixer, DWORD nLineId);

// The microphone line of a wave-in destination: 0 with the line in *pSrc, a read error OR'ed in, or -1.
int32_t GetMicSrc(HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& dst, MIXERLINEW* pSrc);
// Whether the card's speakers or headphones destination lists a source of exactly this name as a microphone.
bool IsMicSrcInOutputDevice(const char16_t* pszName, WORD wMid, WORD wPid);
// The stereo-mix line of a wave-in destination: as GetMicSrc.
int32_t GetStereoMixSrc(HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& dst, MIXERLINEW* pSrc);

// Walks the speakers and headphones source lines of every mixer with these ids, each mixer opened and closed in
// turn (fnOnMixer told its id and destination count first), until fnVisit returns false.
using OutputSourceVisit = std::function<bool(HMIXER hMixer, const MIXERLINEW& src)>;
using MixerSeen = std::function<void(UINT nMixerId, DWORD nDestinations)>;
void ForEachOutputSource(WORD wMid, WORD wPid, const OutputSourceVisit& fnVisit, const MixerSeen& fnOnMixer = {});
// The same walk over one open mixer with nDestinations destinations: false when fnVisit ended it.
bool ForEachOutputSourceOf(HMIXER hMixer, DWORD nDestinations, const OutputSourceVisit& fnVisit);
// A microphone line, or an analog line the card's output lists as a microphone.
bool IsMicLine(const MIXERLINEW& line, const MIXERCAPSW& caps);

template <size_t N>
bool NameMatches(const char16_t* pszName, const char16_t* const (&table)[N])
{
    for (const char16_t* pszEntry : table)
        if (NameContains(pszName, pszEntry)) return true;
    return false;
}
