// The process-wide arrival clock of received packets, shared by every network source and the demultiplexer's
// idle sweep. It reads the 64-bit millisecond clock, so stamps never wrap.
#pragma once

#include <cstdint>

// The next arrival time in ms: the clock's present value, one ms later when it equals the previous stamp.
int64_t NextArrivalMs();

// The same in 100-ns units, as buffers carry it.
inline int64_t NextArrivalTime100ns() { return NextArrivalMs() * 10000; }
