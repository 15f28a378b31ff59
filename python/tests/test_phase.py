"""Whole phases: programs, offsets, timings, overlaps, dependencies and errors equal to the C++
library's."""

import json
import pickle

import numpy as np
import pytest

import vantle_exchange as vx

RETURN = 0x43A00000

# Tile 0 multicasts to 274 and 1286; 274 relays the three words to 5 (the README's whole phase).
TWO = [
    {"from": 0, "to": [274, 1286], "words": 3, "source_address": "0x52040",
     "destination_address": "0x53080"},
    {"from": 274, "to": [5], "words": 3, "source_address": 0x53080,
     "destination_address": 0x60000},
]
TWO_PROGRAMS = {
    0: [0x40A00016, 0x784A4083, RETURN],
    5: [0x640D4009, 0x64008640, 0x61A18000, 0x40A00007, RETURN],
    274: [0x64000000, 0x64008640, 0x61814C20, 0x40A00007, 0x784A6102, RETURN],
    1286: [0x64000000, 0x64008640, 0x61814C20, 0x40A00007, RETURN],
}


@pytest.mark.parametrize("order", vx.phase_orders())
def test_relay_sends_what_has_landed(order):
    phase = vx.compile_phase(TWO, order=order)
    assert phase.event_cycles == 118
    assert list(phase.programs) == [0, 5, 274, 1286]
    for tile, words in TWO_PROGRAMS.items():
        program = phase.programs[tile]
        assert program.dtype == np.uint32
        assert program.tolist() == words
    assert phase.tile_event_cycles.shape == (1472,)
    assert [int(phase.tile_event_cycles[t]) for t in (0, 5, 274, 1286, 1)] == [26, 118, 64, 61, 0]
    first, second = phase.transfers
    assert (first.offset, first.timing.payload_start, first.timing.payload_end) == (0, 23, 26)
    assert first.timing.sender_horizon == 26 and first.timing.horizon == 61
    assert first.timing.receiver_payload_starts == [53, 53]
    assert first.timing.receiver_payload_ends == [56, 56]
    assert first.timing.receiver_horizons == [61, 61]
    assert (second.offset, second.timing.payload_start, second.timing.horizon) == (53, 61, 118)
    assert second.timing.payload_start >= first.timing.receiver_horizons[0]
    assert phase.overlaps == []
    (dependency,) = phase.dependencies
    assert (dependency.earlier, dependency.later, dependency.tile) == (0, 1, 274)
    assert dependency.kind == vx.DependencyKind.ReadAfterWrite
    assert (dependency.first_byte, dependency.last_byte) == (0x53080, 0x5308B)
    assert str(dependency) == (
        "transfers[1] waits for transfers[0] on tile 274: read after write at bytes 0x53080..0x5308b"
    )
    assert repr(dependency) == (
        "PhaseDependency(earlier=0, later=1, tile=274, kind=DependencyKind.ReadAfterWrite, "
        "first_byte=0x53080, last_byte=0x5308b)"
    )
    assert pickle.loads(pickle.dumps(dependency)) == dependency


