// The level bytes that a sender appends after a packet's frame list: one input level per frame.
#pragma once

#include <cstdint>

#include "comp/libFormat/format.h"

constexpr int kMaxLevelBytes = 10;

// For a packet just opened with fmt_dec_open (frm still on its first frame): the 1 to 10 bytes after the
// terminator of a prefixed frame list (version 2 with option bit 6; version 3 with bit 6 or 3) are copied to
// pLevels and counted; every other packet, and a list without a whole terminator, has none (0). Reads only
// inside the packet.
int FindLevelBytes(const fmt_frm_t& frm, uint8_t pLevels[kMaxLevelBytes]);
