// The control operations that need the concrete capture devices and sources (recording lines, the loopback and
// hook sources, device-change notification) and the device controls. Until those are built these answer as the
// topology does for a missing node (0x80000001, or -1 where the topology refuses without its device).
#include "comp/libKXEng/topo/kx_topo.h"

int32_t CKXTopo::SetCapMuteState(const char16_t*, bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetRndMuteState(const char16_t*, bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::CheckBgMusicDevice() { return RES_NULLPOINTER; }
int32_t CKXTopo::IsHookSourceOn() { return RES_FAIL; }
int32_t CKXTopo::EnableBgMusic(bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetHookCommunicateID(int32_t*) { return RES_FAIL; }
int32_t CKXTopo::GetBgMusicState() { return RES_NULLPOINTER; }
int32_t CKXTopo::QueryHookInfo(void*) { return RES_FAIL; }
int32_t CKXTopo::RegisterDeviceChangeSink(CDeviceChangeSink*) { return RES_FAIL; }
int32_t CKXTopo::UnregisterDeviceChangeSink() { return RES_FAIL; }
int32_t CKXTopo::GetOutDevCnt(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetOutDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) { return RES_NULLPOINTER; }
int32_t CKXTopo::SelOutDev(int32_t) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetSelOutDev(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetOutDevVol(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetOutDevVol(int32_t) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetOutDevLvl(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetRndMuteState(bool*) { return RES_NULLPOINTER; }
int32_t CKXTopo::TestOutDev() { return RES_NULLPOINTER; }
int32_t CKXTopo::GetCapDevCnt(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetCapDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) { return RES_NULLPOINTER; }
int32_t CKXTopo::SelCapDev(int32_t) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetSelCapDev(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetCapDevVol(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetCapDevVol(int32_t) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetCapMicBoost(bool*) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetCapMicBoost(bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetCapDevLvl(int32_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetCapMuteState(bool*) { return RES_NULLPOINTER; }
int32_t CKXTopo::TestCapDev() { return RES_NULLPOINTER; }
int32_t CKXTopo::GetSoftBoost(bool*) { return RES_FAIL; }
int32_t CKXTopo::SetSoftBoost(bool) { return RES_FAIL; }
int32_t CKXTopo::SetSoftBoostRatio(float) { return RES_FAIL; }
