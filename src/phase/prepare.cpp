#include "phase/prepare.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "phase/byte_conflicts.hpp"

namespace vantle_exchange::detail {
namespace {

PhaseError transfer_error(std::size_t transfer, ExchangeError error,
                          std::optional<std::size_t> receiver = std::nullopt) {
  return PhaseError{transfer, receiver, error, std::nullopt, std::nullopt};
}

/// The receiver that an error of the whole transfer points at, where one does: a receiver tile
/// that is not on the board, or one that repeats the sender or an earlier receiver.
std::optional<std::size_t> receiver_at_fault(const PhaseTransfer& transfer,
                                             const ExchangeError& error) {
  const std::span<const std::uint16_t> to = transfer.to;
  if (error.kind() == ExchangeError::Kind::Tile && error.logical() != transfer.from) {
    const auto found = std::ranges::find(to, error.logical());
    if (found != to.end()) {
      return static_cast<std::size_t>(found - to.begin());
    }
  }
  if (error.kind() == ExchangeError::Kind::DuplicateTile) {
    for (std::size_t i = 0; i < to.size(); ++i) {
      if (to[i] == transfer.from || std::ranges::count(to.first(i), to[i]) != 0) {
        return i;
      }
    }
  }
  return std::nullopt;
}

/// Names the receiver at fault where a plan would only say that the receiver list is invalid.
PhaseResult<void> check_tiles(const Topology& topology, std::size_t index,
                              const PhaseTransfer& transfer) {
  if (transfer.from >= topology.tile_count()) {
    return std::unexpected(transfer_error(index, ExchangeError::tile(transfer.from)));
  }
  const std::span<const std::uint16_t> to = transfer.to;
  for (std::size_t i = 0; i < to.size(); ++i) {
    if (to[i] >= topology.tile_count()) {
      return std::unexpected(transfer_error(index, ExchangeError::tile(to[i]), i));
    }
    if (to[i] == transfer.from || std::ranges::count(to.first(i), to[i]) != 0) {
      return std::unexpected(transfer_error(index, ExchangeError::duplicate_tile(), i));
    }
  }
  return {};
}

// A receive pointer and an ordinary send hold word addresses in 18 bits; a 64-bit send counts
// 8-byte units in the same 18 bits.
constexpr std::uint32_t LAST_WORD_ADDRESSED_BYTE = 0xFFFFF;
constexpr std::uint32_t LAST_WIDE_SEND_BYTE = 0x1FFFFF;

/// Refuses bytes that run past what the address field of their row reaches: the field only
/// checks where they start, and a stream that ran past its end would wrap around or touch bytes
/// the description never named.
PhaseResult<void> check_byte_ranges(std::size_t index, const PhaseTransfer& transfer) {
  const std::uint64_t bytes = detail::bytes_touched(transfer);
  const auto check = [&](std::uint64_t first, std::uint32_t last_reachable, bool destination,
                         std::optional<std::size_t> receiver) -> PhaseResult<void> {
    if (bytes == 0 || first + bytes - 1 <= last_reachable) {
      return {};
    }
    return std::unexpected(
        PhaseError{index, receiver, std::nullopt, std::nullopt,
                   BytesOutOfRange{destination, first, first + bytes - 1, last_reachable}});
  };
  const std::uint32_t last_source =
      transfer.paired ? LAST_WIDE_SEND_BYTE : LAST_WORD_ADDRESSED_BYTE;
  if (auto source = check(transfer.source_address, last_source, false, std::nullopt); !source) {
    return source;
  }
  for (std::size_t i = 0; i < transfer.to.size(); ++i) {
    if (auto destination = check(destination_of(transfer, i), LAST_WORD_ADDRESSED_BYTE, true, i);
        !destination) {
      return destination;
    }
  }
  return {};
}

}  // namespace

PhaseError placement_error(std::size_t index, const PhaseTransfer& transfer, ExchangeError error) {
  return transfer_error(index, error, receiver_at_fault(transfer, error));
}

PhaseResult<PreparedTransfer> prepare(const Topology& topology, std::size_t index,
                                      const PhaseTransfer& transfer) {
  if (auto tiles = check_tiles(topology, index, transfer); !tiles) {
    return std::unexpected(tiles.error());
  }
  auto plan = transfer.paired
                  ? topology.paired_multicast(transfer.from, transfer.to, transfer.words)
                  : topology.multicast(transfer.from, transfer.to, transfer.words, 0);
  if (!plan) {
    return std::unexpected(placement_error(index, transfer, plan.error()));
  }
  const std::size_t addresses = transfer.destination_addresses.size();
  if (addresses != 1 && addresses != transfer.to.size()) {
    return std::unexpected(
        transfer_error(index, ExchangeError::schedule(message::DESTINATION_ADDRESS_COUNT)));
  }
  if (auto patched = patch_sender_address(plan->sender, transfer.source_address); !patched) {
    return std::unexpected(transfer_error(index, patched.error()));
  }
  for (std::size_t i = 0; i < plan->receivers.size(); ++i) {
    if (auto patched = patch_receiver_address(plan->receivers[i], destination_of(transfer, i));
        !patched) {
      return std::unexpected(transfer_error(index, patched.error(), i));
    }
  }
  if (auto ranges = check_byte_ranges(index, transfer); !ranges) {
    return std::unexpected(ranges.error());
  }
  PreparedTransfer prepared{*std::move(plan), {}};
  if (transfer.paired) {
    // The sender's partner tile shares its exchange connection for a 64-bit send.
    const auto partner = topology.paired_logical(transfer.from);
    if (!partner) {
      return std::unexpected(transfer_error(index, partner.error()));
    }
    prepared.reserved_tiles.push_back(*partner);
  }
  return prepared;
}

PhaseResult<PlacedTransfer> place(PhaseProgramBuilder& builder, std::size_t index,
                                  const PhaseTransfer& transfer, const PreparedTransfer& prepared,
                                  std::uint32_t requested) {
  auto placed = builder.place_transfer(transfer.from, prepared.reserved_tiles, transfer.to,
                                       prepared.plan, transfer.words, requested);
  if (!placed) {
    return std::unexpected(placement_error(index, transfer, placed.error()));
  }
  return *std::move(placed);
}

PhaseResult<std::vector<PreparedTransfer>> prepare_all(const Topology& topology,
                                                       std::span<const PhaseTransfer> transfers) {
  std::vector<PreparedTransfer> prepared;
  prepared.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    auto plan = prepare(topology, index, transfers[index]);
    if (!plan) {
      return std::unexpected(plan.error());
    }
    prepared.push_back(*std::move(plan));
  }
  return prepared;
}

}  // namespace vantle_exchange::detail
