#!/usr/bin/env python3
"""Turns a wire trace of the emulated box (its trace= option) into an input
of the exchange fuzz target: the two settings bytes, then per byte the
program sent a reply header (length) and the reply bytes.

usage: trace_to_stream.py TRACE SETTINGS0 SETTINGS1 OUT
"""
import sys

def main():
    trace, s0, s1, out = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0), sys.argv[4]
    stream = bytearray([s0, s1])
    for line in open(trace):
        if line.startswith("#") or ">" not in line:
            continue
        fields = line.split(">", 1)[1].split("#")[0].split("@")[0]
        sent_part, _, reply_part = fields.partition("<")
        sent = [int(t[:2], 16) for t in sent_part.split()]
        reply = [int(t[:2], 16) for t in reply_part.split()]
        for _ in sent[:-1]:
            stream.append(0)
        stream.append(len(reply) & 0x7F)
        stream.extend(reply)
    open(out, "wb").write(stream)

main()
