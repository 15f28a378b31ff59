"""Random arguments for every public function, well and badly typed: a call returns, or raises
TypeError (a wrong type), ValueError (a value out of range, an unknown name) or ExchangeError (a
refusal of the library), and nothing else; a crash would end the run.

The examples are derandomized and few, so that the run is the same every time and short."""

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vantle_exchange as vx

BOARD = vx.Topology.dorn()
EXPECTED = (TypeError, ValueError, vx.ExchangeError)

examples = settings(
    derandomize=True,
    database=None,
    deadline=None,
    max_examples=120,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)


def raised(call, *args, **kwargs):
    """The exception's exact class, or None when the call returned."""
    try:
        call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - the class is what is checked
        return type(error)
    return None


# Integers mostly of the width a field takes, and the edges just past it.
EDGES = [-1, 0, 1, 63, 64, 1471, 1472, 4148, 4149, 2**16 - 1, 2**16, 2**32 - 1, 2**32, 2**64]
integers = st.one_of(st.integers(0, 2**16), st.integers(0, 2**32 - 1), st.sampled_from(EDGES))
addresses = st.one_of(integers, integers.filter(lambda n: n >= 0).map(hex),
                      st.sampled_from(["0x", "0xzz", "50000", "", "-0x4"]))
words = st.lists(integers, max_size=12)
rows = st.one_of(st.lists(st.integers(0, 2**32 - 1), min_size=9, max_size=9), words)
# A value of any of the types a caller might pass by mistake.
anything = st.one_of(
    st.none(), st.booleans(), st.floats(), st.text(max_size=6), st.binary(max_size=6),
    integers, st.lists(st.one_of(integers, st.text(max_size=2)), max_size=4),
    st.dictionaries(st.text(max_size=4), integers, max_size=2),
    st.builds(lambda values: np.array(values, dtype=np.float64),
              st.lists(st.floats(0, 10), max_size=3)),
)


def maybe_wrong(strategy):
    """Mostly `strategy`, now and then a value of another type."""
    return st.one_of(strategy, strategy, strategy, anything)


ORDERS = st.sampled_from(vx.phase_orders() + ["", "fastest"])
chunks = st.lists(st.builds(lambda t, a, o, b: vx.plan_host_to_tile(t, a, o, b)[0],
                            st.integers(0, 4095), st.integers(0, 0x3FFF).map(lambda n: 4 * n),
                            st.integers(0, 4096), st.integers(1, 256)), max_size=3)

# Each public function with a strategy for every argument.
FUNCTIONS = {
    "Topology.physical": (BOARD.physical, [integers]),
    "Topology.paired_logical": (BOARD.paired_logical, [integers]),
    "Topology.paired_receiver_is_early": (BOARD.paired_receiver_is_early, [integers, integers]),
    "Topology.point_to_point": (BOARD.point_to_point, [integers, integers, integers]),
    "Topology.multicast": (BOARD.multicast, [integers, words, integers]),
    "Topology.paired_multicast": (BOARD.paired_multicast, [integers, words, integers]),
    "Plan": (vx.Plan, [rows, rows]),
    "MulticastPlan": (vx.MulticastPlan, [rows, st.lists(rows, max_size=3)]),
    "patch_sender_address": (vx.patch_sender_address, [rows, addresses]),
    "patch_receiver_address": (vx.patch_receiver_address, [rows, addresses]),
    "finalize_point_receiver": (vx.finalize_point_receiver, [rows, integers]),
    "offset_plan": (vx.offset_plan, [rows, integers]),
    "set_sender_control": (vx.set_sender_control, [rows, integers]),
    "plan_event_cycles": (vx.plan_event_cycles, [words]),
    "normalized_exchange_address_words": (vx.normalized_exchange_address_words, [words]),
    "decode_operation": (vx.decode_operation, [words, integers]),
    "diagnose_program": (vx.diagnose_program, [words, st.one_of(st.none(), addresses)]),
    "validate_tile_program": (lambda w: vx.validate_tile_program(vx.TileSchedule(), w), [words]),
    "TileSchedule.earliest_sender_offset":
        (lambda r, o: vx.TileSchedule().earliest_sender_offset(r, o), [rows, integers]),
    "TileSchedule.append_receiver_at":
        (lambda r, o, n: vx.TileSchedule().append_receiver_at(r, o, n), [rows, integers, integers]),
    "TileSchedule.reserve_until": (lambda c: vx.TileSchedule().reserve_until(c), [integers]),
    "host_packet_size": (vx.host_packet_size, [integers, integers]),
    "host_address_length":
        (vx.host_address_length, [integers, integers, st.sampled_from(list(vx.HostPacketSize.__members__.values()))]),
    "host_to_tile_packet": (vx.host_to_tile_packet, [integers, addresses, integers, integers]),
    "tile_to_host_packet": (vx.tile_to_host_packet, [integers, integers, integers]),
    "zero_byte_read_packet": (vx.zero_byte_read_packet, [integers, addresses]),
    "host_mux_for_tile": (vx.host_mux_for_tile, [integers]),
    "host_hierarchy": (vx.host_hierarchy, [integers]),
    "plan_host_to_tile": (vx.plan_host_to_tile, [integers, addresses, integers, integers]),
    "plan_tile_to_host": (vx.plan_tile_to_host, [integers, addresses, integers, integers]),
    "wrap_host_xreq_operation": (vx.wrap_host_xreq_operation, [integers, words]),
    "wrap_host_target_operation": (vx.wrap_host_target_operation, [integers, words]),
    "wrap_combined_host_operation":
        (vx.wrap_combined_host_operation, [integers, words, addresses]),
    "assemble_host_xreq_program":
        (vx.assemble_host_xreq_program, [st.one_of(integers, words), addresses]),
    "assemble_host_to_tile_target_program":
        (vx.assemble_host_to_tile_target_program, [integers, addresses, integers, integers, addresses]),
    "assemble_tile_to_host_target_program":
        (vx.assemble_tile_to_host_target_program,
         [integers, addresses, integers, integers, addresses, addresses]),
    "tile_to_host_target_instructions":
        (vx.tile_to_host_target_instructions, [chunks, addresses, addresses]),
    "assemble_host_command_read_program":
        (vx.assemble_host_command_read_program, [addresses, addresses, integers]),
}


