#include <algorithm>
#include <utility>

#include "phase/destination_overlaps.hpp"
#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {
namespace {

/// A transfer's plan with its addresses written in, ready to be placed.
struct PreparedTransfer {
  MulticastPlan plan;
  std::vector<std::uint16_t> reserved_tiles;
};

PhaseError transfer_error(std::size_t transfer, ExchangeError error,
                          std::optional<std::size_t> receiver = std::nullopt) {
  return PhaseError{transfer, receiver, error, std::nullopt};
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

PhaseError placement_error(std::size_t index, const PhaseTransfer& transfer, ExchangeError error) {
  return transfer_error(index, error, receiver_at_fault(transfer, error));
}

std::uint32_t destination_of(const PhaseTransfer& transfer, std::size_t receiver) {
  return transfer.destination_addresses.size() == 1 ? transfer.destination_addresses.front()
                                                    : transfer.destination_addresses[receiver];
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
                                  const PhaseTransfer& transfer, const PreparedTransfer& prepared) {
  const auto offset =
      builder.earliest_transfer_offset(transfer.from, prepared.reserved_tiles, transfer.to,
                                       prepared.plan, transfer.words, transfer.not_before);
  if (!offset) {
    return std::unexpected(placement_error(index, transfer, offset.error()));
  }
  auto timing = builder.append_transfer_at(transfer.from, prepared.reserved_tiles, transfer.to,
                                           prepared.plan, *offset, transfer.words);
  if (!timing) {
    return std::unexpected(placement_error(index, transfer, timing.error()));
  }
  return PlacedTransfer{*offset, *std::move(timing)};
}

}  // namespace

PhaseResult<CompiledPhase> compile_phase(const Topology& topology,
                                         std::span<const PhaseTransfer> transfers,
                                         const CompilePhaseOptions& options) {
  PhaseProgramBuilder builder(topology.tile_count());
  CompiledPhase compiled;
  compiled.transfers.reserve(transfers.size());
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    const PhaseTransfer& transfer = transfers[index];
    const auto prepared = prepare(topology, index, transfer);
    if (!prepared) {
      return std::unexpected(prepared.error());
    }
    auto placed = place(builder, index, transfer, *prepared);
    if (!placed) {
      return std::unexpected(placed.error());
    }
    compiled.transfers.push_back(*std::move(placed));
    if (options.progress) {
      options.progress(index + 1, transfers.size());
    }
  }
  compiled.overlaps = detail::destination_overlaps(transfers);
  if (options.overlapping_destinations_are_errors && !compiled.overlaps.empty()) {
    return std::unexpected(PhaseError{compiled.overlaps.front().later, std::nullopt, std::nullopt,
                                      compiled.overlaps.front()});
  }
  auto programs = std::move(builder).finish();
  if (!programs) {
    return std::unexpected(PhaseError{std::nullopt, std::nullopt, programs.error(), std::nullopt});
  }
  compiled.programs = *std::move(programs);
  return compiled;
}

}  // namespace vantle_exchange
