#pragma once

// A whole exchange phase from its description, in one call.
//
// A phase is described as a list of transfers between logical tiles: who sends how many words
// from which address, and who receives them where. `compile_phase` plans every transfer, patches
// its addresses, places it at the earliest offset at which it fits on every tile it involves and
// finally emits one validated program per busy tile, exactly as a caller driving the phase
// builder by hand would, taking the transfers in the order the options choose.
//
// The description's order is also the order of the data. Wherever two transfers touch a common
// byte of a tile (one writes it, the other sends from it or writes it too), the phase leaves
// every tile's memory as if the transfers had run one after another in the description's order:
// a transfer that sends received bytes on (a relay) sends them only once they have landed, a
// transfer that overwrites bytes another one sends waits until they are sent, and of two writes
// to one byte the later one in the description lands last. Transfers that share no byte run in
// any order and overlap in time. `CompiledPhase::dependencies` lists which transfer waited for
// which; two writes to the same bytes are also reported as `overlaps`, since a write overwritten
// in the same phase is usually a mistake.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange {

/// One transfer of a phase: `words` words from logical tile `from`, read at byte
/// `source_address`, to every logical tile of `to`. `destination_addresses` holds one byte
/// address for all receivers, or one per receiver in the order of `to`. A `paired` transfer is a
/// 64-bit transfer to complete receiving pairs; the sender's partner tile is held busy while it
/// sends. The transfer starts no earlier than phase cycle `not_before`.
struct PhaseTransfer {
  /// The sending logical tile.
  std::uint16_t from = 0;
  /// The receiving logical tiles.
  std::vector<std::uint16_t> to;
  /// Words each receiver takes: 1 to 4148, or 64 to 4148 when `paired`.
  std::uint32_t words = 0;
  /// Byte address on the sender of the first word.
  std::uint32_t source_address = 0;
  /// Byte address on the receivers of the first word: one for all, or one per receiver.
  std::vector<std::uint32_t> destination_addresses;
  /// A 64-bit transfer to complete receiving pairs.
  bool paired = false;
  /// The earliest phase offset at which the transfer may be placed.
  std::uint32_t not_before = 0;

  /// Equal when every field is.
  friend bool operator==(const PhaseTransfer&, const PhaseTransfer&) = default;
};

/// The order in which `compile_phase` places the transfers. Every transfer is still placed by the
/// builder's own search at the earliest offset it finds, from its `not_before` on and from where
/// the transfers it depends on let it start; the order only decides which transfer takes a
/// contested slot first. In every order a transfer is placed only after every transfer it depends
/// on.
enum class PhaseOrder : std::uint8_t {
  /// The order of the description: earlier transfers take the earlier slots, so the order can
  /// carry the caller's priorities.
  Given,
  /// Next, the pending transfer that can start first (ties in description order). A tile's
  /// receive streams follow each other in placement order, so a transfer placed early at a late
  /// offset pushes every later stream on its receivers out; placing by start offset avoids that.
  Earliest,
  /// Like `Earliest`, but among the pending transfers whose earliest offsets fall in the same
  /// aligned window of 16 cycles (equal offset >> 4), the one with the most words goes first: a
  /// long transfer that waits for a short one loses more than the short one loses waiting.
  EarliestLongest,
  /// Round by round: a round holds transfers of which no two send from one tile or receive on
  /// one tile, long transfers take the early rounds, a transfer comes after the rounds of those
  /// it depends on, and the rounds are placed one after another (within a round in description
  /// order). Every tile's receive streams then follow each other back to back: an all-to-all of
  /// equal blocks places as a Latin square, a halo one direction per round. One search per
  /// transfer, like the given order.
  Rounds,
  /// `Given` where a model of the builder says that the description's own order ends within
  /// 1/25 of what the busiest tile's streams or messages take (a gather, a scatter or a ring
  /// written tile by tile), and `Rounds` where it says that rounds do (all-to-all, halo). Elsewhere
  /// `Packed` on a phase of more than 4096 transfers and `EarliestLongest` on a smaller one,
  /// or, on a phase of at most 16384 receiver rows (which compiles in tens of milliseconds), the
  /// shortest phase of `Rounds`, `Packed`, `EarliestLongest` and `Earliest`, the first of them
  /// on a tie. A larger phase of at most 4096 transfers whose rounds are coloured again also
  /// tries those rounds where the model says they end sooner, and keeps the shorter phase.
  /// `CompiledPhase::order` says which placed the phase.
  Auto,
  /// Packed on a model of the builder, then placed in the model's order: the transfers of the
  /// busiest tiles and the longest first (by their words times the words of their busiest
  /// tile, each after those it depends on), each into the first gap of its sender's messages
  /// and of its receivers' streams where it fits, with every tile's streams kept in one order
  /// of placement for the whole phase (that of the offsets where paired sends reserve tiles;
  /// elsewhere any order that takes each tile's streams in time, changed where a transfer needs
  /// it) and no control of one stream on another's cycle; the builder then places them in that
  /// order, each searched for from its model offset on, and so where the model put it. Short transfers fill the gaps that long ones leave,
  /// and no queue is kept: one search per transfer, like the given order. A paired send's
  /// partner tile is held as the builder holds it: taken only once every row before the send
  /// on it is over. The transfers that end the model's phase are then moved ahead and the
  /// phase packed again, 16 times on a phase of at most 16384 receiver rows and as often as
  /// 2^17 receiver rows allow on a larger one, and the packing that ends first is placed.
  Packed,
};

