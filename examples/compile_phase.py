"""Compiles an example phase from Python and prints its summary.

A ring: each of eight tiles sends 64 words to the next one. Then tile 0 broadcasts 16 words to
four tiles that are already busy with the ring, so its transfer is placed after theirs.

Run it with the module on the path, for example:
    PYTHONPATH=build/tests/python/package /usr/bin/python3 examples/compile_phase.py
"""

import vantle_exchange as vx

RING = [0, 100, 200, 300, 400, 500, 600, 700]


def ring(tiles, words, source, destination):
    return [
        {
            "from": sender,
            "to": [tiles[(i + 1) % len(tiles)]],
            "words": words,
            "source_address": hex(source),
            "destination_address": hex(destination),
        }
        for i, sender in enumerate(tiles)
    ]


def main():
    transfers = ring(RING, words=64, source=0x50000, destination=0x60000)
    transfers.append(vx.Transfer(0, [100, 300, 500, 700], 16, 0x51000, 0x61000))

    phase = vx.compile_phase(transfers)
    print(phase.summary())
    print(f"lower bound: {vx.phase_length_lower_bound(transfers)} cycles")
    for tile, program in list(phase.programs.items())[:2]:
        words = " ".join(f"{word:08x}" for word in program)
        print(f"tile {tile:4}: {words}")


if __name__ == "__main__":
    main()
