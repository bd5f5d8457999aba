// The virtual sound system: the engine's default sound system, which the winmm, DirectSound and Core Audio layers
// read. This header is its control surface for tests and hosts: cards and endpoints, feeds, failure injection and
// what was played.
//
// The model is process-wide and made on first use: from the file named by ZAVO_VSOUND when it is set (read once),
// else the default card (Microphone, Line In, Stereo Mix, Speakers; the older layout when the OS major version is
// 5 at first use). All times follow platform::ClockNow100ns; under a manual clock, advancing the clock returns
// once every delivery that became due has run.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/mm/mmsystem.h"
#include "platform/vsound/feed.h"

namespace vsound {

enum class EFlow : int { Render = 0, Capture = 1 };
enum class ERole : int { Console = 0, Multimedia = 1, Communications = 2 };
enum class ELayout { Newer, Older };

constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

// Jack kinds of capture inputs.
constexpr GUID KSNODETYPE_MICROPHONE = {0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID KSNODETYPE_LINE_CONNECTOR = {0x7A561001, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x10, 0x11, 0x00, 0x00, 0x00, 0x01}};
constexpr GUID KSNODETYPE_MUTE = {0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_SUM = {0xDA441A60, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID KSNODETYPE_VOLUME = {0x7A561002, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x10, 0x11, 0x00, 0x00, 0x00, 0x02}};
constexpr GUID KSNODETYPE_AGC = {0x7A561003, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x10, 0x11, 0x00, 0x00, 0x00, 0x03}};
constexpr GUID KSNODETYPE_SPEAKER = {0x7A561004, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x10, 0x11, 0x00, 0x00, 0x00, 0x04}};
constexpr GUID KSNODETYPE_WAVE_PIN = {0x7A561005, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x10, 0x11, 0x00, 0x00, 0x00, 0x05}};
constexpr GUID KSNODETYPE_BRIDGE_PIN = {0x7A561006, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x10, 0x11, 0x00, 0x00, 0x00, 0x06}};

struct SInputDesc {
    std::u16string name;
    DWORD nLineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    GUID jack = KSNODETYPE_MICROPHONE;
    bool bMuteControl = true;
    bool bBoost = false;
    std::u16string boostName = u"Microphone Boost";
    float fBoostMinDb = 0, fBoostMaxDb = 30, fBoostStepDb = 10;
    bool bAgc = false;
    // Records the card's first render endpoint (Stereo Mix) instead of a feed of its own.
    bool bLoopback = false;
};

// Live values of an input. On the newer layout the endpoint's volume and mute are its one input's.
struct SInputState {
    float fVolume = 1.0f;
    bool bMuted = false;
    float fBoostDb = 0;
    bool bAgcOn = false;
    float fMonitorVolume = 1.0f;
    bool bMonitorMuted = true;
    std::shared_ptr<CFeed> pFeed;
};

struct SOutputDesc {
    std::u16string name;
    DWORD nDestinationType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    std::string wavPath; // empty: no file
};

struct SCardDesc {
    std::u16string name = u"ZAVO Virtual Audio";
    ELayout layout = ELayout::Newer;
    bool bMux = true;               // older layout: the wave-in destination selects one input
    std::u16string waveInName;      // older layout: the name of the card's one capture device
    WORD wMid = 0x7A56, wPid = 0x0001;
    std::vector<SInputDesc> inputs;
    std::vector<SOutputDesc> outputs;
    bool bTopologyCycle = false;    // links each capture chain's last subunit back to its first
    int nMixRate = 48000;
    int nMixChannels = 2;
};

// The default card for a layout.
SCardDesc DefaultCard(ELayout layout);

// ---- The model ----------------------------------------------------------------------------------------------

// Forgets everything (streams of the views keep their endpoint objects but find them gone) and builds the
// default card for the current OS major version; ZAVO_VSOUND is not read again.
void Reset();
// No cards at all.
void Clear();
// Adds a card; its endpoints appear at the end of the enumerations, and the first of each flow becomes the
// default where there is none. Returns the card's index.
int AddCard(const SCardDesc& desc);

