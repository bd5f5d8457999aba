// The Windows Media writer interfaces that the recorder's WMA writer calls: reference-counted objects with
// QueryInterface and HRESULT results, the media-type record and the 18-byte PCM wave format. Only the operations
// the writer uses exist. Two backends implement them (platform/wmf/ff_backend.h: FFmpeg, a real .wma file;
// platform/wmf/fake_wmf.h: a journal for tests).
#pragma once

#include <cstdint>

#include "platform/mm/mmsystem.h"
#include "platform/win/text.h"
#include "platform/win/types.h"

using QWORD = uint64_t;
using REFIID = const GUID&;
using REFGUID = const GUID&;

// Interface identifiers of this layer (its own values: nothing outside the process sees them).
constexpr GUID IID_IWmfUnknown = {0x5a7e0000, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x00}};
constexpr GUID IID_IWMWriter = {0x5a7e0001, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x01}};
constexpr GUID IID_IWMWriterAdvanced = {0x5a7e0002, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x02}};
constexpr GUID IID_IWMWriterSink = {0x5a7e0003, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x03}};
constexpr GUID IID_IWMWriterFileSink = {0x5a7e0004, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x04}};
constexpr GUID IID_IWMWriterFileSink2 = {0x5a7e0005, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x05}};
constexpr GUID IID_IWMHeaderInfo = {0x5a7e0006, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x06}};
constexpr GUID IID_IWMHeaderInfo3 = {0x5a7e0007, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x07}};
constexpr GUID IID_IWMProfileManager = {0x5a7e0008, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x08}};
constexpr GUID IID_IWMProfileManager2 = {0x5a7e0009, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x09}};
constexpr GUID IID_IWMProfile = {0x5a7e000a, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x0a}};
constexpr GUID IID_IWMInputMediaProps = {0x5a7e000b, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x0b}};
constexpr GUID IID_INSSBuffer = {0x5a7e000c, 0x2f1c, 0x4d3b, {0x9a, 0x10, 0x57, 0x6d, 0x66, 0x00, 0x00, 0x0c}};

// The media and format types of an audio input with a WAVEFORMATEX format block.
constexpr GUID WMMEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID WMFORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The subtype of 16-bit PCM: the media type's first word is the format tag 1.
constexpr GUID WMMEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// WAVE_FORMAT_PCM and the 18-byte WAVEFORMATEX the writer compares and copies are the wave-format header's.

class IWmfUnknown;

// A media type. GetMediaType writes the record followed by its format block; pbFormat points into that buffer.
struct WM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IWmfUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// Attribute types of IWMHeaderInfo::SetAttribute.
enum WMT_ATTR_DATATYPE { WMT_TYPE_DWORD = 0, WMT_TYPE_STRING = 1, WMT_TYPE_BINARY = 2, WMT_TYPE_BOOL = 3 };
// System profile versions.
enum WMT_VERSION { WMT_VER_4_0 = 0x40000, WMT_VER_7_0 = 0x70000, WMT_VER_8_0 = 0x80000, WMT_VER_9_0 = 0x90000 };

// WriteSample flags.
constexpr DWORD WM_SF_CLEANPOINT = 0x1;

class IWmfUnknown {
public:
    // S_OK with one reference in *ppv, E_NOINTERFACE (null in *ppv) or E_POINTER.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IWmfUnknown() = default;
};

class INSSBuffer : public IWmfUnknown {
public:
    virtual HRESULT GetBuffer(BYTE** ppBuffer) = 0;
    virtual HRESULT GetMaxLength(DWORD* pnLength) = 0;
    virtual HRESULT SetLength(DWORD nLength) = 0;
};

class IWMInputMediaProps : public IWmfUnknown {
public:
    // With a null pType only the size needed (record + format block) is written to *pcbType.
    virtual HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) = 0;
    virtual HRESULT SetMediaType(WM_MEDIA_TYPE* pType) = 0;
};

class IWMProfile : public IWmfUnknown {
public:
    virtual HRESULT GetStreamCount(DWORD* pnStreams) = 0;
};

class IWMProfileManager : public IWmfUnknown {
public:
    virtual HRESULT LoadProfileByID(REFGUID guidProfile, IWMProfile** ppProfile) = 0;
};

class IWMProfileManager2 : public IWMProfileManager {
public:
    virtual HRESULT SetSystemProfileVersion(WMT_VERSION nVersion) = 0;
};

class IWMHeaderInfo : public IWmfUnknown {
public:
    virtual HRESULT SetAttribute(WORD nStream, const char16_t* pszName, WMT_ATTR_DATATYPE nType, const BYTE* pValue,
                                 WORD cbLength) = 0;
};

class IWMHeaderInfo3 : public IWMHeaderInfo {};

class IWMWriterSink : public IWmfUnknown {};

class IWMWriterFileSink : public IWMWriterSink {
public:
    virtual HRESULT Open(const char16_t* pszFilename) = 0;
};

class IWMWriterFileSink2 : public IWMWriterFileSink {
public:
    virtual HRESULT Close() = 0;
};

class IWMWriterAdvanced : public IWmfUnknown {
public:
    virtual HRESULT AddSink(IWMWriterSink* pSink) = 0;
    virtual HRESULT RemoveSink(IWMWriterSink* pSink) = 0;
};

class IWMWriter : public IWmfUnknown {
public:
    virtual HRESULT SetProfile(IWMProfile* pProfile) = 0;
    virtual HRESULT GetInputCount(DWORD* pnInputs) = 0;
    virtual HRESULT GetInputProps(DWORD nInput, IWMInputMediaProps** ppProps) = 0;
    virtual HRESULT SetInputProps(DWORD nInput, IWMInputMediaProps* pProps) = 0;
    virtual HRESULT GetInputFormatCount(DWORD nInput, DWORD* pnFormats) = 0;
    virtual HRESULT GetInputFormat(DWORD nInput, DWORD nFormat, IWMInputMediaProps** ppProps) = 0;
    virtual HRESULT BeginWriting() = 0;
    virtual HRESULT EndWriting() = 0;
    virtual HRESULT AllocateSample(DWORD nSize, INSSBuffer** ppSample) = 0;
    virtual HRESULT WriteSample(DWORD nInput, QWORD nSampleTime, DWORD nFlags, INSSBuffer* pSample) = 0;
    virtual HRESULT Flush() = 0;
};

// The three entry points of wmvcore.dll.
using PFN_WMCreateWriter = HRESULT (*)(IWmfUnknown* pUnkCert, IWMWriter** ppWriter);
using PFN_WMCreateWriterFileSink = HRESULT (*)(IWMWriterFileSink** ppSink);
using PFN_WMCreateProfileManager = HRESULT (*)(IWMProfileManager** ppManager);

// The seven system audio profiles the writer can select, by index.
constexpr int kWmaSystemProfileCount = 7;
extern const GUID kWmaSystemProfiles[kWmaSystemProfileCount];
