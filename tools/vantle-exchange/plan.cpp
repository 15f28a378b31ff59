/*
 * Builds one transfer plan from command-line options and prints it. It resolves the sender and
 * receiver tiles on the board topology, then picks the point-to-point, paired or multicast
 * builder. The built rows are then adjusted in a fixed order: address patches first, then the
 * point receiver's finalisation, then the schedule offset for the non-multicast plans. Every row
 * is printed as hex words with a disassembly, followed by the timings the row-timing helpers
 * derive from the finished row. Each failure is reported through bad_input with a message that
 * starts with the option concerned.
 */
#include <cstdio>
#include <ostream>

#include "commands.hpp"
#include "disasm.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/row_timing.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::cli {
namespace {

/// The option a refused plan points at.
std::string plan_problem(const ExchangeError& error) {
  // ReceiverSet and DuplicateTile share one message, and any kind not listed falls back to the
  // generic label "plan".
  switch (error.kind()) {
    case ExchangeError::Kind::Count:
      return "--words: 1 to 4148 words (64 to 4148 when paired)";
    case ExchangeError::Kind::ReceiverSet:
    case ExchangeError::Kind::DuplicateTile:
      return "--to: receivers must differ from each other and from the sender (when paired: "
             "whole pairs, without the sender's own pair)";
    case ExchangeError::Kind::Tile:
      return "--from: the sender has no partner for a paired transfer";
    default:
      return "plan";
  }
}

template <class T>
T must(Result<T> result, const std::string& what) {
  if (!result) {
    bad_input(what + ": " + to_string(result.error()));
  }
  return *std::move(result);
}

void must(const Status& status, const std::string& what) {
  if (!status) {
    bad_input(what + ": " + to_string(status.error()));
  }
}

std::uint16_t tile_option(const std::string& text, const std::string& what,
                          const Topology& topology) {
  // The number is parsed as 32 bits and range-checked before the narrowing cast, so 65537 is
  // refused rather than wrapping to tile 1.
  const std::uint32_t number = parse_number(text, what);
  if (number > UINT16_MAX) {
    bad_input(what + ": tile " + std::to_string(number) + " is not on the board");
  }
  const auto tile = static_cast<std::uint16_t>(number);
  // A value that fits 16 bits must still map to a physical tile.
  must(topology.physical(tile), what + ": tile " + std::to_string(tile) + " is not on the board");
  return tile;
}

// run_plan only passes tiles already accepted by tile_option, so the fallback 0 is not reached
// from there.
std::string tile_name(const Topology& topology, std::uint16_t logical) {
  return "tile " + std::to_string(logical) + " (physical " +
         std::to_string(topology.physical(logical).value_or(0)) + ")";
}

void print_row(std::ostream& out, const Row& row) {
  out << "  row ";
  for (std::uint32_t word : row) {
    // Twelve bytes hold the leading space, at most eight hex digits of a 32-bit word and the
    // terminator.
    char text[12];
    std::snprintf(text, sizeof text, " %08x", word);
    out << text;
  }
  out << '\n';
  print_listing(out, row, decode_program(row, std::nullopt, "row"), "    ");
}

}  // namespace

int run_plan(const PlanOptions& options, std::ostream& out) {
  const Topology topology = Topology::dorn();
  const std::uint16_t from = tile_option(options.from, "--from", topology);
  std::vector<std::uint16_t> to;
  for (std::size_t i = 0; i < options.to.size(); ++i) {
    to.push_back(tile_option(options.to[i], "--to", topology));
  }
  const std::uint32_t words = parse_number(options.words, "--words");
  const std::uint32_t offset = parse_number(options.offset, "--offset");
  // Paired wins over multicast, and a single receiver with neither flag is point-to-point. For
  // example, `--to 5` alone gives point-to-point, while `--to 5 --to 6` goes to the multicast
  // builder.
  const bool point = !options.paired && !options.multicast && to.size() == 1;

  MulticastPlan plan;
  std::string kind;
  if (point) {
    kind = "point-to-point";
    auto single = topology.point_to_point(from, to.front(), words);
    if (!single) {
      bad_input(plan_problem(single.error()) + ": " + to_string(single.error()));
    }
    // The single transfer is recast as a plan with one receiver, so the later steps treat all
    // three kinds alike.
    plan.sender = single->sender;
    plan.receivers.push_back(single->receiver);
  } else if (options.paired) {
    kind = "paired 64-bit";
    auto paired = topology.paired_multicast(from, to, words);
    if (!paired) {
      bad_input(plan_problem(paired.error()) + ": " + to_string(paired.error()));
    }
    plan = *std::move(paired);
  } else {
    kind = "multicast";
    auto multicast = topology.multicast(from, to, words, offset);
    if (!multicast) {
      bad_input(plan_problem(multicast.error()) + ": " + to_string(multicast.error()));
    }
    plan = *std::move(multicast);
  }

  // Addresses are patched before finalisation and delay, so those steps see the final addresses.
  if (options.source_address) {
    must(patch_sender_address(plan.sender,
                              parse_number(*options.source_address, "--source-address")),
         "--source-address");
  }
  if (options.destination_address) {
    const std::uint32_t destination =
        parse_number(*options.destination_address, "--destination-address");
    for (Row& row : plan.receivers) {
      must(patch_receiver_address(row, destination), "--destination-address");
    }
  }
  if (point) {
    // The point receiver row names its sender's mux value only once it is finalised.
    plan.receivers.front() = must(
        finalize_point_receiver(plan.receivers.front(), must(topology.physical(from), "--from")),
        "plan");
  }
  if (kind != "multicast" && offset != 0) {
    // The multicast builder holds its rows back itself; the other plans are delayed afterwards.
    must(offset_plan(plan.sender, offset), "--offset");
    // Each receiver row gets the same delay as the sender row.
    for (Row& row : plan.receivers) {
      must(offset_plan(row, offset), "--offset");
    }
  }

  // The noun is singular only for exactly one, e.g. "1 word" but "0 words".
  out << kind << " plan: " << words << " word" << (words == 1 ? "" : "s") << " from "
      << tile_name(topology, from) << " to " << to.size() << " tile" << (to.size() == 1 ? "" : "s")
      << ", schedule offset " << offset << "\n\n";

  out << "sender " << tile_name(topology, from) << '\n';
  print_row(out, plan.sender);
  const auto sender = must(scheduled_sender_timing(plan.sender, 0), "sender timing");
  out << "  payload " << sender.payload_start << ".." << sender.payload_end << ", horizon "
      << sender.horizon << "\n";

  for (std::size_t i = 0; i < plan.receivers.size(); ++i) {
    // Receiver i is labelled with the i-th `--to` tile.
    out << "\nreceiver " << tile_name(topology, to[i]) << '\n';
    print_row(out, plan.receivers[i]);
    const auto base = must(receive_row_timing(plan.receivers[i], 0), "receiver timing");
    // The window is derived from the row's base timing and the requested word count.
    const auto window =
        must(scheduled_receive_window(base, 0, words, std::nullopt), "receiver timing");
    out << "  receive window " << window.source_start << ".." << window.source_end << ", payload "
        << window.payload_start << ".." << window.payload_end << ", horizon " << window.horizon;
    if (window.pointer_address) {
      // Twenty-four bytes hold "0x", up to sixteen hex digits and the terminator.
      char text[24];
      std::snprintf(text, sizeof text, "0x%x", *window.pointer_address);
      out << ", writes at " << text;
    }
    out << '\n';
  }
  return 0;
}

}  // namespace vantle_exchange::cli
