#include "comp/libKXEng/topo/engine_topo.h"

#include "platform/win/clock.h"

void CEngineStat::ResetStat() { m_nStartTime = static_cast<int64_t>(GetTickCount64()); }
