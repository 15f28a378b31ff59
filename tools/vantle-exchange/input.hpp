#pragma once

// Reading what the user hands the tool: instruction words as hex text, numbers and tile ranges
// from the command line, phase descriptions and programs files as JSON.
//
// Every reader names the place of a problem: "FILE:3:14" in text, "transfers[17].to[2]" in a
// phase, and throws `Failure` with BAD_INPUT.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::cli {

/// The whole file, or standard input for "-".
std::string read_text(const std::string& path);

/// The name a path is shown under in messages.
std::string display_name(const std::string& path);

/// Hex words, with or without 0x, separated by spaces, commas or newlines; `#` starts a comment
/// that runs to the end of the line.
std::vector<std::uint32_t> parse_hex_words(std::string_view text, const std::string& source);

/// A 32-bit number from the command line: decimal, or hex with 0x.
std::uint32_t parse_number(std::string_view text, const std::string& what);

/// Logical tiles from "0-15,100,200-203", each on the board.
std::vector<std::uint16_t> parse_tile_range(std::string_view text, const Topology& topology);

/// The most a phase description may hold. More cannot be represented, and is refused with a
/// message rather than left to fail an allocation.
struct PhaseLimits {
  /// Transfers: the library numbers them, and their rows, in 32 bits.
  std::size_t transfers = UINT32_MAX;
  /// Receivers of all transfers together, for the same reason.
  std::size_t receivers = UINT32_MAX;
  /// Entries of one transfer's `to` or `destination_address` list: a list can name each of the
  /// 65536 tile numbers once, and the rest could only repeat them.
  std::size_t list_entries = std::size_t{UINT16_MAX} + 1;
};

/// The transfers of a phase description (see the README for the format), read as the text is
/// parsed, one transfer at a time. Types, missing and unknown fields and number ranges are
/// checked here; tiles, word counts and addresses by `check_transfers`.
std::vector<PhaseTransfer> parse_phase(std::string_view text, const std::string& source,
                                       const PhaseLimits& limits = {});

/// `parse_phase` without its quick path: reads every description it takes, written plainly
/// or not, value by value, and names the place of what it refuses.
std::vector<PhaseTransfer> parse_phase_carefully(std::string_view text, const std::string& source,
                                                 const PhaseLimits& limits = {});

/// The transfers of a description written plainly: every field once, known, of its type and in
/// range, numbers as unsigned integers, hex addresses as "0x" and at most eight digits, within
/// `limits`. Anything else gives nullopt, and `parse_phase` reads the text again with care, to
/// say what is wrong and where, or to read what is written otherwise. What this reads,
/// `parse_phase_carefully` reads the same; this builds no JSON value on the way, and so takes
/// half the time on a large description.
std::optional<std::vector<PhaseTransfer>> read_plain_phase(std::string_view text,
                                                           const PhaseLimits& limits = {});

/// Asks the library to plan and patch every transfer on its own and reports the first one it
/// refuses, naming the field at fault: `transfers[17].to[2]: tile 1472 is not on the board:
/// Tile(1472)`.
void check_transfers(const Topology& topology, std::span<const PhaseTransfer> transfers,
                     const std::string& source);

/// The library's error in a phase, with its place in the description and what it means.
/// Returns the exit status that goes with it: BAD_INPUT for errors of the description itself,
/// CANNOT_COMPILE for a phase that does not fit.
int explain_phase_error(const PhaseError& error, std::span<const PhaseTransfer> transfers,
                        std::string& message);

/// One tile's program of a programs file.
struct TileProgram {
  std::uint16_t logical = 0;
  std::uint16_t physical = 0;
  std::uint32_t cycles = 0;
  std::vector<std::uint32_t> words;
};

/// The programs file that `phase -o` writes.
struct ProgramsFile {
  std::uint32_t event_cycles = 0;
  std::vector<TileProgram> tiles;
};

/// Whether `text` looks like a JSON document rather than hex words.
bool looks_like_json(std::string_view text);

ProgramsFile parse_programs(std::string_view text, const std::string& source);

}  // namespace vantle_exchange::cli
