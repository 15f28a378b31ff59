"""Bad input as a new user would try it: a clear TypeError, ValueError or ExchangeError, never a crash."""

import numpy as np
import pytest

import vantle_exchange as vx

BOARD = vx.Topology.dorn()


def transfer(**changes):
    fields = {"from": 0, "to": [5], "words": 8, "source_address": 0x50000,
              "destination_address": 0x60000}
    fields.update(changes)
    return {key: value for key, value in fields.items() if value is not DROP}


DROP = object()

# Description, transfers, exception type, a part of the message that says what is wrong.
PHASES = [
    ("a dict of one transfer instead of a list", transfer(), ValueError, 'exactly one key, "transfers"'),
    ("a number instead of a list", 5, TypeError, "transfers: expected a list of transfers"),
    ("a string instead of a list", "0 -> 5", TypeError, "got str"),
    ("None instead of a list", None, TypeError, "got NoneType"),
    ("a list of numbers", [1, 2], TypeError, "transfers[0]: expected a dict or a Transfer, got int"),
    ("a missing field", [transfer(words=DROP)], ValueError, "transfers[0]: missing field 'words'"),
    ("a misspelt field", [transfer(wrods=8)], ValueError, "transfers[0]: unknown field 'wrods'"),
    ("a non-string key", [{**transfer(), 1: 2}], ValueError, "unknown field 1"),
    ("a receiver that is not a list", [transfer(to=5)], TypeError,
     "transfers[0].to: expected a list of logical tiles, got int"),
    ("receivers as a string", [transfer(to="5")], TypeError, "transfers[0].to: expected a list"),
    ("a receiver that is a string", [transfer(to=["5"])], TypeError,
     "transfers[0].to[0]: expected an integer, got str"),
    ("words as a string", [transfer(words="8")], TypeError, "transfers[0].words: expected an integer, got str"),
    ("words as a float", [transfer(words=8.0)], TypeError, "got float"),
    ("words as a bool", [transfer(words=True)], TypeError, "got bool"),
    ("negative words", [transfer(words=-1)], ValueError,
     "transfers[0].words: expected an integer from 0 to 4294967295, got -1"),
    ("huge words", [transfer(words=2**64)], ValueError, "got 18446744073709551616"),
    ("a huge sender", [transfer(**{"from": 70000})], ValueError,
     "transfers[0].from: expected an integer from 0 to 65535, got 70000"),
    ("a negative receiver", [transfer(to=[-5])], ValueError, "transfers[0].to[0]"),
    ("a decimal string address", [transfer(source_address="50000")], ValueError,
     'transfers[0].source_address: expected an integer or a hex string such as "0x50000"'),
    ("a broken hex address", [transfer(destination_address="0x6zz")], ValueError,
     "transfers[0].destination_address"),
    ("an address above 32 bits", [transfer(source_address="0x100000000")], ValueError,
     "expected an integer from 0 to 4294967295"),
    ("an address list with a float", [transfer(destination_address=[0x60000, 1.5])], TypeError,
     "transfers[0].destination_address[1]"),
    ("paired as a string", [transfer(paired="yes")], TypeError,
     "transfers[0].paired: expected True or False, got str"),
    ("not_before negative", [transfer(not_before=-3)], ValueError, "transfers[0].not_before"),
    ("an unknown tile", [transfer(**{"from": 1472})], vx.ExchangeError, "transfers[0]: Tile(1472)"),
    ("an empty receiver list", [transfer(to=[])], vx.ExchangeError, "transfers[0]: ReceiverSet"),
    ("too many words", [transfer(words=5000)], vx.ExchangeError, "transfers[0]: Count(5000)"),
]


@pytest.mark.parametrize("name, transfers, error, text", PHASES, ids=[case[0] for case in PHASES])
def test_compile_phase_refuses(name, transfers, error, text):
    with pytest.raises(error) as caught:
        vx.compile_phase(transfers)
    assert text in str(caught.value)


