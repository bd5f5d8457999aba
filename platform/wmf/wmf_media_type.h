// A media type held by value: the record and its format block, handed out in the one-buffer form of
// IWMInputMediaProps::GetMediaType. Both backends keep their input formats in it.
#pragma once

#include <vector>

#include "platform/wmf/wmf_interfaces.h"

class CWmfMediaType {
public:
    CWmfMediaType() = default;
    // An audio type (WMMEDIATYPE_Audio, PCM, WMFORMAT_WaveFormatEx) with the wave format as its block.
    explicit CWmfMediaType(const WAVEFORMATEX& wfx);

    // The size needed with a null pType; otherwise the record and block into the caller's buffer of *pcbType
    // bytes. E_POINTER, or E_INVALIDARG when the buffer is too small.
    HRESULT Get(WM_MEDIA_TYPE* pType, DWORD* pcbType) const;
    // Copies the record and cbFormat bytes of its block. E_POINTER, E_INVALIDARG, E_OUTOFMEMORY.
    HRESULT Set(const WM_MEDIA_TYPE* pType);

    const WM_MEDIA_TYPE& Record() const { return m_type; }
    const std::vector<BYTE>& Format() const { return m_format; }
    // The block as a wave format when it is one (at least 18 bytes of WMFORMAT_WaveFormatEx), else false.
    bool GetWaveFormat(WAVEFORMATEX* pWfx) const;

private:
    WM_MEDIA_TYPE m_type{};
    std::vector<BYTE> m_format;
};
