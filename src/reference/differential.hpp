#pragma once

// The phase builder held to the literal builder it replaced: one run places the same transfers
// on both, step by step, and compares every search, encodability probe, timing, placement, tile
// schedule and program word, errors included. The unit test draws its steps from a seeded
// generator and the fuzz target from the fuzzer's input; each reports the first difference its
// own way, so nothing here depends on a test framework.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "reference/literal_phase_builder.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/program_encoder.hpp"

namespace vantle_exchange::detail {

/// What the phase builder and the literal builder share: all that a differential run asks of
/// the builder it holds the other to.
template <class Builder>
concept PhaseBuilder = requires(Builder& builder, const Builder& placed, std::uint16_t tile,
                                std::span<const std::uint16_t> tiles, const MulticastPlan& plan,
                                std::uint32_t cycles, bool validate) {
  { placed.tile_count() } -> std::same_as<std::uint16_t>;
  { placed.tile_states() } -> std::same_as<std::span<const TileProgramSchedule>>;
  {
    placed.earliest_transfer_offset(tile, tiles, tiles, plan, cycles, cycles)
    } -> std::same_as<Result<std::uint32_t>>;
  {
    placed.earliest_transfer_offset_impl(tile, tiles, tiles, plan, cycles, cycles, validate)
    } -> std::same_as<Result<std::uint32_t>>;
  { placed.transfer_is_encodable_at(tile, tiles, plan, cycles, cycles) } -> std::same_as<Status>;
  {
    placed.transfer_timing_at(tile, tiles, plan, cycles, cycles)
    } -> std::same_as<Result<PhaseTransferTiming>>;
  {
    builder.append_transfer_at(tile, tiles, tiles, plan, cycles, cycles)
    } -> std::same_as<Result<PhaseTransferTiming>>;
  { std::move(builder).finish() } -> std::same_as<Result<PhasePrograms>>;
};

/// A builder that can also keep a search's last probe for the placement that follows it.
template <class Builder>
concept KeepsSearchProbes = PhaseBuilder<Builder> &&
    requires(Builder& builder, std::uint16_t tile, std::span<const std::uint16_t> tiles,
             const MulticastPlan& plan, std::uint32_t cycles) {
  {
    builder.search_for_append(tile, tiles, tiles, plan, cycles, cycles)
    } -> std::same_as<Result<std::uint32_t>>;
  {
    builder.place_transfer(tile, tiles, tiles, plan, cycles, cycles)
    } -> std::same_as<Result<PlacedTransfer>>;
};

static_assert(KeepsSearchProbes<PhaseProgramBuilder>);
static_assert(PhaseBuilder<LiteralPhaseProgramBuilder>);

/// A transfer as the builders take it; the tiles and the plan stay with the caller.
struct DifferentialTransfer {
  std::uint16_t source;
  std::span<const std::uint16_t> reserved;
  std::span<const std::uint16_t> receivers;
  const MulticastPlan* plan;
  std::uint32_t words;

