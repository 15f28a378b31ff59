#!/usr/bin/env python3
"""Checks that every file under src/ includes only files of its own layer or of layers below.

The layers, from the bottom up, are the folders of src/ in the order of LAYERS; the public
headers under include/ are the library's interface and are not checked here. Prints each include
that points up and exits 1 if there is one.

    python3 scripts/check_layers.py [REPOSITORY]
"""
import pathlib
import re
import sys

# Keep in step with docs/architecture.md.
LAYERS = [
    "core",        # errors, logging hook, generic containers, the check registry
    "words",       # instruction words
    "board",       # topology and route timing
    "timing",      # row timing, receive windows, control kinds
    "encode",      # the program encoder and sender messages
    "plan",        # exchange plans
    "tile",        # one tile's schedule, its index and its encoder states
    "diagnostic",  # decoder and validator
    "placement",   # the phase builder, its search, the phase programs
    "phase",       # compile_phase: whole phases from their description
    "host",        # host packets and programs
    "reference",   # the literal builder the tests hold the phase builder to
    "checks",      # the self-check executable
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "src"
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        layer = path.relative_to(root).parts[0]
        if layer not in rank:
            problems.append(f"{path}: folder {layer} is not a known layer")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = included.split("/")[0]
            if target in rank and rank[target] > rank[layer]:
                problems.append(f"{path}: includes {included}, of layer {target} above {layer}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