/// The order's name as the command line and the bindings spell it: "given", "earliest",
/// "earliest-longest", "rounds", "auto", "packed".
std::string_view to_string(PhaseOrder order);
/// The order named `name`, if there is one.
std::optional<PhaseOrder> phase_order_from_string(std::string_view name);
/// Every order, in declaration order.
std::span<const PhaseOrder> phase_orders();

/// How `compile_phase` orders the placements, what it refuses and whom it tells of progress.
struct CompilePhaseOptions {
  /// Rounds where they fit the phase; elsewhere packing, earliest-longest on a phase of few
  /// transfers, or the shortest of four orders on a small phase. On every benchmark shape, the
  /// shortest phase or within 2% of it, and on regular shapes at about the given order's compile
  /// time (docs/placement-orders.md has the measurements). `Given` is the cheapest.
  PhaseOrder order = PhaseOrder::Auto;
  /// Overlapping destinations fail the phase instead of being reported as warnings.
  bool overlapping_destinations_are_errors = false;
  /// Called after each placed transfer with the number placed so far and the total.
  std::function<void(std::size_t placed, std::size_t total)> progress;
};

/// Two transfers that write the same bytes of one tile: `later` overwrites what `earlier` wrote
/// at bytes `first_byte` to `last_byte` (both included) of logical tile `tile`.
struct DestinationOverlap {
  /// Index in the description of the transfer that writes first.
  std::size_t earlier;
  /// Index of the transfer that overwrites.
  std::size_t later;
  /// The logical tile written.
  std::uint16_t tile;
  /// The first byte both write.
  std::uint32_t first_byte;
  /// The last byte both write.
  std::uint32_t last_byte;

  /// Equal when every field is.
  friend bool operator==(const DestinationOverlap&, const DestinationOverlap&) = default;
};

/// How a later transfer of the description depends on an earlier one that touches the same bytes
/// of a tile. A transfer reads its words on the sender and writes them on every receiver.
enum class DependencyKind : std::uint8_t {
  /// The earlier transfer writes the bytes, the later one sends from them: it sends only once
  /// they have all landed.
  ReadAfterWrite,
  /// The earlier transfer sends from the bytes, the later one writes them: it writes only once
  /// they have all been sent.
  WriteAfterRead,
  /// Both write the bytes: the later one writes only once the earlier one's have all landed, so
  /// that its words are the ones left.
  WriteAfterWrite,
};

/// "read after write", "write after read", "write after write".
std::string_view to_string(DependencyKind kind);

/// A transfer that waited for another: `later` touches bytes `first_byte` to `last_byte` (both
/// included) of logical tile `tile`, which `earlier` touched before it in the description, and
/// is placed so that it touches them only after `earlier` is done with them.
struct PhaseDependency {
  /// Index in the description of the transfer waited for.
  std::size_t earlier;
  /// Index of the transfer that waits.
  std::size_t later;
  /// The logical tile whose bytes both touch.
  std::uint16_t tile;
  /// How the later transfer depends on the earlier one.
  DependencyKind kind;
  /// The first byte both touch.
  std::uint32_t first_byte;
  /// The last byte both touch.
  std::uint32_t last_byte;

  /// Equal when every field is.
  friend bool operator==(const PhaseDependency&, const PhaseDependency&) = default;
};

