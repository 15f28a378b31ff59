#pragma once

// A tile schedule's placed work in timeline order: its messages by start, with the room in front
// of each, and its controls by cycle. The schedule's searches look up in it, and the phase
// builder's encoder states walk it.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <span>

#include "core/chunked_sequence.hpp"
#include "timing/control_kind.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange {
namespace detail {

/// A message's payload interval, the free stretch in front of it (back to the end of the
/// message before it, or to cycle 0), and its place in the schedule's list of sender rows.
struct MessageSpan {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t room_in_front;
  std::uint32_t sender;
};

/// A placed control as the index keeps it, in 8 bytes instead of a `ReceiveEvent`'s 12: its kind
/// follows from its word, as the receiver row's walk named it.
struct IndexedControl {
  std::uint32_t cycles = 0;
  std::uint32_t instruction = 0;

  IndexedControl() = default;
  explicit IndexedControl(const ReceiveEvent& event)
      : cycles(event.cycles), instruction(event.instruction) {
    assert(control_kind(event.instruction) == event.kind);
  }
  /// Only PIC and XPIC delays are ever placed.
  ReceiveEventKind kind() const { return delay_control_kind(instruction); }
  ReceiveEvent event() const { return {cycles, instruction, kind()}; }
};

/// The longest free stretch in front of any message of a chunk, so that a search for room skips
/// runs of messages packed closer than it needs.
struct MostRoom {
  static std::uint32_t of(std::span<const MessageSpan> messages) {
    std::uint32_t most = 0;
    for (const MessageSpan& message : messages) {
      most = std::max(most, message.room_in_front);
    }
    return most;
  }
};

}  // namespace detail

class TileProgramSchedule::Index {
 public:
  // The search for room reads the rest of one chunk and the first chunk with room enough, and
  // finds that one from the tree of the chunks' most room. The tree is rebuilt when a chunk
  // splits, once every 64 placements or more, so chunks are not made shorter than that.
  using Messages = detail::ChunkedSequence<detail::MessageSpan, &detail::MessageSpan::start,
                                           detail::MostRoom, 64>;
  /// The controls by cycle, those on one cycle in placement order.
  using Controls = detail::ChunkedSequence<detail::IndexedControl, &detail::IndexedControl::cycles>;

  Messages messages;
  Controls controls;

  // The cycles at which the tile's placed work begins or ends something: its controls and the
  // edges of its messages; behind them, its horizon. As the offset search asks for them.
  bool has_item_within(std::uint32_t low, std::uint32_t high, std::uint32_t horizon) const;
  std::optional<std::uint32_t> item_before(std::uint32_t cycles) const;
  std::optional<std::uint32_t> item_after(std::uint32_t cycles, std::uint32_t horizon) const;

  /// Calls `visit(kind)` for every placed control on `cycles`, in placement order, until it
  /// returns true; returns whether one did.
  template <class Visit>
  bool any_control_at(std::uint32_t cycles, Visit visit) const {
    for (auto at = controls.lower_bound(cycles);
         !controls.is_end(at) && controls[at].cycles == cycles; at = controls.next(at)) {
      if (visit(controls[at].kind())) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace vantle_exchange
