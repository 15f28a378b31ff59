"""Host transfers: headers, chunk lists and host operation programs as the C++ library gives them."""

import pytest

import vantle_exchange as vx

HEADERS = [
    (lambda: vx.tile_to_host_packet(0, 64, 64), 0xA0000000, 0x00000011),
    (lambda: vx.tile_to_host_packet(1409, 64, 64), 0xA2C08000, 0x80000011),
    (lambda: vx.tile_to_host_packet(0, 0, 60), 0x80000000, 0x0000000F),
    (lambda: vx.tile_to_host_packet(4095, 64, 64), 0xA7FF8000, 0x80000011),
    (lambda: vx.zero_byte_read_packet(2, 0x50180), 0xCC01020C, 0x00000000),
    (lambda: vx.zero_byte_read_packet(1, "0x53FE0"), 0xCC0083FF, 0x80000000),
]


@pytest.mark.parametrize("build, word0, word1", HEADERS)
def test_headers(build, word0, word1):
    assert build() == vx.HostPacketHeader(word0, word1)


def test_sizes_mux_and_hierarchy():
    assert vx.host_packet_size(0, 60) == vx.HostPacketSize.Short
    assert vx.host_packet_size(64, 1024) == vx.HostPacketSize.Long
    assert vx.host_mux_for_tile(1409) == 0x601
    hierarchy = vx.host_hierarchy(1409)
    assert (hierarchy.xreq_physical_tile, hierarchy.target_physical_tile) == (1, 1409)
    with pytest.raises(vx.ExchangeError, match=r"^HostPacket$"):
        vx.host_packet_size(0, 70)
    with pytest.raises(vx.ExchangeError) as caught:
        vx.host_mux_for_tile(4096)
    assert caught.value.kind == "HostPacket"


def chunks(values):
    return [(c.tile_address, c.host_offset, c.bytes, c.header.word0, c.header.word1) for c in values]


def test_transfer_planning():
    assert chunks(vx.plan_host_to_tile(5, 0x50000, 0x100, 2048)) == [
        (0x50000, 0x100, 1024, 0xEC028200, 0x80000040),
        (0x50400, 0x500, 1024, 0xEC028220, 0x80000140),
    ]
    assert chunks(vx.plan_tile_to_host(9, 0x60000, 0xFC0, 600)) == [
        (0x60000, 0xFC0, 64, 0xA0048000, 0x800003F1),
        (0x60040, 0x1000, 256, 0xA0048000, 0x80000404),
        (0x60140, 0x1100, 256, 0xA0048000, 0x80000444),
        (0x60240, 0x1200, 24, 0x80048000, 0x80004806),
    ]
    with pytest.raises(vx.ExchangeError, match="HostPacket"):
        vx.plan_host_to_tile(5, 0x50000, 0, 6)


def test_programs():
    h2t = vx.assemble_host_to_tile_target_program(5, 0x50000, 0, 64, 0x50200)
    assert h2t.instructions.tolist() == [0x19800010, 0x438080A6, 0x782A0403, 0x41800000, 0x43A00000]
    assert h2t.packet_words.tolist() == [0xEC028200, 0x80000001]
    t2h = vx.assemble_tile_to_host_target_program(9, 0x60000, 0x40, 64, 0x50200, 0x50180)
    assert t2h.instructions.tolist() == [
        0x19800001, 0x438080A6, 0x782A0403, 0x79EC0003, 0x40A00001, 0x782A0413, 0x41800000,
        0x43A00000,
    ]
    assert t2h.packet_words.tolist() == [0xA0048000, 0x80000011, 0xCC04820C, 0x80000000]
    # The same instructions from the chunk list, headers at the packet address, close packet after.
    planned = vx.plan_tile_to_host(9, 0x60000, 0x40, 64)
    assert vx.tile_to_host_target_instructions(planned, 0x50200, 0x50208).tolist() == (
        t2h.instructions.tolist()
    )
    assert vx.wrap_host_xreq_operation(5, [0x43A00000]).tolist() == [
        0x19800605, 0x438080A0, 0x4180000F, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000,
    ]
    assert vx.wrap_host_target_operation(5, [0x43A00000]).tolist() == [
        0x19800605, 0x438080A0, 0x41800007, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000,
    ]
    read = vx.assemble_host_command_read_program(0x50200, 0x50180, 0x40)
    assert read.instructions.tolist() == [
        0x19800600, 0x438080A0, 0x4180000F, 0x19800001, 0x438080A6, 0x782A0403, 0x782A0413,
        0x41800000, 0x41800007, 0x19800640, 0x438080A0, 0x41800003, 0x40A00048, 0x780A0303,
        0x43A00000,
    ]
    assert read.packet_words.tolist() == [0x00000001, 0x00000000, 0xCC00020C, 0x00000101]
    xreq = vx.assemble_host_xreq_program(0, 0x50120)
    assert xreq.instructions.tolist() == [0x782A0243, 0x43A00000]
    assert xreq.packet_words.tolist() == [1, 0]
    assert vx.assemble_host_xreq_program([0], 0x50120) == xreq
    with pytest.raises(vx.ExchangeError, match='Schedule\\("host target operation return"\\)'):
        vx.wrap_host_target_operation(5, [])
