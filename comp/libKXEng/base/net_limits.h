#pragma once
// Limits shared by the send and receive sides of the network path.

// Every received packet is copied into a buffer of this many bytes and cut there, so the sending side never
// builds a packet longer than this.
constexpr int kMaxNetPacketBytes = 2560;
