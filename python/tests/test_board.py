"""The board and plans: the same words as the C++ library gives for the same calls."""

import os
import re

import numpy as np
import pytest

import vantle_exchange as vx

BOARD = vx.Topology.dorn()
RETURN = 0x43A00000


def row(*words):
    return list(words) + [0] * (9 - len(words))


@pytest.mark.parametrize(
    "logical, physical, partner",
    [(0, 0, 1), (1, 2, 0), (5, 130, 4), (274, 9, 275), (1286, 53, 1287), (1471, 63, 1470)],
)
def test_tile_map(logical, physical, partner):
    assert BOARD.physical(logical) == physical
    assert BOARD.paired_logical(logical) == partner
    assert BOARD.logical_to_physical()[logical] == physical


def test_version_is_the_project_version():
    # CTest names the CMake project version; run by hand, the module's own must still look like one.
    expected = os.environ.get("VANTLE_EXCHANGE_VERSION")
    if expected:
        assert vx.__version__ == expected
    assert re.fullmatch(r"\d+(\.\d+)+", vx.__version__)


def test_board_shape():
    assert BOARD.tile_count == 1472
    table = BOARD.logical_to_physical()
    assert table.dtype == np.uint16 and table.shape == (1472,)
    assert len(set(table.tolist())) == 1472
    assert BOARD == vx.Topology.dorn()
    assert BOARD.paired_receiver_is_early(1, 0) is False
    assert BOARD.paired_receiver_is_early(0, 5) is True


PLANS = [
    (
        "point to point 0 -> 274, 3 words",
        lambda: BOARD.point_to_point(0, 274, 3),
        [
            row(0x41800003, 0x40A00086, 0x78400001, RETURN),
            row(0x00000001, 0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, RETURN),
        ],
    ),
    (
        "multicast 0 -> 274, 1286, 3 words",
        lambda: BOARD.multicast(0, [274, 1286], 3),
        [
            row(0x41800003, 0x40A00016, 0x78400003, RETURN),
            row(0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, RETURN),
            row(0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40A00007, RETURN),
        ],
    ),
    (
        "multicast held back by 10 cycles",
        lambda: BOARD.multicast(0, (274, 1286), 3, schedule_offset=10),
        [
            row(0x41800003, 0x40A00020, 0x78400003, RETURN),
            row(0x41800003, 0x64028000, 0x64008640, 0x61814000, 0x40A00007, RETURN),
            row(0x41800003, 0x64028000, 0x64008640, 0x61814000, 0x40A00007, RETURN),
        ],
    ),
    (
        "paired 0 -> 2, 3, 64 words",
        lambda: BOARD.paired_multicast(0, [2, 3], 64),
        [
            row(0x41800003, 0x40A0001E, 0x7FE00005, RETURN),
            row(0x41800003, 0x64002000, 0x61A40001, 0x60080000, 0x64022640, 0x61A40000,
                0x40A00006, RETURN),
            row(0x41800003, 0x61AC0001, 0x60080000, 0x61EC0000, 0x40A00006, RETURN),
        ],
    ),
]


@pytest.mark.parametrize("name, build, rows", PLANS, ids=[case[0] for case in PLANS])
def test_plans(name, build, rows):
    plan = build()
    sender = plan.sender
    assert sender.dtype == np.uint32 and sender.shape == (9,)
    assert sender.tolist() == rows[0]
    receivers = [plan.receiver] if isinstance(plan, vx.Plan) else plan.receivers
    assert [r.tolist() for r in receivers] == rows[1:]


def test_readme_first_program():
    plan = BOARD.multicast(0, [274, 1286], 3)
    plan.sender = vx.patch_sender_address(plan.sender, 0x52040)
    plan.receivers = [vx.patch_receiver_address(r, "0x53080") for r in plan.receivers]
    assert plan.sender.tolist() == row(0x41800003, 0x40A00016, 0x784A4083, RETURN)
    assert [r.tolist() for r in plan.receivers] == [
        row(0x41800003, 0x64000000, 0x64008640, 0x61814C20, 0x40A00007, RETURN)
    ] * 2
    # Patching works on copies: the unpatched row is left as it was.
    original = BOARD.multicast(0, [274, 1286], 3).sender
    vx.patch_sender_address(original, 0x52040)
    assert original.tolist() == row(0x41800003, 0x40A00016, 0x78400003, RETURN)
    assert vx.normalized_exchange_address_words(plan.sender).tolist() == original.tolist()


def test_row_operations():
    sender = BOARD.multicast(0, [274, 1286], 3).sender
    assert vx.offset_plan(sender, 10).tolist() == row(
        0x41800003, 0x40A00009, 0x40A00016, 0x78400003, RETURN
    )
    assert vx.set_sender_control(sender, 6).tolist() == row(
        0x41800003, 0x40A00016, 0x78400006, RETURN
    )
    assert vx.plan_event_cycles(sender) == 26
    assert vx.plan_event_cycles(BOARD.multicast(0, [274], 3).receivers[0]) == 61
    point = BOARD.point_to_point(0, 274, 3)
    assert vx.finalize_point_receiver(point.receiver, BOARD.physical(0)).tolist() == row(
        0x41800003, 0x641C0000, 0x64008640, 0x61800000, 0x40A00007, RETURN
    )


ERRORS = [
    ("unknown receiver", lambda: BOARD.point_to_point(0, 1472, 3), "Tile(1472)", "Tile", 1472),
    ("sender is receiver", lambda: BOARD.point_to_point(0, 0, 3), "DuplicateTile", "DuplicateTile", 0),
    ("no words", lambda: BOARD.point_to_point(0, 5, 0), "Count(0)", "Count", 0),
    ("too many words", lambda: BOARD.point_to_point(0, 5, 4149), "Count(4149)", "Count", 4149),
    ("no receivers", lambda: BOARD.multicast(0, [], 3), "ReceiverSet", "ReceiverSet", 0),
    ("short paired", lambda: BOARD.paired_multicast(0, [2, 3], 10), "Count(10)", "Count", 10),
    ("unknown tile", lambda: BOARD.physical(1472), "Tile(1472)", "Tile", 1472),
    (
        "misaligned source",
        lambda: vx.patch_sender_address(BOARD.multicast(0, [5], 3).sender, 0x52041),
        "Address(335937)",
        "Address",
        0x52041,
    ),
    (
        "destination too high",
        lambda: vx.patch_receiver_address(BOARD.multicast(0, [5], 3).receivers[0], 0x100000),
        "Address(1048576)",
        "Address",
        0x100000,
    ),
]


@pytest.mark.parametrize("name, call, text, kind, value", ERRORS, ids=[case[0] for case in ERRORS])
def test_errors(name, call, text, kind, value):
    with pytest.raises(vx.ExchangeError) as caught:
        call()
    assert str(caught.value) == text
    assert caught.value.kind == kind
    assert caught.value.value == value
    assert caught.value.transfer is None and caught.value.receiver is None
    assert isinstance(caught.value, ValueError)
