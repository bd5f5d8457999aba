// The payload that an AMR encoder wrapper sends for an encode that gave no bytes, and that the AMR decoder
// wrappers take as a frame without audio: the 8 characters "lookhead", no terminator.
#pragma once

constexpr char kAmrLookhead[8] = {'l', 'o', 'o', 'k', 'h', 'e', 'a', 'd'};
