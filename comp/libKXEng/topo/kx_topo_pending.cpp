// The control routing that the host's device, background-music, format, codec, recorder and statistics calls
// need. Until it is built these answer as the topology does for a missing node (0x80000001, or -1 where the
// topology refuses without its device).
#include "comp/libKXEng/topo/kx_topo.h"

// Answers each control call with a fixed result code: no argument is read, no node is reached and
// no member of the topology changes. The order of calls therefore makes no difference, and a
// getter called after its setter gives nothing back. Callers have to go by the result alone,
// because pointers passed in for an answer are left unwritten. RES_OK comes from GetRenderStat
// only; the others return RES_NULLPOINTER or RES_FAIL.
int32_t CKXTopo::EnableSpeaker(bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetCapMuteState(const char16_t*, bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetRndMuteState(const char16_t*, bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::CheckBgMusicDevice() { return RES_NULLPOINTER; }
// The answer is a result code, not a truth value: RES_FAIL is nonzero, so a plain test for nonzero
// would take it as yes.
int32_t CKXTopo::IsHookSourceOn() { return RES_FAIL; }
int32_t CKXTopo::EnableBgMusic(bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetHookCommunicateID(int32_t*) { return RES_FAIL; }
// With no pointer to write to, the result is the one way back, so a caller has to tell error codes
// from states.
int32_t CKXTopo::GetBgMusicState() { return RES_NULLPOINTER; }
int32_t CKXTopo::QueryHookInfo(void*) { return RES_FAIL; }
// The sink pointer is not kept, so it need not outlive the call and is never called from here.
int32_t CKXTopo::RegisterDeviceChangeSink(CDeviceChangeSink*) { return RES_FAIL; }
int32_t CKXTopo::UnregisterDeviceChangeSink() { return RES_FAIL; }
int32_t CKXTopo::SetStreamFormat(int32_t, int32_t) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetOutDevCnt(int32_t*) { return RES_NULLPOINTER; }
// Neither text buffer is written, not even a terminator, so a caller must not read them as strings
// after this result.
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
int32_t CKXTopo::GetCallStat(void*) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetCallStatAndRestart(void*) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetCodec(int32_t, bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::SetBitRate(int32_t, bool) { return RES_NULLPOINTER; }
int32_t CKXTopo::GetStat(void*) { return RES_NULLPOINTER; }
// Success says nothing about the contents: pStat stays as the caller filled it.
int32_t CKXTopo::GetRenderStat(void*) { return RES_OK; }
int32_t CKXTopo::ResetOldJitterStat() { return RES_NULLPOINTER; }
int32_t CKXTopo::ResetRenderStat() { return RES_NULLPOINTER; }
int32_t CKXTopo::SetRecordPath(const char16_t*, const char16_t*, const char16_t*) { return RES_NULLPOINTER; }
int32_t CKXTopo::StartRecorder() { return RES_NULLPOINTER; }
int32_t CKXTopo::StopRecorder() { return RES_NULLPOINTER; }
int32_t CKXTopo::CheckInputDevice() { return RES_FAIL; }
int32_t CKXTopo::CheckOutputDevice() { return RES_FAIL; }
int32_t CKXTopo::GetSoftBoost(bool*) { return RES_FAIL; }
int32_t CKXTopo::SetSoftBoost(bool) { return RES_FAIL; }
int32_t CKXTopo::SetSoftBoostRatio(float) { return RES_FAIL; }
