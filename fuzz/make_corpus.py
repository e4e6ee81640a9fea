#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus (fuzz/corpus/<target>/), a few small inputs per module.

The byte layouts are those that semhost::validate::runAudioBytes and runGuiBytes read; the first byte
picks the module (modulo the pack's count), so 16 and 32 first bytes reach every module of the packs.
Run it again after changing a layout; the files are committed so that CI needs no Python.
"""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as file:
        file.write(bytes(data))


def u16(value):
    return list(struct.pack("<H", value & 0xFFFF))


def audio(rng, module):
    data = [module, rng.randrange(8)] + u16(rng.choice([0, 1, 16, 63, 511, 1023])) + u16(rng.randrange(65536))
    for _ in range(rng.randrange(4, 24)):
        op = rng.randrange(3)
        if op == 0:  # a block
            data += [0] + u16(rng.randrange(1024))
        else:  # an event: offset, pin choice, kind, size, bytes
            size = rng.choice([0, 1, 4, 4, 4, 8, 16])
            data += [1] + u16(rng.choice([0, 1, rng.randrange(2048)])) + [rng.randrange(256), rng.randrange(4), size]
            data += [rng.randrange(256) for _ in range(size)]
    return data


def gui(rng, module):
    data = [module]
    for _ in range(rng.randrange(3, 20)):
        op = rng.randrange(4)
        if op in (0, 1):  # set (and notify): pin choice, size, bytes
            size = rng.choice([0, 1, 2, 3, 4, 4, 4, 5, 8, 9, 20])
            data += [op, rng.randrange(256), size] + [rng.randrange(256) for _ in range(size)]
        elif op == 2:
            data += [2, rng.randrange(256)]
        else:
            data += [3]
    return data


def main():
    rng = random.Random(14)
    for module in range(16):
        for n in range(3):
            write("audio_events", "module%02d_%d.bin" % (module, n), audio(rng, module))
    for module in range(32):
        for n in range(2):
            write("gui_pins", "module%02d_%d.bin" % (module, n), gui(rng, module))


if __name__ == "__main__":
    main()
