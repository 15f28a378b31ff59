/*
 * Implements the disasm command: it reads a file or "-", parses an optional --base, and decides by
 * the first non-space character whether the input is bare hex words or a JSON programs file. Hex
 * words are decoded as one program. A programs file is decoded for every tile, or only for the one
 * named by --tile, and each failure names its tile. Both paths end in print_listing or
 * listing_json.
 */
#include <ostream>

#include "commands.hpp"
#include "disasm.hpp"
#include "failure.hpp"
#include "input.hpp"

namespace vantle_exchange::cli {

int run_disasm(const DisasmOptions& options, std::ostream& out) {
  const std::string source = display_name(options.input);
  const std::string text = read_text(options.input);
  const std::optional<std::uint32_t> base =
      options.base ? std::optional(parse_number(*options.base, "--base")) : std::nullopt;

  // --tile has meaning only for a programs file, so hex input given with it is refused before any
  // word is parsed.
  if (!looks_like_json(text)) {
    if (options.tile) {
      bad_input("--tile: " + source + " holds hex words, not a programs file");
    }
    const std::vector<std::uint32_t> words = parse_hex_words(text, source);
    const auto program = decode_program(words, base, source);
    if (options.json) {
      out << listing_json(words, program).dump(2) << '\n';
    } else {
      print_listing(out, words, program, "");
    }
    return 0;
  }

  // A programs file written by `phase -o`: every tile's program, or the one asked for.
  const ProgramsFile programs = parse_programs(text, source);
  std::optional<std::uint32_t> only;
  if (options.tile) {
    only = parse_number(*options.tile, "--tile");
    // The tile is looked for before anything is decoded or printed, so a tile that is absent fails
    // with no partial output.
    const bool present = std::ranges::any_of(
        programs.tiles, [&](const TileProgram& program) { return program.logical == *only; });
    if (!present) {
      bad_input("--tile: tile " + std::to_string(*only) + " has no program in " + source);
    }
  }
  nlohmann::ordered_json tiles = nlohmann::ordered_json::array();
  for (const TileProgram& program : programs.tiles) {
    if (only && program.logical != *only) {
      continue;
    }
    // The place names both the file and the tile, so a decode failure points at the program that
    // failed.
    const std::string place = source + ": tile " + std::to_string(program.logical);
    const auto decoded = decode_program(program.words, base, place);
    if (options.json) {
      nlohmann::ordered_json entry;
      entry["logical"] = program.logical;
      entry["physical"] = program.physical;
      entry["cycles"] = program.cycles;
      entry["listing"] = listing_json(program.words, decoded);
      tiles.push_back(std::move(entry));
    } else {
      out << "tile " << program.logical << " (physical " << program.physical << "), "
          << program.cycles << " cycles\n";
      print_listing(out, program.words, decoded, "  ");
      out << '\n';
    }
  }
  // JSON output is gathered across the tiles and written once, together with the file's
  // event_cycles. Text output was already streamed tile by tile.
  if (options.json) {
    nlohmann::ordered_json document;
    document["event_cycles"] = programs.event_cycles;
    document["tiles"] = std::move(tiles);
    out << document.dump(2) << '\n';
  }
  return 0;
}

}  // namespace vantle_exchange::cli
