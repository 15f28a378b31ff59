#pragma once

// Reading what the user hands the tool: instruction words as hex text, numbers and tile ranges
// from the command line, phase descriptions and programs files as JSON.
//
// Every reader names the place of a problem: "FILE:3:14" in text, "transfers[17].to[2]" in a
// phase, and throws `Failure` with BAD_INPUT.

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

/// The transfers of a phase description (see the README for the format). Types, missing and
/// unknown fields and number ranges are checked here; tiles, word counts and addresses by
/// `check_transfers`.
std::vector<PhaseTransfer> parse_phase(std::string_view text, const std::string& source);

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
