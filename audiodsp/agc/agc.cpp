/*
 * Levels 20 ms blocks of 16-bit PCM with one adaptive digital gain core per channel. Process
 * checks the block, brings it to AGC_RATE if needed, splits it into channels, runs the cores in
 * place, then interleaves and converts back to the caller's rate. Input and output have a
 * resampler each, so the two streams do not mix. Processing and the level calls refuse while
 * m_bCreated is false; the constructor sets it as its last step and a failed Restart clears it.
 */
#include "audiodsp/agc/agc.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audiodsp {

namespace {

constexpr int kBlockMs = 20;
// Starting values only: SetTargetLevel can replace the target, and Restart carries the replaced
// value over.
constexpr int kTarget = 4;
constexpr int kCompression = 40;
constexpr int32_t kDigitalMaxLevel = 255;

// Counts samples per channel: 44100 * 20 / 1000 = 882. Dividing first would give 44 * 20 = 880.
int FramesPerBlock(int nRate)
{
    return nRate * kBlockMs / 1000;
}

}  // namespace

CAgc::ResamplerPtr CAgc::MakeResampler()
{
    IDsp* pDsp = nullptr;
    if (CreateDsp(DSP_RESAMPLE, &pDsp) != 0 || pDsp == nullptr)
        return nullptr;
    IResample* pResample = dynamic_cast<IResample*>(pDsp);
    if (pResample == nullptr) {
        // No smart pointer owns the object yet, so it must be released by hand.
        pDsp->Release();
        return nullptr;
    }
    return ResamplerPtr(pResample);
}

// Any early return leaves m_bCreated false, so a failed setup shows up as -1 from Process.
CAgc::CAgc()
{
    for (auto& pCore : m_apCore) {
        pCore.reset(new (std::nothrow) AgcCore{});
        if (!pCore)
            return;
    }
    if (CAgc::InitCores() != 0)
        return;
    m_pResampleIn = MakeResampler();
    m_pResampleOut = MakeResampler();
    if (!m_pResampleIn || !m_pResampleOut)
        return;
    if (ConfigureCores(kTarget, kCompression) != 0)
        return;
    m_bCreated = true;
}

CAgc::~CAgc() = default;

int CAgc::InitCores()
{
    for (auto& pCore : m_apCore) {
        if (agc_init(pCore.get(), 0, kDigitalMaxLevel, AGC_MODE_ADAPTIVE_DIGITAL) != 0)
            return -1;
    }
    return 0;
}

void CAgc::Enable(bool bEnable)
{
    // Only a change from off to on restarts; enabling again while already on keeps the adapted
    // state.
    if (bEnable && !CDsp::IsEnabled())
        Restart();
    CDsp::Enable(bEnable);
}

void CAgc::Restart()
{
    if (!m_bCreated)
        return;
    AgcConfig stConfig{};
    // The settings are read before InitCores so that the same target and compression can be
    // applied again after it.
    if (agc_get_config(m_apCore[0].get(), &stConfig) != 0 || InitCores() != 0 ||
        ConfigureCores(stConfig.nTargetLevelDbfs, stConfig.nCompressionGainDb) != 0) {
        m_bCreated = false;
        return;
    }
    m_anLevel[0] = m_anLevel[1] = 0;
    m_nSuggestedLevel = 0;
    RestartResampler(m_pResampleIn.get());
    RestartResampler(m_pResampleOut.get());
}

void CAgc::RestartResampler(IResample* pResampler)
{
    // Off and then on gives the resampler an off-to-on change even if it was already enabled.
    pResampler->Enable(false);
    pResampler->Enable(true);
}

int CAgc::ConfigureCores(int nTarget, int nCompression)
{
    AgcConfig stConfig{};
    // Starting from the first core's configuration keeps the fields not set here; both cores then
    // get the same result, so the channels share one target.
    if (agc_get_config(m_apCore[0].get(), &stConfig) != 0)
        return -1;
    stConfig.nTargetLevelDbfs = int16_t(nTarget);
    stConfig.nCompressionGainDb = int16_t(nCompression);
    for (auto& pCore : m_apCore) {
        if (agc_set_config(pCore.get(), stConfig) != 0)
            return -1;
    }
    return 0;
}

void CAgc::Reset()
{
    if (!m_bCreated)
        return;
    // Only the resamplers are reset here; the cores and the stored levels carry on.
    m_pResampleIn->Reset();
    m_pResampleOut->Reset();
}

void CAgc::SetFormat(int nRate, int nChannels)
{
    if (m_bCreated && CDsp::SetFormat(nRate, nChannels))
        Reset();
}

bool CAgc::IsBlockFormat(int nRate, int nChannels, int nFrames)
{
    // 32000 Hz is refused here: the resampler has no conversion for it.
    const bool bRate = nRate == 8000 || nRate == 16000 || nRate == 44100 || nRate == AGC_RATE;
    // Exactly one block is accepted: nFrames must be 160 at 8000 Hz and 882 at 44100 Hz.
    return bRate && (nChannels == 1 || nChannels == 2) && nFrames == FramesPerBlock(nRate);
}

