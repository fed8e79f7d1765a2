#!/usr/bin/env python3
"""Writes COUNT inputs mutated from the seed files of CORPUS into OUT, the
same ones for the same SEED on any machine:

    scripts/fuzz_inputs.py SEED COUNT CORPUS OUT

scripts/fuzz_target.sh feeds them to the fuzz targets whose coverage follows
the timing of their threads (servers, sessions, modules), where libFuzzer's
own mutations, guided by that coverage, would differ from run to run. The
mutations are libFuzzer's usual ones, one to five stacked on a seed: bytes
changed, bits flipped, bytes inserted, erased, repeated, copied, shuffled or
taken from another seed, and integers at the edges of their widths written
over bytes. Inputs stay within libFuzzer's default length limit (4096 bytes
or the longest seed).
"""
import os
import random
import sys

EDGES = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
         0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 2**63 - 1, 2**63, 2**64 - 1]


def mutate(rng, data, seeds, max_len):
    data = bytearray(data)
    for _ in range(rng.randint(1, 5)):
        kind = rng.randrange(9)
        at = rng.randint(0, len(data))
        if kind == 0 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1 and data:
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif kind == 2:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif kind == 3 and data:
            del data[at:at + rng.randint(1, max(1, len(data) // 4))]
        elif kind == 4:
            data[at:at] = bytes([rng.randrange(256)]) * rng.randint(2, 128)
        elif kind == 5 and data:
            start = rng.randrange(len(data))
            data[at:at] = data[start:start + rng.randint(1, len(data) - start)]
        elif kind == 6:
            other = rng.choice(seeds)
            if other:
                start = rng.randrange(len(other))
                data[at:] = other[start:start + rng.randint(1, len(other) - start)]
        elif kind == 7:
            width = rng.choice([1, 2, 4, 8])
            value = rng.choice(EDGES) & ((1 << (8 * width)) - 1)
            where = rng.randint(0, max(0, len(data) - width))
            data[where:where + width] = value.to_bytes(width, rng.choice(["little", "big"]))
        elif kind == 8 and len(data) > 1:
            start = rng.randrange(len(data) - 1)
            part = data[start:start + rng.randint(2, 8)]
            rng.shuffle(part)
            data[start:start + len(part)] = part
    return bytes(data[:max_len])


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    seed, count, corpus, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    names = sorted(os.listdir(corpus))
    seeds = []
    for name in names:
        with open(os.path.join(corpus, name), "rb") as f:
            seeds.append(f.read())
    if not seeds:
        sys.exit(f"no seeds in {corpus}")
    max_len = max(4096, max(len(s) for s in seeds))
    rng = random.Random(f"{seed}:{os.path.basename(os.path.normpath(corpus))}")
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        with open(os.path.join(out, f"input-{i:06d}"), "wb") as f:
            f.write(mutate(rng, rng.choice(seeds), seeds, max_len))


main()
