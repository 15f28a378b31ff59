#!/usr/bin/env python3
"""Writes the example phases: python3 generate.py [DIRECTORY] (default: beside this script).

broadcast.json and paired.json are small and committed; ring.json and all_to_all.json hold
thousands of transfers and are written into the build directory by CMake instead.
"""
import json
import os
import sys

TILES = 1472


def write(directory, name, transfers):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"transfers": [\n')
        out.write(",\n".join(json.dumps(t) for t in transfers))
        out.write("\n]}\n")


def ring(rounds=3, words=32):
    """Every tile sends to the next one, the last to the first; each round a new block."""
    transfers = []
    for r in range(rounds):
        for tile in range(TILES):
            transfers.append({
                "from": tile,
                "to": [(tile + 1) % TILES],
                "words": words,
                "source_address": hex(0x40000 + 4 * words * r),
                "destination_address": hex(0x48000 + 4 * words * r),
            })
    return transfers


def broadcast(receivers=256, words=256):
    """Tile 0 sends one block to the next 256 tiles."""
    return [{
        "from": 0,
        "to": list(range(1, receivers + 1)),
        "words": words,
        "source_address": "0x40000",
        "destination_address": "0x60000",
    }]


def all_to_all(group=64, words=16):
    """Inside tiles 0..63, each tile sends its block j to tile j, which stores it as block i."""
    transfers = []
    for sender in range(group):
        for receiver in range(group):
            if sender != receiver:
                transfers.append({
                    "from": sender,
                    "to": [receiver],
                    "words": words,
                    "source_address": hex(0x40000 + 4 * words * receiver),
                    "destination_address": hex(0x50000 + 4 * words * sender),
                })
    return transfers


def paired(senders=16, words=64):
    """64-bit transfers: logical tiles 2k and 2k + 1 form a receiving pair. Sender 8k sends to
    the pairs (8k + 2, 8k + 3) and (8k + 4, 8k + 5), which leaves the sender's own pair out."""
    transfers = []
    for k in range(senders):
        base = 8 * k
        transfers.append({
            "from": base,
            "to": [base + 2, base + 3, base + 4, base + 5],
            "words": words,
            "source_address": hex(0x40000 + 8 * words * (k % 4)),
            "destination_address": "0x60000",
            "paired": True,
        })
    return transfers


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(directory, exist_ok=True)
    which = sys.argv[2:] or ["ring", "broadcast", "all_to_all", "paired"]
    for name in which:
        write(directory, name + ".json", globals()[name]())


if __name__ == "__main__":
    main()
