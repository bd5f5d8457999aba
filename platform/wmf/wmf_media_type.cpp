/*
 * Keeps an audio media type as a record plus a separately owned format block, and joins the two in
 * the caller's buffer on the way out. The stored record's pbFormat stays null because m_format
 * owns the bytes; Get sets that pointer only in the caller's copy.
 */
#include "platform/wmf/wmf_media_type.h"

#include <cstring>
#include <new>

CWmfMediaType::CWmfMediaType(const WAVEFORMATEX& wfx)
{
    m_type.majortype = WMMEDIATYPE_Audio;
    m_type.subtype = WMMEDIASUBTYPE_PCM;
    m_type.bFixedSizeSamples = TRUE;
    m_type.lSampleSize = wfx.nBlockAlign;
    m_type.formattype = WMFORMAT_WaveFormatEx;
    const BYTE* pBytes = reinterpret_cast<const BYTE*>(&wfx);
    m_format.assign(pBytes, pBytes + sizeof(wfx));
    m_type.cbFormat = sizeof(wfx);
}

HRESULT CWmfMediaType::Get(WM_MEDIA_TYPE* pType, DWORD* pcbType) const
{
    if (pcbType == nullptr) return E_POINTER;
    const DWORD nNeeded = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + m_format.size());
    if (pType == nullptr) {
        *pcbType = nNeeded;
        return S_OK;
    }
    // Checked before any write, so a short buffer and *pcbType stay as they were.
    if (*pcbType < nNeeded) return E_INVALIDARG;
    *pType = m_type;
    pType->pUnk = nullptr;
    pType->cbFormat = static_cast<ULONG>(m_format.size());
    // The block lies directly behind the record, so this pointer lives only as long as the
    // caller's buffer.
    pType->pbFormat = m_format.empty() ? nullptr : reinterpret_cast<BYTE*>(pType + 1);
    if (!m_format.empty()) std::memcpy(pType->pbFormat, m_format.data(), m_format.size());
    *pcbType = nNeeded;
    return S_OK;
}

HRESULT CWmfMediaType::Set(const WM_MEDIA_TYPE* pType)
{
    if (pType == nullptr) return E_POINTER;
    if (pType->cbFormat > 0 && pType->pbFormat == nullptr) return E_INVALIDARG;
    try {
        m_format.assign(pType->pbFormat, pType->pbFormat + pType->cbFormat);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The record changes only after the block is copied, so a failed allocation leaves the old
    // record in place.
    m_type = *pType;
    m_type.pUnk = nullptr;
    m_type.pbFormat = nullptr;
    return S_OK;
}

bool CWmfMediaType::GetWaveFormat(WAVEFORMATEX* pWfx) const
{
    if (pWfx == nullptr || m_type.formattype != WMFORMAT_WaveFormatEx || m_format.size() < sizeof(WAVEFORMATEX))
        return false;
    std::memcpy(pWfx, m_format.data(), sizeof(WAVEFORMATEX));
    return true;
}