def test_options_are_checked():
    with pytest.raises(ValueError, match='order: unknown order "fastest"; the orders are "given"'):
        vx.compile_phase([transfer()], order="fastest")
    with pytest.raises(TypeError, match="order: expected the name of an order"):
        vx.compile_phase([transfer()], order=1)
    with pytest.raises(TypeError, match="strict: expected True or False"):
        vx.compile_phase([transfer()], strict=1)
    with pytest.raises(TypeError, match="topology: expected a Topology or None"):
        vx.compile_phase([transfer()], topology="dorn")
    with pytest.raises(TypeError):
        vx.compile_phase([transfer()], "given")  # options are keyword-only
    with pytest.raises(TypeError):
        vx.Transfer(0, [5], 8, 0x50000, 0x60000, True)  # so are paired and not_before


CALLS = [
    ("a row of 8 words", lambda: vx.patch_sender_address([0] * 8, 0), ValueError,
     "row: a row has 9 words, got 8"),
    ("a row that is a number", lambda: vx.offset_plan(5, 1), TypeError,
     "row: expected a list of 32-bit words, got int"),
    ("a word above 32 bits", lambda: vx.plan_event_cycles([2**32]), ValueError, "words[0]"),
    ("a float array", lambda: vx.plan_event_cycles(np.zeros(3)), TypeError, "words[0]"),
    ("a negative tile", lambda: BOARD.physical(-1), ValueError,
     "logical: expected an integer from 0 to 65535, got -1"),
    ("a tile as a string", lambda: BOARD.physical("1"), TypeError, "logical: expected an integer, got str"),
    ("receivers as a number", lambda: BOARD.multicast(0, 5, 3), TypeError,
     "receivers: expected a list of tile ids, got int"),
    ("a receiver above 16 bits", lambda: BOARD.multicast(0, [2**16], 3), ValueError, "receivers[0]"),
    ("a send control above 8 bits", lambda: vx.set_sender_control([0] * 9, 256), ValueError,
     "send_control"),
    ("a send control out of range", lambda: vx.set_sender_control(BOARD.multicast(0, [5], 3).sender, 8),
     vx.ExchangeError, 'Schedule("send control")'),
    ("decoding a dict", lambda: vx.diagnose_program({0: 1}), TypeError, "words: expected a list"),
    ("a host tile above 4095", lambda: vx.host_mux_for_tile(4096), vx.ExchangeError, "HostPacket"),
    ("a host tile above 16 bits", lambda: vx.host_mux_for_tile(70000), ValueError, "physical_tile"),
    ("chunks that are not chunks", lambda: vx.tile_to_host_target_instructions([1], 0, 0), TypeError,
     "chunks[0]: expected a HostTransferChunk, got int"),
    ("an unknown keyword", lambda: BOARD.point_to_point(0, 5, count=3), TypeError, "incompatible"),
    ("constructing a Topology", lambda: vx.Topology(), TypeError, "No constructor"),
]


@pytest.mark.parametrize("name, call, error, text", CALLS, ids=[case[0] for case in CALLS])
def test_calls_refuse(name, call, error, text):
    with pytest.raises(error) as caught:
        call()
    assert text in str(caught.value)


def test_numpy_integers_are_integers():
    # Words taken from a program, or tiles from a numpy array, are accepted as they are.
    plan = BOARD.multicast(np.uint16(0), np.array([274, 1286]), np.int64(3))
    assert vx.plan_event_cycles(plan.sender) == 26
    assert vx.decode_operation(plan.sender, offset=np.int32(2)).advance == 3


def test_numpy_arrays_as_lists():
    with_arrays = vx.compile_phase(
        [transfer(to=np.array([5, 6]), destination_address=np.array([0x60000, 0x61000]))]
    )
    with_lists = vx.compile_phase([transfer(to=[5, 6], destination_address=[0x60000, 0x61000])])
    assert with_arrays.to_dict() == with_lists.to_dict()
