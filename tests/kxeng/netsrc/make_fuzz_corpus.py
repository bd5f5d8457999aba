#!/usr/bin/env python3
"""Writes the seed inputs of receive_fuzz.cpp: runs of records built from the packet-format corpus.

Each record is a control byte, a key byte, a 2-byte big-endian length and the packet (see receive_fuzz.cpp).
Run from this folder: python3 make_fuzz_corpus.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT_CORPUS = os.path.join(HERE, "..", "..", "format", "corpus")
OUT = os.path.join(HERE, "fuzz_corpus")


def record(ctrl, key, packet=b""):
    return bytes([ctrl, key, len(packet) >> 8, len(packet) & 0xFF]) + packet


def main():
    os.makedirs(OUT, exist_ok=True)
    packets = []
    for name in sorted(os.listdir(FORMAT_CORPUS)):
        with open(os.path.join(FORMAT_CORPUS, name), "rb") as f:
            packets.append((name, f.read()))
    for name, packet in packets:
        # The packet from a user, twice, with the type forms, then the user's end of stream.
        run = record(2 | 1 << 3, 1, packet) + record(2 | 1 << 3, 1, packet)
        run += record(0, 2, packet) + record(1 | 2 << 3, 3, packet) + record(3 | 4, 1)
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(run)
    # Seven users over five channels, with pauses that pre-empt (1.1 s) and sweep (5.1 s).
    run = b""
    for i, (_, packet) in enumerate(packets):
        run += record(2 | (4 if i % 5 == 4 else 1) << 3, i % 7, packet)
    run += record(2 | 5 << 3, 9, packets[0][1]) + record(3, 0x34)
    with open(os.path.join(OUT, "churn.bin"), "wb") as f:
        f.write(run)


if __name__ == "__main__":
    main()