@examples
@given(st.data())
def test_every_function_raises_only_what_it_documents(data):
    name = data.draw(st.sampled_from(sorted(FUNCTIONS)), label="function")
    call, arguments = FUNCTIONS[name]
    values = [data.draw(maybe_wrong(argument), label="argument") for argument in arguments]
    assert raised(call, *values) in (None, *EXPECTED), name


# Phases as a caller writes them: tiles mostly from a few, so that transfers meet, words mostly
# short, addresses in a few blocks; every value of the right type and width.
tiles = st.one_of(st.sampled_from([0, 1, 2, 3, 274, 275, 1286, 1471]), st.integers(0, 2**16 - 1))
block_addresses = st.one_of(st.integers(0, 7).map(lambda n: 0x40000 + 0x100 * n),
                            st.integers(0, 2**32 - 1))
transfer_fields = st.fixed_dictionaries(
    {
        "from": tiles,
        "to": st.lists(tiles, max_size=4),
        "words": st.one_of(st.integers(1, 300), st.integers(0, 2**32 - 1)),
        "source_address": st.one_of(block_addresses, block_addresses.map(hex)),
        "destination_address": st.one_of(block_addresses, st.lists(block_addresses, max_size=4)),
    },
    optional={"paired": st.booleans(), "not_before": st.integers(0, 2**32 - 1)},
)


def as_transfer(fields):
    extra = {key: fields[key] for key in ("paired", "not_before") if key in fields}
    return vx.Transfer(fields["from"], fields["to"], fields["words"], fields["source_address"],
                       fields["destination_address"], **extra)


transfers = st.one_of(transfer_fields, transfer_fields.map(as_transfer))
phases = st.lists(transfers, max_size=10)


@examples
@given(phases, ORDERS.filter(lambda name: name in vx.phase_orders()), st.booleans())
def test_a_well_typed_phase_compiles_or_is_refused_by_the_library(phase, order, strict):
    # Values of the right type and width are never a TypeError or a plain ValueError.
    assert raised(vx.compile_phase, phase, order=order, strict=strict) in (None, vx.ExchangeError)
    assert raised(vx.phase_length_lower_bound, phase) is None


FIELDS = ["from", "to", "words", "source_address", "destination_address", "paired",
          "not_before", "unknown"]


@examples
@given(st.data(), phases.filter(bool), maybe_wrong(ORDERS), maybe_wrong(st.booleans()),
       st.one_of(st.none(), st.just(BOARD), anything))
def test_a_spoilt_phase_raises_only_what_it_documents(data, phase, order, strict, topology):
    # One transfer, one field of it, or the whole list replaced by a value of any type.
    where = data.draw(st.sampled_from(["list", "transfer", "field"]), label="where")
    index = data.draw(st.integers(0, len(phase) - 1), label="index")
    spoilt = data.draw(anything, label="value")
    if where == "list":
        phase = spoilt
    elif where == "transfer":
        phase[index] = spoilt
    else:
        fields = phase[index] if isinstance(phase[index], dict) else phase[index].to_dict()
        phase[index] = {**fields, data.draw(st.sampled_from(FIELDS), label="field"): spoilt}
    assert raised(vx.compile_phase, phase, order=order, strict=strict,
                  topology=topology) in (None, *EXPECTED)
    assert raised(vx.phase_length_lower_bound, phase, topology=topology) in (None, *EXPECTED)
