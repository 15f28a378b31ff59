#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "disasm.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "output_file.hpp"
#include "phase_summary.hpp"
#include "svg.hpp"
#include "timeline.hpp"
#include "trace.hpp"

namespace vantle_exchange::cli {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char text[24];
  const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
}

/// "0x" and eight lowercase hex digits, as `hex_word` writes them, without a string of its own
/// for each of the millions of words of a large phase.
void append_word(std::string& out, std::uint32_t word) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  char text[10] = {'0', 'x'};
  for (std::size_t digit = 0; digit < 8; ++digit) {
    text[2 + digit] = DIGITS[(word >> (28 - 4 * digit)) & 0xf];
  }
  out.append(text, sizeof text);
}

/// The programs file: one entry per busy tile in logical order, words in lowercase hex. Built in
/// one buffer sized beforehand and written with one call: at a million transfers it holds
/// millions of words.
std::string programs_json(const Topology& topology, const PhasePrograms& programs) {
  // The longest entry around its words, and the longest word with its quotes and separator.
  constexpr std::size_t ENTRY = 96;
  constexpr std::size_t WORD = 14;
  std::size_t size = 64;
  for (const auto& program : programs.programs) {
    if (program) {
      size += ENTRY + WORD * program->size();
    }
  }
  std::string out;
  out.reserve(size);
  out += "{\n  \"event_cycles\": ";
  append_number(out, programs.event_cycles);
  out += ",\n  \"tiles\": [";
  bool first = true;
  for (std::size_t tile = 0; tile < programs.programs.size(); ++tile) {
    const auto& program = programs.programs[tile];
    if (!program) {
      continue;
    }
    const auto logical = static_cast<std::uint16_t>(tile);
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"logical\": ";
    append_number(out, tile);
    out += ", \"physical\": ";
    append_number(out, topology.physical(logical).value_or(0));
    out += ", \"cycles\": ";
    append_number(out, programs.tile_event_cycles[tile]);
    out += ", \"words\": [";
    for (std::size_t w = 0; w < program->size(); ++w) {
      out += w == 0 ? "\"" : ", \"";
      append_word(out, (*program)[w]);
      out += '"';
    }
    out += "]}";
  }
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

PhaseOrder order_named(const std::string& name) {
  if (const auto order = phase_order_from_string(name)) {
    return *order;
  }
  std::string known;
  for (const PhaseOrder order : phase_orders()) {
    known += (known.empty() ? "" : ", ") + std::string(to_string(order));
  }
  bad_input("--order: no order named \"" + name + "\" (known: " + known + ")");
}

/// The first busy tiles, for a picture asked for without --tiles.
std::vector<std::uint16_t> first_busy_tiles(const PhasePrograms& programs, std::size_t count) {
  std::vector<std::uint16_t> tiles;
  for (std::size_t tile = 0; tile < programs.programs.size() && tiles.size() < count; ++tile) {
    if (programs.programs[tile]) {
      tiles.push_back(static_cast<std::uint16_t>(tile));
    }
  }
  return tiles;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int run_phase(const PhaseOptions& options, std::ostream& out, std::ostream& err) {
  const Topology topology = Topology::dorn();
  const std::string source = display_name(options.input);
  const PhaseOrder order = order_named(options.order);
  if (options.tiles && !options.svg) {
    bad_input("--tiles: chooses the tiles of the picture; give --svg FILE too");
  }
  std::vector<std::uint16_t> tiles;
  if (options.tiles) {
    tiles = parse_tile_range(*options.tiles, topology);
  }
  // The outputs are checked before the work is done: a run that could not write them fails at
  // once, and two outputs that name one file are refused before either is written.
  OutputFiles files;
  std::size_t programs_file = 0;
  std::size_t trace_file = 0;
  std::size_t picture_file = 0;
  if (options.output) {
    programs_file = files.add("-o", *options.output);
  }
  if (options.trace) {
    trace_file = files.add("--trace", *options.trace);
  }
  if (options.svg) {
    picture_file = files.add("--svg", *options.svg);
  }
  const auto reading = std::chrono::steady_clock::now();
  const std::vector<PhaseTransfer> transfers = parse_phase(read_text(options.input), source);
  check_transfers(topology, transfers, source);
  const double reading_seconds = seconds_since(reading);

  CompilePhaseOptions compile;
  compile.order = order;
  compile.overlapping_destinations_are_errors = options.strict;
  const bool show_progress = ::isatty(STDERR_FILENO) != 0;
  auto last_shown = std::chrono::steady_clock::now();
  if (show_progress) {
    compile.progress = [&](std::size_t placed, std::size_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (placed == total || now - last_shown >= std::chrono::milliseconds(100)) {
        last_shown = now;
        std::fprintf(stderr, "\rplacing transfers: %zu of %zu", placed, total);
        std::fflush(stderr);
      }
    };
  }
  const auto compiling = std::chrono::steady_clock::now();
  auto compiled = compile_phase(topology, transfers, compile);
  const double compiling_seconds = seconds_since(compiling);
  if (show_progress) {
    // Clears the progress line so that what follows starts on a clean one.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  if (!compiled) {
    std::string message;
    const int status = explain_phase_error(compiled.error(), transfers, message);
    throw Failure(status, source + ": " + message);
  }
  for (const DestinationOverlap& overlap : compiled->overlaps) {
    err << "warning: " << source << ": " << to_string(overlap) << '\n';
  }

  const auto writing = std::chrono::steady_clock::now();
  if (options.output) {
    files.stage(programs_file, programs_json(topology, compiled->programs));
  }
  if (options.trace || options.svg) {
    const auto timelines = build_timelines(topology, transfers, *compiled);
    if (options.trace) {
      files.stage(trace_file, trace_json(timelines, compiled->dependencies));
    }
    if (options.svg) {
      if (!options.tiles) {
        tiles = first_busy_tiles(compiled->programs, 32);
      }
      const std::string title = std::filesystem::path(source).filename().string() + ": " +
                                std::to_string(transfers.size()) + " transfers, " +
                                std::to_string(compiled->programs.event_cycles) + " cycles";
      files.stage(picture_file,
                  timeline_svg(topology, timelines, tiles, compiled->programs.event_cycles, title));
    }
  }
  files.commit();
  const double writing_seconds = seconds_since(writing);

  SummaryFacts facts;
  facts.source = source;
  facts.order = order;
  facts.lower_bound = phase_length_lower_bound(topology, transfers);
  facts.seconds = compiling_seconds;
  facts.reading_seconds = reading_seconds;
  facts.writing_seconds = writing_seconds;
  facts.verbose = options.verbose;
  // An output sent to standard output keeps it to itself; the summary goes beside the warnings.
  std::ostream& summary = files.takes_standard_output() ? err : out;
  summary << phase_summary(topology, transfers, *compiled, facts);
  return 0;
}

}  // namespace vantle_exchange::cli
