"""Decoding programs into instruction objects, and validating tile programs."""

import pytest

import vantle_exchange as vx

Pic, Xpic = vx.IncomingControlStream.Pic, vx.IncomingControlStream.Xpic

# Word(s), expected operation, advance, width; the values of the C++ decoder's tests.
OPERATIONS = [
    ([0x43A00000], vx.Return(), 0, 1),
    ([0x40A00032], vx.Delay(), 51, 1),
    ([0x601C0005], vx.IncomingControl(Pic, 262149), 4, 1),
    ([0x64026640], vx.IncomingControl(Xpic, 9792), 10, 1),
]


@pytest.mark.parametrize("words, operation, advance, width", OPERATIONS)
def test_simple_words(words, operation, advance, width):
    decoded = vx.decode_operation(words)
    assert decoded.operation == operation
    assert (decoded.advance, decoded.width) == (advance, width)


def test_sends():
    pair = vx.decode_operation([0xF54A0109, 0x19015000]).operation
    assert isinstance(pair, vx.Send)
    assert (pair.encoding, pair.words, pair.raw_operand, pair.send_control) == (
        vx.SendEncoding.PicPair, 43, 81953, 1)
    assert pair.controls == [vx.IncomingControl(Xpic, 1600), vx.IncomingControl(Pic, 86016)]
    assert vx.decode_operation([0xF54A0109, 0x19015000]).width == 2

    control = vx.decode_operation([0x75B00005]).operation
    assert (control.encoding, control.words, control.send_control) == (vx.SendEncoding.Pic, 46, None)
    assert control.controls == [vx.IncomingControl(Xpic, 5)]

    explicit = vx.decode_operation([0x7FE20001]).operation
    assert (explicit.encoding, explicit.words, explicit.raw_operand, explicit.send_control) == (
        vx.SendEncoding.Explicit, 64, 16384, 1)
    assert explicit.controls == []

    offset = vx.decode_operation([0x77EFFFFF]).operation
    assert (offset.encoding, offset.words, offset.raw_operand, offset.send_control) == (
        vx.SendEncoding.Offset, 4096, 2047, 7)
    assert repr(explicit) == (
        "Send(encoding=SendEncoding.Explicit, words=64, raw_operand=0x4000, send_control=1, "
        "controls=[])"
    )


def test_decode_errors():
    with pytest.raises(vx.ExchangeError) as caught:
        vx.decode_operation([0xF54A0109])
    assert str(caught.value) == 'Schedule("truncated SENDPICP payload")'
    assert caught.value.message == "truncated SENDPICP payload"
    with pytest.raises(vx.ExchangeError, match="decode offset out of range"):
        vx.decode_operation([0x43A00000], offset=1)


def test_diagnose_program():
    sender = [0x41800003, 0x40A00016, 0x784A4083, 0x43A00000]
    diagnostic = vx.diagnose_program(sender, base_address="0x1000")
    assert (diagnostic.event_cycles, diagnostic.row_words) == (26, 4)
    rows = [
        (i.word_offset, i.address, i.start_cycle, i.end_cycle, type(i.operation).__name__)
        for i in diagnostic.instructions
    ]
    assert rows == [
        (0, 0x1000, 0, 0, "Sync"),
        (1, 0x1004, 0, 23, "Delay"),
        (2, 0x1008, 23, 26, "Send"),
        (3, 0x100C, 26, 26, "Return"),
    ]
    assert diagnostic.instructions[0].operation.operand == 3
    send = diagnostic.instructions[2].operation
    assert (send.words, send.raw_operand, send.send_control) == (3, 83984, 3)
    assert vx.diagnose_program(sender).instructions[0].address is None
    assert str(diagnostic).endswith("4 words, 26 cycles")


def test_tile_schedule_and_validation():
    board = vx.Topology.dorn()
    plan = board.multicast(0, [274], 3)
    schedule = vx.TileSchedule()
    offset = schedule.earliest_receiver_offset(plan.receivers[0], 3)
    schedule.append_receiver_at(vx.patch_receiver_address(plan.receivers[0], 0x53080), offset, 3)
    assert schedule.event_cycles == 61
    program = schedule.finish()
    assert program.tolist() == [0x64000000, 0x64008640, 0x61814C20, 0x40A00007, 0x43A00000]
    assert vx.validate_tile_program(schedule, program).event_cycles == 61
    # One control moved by a cycle no longer matches the schedule.
    wrong = program.copy()
    wrong[3] = 0x40A00008
    with pytest.raises(vx.ExchangeError):
        vx.validate_tile_program(schedule, wrong)
