// How the engine hands the topology's speaker figures to the host.
#pragma once

#include "zavo_engine_stat.h"

// Writes into the host's record the header words and, for each speaker counted (at most the arrays' length),
// every per-speaker entry; the array at byte 248 gets each speaker's number of concealment runs. The reserved
// bytes and the entries beyond the count keep what the host passed in.
void WriteHostStat(const SP_ENG_STAT& source, SP_ENG_STAT* pHost);