int CAgc::LoadChannels(const int16_t* pSrc, int nRate, int nChannels, IResample* pResampler)
{
    const int nSamples = nChannels * AGC_BLOCK_LEN;
    if (nRate == AGC_RATE) {
        std::memcpy(m_anFrame.data(), pSrc, nSamples * sizeof(int16_t));
    } else {
        // Goes in as the room and comes back as the count made. The resampler's counts cover all
        // channels: 44100 Hz stereo passes in 2 * 882 = 1764 samples.
        int nOut = int(m_anFrame.size());
        if (pResampler->Process(pSrc, nRate, m_anFrame.data(), AGC_RATE, nChannels * FramesPerBlock(nRate), nChannels,
                                &nOut) != 0 ||
            nOut != nSamples)
            return -1;
    }
    // Splits interleaved samples into one array per channel: in stereo, sample 3 of channel 1
    // comes from index 3 * 2 + 1 = 7.
    for (int n = 0; n < AGC_BLOCK_LEN; ++n) {
        for (int c = 0; c < nChannels; ++c)
            m_aanChannel[c][n] = m_anFrame[n * nChannels + c];
    }
    return 0;
}

int CAgc::StoreChannels(int16_t* pDst, int nRate, int nChannels, int nFrames, IResample* pResampler)
{
    for (int n = 0; n < AGC_BLOCK_LEN; ++n) {
        for (int c = 0; c < nChannels; ++c)
            m_anFrame[n * nChannels + c] = m_aanChannel[c][n];
    }
    if (nRate == AGC_RATE) {
        std::memcpy(pDst, m_anFrame.data(), nChannels * AGC_BLOCK_LEN * sizeof(int16_t));
        return 0;
    }
    int nOut = nChannels * nFrames;
    if (pResampler->Process(m_anFrame.data(), AGC_RATE, pDst, nRate, nChannels * AGC_BLOCK_LEN, nChannels, &nOut) != 0)
        return -1;
    // A conversion of any other length fails the block: 16000 Hz stereo must give exactly 2 * 320
    // = 640 samples.
    return nOut == nChannels * nFrames ? 0 : -1;
}

int CAgc::AnalyzeNearChannel(int, int16_t*, int, int, int)
{
    return m_bCreated ? 0 : -1;
}

int CAgc::Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst, int* pnFrames)
{
    if (!m_bCreated)
        return -1;
    // Disabled counts as success with nothing done: pDst and *pnFrames stay as the caller left
    // them.
    if (!m_bEnabled)
        return 0;
    // *pnFrames holds the room in frames on entry and the frames written on success.
    if (pSrc == nullptr || pDst == nullptr || pnFrames == nullptr || nFrames <= 0 || *pnFrames < nFrames ||
        !IsBlockFormat(nRate, nChannels, nFrames))
        return -1;
    SetFormat(nRate, nChannels);
    if (LoadChannels(pSrc, nRate, nChannels, m_pResampleIn.get()) != 0)
        return -1;

    for (int c = 0; c < nChannels; ++c) {
        if (AnalyzeNearChannel(c, m_aanChannel[c].data(), AGC_RATE, nChannels, AGC_BLOCK_LEN) < 0)
            return -1;
    }
    int32_t nLevelSum = 0;
    for (int c = 0; c < nChannels; ++c) {
        int16_t* pBuf = m_aanChannel[c].data();
        bool bSaturated = false;
        // The level a core gives back is its input level for the next block, so m_anLevel has to
        // last between calls.
        if (agc_process(m_apCore[c].get(), pBuf, pBuf, m_anLevel[c], &m_anLevel[c], m_bEcho, &bSaturated) < 0)
            return -1;
        // The flag is only set here; a later block without saturation does not clear it.
        if (bSaturated)
            m_bSaturation = true;
        nLevelSum += m_anLevel[c];
    }
    // The mean over the channels in integer division: levels 100 and 131 give 115.
    m_nSuggestedLevel = nLevelSum / nChannels;

    // pDst is first written here, after the source has been copied, which lets ProcessInPlace pass
    // one buffer as both. An earlier failure leaves pDst untouched.
    if (StoreChannels(pDst, nRate, nChannels, nFrames, m_pResampleOut.get()) != 0)
        return -1;
    *pnFrames = nFrames;
    m_bResult = true;
    return 0;
}

int CAgc::ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames)
{
    int nOutFrames = nFrames;
    return CAgc::Process(pBuf, nRate, nChannels, nFrames, pBuf, &nOutFrames);
}

int CAgc::SetTargetLevel(int nLevel)
{
    if (!m_bCreated)
        return -1;
    AgcConfig stConfig{};
    if (agc_get_config(m_apCore[0].get(), &stConfig) != 0)
        return -1;
    // A level out of range is clamped, not refused: 40 becomes 31 and -3 becomes 0. The
    // compression gain just read is passed back unchanged.
    return ConfigureCores(std::clamp(nLevel, 0, 31), stConfig.nCompressionGainDb);
}

int CAgc::GetTargetLevel() const
{
    if (!m_bCreated || !m_apCore[0] || !m_apCore[1])
        return -1;
    AgcConfig stConfig{};
    // The second read overwrites the first, so the level returned is the second core's;
    // ConfigureCores gives both cores the same one.
    if (agc_get_config(m_apCore[0].get(), &stConfig) != 0 || agc_get_config(m_apCore[1].get(), &stConfig) != 0)
        return -1;
    return stConfig.nTargetLevelDbfs;
}

}  // namespace audiodsp
