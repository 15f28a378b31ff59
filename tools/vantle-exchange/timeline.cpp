/*
 * Turns a compiled phase into per-tile timelines in three passes. The first pass makes one
 * timeline for each tile that has a program, with control ticks decoded from that program. The
 * second attaches each transfer's payload spans to its sender and receivers. The third orders each
 * tile's spans by start. `index` maps a logical tile to its slot in `timelines`. That vector stops
 * growing before the second pass takes pointers into it. lanes() separately packs spans into
 * non-overlapping rows for drawing.
 */
#include "timeline.hpp"

#include <algorithm>
#include <variant>

#include "disasm.hpp"
#include "vantle_exchange/diagnostic.hpp"

namespace vantle_exchange::cli {
namespace {

// Labels a transfer's receivers: the tile number when there is one, otherwise a count.
std::string tiles_text(std::span<const std::uint16_t> tiles) {
  if (tiles.size() == 1) {
    return "tile " + std::to_string(tiles.front());
  }
  return std::to_string(tiles.size()) + " tiles";
}

}  // namespace

std::vector<TileTimeline> build_timelines(const Topology& topology,
                                          std::span<const PhaseTransfer> transfers,
                                          const CompiledPhase& phase) {
  const PhasePrograms& programs = phase.programs;
  // -1 marks tiles with no program; such tiles get no timeline.
  std::vector<std::ptrdiff_t> index(programs.programs.size(), -1);
  std::vector<TileTimeline> timelines;
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    if (!programs.programs[tile]) {
      continue;
    }
    const auto logical = static_cast<std::uint16_t>(tile);
    index[tile] = static_cast<std::ptrdiff_t>(timelines.size());
    TileTimeline timeline{
        logical, topology.physical(logical).value_or(0), programs.tile_event_cycles[tile], {}, {},
        {}};
    // If decoding fails, the tile keeps a timeline with no control ticks.
    if (auto decoded = diagnostic::diagnose_plan_program(*programs.programs[tile], std::nullopt)) {
      for (const auto& instruction : decoded->instructions) {
        if (const auto* control =
                std::get_if<diagnostic::IncomingControl>(&instruction.operation)) {
          // A delay's control takes effect when the delay runs out.
          timeline.controls.push_back({instruction.end_cycle, describe_control(*control)});
        } else if (const auto* send = std::get_if<diagnostic::Send>(&instruction.operation)) {
          // A control carried by a send takes effect one cycle after the send issues.
          for (const auto& carried : send->controls) {
            timeline.controls.push_back({instruction.start_cycle + 1, describe_control(carried)});
          }
        }
      }
    }
    timelines.push_back(std::move(timeline));
  }
  // Returns null for a tile out of range or without a program, so transfers naming such a tile add
  // no span there.
  const auto at = [&](std::uint16_t tile) -> TileTimeline* {
    return tile < index.size() && index[tile] >= 0
               ? &timelines[static_cast<std::size_t>(index[tile])]
               : nullptr;
  };
  // Request transfers and compiled transfers are paired by index, and the loop stops at the
  // shorter of the two lists.
  for (std::size_t t = 0; t < transfers.size() && t < phase.transfers.size(); ++t) {
    const PhaseTransfer& transfer = transfers[t];
    const PhaseTransferTiming& timing = phase.transfers[t].timing;
    const std::string name =
        "transfers[" + std::to_string(t) + "]: " + std::to_string(transfer.words) + " words";
    if (TileTimeline* sender = at(transfer.from)) {
      sender->outgoing.push_back(
          {timing.payload_start, timing.payload_end, t, name + " to " + tiles_text(transfer.to)});
    }
    for (std::size_t r = 0; r < transfer.to.size(); ++r) {
      if (TileTimeline* receiver = at(transfer.to[r]);
          receiver && r < timing.receiver_payload_starts.size()) {
        receiver->receiving.push_back({timing.receiver_payload_starts[r],
                                       timing.receiver_payload_ends[r], t,
                                       name + " from tile " + std::to_string(transfer.from)});
      }
    }
  }
  for (TileTimeline& timeline : timelines) {
    const auto by_start = [](const Span& a, const Span& b) { return a.start < b.start; };
    // A stable sort keeps spans with equal starts in transfer order.
    std::ranges::stable_sort(timeline.outgoing, by_start);
    std::ranges::stable_sort(timeline.receiving, by_start);
  }
  return timelines;
}

// Sorting by start lets first-fit check only each lane's last span. Since spans are half-open,
// [0,10), [5,8), [10,12) pack as lane 0 = [0,10), [10,12) and lane 1 = [5,8). The returned
// pointers point into `spans`, which must outlive the result.
std::vector<std::vector<const Span*>> lanes(std::span<const Span> spans) {
  std::vector<const Span*> ordered;
  for (const Span& span : spans) {
    ordered.push_back(&span);
  }
  std::ranges::stable_sort(ordered,
                           [](const Span* a, const Span* b) { return a->start < b->start; });
  std::vector<std::vector<const Span*>> result;
  for (const Span* span : ordered) {
    const auto fits = std::ranges::find_if(result, [&](const std::vector<const Span*>& lane) {
      return lane.back()->end <= span->start;
    });
    if (fits != result.end()) {
      fits->push_back(span);
    } else {
      result.push_back({span});
    }
  }
  return result;
}

}  // namespace vantle_exchange::cli