# Each case: transfers, event_cycles, {tile: program}, [(offset, payload_start, payload_end,
# horizon)], [overlap texts], lower bound.
PHASES = [
    (
        "not_before and a shared receiver",
        [
            {"from": 0, "to": [5], "words": 100, "source_address": 0x50000,
             "destination_address": [0x60000], "not_before": 40},
            {"from": 1, "to": [5], "words": 10, "source_address": 0x50000,
             "destination_address": 0x60200},
        ],
        212,
        {
            0: [0x40A00047, 0x7FEA0001, 0x74600001, RETURN],
            1: [0x40A000AB, 0x792A0001, RETURN],
            5: [0x640A0000, 0x61B98000, 0x640AC002, 0x64024640, 0x61698080, 0x40A0000E, RETURN],
        },
        [(40, 72, 172, 202), (140, 172, 182, 212)],
        [],
        202,
    ),
    (
        "a pair receiving 32-bit words",
        [{"from": 0, "to": [2, 3], "words": 64, "source_address": 0x50000,
          "destination_address": 0x60000}],
        125,
        {
            0: [0x40A0001E, 0x7FEA0003, RETURN],
            2: [0x64000000, 0x61A98000, 0x64024640, 0x40A0003A, RETURN],
            3: [0x64004000, 0x61A98000, 0x64024640, 0x40A0003A, RETURN],
        },
        [(0, 31, 95, 125)],
        [],
        125,
    ),
    (
        "a paired 64-bit transfer holds the sender's partner",
        [vx.Transfer(10, [2, 3], 64, 0x50000, 0x60000, paired=True)],
        125,
        {
            2: [0x64002140, 0x61A40001, 0x60098000, 0x64022640, 0x61A40000, 0x40A00006, RETURN],
            3: [0x61AC0001, 0x60098000, 0x61EC0000, 0x40A00006, RETURN],
            10: [0x40A00014, 0x7FE50005, RETURN],
            11: [0x40A00054, RETURN],
        },
        [(0, 21, 85, 125)],
        [],
        125,
    ),
    (
        "overlapping destinations are a warning, the later write lands last",
        [
            {"from": 0, "to": [5], "words": 8, "source_address": 0x50000,
             "destination_address": 0x60000},
            {"from": 1, "to": [5], "words": 8, "source_address": 0x50000,
             "destination_address": 0x60010},
        ],
        139,
        {
            0: [0x40A0001F, 0x78EA0001, RETURN],
            1: [0x40A00064, 0x78EA0001, RETURN],
            5: [0x64000000, 0x6401C640, 0x61798000, 0x64030002, 0x6401C640, 0x61798004,
                0x40A0000C, RETURN],
        },
        [(0, 32, 40, 70), (69, 101, 109, 139)],
        ["transfers[0] and transfers[1] both write tile 5 at bytes 0x60010..0x6001f"],
        139,
    ),
    ("an empty phase", [], 0, {}, [], [], 0),
]


@pytest.mark.parametrize(
    "name, transfers, cycles, programs, placements, overlaps, bound",
    PHASES,
    ids=[case[0] for case in PHASES],
)
def test_phases(name, transfers, cycles, programs, placements, overlaps, bound):
    phase = vx.compile_phase(transfers, order="given")
    assert phase.event_cycles == cycles
    assert {tile: words.tolist() for tile, words in phase.programs.items()} == programs
    assert [
        (p.offset, p.timing.payload_start, p.timing.payload_end, p.timing.horizon)
        for p in phase.transfers
    ] == placements
    assert [str(overlap) for overlap in phase.overlaps] == overlaps
    assert vx.phase_length_lower_bound(transfers) == bound


def test_overlap_fields_and_strict_mode():
    transfers = PHASES[3][1]
    phase = vx.compile_phase(transfers)
    (overlap,) = phase.overlaps
    assert (overlap.earlier, overlap.later, overlap.tile) == (0, 1, 5)
    assert (overlap.first_byte, overlap.last_byte) == (0x60010, 0x6001F)
    assert [str(d) for d in phase.dependencies] == [
        "transfers[1] waits for transfers[0] on tile 5: write after write at bytes 0x60010..0x6001f"
    ]
    with pytest.raises(vx.ExchangeError) as caught:
        vx.compile_phase(transfers, strict=True)
    error = caught.value
    assert str(error) == "transfers[0] and transfers[1] both write tile 5 at bytes 0x60010..0x6001f"
    assert error.transfer == 1 and error.receiver is None
    assert error.kind is None and error.overlap == overlap


def transfer(**changes):
    fields = {"from": 0, "to": [5], "words": 8, "source_address": 0x50000,
              "destination_address": 0x60000}
    fields.update(changes)
    return fields


# The library's refusals, with the transfer and receiver at fault.
PHASE_ERRORS = [
    ("unknown sender", [transfer(), transfer(**{"from": 1472})], "transfers[1]: Tile(1472)",
     "Tile", 1472, 1, None),
    ("unknown receiver", [transfer(to=[5, 1472])], "transfers[0].to[1]: Tile(1472)", "Tile", 1472,
     0, 1),
    ("no words", [transfer(words=0)], "transfers[0]: Count(0)", "Count", 0, 0, None),
    ("short paired transfer", [transfer(**{"from": 10}, to=[2, 3], words=10, paired=True)],
     "transfers[0]: Count(10)", "Count", 10, 0, None),
    ("misaligned destination of one receiver",
     [transfer(to=[5, 6], destination_address=[0x60000, 0x60002])],
     "transfers[0].to[1]: Address(393218)", "Address", 0x60002, 0, 1),
    ("one destination too few", [transfer(to=[5, 6, 7], destination_address=[0x60000, 0x60004])],
     'transfers[0]: Schedule("destination address count")', "Schedule", 0, 0, None),
    ("misaligned source", [transfer(source_address=0x50001)], "transfers[0]: Address(327681)",
     "Address", 0x50001, 0, None),
    ("destination past tile memory",
     [transfer(to=[1], words=4148, source_address="0x0", destination_address="0xFFFFC")],
     "transfers[0].to[0]: destination bytes 0xffffc..0x1040cb run past the end of tile memory "
     "(0xfffff)", None, 0, 0, 0),
]


