// What the Windows device tests share: a fixture that sets the OS major version and rebuilds the virtual sound
// system for it, and cards made of named inputs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/base/aud_cap_base.h"
#include "devices/win/mixer_ops.h"
#include "platform/vsound/vsound.h"
#include "platform/win/system.h"
#include "tests/common/testkit.h"

namespace devtest {

struct InputSpec {
    std::u16string name;
    DWORD nType;
};

// An older-layout card (one capture device whose wave-in destination lists the inputs) with one speakers output
// that lists the same inputs.
inline vsound::SCardDesc OlderCard(const std::vector<InputSpec>& inputs, bool bMux, WORD wPid = 1)
{
    vsound::SCardDesc card;
    card.layout = vsound::ELayout::Older;
    card.bMux = bMux;
    card.waveInName = u"Test Card " + std::u16string(1, static_cast<char16_t>(u'0' + wPid));
    card.wPid = wPid;
    for (const InputSpec& s : inputs) {
        vsound::SInputDesc in;
        in.name = s.name;
        in.nLineType = s.nType;
        in.jack = s.nType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE ? vsound::KSNODETYPE_MICROPHONE
                                                                    : vsound::KSNODETYPE_LINE_CONNECTOR;
        card.inputs.push_back(in);
    }
    vsound::SOutputDesc speakers;
    speakers.name = u"Speakers " + card.waveInName;
    card.outputs = {speakers};
    return card;
}

class WinDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { UseVersion(6); }
    void TearDown() override
    {
        vsound::ClearFailures();
        platform::SetOsMajorVersion(6);
        vsound::Reset();
        CAudCapBase::ResetProcessStateForTests();
    }
    void UseVersion(DWORD nMajor)
    {
        vsound::ClearFailures();
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
    }
    // Only these cards.
    void UseCards(const std::vector<vsound::SCardDesc>& cards)
    {
        vsound::Clear();
        for (const vsound::SCardDesc& c : cards) vsound::AddCard(c);
    }
    testkit::CManualClockScope m_clock{10000000};
};

// Mixer nId with its wave-in destination, opened for a test of the mixer operations.
struct OpenWaveIn {
    CMixerHandle mixer;
    MIXERCAPSW caps{};
    MIXERLINEW dst{};
    int32_t nDst = -1;
    explicit OpenWaveIn(UINT nId = 0)
    {
        if (mixerOpen(mixer.Put(), nId, 0, 0, MIXER_OBJECTF_MIXER) != 0) return;
        mixerGetDevCapsW(nId, &caps, sizeof(caps));
        nDst = GetWaveDstLine(&dst, mixer.Get(), caps.cDestinations, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    }
    HMIXER Get() const { return mixer.Get(); }
};

} // namespace devtest