  /// From anything that holds the five fields by those names.
  template <class Transfer>
  static DifferentialTransfer of(const Transfer& transfer) {
    return {transfer.source, transfer.reserved, transfer.receivers, &transfer.plan, transfer.words};
  }
};

/// How a step searches.
struct SearchChoice {
  std::uint32_t requested = 0;
  /// Whether the search tests that the programs can still be encoded.
  bool validate = true;
  /// Whether the builder under test searches with `search_for_append`, keeping its last probe
  /// for the placement that follows (with `validate` only).
  bool keep_probe = false;
};

/// Where a step probes and places, chosen once the search's result is known.
struct PlacementChoice {
  /// Where encodability and timing are compared.
  std::uint32_t probe = 0;
  std::uint32_t place_at = 0;
  /// Whether the builder under test places with its own search-and-place; it does when the
  /// search validated, succeeded and `place_at` is the offset it found.
  bool search_and_place = false;
  /// Another transfer searched with `search_for_append` between the search and the placement:
  /// what that search keeps is not this transfer's.
  std::optional<DifferentialTransfer> searched_between;
  /// The same transfer placed again where it was placed: a search's probe is stale after a
  /// placement.
  bool place_again = false;
};

inline std::string describe_value(std::uint32_t value) {
  return std::to_string(value);
}

inline std::string describe_value(const PhaseTransferTiming& timing) {
  std::ostringstream out;
  out << "payload " << timing.payload_start << ".." << timing.payload_end << ", sender horizon "
      << timing.sender_horizon << ", receivers [";
  for (std::size_t i = 0; i < timing.receiver_horizons.size(); ++i) {
    out << (i == 0 ? "" : ", ");
    if (i < timing.receiver_payload_starts.size() && i < timing.receiver_payload_ends.size()) {
      out << timing.receiver_payload_starts[i] << ".." << timing.receiver_payload_ends[i] << " ";
    }
    out << "horizon " << timing.receiver_horizons[i];
  }
  out << "], horizon " << timing.horizon;
  return std::move(out).str();
}

inline std::string describe_value(const PlacedTransfer& placed) {
  return "offset " + std::to_string(placed.offset) + ", " + describe_value(placed.timing);
}

template <class T>
std::string describe(const Result<T>& result) {
  if (!result) {
    return to_string(result.error());
  }
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else {
    return describe_value(*result);
  }
}

/// "what: fast / literal" when the two differ, else nothing.
template <class T>
std::optional<std::string> difference(const char* what, const Result<T>& fast,
                                      const Result<T>& literal) {
  if (fast == literal) {
    return std::nullopt;
  }
  return std::string(what) + ": " + describe(fast) + " / " + describe(literal);
}

/// The first tile whose schedules differ.
inline std::optional<std::string> schedule_difference(
    std::span<const TileProgramSchedule> fast, std::span<const TileProgramSchedule> literal) {
  if (fast.size() != literal.size()) {
    return "tile counts: " + std::to_string(fast.size()) + " / " + std::to_string(literal.size());
  }
  for (std::size_t tile = 0; tile < fast.size(); ++tile) {
    const TileProgramSchedule& a = fast[tile];
    const TileProgramSchedule& b = literal[tile];
    if (a != b) {
      std::ostringstream out;
      out << "tile " << tile << "'s schedule: " << a.senders().size() << " sender rows, "
          << a.receive_events().size() << " receive controls, horizon " << a.event_cycles() << " / "
          << b.senders().size() << " sender rows, " << b.receive_events().size()
          << " receive controls, horizon " << b.event_cycles();
      return std::move(out).str();
    }
  }
  return std::nullopt;
}

/// The first difference between two finished phases: an error, the length, a tile's horizon or
/// a tile's first differing word.
inline std::optional<std::string> program_difference(const Result<PhasePrograms>& fast,
                                                     const Result<PhasePrograms>& literal) {
  if (fast == literal) {
    return std::nullopt;
  }
  if (!fast || !literal) {
    return "finish: " + (fast ? std::string("programs") : to_string(fast.error())) + " / " +
           (literal ? std::string("programs") : to_string(literal.error()));
  }
  std::ostringstream out;
  out << std::hex;
  if (fast->programs.size() != literal->programs.size()) {
    return "program counts: " + std::to_string(fast->programs.size()) + " / " +
           std::to_string(literal->programs.size());
  }
  for (std::size_t tile = 0; tile < fast->programs.size(); ++tile) {
    const auto& a = fast->programs[tile];
    const auto& b = literal->programs[tile];
    if (a.has_value() != b.has_value()) {
      return "tile " + std::to_string(tile) + (a ? " has a program / none" : " has none / one");
    }
    if (a && *a != *b) {
      const auto [at_a, at_b] = std::ranges::mismatch(*a, *b);
      const auto word = static_cast<std::size_t>(at_a - a->begin());
      out << "tile " << std::dec << tile << ", word " << word << " of " << a->size() << " / "
          << b->size() << ": " << std::hex << (at_a != a->end() ? *at_a : 0u) << " / "
          << (at_b != b->end() ? *at_b : 0u);
      return std::move(out).str();
    }
  }
  if (fast->tile_event_cycles != literal->tile_event_cycles) {
    const auto [at_a, at_b] =
        std::ranges::mismatch(fast->tile_event_cycles, literal->tile_event_cycles);
    const auto tile = static_cast<std::size_t>(at_a - fast->tile_event_cycles.begin());
    return "tile " + std::to_string(tile) + "'s horizon differs";
  }
  return "phase length: " + std::to_string(fast->event_cycles) + " / " +
         std::to_string(literal->event_cycles);
}

/// One differential run: the builder under test and the reference, given the same steps. Each
/// step is a `search`, then a `place` of the same transfer; `finish` ends the run. Every call
/// returns the first difference it finds, or nothing.
template <KeepsSearchProbes Fast, PhaseBuilder Reference>
class BuilderDifferential {
 public:
  explicit BuilderDifferential(std::uint16_t tile_count)
      : fast_(tile_count), literal_(tile_count) {}

