// The render statistics record, as GetStat fills it; the engine hands speaker 0's to the host unchanged, so it is
// declared with the host's records.
#pragma once

#include "zavo_engine_stat.h"
