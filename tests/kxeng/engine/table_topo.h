// A product topology without nodes whose operations answer from a table, for tests of the engine facade.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "comp/libKXEng/topo/kx_topo.h"

namespace testkit {

class CTableTopo : public CKXTopo {
public:
    CTableTopo() : CKXTopo(NoNodes{}) {}

    // What every forwarded operation answers.
    std::atomic<int32_t> nAnswer{0};
    std::atomic<bool> bMicOn{false}, bMicRunning{false}, bSpkOn{false}, bSpkRunning{false};
    // Receive operations that reached the topology.
    std::atomic<int32_t> nReceived{0};

    // The life cycle runs the generic one on the empty graph, so that the running flag follows it.
    int32_t Init() override { return CTopo::Init() | nAnswer; }
    int32_t Uninit() override { return CTopo::Uninit() | nAnswer; }
    int32_t Start() override { return CTopo::Start() | nAnswer; }
    int32_t Stop() override { return CTopo::Stop() | nAnswer; }

    int32_t SetNetworkSink(CNetworkSink*) override { return nAnswer; }
    int32_t ReceiveNetPacket(const uint8_t*, int32_t, int32_t, int32_t) override { return Received(); }
    int32_t ReceiveNetPacket(const uint8_t*, int32_t, int32_t) override { return Received(); }
    int32_t ReceiveEOS(int32_t, int32_t) override { return Received(); }
    int32_t ReceiveEOS(uint32_t) override { return Received(); }
    int32_t SetUserID(uint32_t) override { return nAnswer; }
    int32_t EnableMic(bool) override { return nAnswer; }
    bool IsMicEnabled() override { return bMicOn; }
    int32_t EnableSpeaker(bool) override { return nAnswer; }
    bool IsSpeakerEnabled() override { return bSpkOn; }
    bool IsMicDeviceRunning() override { return bMicRunning; }
    bool IsSpeakerDeviceRunning() override { return bSpkRunning; }
    int32_t SetRecordPath(const char16_t*, const char16_t*, const char16_t*) override { return nAnswer; }
    int32_t StartRecorder() override { return nAnswer; }
    int32_t StopRecorder() override { return nAnswer; }
    int32_t CheckInputDevice() override { return nAnswer; }
    int32_t CheckOutputDevice() override { return nAnswer; }
    int32_t PlayTestSound(const uint8_t*, int32_t) override { return nAnswer; }
    int32_t StopTestSound() override { return nAnswer; }
    int32_t EnableLoopRender(bool) override { return nAnswer; }
    int32_t Invoke(int32_t, int32_t, int32_t, void*) override { return nAnswer; }
    int32_t EnableVad(bool) override { return nAnswer; }

private:
    int32_t Received()
    {
        ++nReceived;
        return nAnswer;
    }
};

} // namespace testkit
