// The device-control part of every sound device: device list and selection, mute, test and running state (left
// to the leaf devices), the volume in the host's scale mapped onto the device's range and a software gain, the
// device volume in decibels, and a decaying peak level meter that the device's data thread feeds.
#pragma once

#include <atomic>
#include <cstdint>

class CDatBuf;

class CAudDevBase {
public:
    CAudDevBase() = default;
    virtual ~CAudDevBase() = default;
    CAudDevBase(const CAudDevBase&) = delete;
    CAudDevBase& operator=(const CAudDevBase&) = delete;

    virtual int32_t GetDevCnt(int32_t* pnCount) = 0;
    // Name and identifier buffers with their lengths in characters.
    virtual int32_t GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                               int32_t nIdLen) = 0;
    virtual int32_t SelDev(int32_t nIndex) = 0;
    virtual int32_t GetSelDev(int32_t* pnIndex) = 0;
    virtual int32_t GetMuteState(uint8_t* pbMuted) = 0;
    virtual int32_t SetMuteState(const char16_t* /*pszDevGuid*/, uint8_t /*bMute*/) { return 0; }
    virtual int32_t TestDevice() = 0;
    virtual uint8_t IsRunning() = 0;
    // The host-scale volume: the device value's share of the device range times the gain (at least 1).
    virtual int32_t GetVolume(uint32_t* pnVolume);
    // Splits the host-scale volume into a device share (up to full scale) and a software gain (the part above).
    virtual int32_t SetVolume(uint32_t nVolume);
    // The level, 0..65535 for a full-scale peak at full volume; 0 when disabled or not refreshed for 5 reads.
    virtual int32_t GetLevel(int32_t* pnLevel);
    virtual int32_t EnableLevel(uint8_t bEnable);
    virtual int32_t OnVolDB(float /*fDB*/) { return 0; }
    // The device-range value as decibels, handed to OnVolDB.
    virtual int32_t SetDevVolume(uint32_t nValue);
    virtual int32_t GetVolumeDB(float* /*pfDB*/) { return 0; }
    // GetVolumeDB's decibels as a device-range value.
    virtual int32_t GetDevVolume(uint32_t* pnValue);
    virtual int32_t SetGain(float fGain);
    virtual float GetGain();

protected:
    // The level meter update for one block of 16-bit samples: decay, count, then the peak when it is higher.
    void UpdateLevel(const int16_t* pSamples, int32_t nSamples);
    // A silent frame: decay (never below 0) and count, without a peak.
    void DecayLevel();
    // The device gain applied to a buffer's samples in place (nothing at exactly 1.0), and the level meter fed
    // from a buffer: the steps both the capture and the render thread take on every frame.
    void ApplyGainToBuffer(CDatBuf* pBuf);
    void UpdateLevelFromBuffer(const CDatBuf* pBuf);

    // Sets the user range, clamp, device range and ratio flag (the leaf's choice of ranges).
    void SetRanges(uint32_t nUserMin, uint32_t nUserMax, uint32_t nUserClamp, uint32_t nDevMin, uint32_t nDevMax,
                   bool bRatioFlag);
    void SetDevRange(uint32_t nDevMin, uint32_t nDevMax);

    bool IsLevelOn() const { return m_bLevelEnabled.load(std::memory_order_relaxed); }

    // Written by the data thread, read by control threads.
    std::atomic<uint32_t> m_nLevelUpdates{0};
    std::atomic<uint32_t> m_nLastSeenUpdates{0};
    std::atomic<int32_t> m_nStaleReads{0};
    std::atomic<bool> m_bLevelEnabled{true};
    uint32_t m_nLevelInScale = 0x8000;
    std::atomic<float> m_fGain{1.0f};
    std::atomic<float> m_fLevelVolRatio{1.0f};
    std::atomic<float> m_fLevel{0.0f};
    uint32_t m_nUserMin = 0;
    uint32_t m_nUserMax = 0xffff;
    uint32_t m_nUserClamp = 0xffff;
    uint32_t m_nDevMin = 0;
    uint32_t m_nDevMax = 0xffff;
    float m_fDBFloor = -100.0f;
    float m_fLevelDecay = 0.97f;
    uint32_t m_nLevelOutScale = 0xffff;
    bool m_bRatioFlag = false;
    bool m_bDevRangeSet = false;
};
