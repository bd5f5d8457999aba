// The winmm result codes and records shared by the multimedia timers, waveIn/waveOut, the mixer API and the
// virtual sound system. Records are this layer's own, laid out for this build (the sizes callers pass in cbStruct
// or dwSize are checked against sizeof of these records).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/text.h"
#include "platform/win/types.h"

using MMRESULT = UINT;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;

// Zero means success, so a caller can write "if (MMRESULT r = ...) return r;". timeSetEvent reads
// the other way round: it returns a timer identifier in this type, and 0 there means that no timer
// was started.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
constexpr MMRESULT MIXERR_INVALVALUE = 1026;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

// ---- Wave formats ----------------------------------------------------------------------------------------------

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
// With this tag the sample type is not in wFormatTag but in SubFormat of the longer record below,
// so the two have to be read together.
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// Byte packing removes the two bytes of tail padding that the DWORD members would otherwise bring:
// 2+2+4+4+2+2+2 is 18, and an unpacked record would take 20.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts the bytes that follow this record, not the record itself: 0 for plain PCM, 22 for
    // WAVEFORMATEXTENSIBLE (40 - 18).
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");

// The wave format of 16-bit-or-other integer PCM. Inline here, beside the record, so that the devices and the
// Windows Media layer share it without either linking the other's library.
inline WAVEFORMATEX MakePcmWaveFormat(int nRate, int nChannels, int nBits)
{
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = static_cast<WORD>(nChannels);
    wfx.nSamplesPerSec = static_cast<DWORD>(nRate);
    // Multiplies before dividing, so that sample sizes that are not whole bytes still add up over
    // the channels: 2 channels of 12 bits give 24 / 8 = 3 bytes, where 12 / 8 first would give 2.
    wfx.nBlockAlign = static_cast<WORD>(nChannels * nBits / 8);
    // Needs nBlockAlign from the line above. 44100 Hz, 2 channels, 16 bits: 4 bytes a frame and
    // 176400 bytes a second.
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    wfx.wBitsPerSample = static_cast<WORD>(nBits);
    wfx.cbSize = 0;
    return wfx;
}

// Needs no packing of its own: the union lands at 18, the mask at 20 and the GUID at 24, each on
// its natural alignment. The asserts below hold that layout in place.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        // The three names share the same 16 bits. For PCM it is the number of significant bits,
        // which may be smaller than the container in Format.wBitsPerSample, such as 24 in 32.
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "extensible format: 18 + 22 bytes");
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24, "sub-format follows the channel mask");

// The first field repeats the plain format tag (1 here, 3 for float below), and the remaining
// fields are the same in both identifiers.
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// ---- waveIn / waveOut -------------------------------------------------------------------------------------------

struct HWAVEIN__;
struct HWAVEOUT__;
using HWAVEIN = HWAVEIN__*;
using HWAVEOUT = HWAVEOUT__*;

// Stands in place of a device index and selects the default device. It is 32 bits wide, so an
// identifier that arrives as a UINT_PTR has to be narrowed before it is compared with this.
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// The callback kinds are numbers within this mask, not single bits: 0x00030000 and 0x00050000
// share the bit 0x00010000. Mask the open flags and compare for equality; a plain bit test would
// take one kind for the other.
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;

constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

// A header's round in these bits: 0x02 once prepared, 0x12 while queued, 0x03 when handed back,
// and 0x12 again when it is queued once more, which clears WHDR_DONE.
constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

// The record and the buffer at lpData belong to the caller, while the device keeps only a pointer
// to them. Both must stay in place from the moment the header is queued until WHDR_DONE is seen.
struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};

// The driver thread marks headers done while the engine's threads look at them: both sides read and write the
// flags through these, so that the data of a header is visible once its WHDR_DONE is seen.
inline DWORD WaveHdrFlags(const WAVEHDR* pHdr) { return __atomic_load_n(&pHdr->dwFlags, __ATOMIC_ACQUIRE); }
// Replaces the whole word, so a caller loads the flags, changes its own bits and stores the
// result. Those are separate steps: two writers of the same header need a lock around them.
inline void SetWaveHdrFlags(WAVEHDR* pHdr, DWORD nFlags) { __atomic_store_n(&pHdr->dwFlags, nFlags, __ATOMIC_RELEASE); }

using LPWAVECALLBACK = void (*)(HWAVEOUT hWaveOut, UINT nMsg, DWORD_PTR nInstance, DWORD_PTR nParam1,
                                DWORD_PTR nParam2);

constexpr size_t MAXPNAMELEN = 32;

struct WAVEINCAPSW {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char16_t szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};

struct WAVEOUTCAPSW {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char16_t szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};

constexpr DWORD WAVECAPS_VOLUME = 0x0004;
constexpr DWORD WAVECAPS_LRVOLUME = 0x0008;

// Driver messages: the endpoint identifier of a wave device (UTF-16, with its NUL; the size is in bytes).
constexpr UINT DRV_QUERYFUNCTIONINSTANCEID = 0x0811;
// Asked first, to learn how large a buffer the identifier needs; the size it reports already
// includes the terminating NUL.
constexpr UINT DRV_QUERYFUNCTIONINSTANCEIDSIZE = 0x0812;

// ---- Mixer ------------------------------------------------------------------------------------------------------

struct HMIXER__;
using HMIXER = HMIXER__*;
using HMIXEROBJ = void*;

