#pragma once

// The subcommands, each a function from its options to an exit status. `main` wires them to the
// command line; the tests call the binary.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange::cli {

struct DisasmOptions {
  std::string input = "-";
  std::optional<std::string> base;
  std::optional<std::string> tile;
  bool json = false;
};

/// Lists hex words, or every program of a programs file (`--tile` picks one).
int run_disasm(const DisasmOptions& options, std::ostream& out);

struct PlanOptions {
  std::string from;
  std::vector<std::string> to;
  std::string words;
  bool paired = false;
  bool multicast = false;
  std::string offset = "0";
  std::optional<std::string> source_address;
  std::optional<std::string> destination_address;
};

/// One plan: each row in hex, its listing and its timing.
int run_plan(const PlanOptions& options, std::ostream& out);

struct PhaseOptions {
  std::string input;
  std::optional<std::string> output;
  std::optional<std::string> trace;
  std::optional<std::string> svg;
  std::optional<std::string> tiles;
  /// The library's default order unless the command line names another.
  std::string order = std::string(to_string(CompilePhaseOptions{}.order));
  bool strict = false;
  bool verbose = false;
};

/// Compiles a phase description; writes the requested files and prints the summary.
int run_phase(const PhaseOptions& options, std::ostream& out, std::ostream& err);

struct HostOptions {
  std::string operation;
  std::vector<std::string> tiles;
  std::optional<std::string> tile_address;
  std::optional<std::string> host_offset;
  std::optional<std::string> bytes;
  std::optional<std::string> packet_address;
  std::optional<std::string> command_address;
  std::optional<std::string> destination_address;
};

/// The programs and packet words of one host operation.
int run_host(const HostOptions& options, std::ostream& out);

}  // namespace vantle_exchange::cli