  std::optional<std::string> search(const DifferentialTransfer& t, const SearchChoice& choice) {
    searched_ = choice;
    const bool keep = choice.validate && choice.keep_probe;
    offset_ = keep
                  ? fast_.search_for_append(t.source, t.reserved, t.receivers, *t.plan, t.words,
                                            choice.requested)
                  : fast_.earliest_transfer_offset_impl(t.source, t.reserved, t.receivers, *t.plan,
                                                        t.words, choice.requested, choice.validate);
    return difference(
        "search", offset_,
        literal_.earliest_transfer_offset_impl(t.source, t.reserved, t.receivers, *t.plan, t.words,
                                               choice.requested, choice.validate));
  }

  /// What the last `search` found.
  const Result<std::uint32_t>& offset() const { return offset_; }

  /// Probes, then places the transfer that was searched last.
  std::optional<std::string> place(const DifferentialTransfer& t, const PlacementChoice& choice) {
    const MulticastPlan& plan = *t.plan;
    if (auto different = difference(
            "encodability",
            fast_.transfer_is_encodable_at(t.source, t.receivers, plan, choice.probe, t.words),
            literal_.transfer_is_encodable_at(t.source, t.receivers, plan, choice.probe,
                                              t.words))) {
      return different;
    }
    if (auto different = difference(
            "timing", fast_.transfer_timing_at(t.source, t.receivers, plan, choice.probe, t.words),
            literal_.transfer_timing_at(t.source, t.receivers, plan, choice.probe, t.words))) {
      return different;
    }
    if (const auto& other = choice.searched_between) {
      (void)fast_.search_for_append(other->source, other->reserved, other->receivers, *other->plan,
                                    other->words, 0);
    }
    const auto literal_timing = literal_.append_transfer_at(t.source, t.reserved, t.receivers, plan,
                                                            choice.place_at, t.words);
    if (choice.search_and_place && searched_.validate && offset_ && choice.place_at == *offset_) {
      const auto placed = fast_.place_transfer(t.source, t.reserved, t.receivers, plan, t.words,
                                               searched_.requested);
      const Result<PlacedTransfer> expected =
          literal_timing ? Result<PlacedTransfer>(PlacedTransfer{*offset_, *literal_timing})
                         : Result<PlacedTransfer>(std::unexpected(literal_timing.error()));
      if (auto different = difference("search and placement", placed, expected)) {
        return different;
      }
    } else if (auto different =
                   difference("placement",
                              fast_.append_transfer_at(t.source, t.reserved, t.receivers, plan,
                                                       choice.place_at, t.words),
                              literal_timing)) {
      return different;
    }
    if (auto different = schedule_difference(fast_.tile_states(), literal_.tile_states())) {
      return different;
    }
    if (choice.place_again) {
      return difference("placement again",
                        fast_.append_transfer_at(t.source, t.reserved, t.receivers, plan,
                                                 choice.place_at, t.words),
                        literal_.append_transfer_at(t.source, t.reserved, t.receivers, plan,
                                                    choice.place_at, t.words));
    }
    return std::nullopt;
  }

  /// Compares the tile schedules, each tile's program as its schedule emits it with the
  /// encoder's from the schedule's lists, and the finished phases; consumes the run.
  std::optional<std::string> finish() && {
    if (auto different = schedule_difference(fast_.tile_states(), literal_.tile_states())) {
      return different;
    }
    const auto tiles = fast_.tile_states();
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
      const TileProgramSchedule& schedule = tiles[tile];
      if (schedule.finish() != build_scheduled_program(schedule.senders(),
                                                       schedule.receive_events(),
                                                       schedule.event_cycles())) {
        return "tile " + std::to_string(tile) +
               ": the program emitted from the schedule's index is not the encoder's";
      }
    }
    return program_difference(std::move(fast_).finish(), std::move(literal_).finish());
  }

 private:
  Fast fast_;
  Reference literal_;
  SearchChoice searched_;
  Result<std::uint32_t> offset_ = 0u;
};

using PhaseDifferential = BuilderDifferential<PhaseProgramBuilder, LiteralPhaseProgramBuilder>;

}  // namespace vantle_exchange::detail