@pytest.mark.parametrize(
    "name, transfers, text, kind, value, index, receiver",
    PHASE_ERRORS,
    ids=[case[0] for case in PHASE_ERRORS],
)
def test_phase_errors(name, transfers, text, kind, value, index, receiver):
    with pytest.raises(vx.ExchangeError) as caught:
        vx.compile_phase(transfers)
    error = caught.value
    assert str(error) == text
    assert (error.kind, error.value, error.transfer, error.receiver) == (kind, value, index, receiver)
    if kind == "Schedule":
        assert error.message == "destination address count"


def test_transfer_objects_match_dicts():
    objects = [
        vx.Transfer(0, [274, 1286], 3, "0x52040", "0x53080"),
        vx.Transfer(from_=274, to=(5,), words=3, source_address=0x53080,
                    destination_address=[0x60000]),
    ]
    from_objects = vx.compile_phase(objects)
    assert {t: w.tolist() for t, w in from_objects.programs.items()} == TWO_PROGRAMS
    assert objects[0].to == [274, 1286] and objects[0].source_address == 0x52040
    assert objects[1].destination_addresses == [0x60000]
    assert objects[0] == vx.Transfer(0, [274, 1286], 3, 0x52040, [0x53080])
    assert repr(objects[0]) == (
        "Transfer(from_=0, to=[274, 1286], words=3, source_address=0x52040, "
        "destination_address=0x53080)"
    )
    # to_dict gives the description file's fields back, and a loaded file compiles the same.
    description = json.loads(json.dumps({"transfers": [t.to_dict() for t in objects]}))
    assert description["transfers"][0]["from"] == 0
    again = vx.compile_phase(description)
    assert again.to_dict() == from_objects.to_dict()


def test_programs_format():
    document = vx.compile_phase(TWO).to_dict()
    assert document["event_cycles"] == 118
    assert document["tiles"][0] == {
        "logical": 0, "physical": 0, "cycles": 26,
        "words": ["0x40a00016", "0x784a4083", "0x43a00000"],
    }
    assert [tile["logical"] for tile in document["tiles"]] == [0, 5, 274, 1286]
    assert [tile["physical"] for tile in document["tiles"]] == [0, 130, 9, 53]


def test_orders_and_summary():
    assert vx.phase_orders() == [
        "given",
        "earliest",
        "earliest-longest",
        "rounds",
        "auto",
        "packed",
    ]
    phase = vx.compile_phase(TWO, order="given")
    assert phase.order == "given"
    # The relay's own order already keeps its tiles busy: auto keeps it.
    assert vx.compile_phase(TWO).order == "given"
    assert vx.compile_phase(TWO, order="rounds").order == "rounds"
    assert vx.compile_phase(TWO, order="earliest-longest").order == "earliest-longest"
    lines = phase.summary().splitlines()
    assert lines[0] == (
        "phase of 118 cycles: 2 transfers, 4 busy tiles, 19 program words, "
        "0 overlapping destinations, 1 dependency"
    )
    assert lines[-1] == "  " + str(phase.dependencies[0])
    assert repr(phase) == (
        "<CompiledPhase of 118 cycles: 2 transfers, 4 busy tiles, 0 overlaps, 1 dependency>"
    )


def test_programs_decode_and_validate():
    # Every program of a compiled phase decodes back to its tile's length.
    phase = vx.compile_phase(TWO)
    for tile, program in phase.programs.items():
        assert vx.diagnose_program(program).event_cycles == phase.tile_event_cycles[tile]


def test_errors_survive_pickling():
    with pytest.raises(vx.ExchangeError) as caught:
        vx.compile_phase(PHASES[3][1], strict=True)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert str(copy) == str(caught.value)
    assert (copy.transfer, copy.kind, copy.overlap) == (1, None, caught.value.overlap)
    with pytest.raises(vx.ExchangeError) as caught:
        vx.compile_phase([transfer(to=[5, 6], destination_address=[0x60000, 0x60002])])
    copy = pickle.loads(pickle.dumps(caught.value))
    assert (str(copy), copy.kind, copy.value, copy.receiver) == (
        str(caught.value), "Address", 0x60002, 1)
