// The control operations that need the concrete capture devices and sources (recording lines, microphone boost,
// the loopback and hook sources, device-change notification). Until those are built these answer as the
// topology does for a missing node (0x80000001, or -1 where the topology refuses without its device).
#include "comp/libKXEng/topo/kx_topo.h"

int32_t CKXTopo::CheckBgMusicDevice() { return RES_NULLPOINTER; }
int32_t CKXTopo::IsHookSourceOn() { return RES_FAIL; }
int32_t CKXTopo::EnableBgMusic(bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetHookCommunicateID(int32_t*) { return RES_FAIL; }
int32_t CKXTopo::GetBgMusicState() { return RES_NULLPOINTER; }
int32_t CKXTopo::QueryHookInfo(void*) { return RES_FAIL; }
int32_t CKXTopo::RegisterDeviceChangeSink(CDeviceChangeSink*) { return RES_FAIL; }
int32_t CKXTopo::UnregisterDeviceChangeSink() { return RES_FAIL; }
int32_t CKXTopo::GetCapMicBoost(bool*) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetCapMicBoost(bool) { return RES_NULLPOINTER; }