// Endpoint control by name (the endpoint's friendly name; on the older layout the capture device's name). Each
// returns false when there is no such endpoint.
bool RemoveEndpoint(const std::u16string& name);
bool ReaddEndpoint(const std::u16string& name);
bool SetEndpointState(const std::u16string& name, DWORD nState);
bool SetDefaultEndpoint(const std::u16string& name, ERole role);
bool SetEndpointVolume(const std::u16string& name, float fScalar);
bool SetEndpointMute(const std::u16string& name, bool bMute);
bool GetEndpointVolume(const std::u16string& name, float* pfScalar, bool* pbMute);
bool SetEndpointName(const std::u16string& name, const std::u16string& newName);
std::u16string EndpointId(const std::u16string& name);
GUID EndpointGuid(const std::u16string& name);
// Open calls with a plain PCM format fail on this endpoint (extensible PCM is accepted).
bool RefusePlainPcm(const std::u16string& name, bool bRefuse);
// waveOutOpen / waveInOpen find the device allocated.
bool SetBusy(const std::u16string& name, bool bBusy);
// Every DirectSound buffer open on the endpoint is lost until it is restored.
bool LoseBuffers(const std::u16string& name);
// A stalled driver: DirectSound sound buffers on the endpoint report both cursors at 0 and play nothing, capture
// buffers hold their cursor, until the stall is lifted.
bool StickCursors(const std::u16string& name, bool bStuck);
bool SetMixFormat(const std::u16string& name, const WAVEFORMATEXTENSIBLE& format);

// Inputs by their own name (on the newer layout an input and its endpoint share the name).
bool SetInputFeed(const std::u16string& input, std::shared_ptr<CFeed> pFeed);
bool GetInputState(const std::u16string& input, SInputState* pOut);
bool SetInputMuted(const std::u16string& input, bool bMuted);
// Older layout with a MUX: the input the capture device records.
std::u16string SelectedInput(const std::u16string& captureDevice);

// ---- What was played ------------------------------------------------------------------------------------------

struct STimelineEntry {
    int64_t nTime100ns;
    float fGainLeft, fGainRight; // the stream's own gain times the session's and the endpoint's
    bool bMuted;
};

struct SPlayedStream {
    WAVEFORMATEX format{};
    std::vector<uint8_t> bytes; // what the engine wrote, in play order (the latest nLimit bytes)
    uint64_t nDroppedBytes = 0; // older bytes that the bound dropped
    std::vector<STimelineEntry> timeline;
    bool bOpen = false;
};

// Streams of a render endpoint, open ones first then the last closed ones, oldest first. Their bytes are kept only
// while a test asks for them with SetPlayedLimit.
std::vector<SPlayedStream> PlayedStreams(const std::u16string& name);
// What each stream keeps of what it plays from now on: its latest nBytes (kPlayedLimit, 10 s of 48000 Hz stereo, is
// what the tests ask for). 0, the default, keeps nothing and lets go of what was kept. Reset leaves it as it is.
constexpr size_t kPlayedLimit = 1920000;
void SetPlayedLimit(size_t nBytes);
// Sends the mix of a render endpoint to a WAV file (empty: none).
bool SetRenderWav(const std::u16string& name, const std::string& path);

// ---- Failure injection ---------------------------------------------------------------------------------------

// Operation names are the calls' names ("waveOutOpen", "IDirectSoundBuffer::Lock", "IAudioClient::Initialize",
// ...). A spec fails calls nFirst .. nFirst + nCount - 1 (1-based, counted from when it was set); nCount 0 fails
// every call from nFirst until it is cleared.
struct SFailure {
    uint64_t nFirst = 1;
    uint64_t nCount = 1;
    int32_t nCode = 0; // the HRESULT or MMRESULT to return
    bool bThrow = false;
};
// What a failure that asks for a structured exception throws.
class CStructuredException : public std::runtime_error {
public:
    explicit CStructuredException(const char* pOp) : std::runtime_error(pOp) {}
};
void InjectFailure(const std::string& op, const SFailure& failure);
void ClearFailures();
// How many times an injectable call was made since its failure was set (0 for one that has none).
uint64_t CallCount(const std::string& op);

// ---- Notifications (for the Core Audio view) -----------------------------------------------------------------

enum class ENotice { StateChanged, Added, Removed, DefaultChanged, PropertyChanged };
struct SNotice {
    ENotice kind;
    std::u16string id;
    DWORD nState = 0;
    EFlow flow = EFlow::Render;
    ERole role = ERole::Console;
};

// ---- Host configuration --------------------------------------------------------------------------------------

// Builds the model from a configuration file (what ZAVO_VSOUND names at first use). A file that is missing, not a
// regular local file, over 1 MiB or bad gives one debugger-output line and leaves the model as it was. A WAV input
// that cannot be played is silent, with a debugger-output line of its own, and the rest of the file stands.
bool LoadConfigFile(const std::string& path);
// Builds the model from a configuration text (the ZAVO_VSOUND file's format); false with a reason on a bad text,
// leaving the model as it was.
bool LoadConfigText(const std::string& text, std::string* pError);

} // namespace vsound