// Tells a handle from a device number in the same argument. With it MIXER_OBJECTF_WAVEOUT
// (0x10000000) becomes MIXER_OBJECTF_HWAVEOUT (0x90000000). MIXER_OBJECTF_MIXER is zero and can be
// recognised only by comparing the masked value.
constexpr DWORD MIXER_OBJECTF_HANDLE = 0x80000000u;
constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000u;
constexpr DWORD MIXER_OBJECTF_HMIXER = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER;
constexpr DWORD MIXER_OBJECTF_WAVEOUT = 0x10000000u;
constexpr DWORD MIXER_OBJECTF_HWAVEOUT = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEOUT;
constexpr DWORD MIXER_OBJECTF_WAVEIN = 0x20000000u;
constexpr DWORD MIXER_OBJECTF_HWAVEIN = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEIN;
constexpr DWORD MIXER_OBJECTF_TYPEMASK = 0xF0000000u;

constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0x0;
constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 0x1;
constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 0x3;
// The queries under this mask are numbers, not bits: COMPONENTTYPE (3) contains the bit of SOURCE
// (1), so compare the masked value for equality.
constexpr DWORD MIXER_GETLINEINFOF_QUERYMASK = 0xF;

constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0x0;
constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 0x2;
constexpr DWORD MIXER_GETLINECONTROLSF_QUERYMASK = 0xF;

constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0x0;
constexpr DWORD MIXER_GETCONTROLDETAILSF_LISTTEXT = 0x1;
constexpr DWORD MIXER_GETCONTROLDETAILSF_QUERYMASK = 0xF;
constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0x0;

constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_HEADPHONES = 5;
constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;

constexpr DWORD MIXERLINE_LINEF_ACTIVE = 0x1;
constexpr DWORD MIXERLINE_LINEF_SOURCE = 0x80000000u;

constexpr DWORD MIXERLINE_TARGETTYPE_UNDEFINED = 0;
constexpr DWORD MIXERLINE_TARGETTYPE_WAVEOUT = 1;
constexpr DWORD MIXERLINE_TARGETTYPE_WAVEIN = 2;

constexpr DWORD MIXERCONTROL_CONTROLTYPE_ONOFF = 0x20010001;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

// A uniform control has one value for all channels of its line. A multiple control has several
// items for each channel, counted by cMultipleItems.
constexpr DWORD MIXERCONTROL_CONTROLF_UNIFORM = 0x1;
constexpr DWORD MIXERCONTROL_CONTROLF_MULTIPLE = 0x2;

// Both name sizes include the terminator, so a short name keeps at most 15 characters and a long
// one 63.
constexpr size_t MIXER_SHORT_NAME_CHARS = 16;
constexpr size_t MIXER_LONG_NAME_CHARS = 64;

struct MIXERCAPSW {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char16_t szPname[MAXPNAMELEN];
    DWORD fdwSupport;
    DWORD cDestinations;
};

struct MIXERLINEW {
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    char16_t szShortName[MIXER_SHORT_NAME_CHARS];
    char16_t szName[MIXER_LONG_NAME_CHARS];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        UINT vDriverVersion;
        char16_t szPname[MAXPNAMELEN];
    } Target;
};

struct MIXERCONTROLW {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD dwControlType;
    DWORD fdwControl;
    DWORD cMultipleItems;
    char16_t szShortName[MIXER_SHORT_NAME_CHARS];
    char16_t szName[MIXER_LONG_NAME_CHARS];
    // The signed and unsigned limits are two views of the same storage; the control's type decides
    // which applies. dwReserved sets the union's size at six DWORDs.
    union {
        struct {
            LONG lMinimum;
            LONG lMaximum;
        } s1;
        struct {
            DWORD dwMinimum;
            DWORD dwMaximum;
        } s2;
        DWORD dwReserved[6];
    } Bounds;
    union {
        DWORD cSteps;
        DWORD cbCustomData;
        DWORD dwReserved[6];
    } Metrics;
};

struct MIXERLINECONTROLSW {
    DWORD cbStruct;
    DWORD dwLineID;
    // One field under two names: the query in the flags decides whether it is read as an
    // identifier or, with MIXER_GETLINECONTROLSF_ONEBYTYPE, as a type.
    union {
        DWORD dwControlID;
        DWORD dwControlType;
    };
    DWORD cControls;
    DWORD cbmxctrl;
    MIXERCONTROLW* pamxctrl;
};

struct MIXERCONTROLDETAILS {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD cChannels;
    // The pointer makes this union wider than cMultipleItems on a 64-bit build, so setting only
    // the count leaves its other bytes as they were.
    union {
        void* hwndOwner;
        DWORD cMultipleItems;
    };
    DWORD cbDetails;
    void* paDetails;
};

struct MIXERCONTROLDETAILS_UNSIGNED {
    DWORD dwValue;
};

struct MIXERCONTROLDETAILS_BOOLEAN {
    LONG fValue;
};

struct MIXERCONTROLDETAILS_LISTTEXTW {
    DWORD dwParam1;
    DWORD dwParam2;
    char16_t szName[MIXER_LONG_NAME_CHARS];
};

// Copies text into a fixed field of a record: truncated to the field and always terminated.
template <size_t N>
inline void CopyName(char16_t (&field)[N], const char16_t* pText)
{
    size_t i = 0;
    // Stops at N - 1 so that the terminator fits: a field of 32 keeps 31 characters of a longer
    // name. A null text gives an empty string. What lies behind the terminator is not cleared.
    for (; pText && pText[i] && i + 1 < N; ++i) field[i] = pText[i];
    field[i] = 0;
}
