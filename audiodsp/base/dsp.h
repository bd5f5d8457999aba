// Base of every DSP object: the enabled and result flags, the created flag and the stored format.
#pragma once

#include <atomic>

#include "audiodsp/base/dsp_interfaces.h"

namespace audiodsp {

class CDsp : public virtual IDsp {
public:
    void Release() override { delete this; }
    bool GetResult() const override { return m_bResult; }
    bool IsEnabled() const override { return m_bEnabled.load(); }
    void Enable(bool bEnable) override { m_bEnabled.store(bEnable); }

protected:
    CDsp() = default;
    ~CDsp() override = default;
    CDsp(const CDsp&) = delete;
    CDsp& operator=(const CDsp&) = delete;

    // Stores the format; true when it differs from the stored one, so that the object rebuilds its state.
    bool SetFormat(int nRate, int nChannels)
    {
        const bool bChanged = nRate != m_nRate || nChannels != m_nChannels;
        m_nRate = nRate;
        m_nChannels = nChannels;
        return bChanged;
    }

    // Written by the host's thread while a capture or render thread processes.
    std::atomic<bool> m_bEnabled{true};
    bool m_bResult = false;
    bool m_bCreated = false; // the working state exists
    int m_nRate = 0;
    int m_nChannels = 0;
};

} // namespace audiodsp