/// A compiled phase: the programs, each transfer's placement in the order of the description,
/// the overlapping destinations found, the dependencies honoured (ordered by the later
/// transfer, then the earlier one and the tile), and how many earliest-offset searches the
/// placement took (one per transfer in the given order; a little more in the others).
struct CompiledPhase {
  /// One validated program per busy tile, each tile's horizon and the phase length.
  PhasePrograms programs;
  /// Each transfer's offset and timing, in the order of the description.
  std::vector<PlacedTransfer> transfers;
  /// Each write paired with the later write that next overwrites some of its bytes.
  std::vector<DestinationOverlap> overlaps;
  /// The earliest-offset searches the placement took.
  std::size_t searches = 0;
  /// The order that placed the transfers: the one asked for, or for `Auto` the one it chose.
  PhaseOrder order = PhaseOrder::Given;
  /// The dependencies honoured, by the later transfer, then the earlier one and the tile.
  std::vector<PhaseDependency> dependencies;

  /// Equal when every field is.
  friend bool operator==(const CompiledPhase&, const CompiledPhase&) = default;
};

/// Bytes that a transfer would read or write beyond the last byte its address field reaches on
/// the tile: a receive pointer or an ordinary send reaches byte 0xfffff, a 64-bit send byte
/// 0x1fffff.
struct BytesOutOfRange {
  /// The receiver's destination bytes, or (false) the sender's source bytes.
  bool destination;
  /// The first byte the transfer reads or writes there.
  std::uint64_t first_byte;
  /// The last byte it reads or writes there.
  std::uint64_t last_byte;
  /// The last byte the address field reaches: 0xfffff, or 0x1fffff for a 64-bit send.
  std::uint32_t last_reachable_byte;

  /// Equal when every field is.
  friend bool operator==(const BytesOutOfRange&, const BytesOutOfRange&) = default;
};

/// Why a phase could not be compiled: the transfer (and receiver) at fault where there is one,
/// and the library's error, the overlap that strict mode refuses, or the bytes out of range.
struct PhaseError {
  /// Index of the transfer in the description; absent when the phase as a whole fails.
  std::optional<std::size_t> transfer;
  /// Index into the transfer's `to` when one receiver is at fault.
  std::optional<std::size_t> receiver;
  /// The library's error; absent for an overlap refused in strict mode.
  std::optional<ExchangeError> error;
  /// The overlap refused in strict mode.
  std::optional<DestinationOverlap> overlap;
  /// The bytes that run past what an address field reaches.
  std::optional<BytesOutOfRange> out_of_range;

  /// Equal when every field is.
  friend bool operator==(const PhaseError&, const PhaseError&) = default;
};

/// The value of a phase operation, or why the phase could not be compiled.
template <class T>
using PhaseResult = std::expected<T, PhaseError>;

/// Plans, patches, places and emits every transfer of the phase (see the file comment).
PhaseResult<CompiledPhase> compile_phase(const Topology& topology,
                                         std::span<const PhaseTransfer> transfers,
                                         const CompilePhaseOptions& options = {});

/// A length, in cycles, that no placement of the phase can beat: a tile sends or receives at most
/// one word per cycle, so the phase lasts at least as long as its busiest tile sends or receives;
/// and a transfer that depends on another starts no earlier than the other is done with the
/// bytes they share, so the phase lasts at least as long as its longest chain of dependencies.
/// Transfers that cannot be planned count with their words as given.
std::uint32_t phase_length_lower_bound(const Topology& topology,
                                       std::span<const PhaseTransfer> transfers);

/// "transfers[3] and transfers[17] both write tile 274 at bytes 0x60000..0x600ff"
std::string to_string(const DestinationOverlap& overlap);
/// "transfers[1] waits for transfers[0] on tile 274: read after write at bytes
/// 0x53080..0x5308b"
std::string to_string(const PhaseDependency& dependency);
/// "transfers[17].to[2]: Tile(1472)", "transfers[4]: Schedule(\"sender payload\")",
/// "transfers[3].to[0]: destination bytes 0xffffc..0x1000b run past the end of tile memory
/// (0xfffff)", or the overlap's text.
std::string to_string(const PhaseError& error);
/// Writes the text of `to_string`.
std::ostream& operator<<(std::ostream& out, const DestinationOverlap& overlap);
/// Writes the text of `to_string`.
std::ostream& operator<<(std::ostream& out, const PhaseDependency& dependency);
/// Writes the text of `to_string`.
std::ostream& operator<<(std::ostream& out, DependencyKind kind);
/// Writes the text of `to_string`.
std::ostream& operator<<(std::ostream& out, const PhaseError& error);

}  // namespace vantle_exchange
