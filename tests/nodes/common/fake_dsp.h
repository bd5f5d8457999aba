// Scriptable DSP objects for node tests. Each fake shares a script with the test, which keeps it after the node
// has taken (and later released) the object; the creator hands the fake out for the one type it stands for.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "audiodsp/base/dsp_interfaces.h"
#include "nodes/common/dsp_ref.h"

namespace nodetest {

// What a fake did and what it answers.
struct DspScript {
    std::mutex mutex;
    std::atomic<bool> bEnabled{true};
    bool bInert = false;     // reads back disabled whatever it is told, as a gain control whose set-up failed
    bool bThrow = false;     // the processing call throws
    int nResult = 0;         // the processing call's result, when no scripted result is left
    std::deque<int> results; // scripted processing results, first first
    std::deque<int> voices;  // the detector's decisions, first first (0 when none left)
    std::vector<int> calls;  // the count argument of every processing call
    int nCreated = 0;
    int nReleased = 0;

    int NextResult()
    {
        if (results.empty()) return nResult;
        int n = results.front();
        results.pop_front();
        return n;
    }
};

template <class I>
class CFakeDspBase : public I {
public:
    explicit CFakeDspBase(std::shared_ptr<DspScript> pScript) : m_pScript(std::move(pScript))
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        ++m_pScript->nCreated;
    }
    void Reset() override {}
    void Release() override
    {
        {
            std::lock_guard<std::mutex> lock(m_pScript->mutex);
            ++m_pScript->nReleased;
        }
        delete this;
    }
    bool GetResult() const override { return true; }
    bool IsEnabled() const override { return !m_pScript->bInert && m_pScript->bEnabled.load(); }
    void Enable(bool bEnable) override { m_pScript->bEnabled.store(bEnable); }

protected:
    ~CFakeDspBase() override = default;

    // Records the call and gives its scripted result; throws when told to.
    int Call(int nCount)
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->calls.push_back(nCount);
        if (m_pScript->bThrow) throw std::runtime_error("scripted");
        return m_pScript->NextResult();
    }

    std::shared_ptr<DspScript> m_pScript;
};

// Processing negates every sample, so a processed block is plain to see.
inline void Negate(int16_t* pBuf, int nSamples)
{
    for (int i = 0; i < nSamples; ++i) pBuf[i] = static_cast<int16_t>(-pBuf[i]);
}

class CFakeVqe : public CFakeDspBase<audiodsp::IVqe> {
public:
    using CFakeDspBase::CFakeDspBase;
    int Process(const int16_t*, int, int, int, int16_t*, int*) override { return -1; }
    int ProcessInPlace(int16_t* pBuf, int, int, int nSamples) override
    {
        int nRes = Call(nSamples);
        if (nRes == 0) Negate(pBuf, nSamples);
        return nRes;
    }
};

class CFakeVad : public CFakeDspBase<audiodsp::IVad> {
public:
    using CFakeDspBase::CFakeDspBase;
    using audiodsp::IVad::Process;
    int Process(const int16_t*, int nSamples, int, int* pnVoice, int*, float*, int, int) override
    {
        int nRes = Call(nSamples);
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        int nVoice = 0;
        if (!m_pScript->voices.empty()) {
            nVoice = m_pScript->voices.front();
            m_pScript->voices.pop_front();
        }
        *pnVoice = nVoice;
        return nRes;
    }
};

class CFakeAgc : public CFakeDspBase<audiodsp::IAgc> {
public:
    using CFakeDspBase::CFakeDspBase;
    int Process(const int16_t*, int, int, int, int16_t*, int*) override { return -1; }
    int ProcessInPlace(int16_t* pBuf, int, int nChannels, int nFrames) override
    {
        if (!IsEnabled()) return 0;
        int nRes = Call(nFrames);
        if (nRes == 0) Negate(pBuf, nFrames * nChannels);
        return nRes;
    }
    int SetTargetLevel(int) override { return 0; }
    int GetTargetLevel() const override { return 4; }
};

// A creator that makes a TFake of pScript for nType and refuses everything else; with bFail it refuses all.
template <class TFake>
DspCreator FakeCreator(std::shared_ptr<DspScript> pScript, int nType, bool bFail = false)
{
    return [pScript, nType, bFail](int nAsked, audiodsp::IDsp** ppDsp) {
        *ppDsp = nullptr;
        if (bFail || nAsked != nType) return -1;
        *ppDsp = new TFake(pScript);
        return 0;
    };
}

} // namespace nodetest
