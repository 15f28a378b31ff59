// vantle-exchange: compile, read and see exchange programs from the command line.

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "commands.hpp"
#include "failure.hpp"
#include "output_file.hpp"
#include "vantle_exchange/phase.hpp"

namespace cli = vantle_exchange::cli;

// Builds a command line of four subcommands (disasm, plan, phase and host), binds each one's
// options into its own options struct, parses the arguments and passes the parsed struct to the
// matching run function. The four host operations are nested subcommands that share one
// `HostOptions`; the chosen one writes its name into it through a callback. Help and version end
// with CLI11's own exit, and other parse errors give BAD_INPUT. A `Failure` thrown by a command
// prints its message and returns its own status, and any other exception gives CANNOT_COMPILE.
int main(int argc, char** argv) {
  CLI::App app{"Compile, read and see the exchange programs of vantle_exchange.",
               "vantle-exchange"};
  // Exactly one subcommand must be given, so the dispatch below can treat "none of disasm, plan or
  // phase parsed" as host.
  app.require_subcommand(1);
  app.set_version_flag("--version", "vantle-exchange " VANTLE_EXCHANGE_VERSION,
                       "Print the version and exit");

  cli::DisasmOptions disasm;
  CLI::App* disasm_command = app.add_subcommand(
      "disasm", "List instruction words (hex text, or a programs file written by `phase -o`)");
  disasm_command->add_option("input", disasm.input, "File to read; - or nothing for stdin");
  disasm_command->add_option("--base", disasm.base, "Byte address of the first word");
  disasm_command->add_option("--tile", disasm.tile, "Of a programs file, list this logical tile");
  disasm_command->add_flag("--json", disasm.json, "Print the decoded instructions as JSON");

  cli::PlanOptions plan;
  CLI::App* plan_command = app.add_subcommand(
      "plan", "Print one point-to-point, multicast or paired plan with its listing and timing");
  plan_command->add_option("--from", plan.from, "Sending logical tile")->required();
  // With the delimiter, `--to 1,2,3` and `--to 1 --to 2 --to 3` fill `plan.to` the same way.
  plan_command->add_option("--to", plan.to, "Receiving logical tiles (repeat, or a,b,c)")
      ->required()
      ->delimiter(',');
  plan_command->add_option("--words", plan.words, "Words to move")->required();
  plan_command->add_flag("--paired", plan.paired, "A paired 64-bit transfer to whole pairs");
  plan_command->add_flag("--multicast", plan.multicast,
                         "A multicast plan even for a single receiver");
  plan_command->add_option("--offset", plan.offset, "Schedule offset in cycles");
  plan_command->add_option("--source-address", plan.source_address,
                           "Byte address the sender reads");
  plan_command->add_option("--destination-address", plan.destination_address,
                           "Byte address every receiver writes");

  cli::PhaseOptions phase;
  CLI::App* phase_command = app.add_subcommand(
      "phase",
      "Compile a phase described in a JSON file. Transfers that touch a common byte of a tile "
      "keep the description's order: a relay sends only what it has received, and of two "
      "writes the later one lands last. Others may run in any order.");
  phase_command->add_option("input", phase.input, "Phase description; - for stdin")->required();
  phase_command->add_option("-o,--output", phase.output, "Write the programs as JSON");
  phase_command->add_option("--trace", phase.trace,
                            "Write a Chrome trace-event file (Perfetto, chrome://tracing)");
  phase_command->add_option("--svg", phase.svg, "Write a picture of tile timelines");
  phase_command->add_option("--tiles", phase.tiles,
                            "Logical tiles of the picture, e.g. 0-15,300 (default: first 32 busy)");
  // The help text lists every order from `phase_orders`, joined as "a, b, c".
  std::string orders;
  for (const vantle_exchange::PhaseOrder order : vantle_exchange::phase_orders()) {
    orders += orders.empty() ? "" : ", ";
    orders += vantle_exchange::to_string(order);
  }
  // The default shown is whatever `phase.order` holds when this line runs, which is the value
  // `PhaseOptions` starts with.
  phase_command->add_option(
      "--order", phase.order,
      "Order in which transfers are placed: " + orders + " (default " + phase.order + ")");
  phase_command->add_flag("--strict", phase.strict, "Overlapping destinations are errors");
  phase_command->add_flag("-v,--verbose", phase.verbose,
                          "Show each transfer's offset and payload interval, and what it waits "
                          "for");

  cli::HostOptions host;
  CLI::App* host_command =
      app.add_subcommand("host", "Print the programs and packet words of a host operation");
  host_command->require_subcommand(1);
  // Adds one host operation with the `--packet-address` option that every operation needs. All of
  // them bind the same `host` fields, which works because only one subcommand can be parsed.
  const auto host_operation = [&](const char* name, const char* description) {
    CLI::App* command = host_command->add_subcommand(name, description);
    command->add_option("--packet-address", host.packet_address, "Byte address of the packet words")
        ->required();
    // The callback runs once its subcommand has been parsed, so `host.operation` ends up naming
    // the operation the user chose. `name` is a string literal, so capturing the pointer keeps it
    // valid.
    command->callback([&host, name] { host.operation = name; });
    return command;
  };
  CLI::App* tile_to_host = host_operation("tile-to-host", "A tile writes bytes to the host");
  CLI::App* host_to_tile = host_operation("host-to-tile", "A tile reads bytes from the host");
  CLI::App* xreq = host_operation("xreq", "The xreq program for target tiles");
  CLI::App* command_read =
      host_operation("command-read", "Physical tile 0 reads one word from the host");
  // These two operations take the same four required options. Their `--tile` has no delimiter, so
  // "1,2" is not split into several tiles here.
  for (CLI::App* command : {tile_to_host, host_to_tile}) {
    command->add_option("--tile", host.tiles, "Physical tile of the target")->required();
    command->add_option("--tile-address", host.tile_address, "Byte address on the tile")
        ->required();
    command->add_option("--host-offset", host.host_offset, "Byte offset on the host")->required();
    command->add_option("--bytes", host.bytes, "Bytes to move")->required();
  }
  tile_to_host
      ->add_option("--command-address", host.command_address,
                   "Exchange-window slot of the closing read request")
      ->required();
  // Unlike the two above, xreq splits "a,b,c" into several target tiles.
  xreq->add_option("--tile", host.tiles, "Physical target tiles (repeat, or a,b,c)")
      ->required()
      ->delimiter(',');
  command_read
      ->add_option("--destination-address", host.destination_address,
                   "Exchange-window slot the word lands in")
      ->required();
  // command-read takes a host offset but no tile or byte count, since it always reads one word
  // into physical tile 0.
  command_read->add_option("--host-offset", host.host_offset, "Byte offset on the host")
      ->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as a `ParseError` with exit code 0; `app.exit` prints
    // what they produce and returns that code.
    if (error.get_exit_code() == 0) {
      return app.exit(error);
    }
    std::cerr << "vantle-exchange: " << error.what() << " (see --help)\n";
    return cli::BAD_INPUT;
  }

  try {
    int status = 0;
    // A command's own status is returned only after its output has been flushed. Anything thrown
    // here, the flush included, goes to the handlers below.
    if (disasm_command->parsed()) {
      status = cli::run_disasm(disasm, std::cout);
    } else if (plan_command->parsed()) {
      status = cli::run_plan(plan, std::cout);
    } else if (phase_command->parsed()) {
      status = cli::run_phase(phase, std::cout, std::cerr);
    } else {
      status = cli::run_host(host, std::cout);
    }
    // What a command printed may still be buffered; it counts only once it is written.
    cli::flush_standard_output(std::cout);
    return status;
  } catch (const cli::Failure& failure) {
    // Output already produced is flushed before the error is written, so it comes ahead of the
    // message when both streams share a terminal.
    std::cout.flush();
    std::cerr << failure.what() << '\n';
    return failure.status();
  } catch (const std::exception& error) {
    // Exceptions other than `Failure` get the tool's prefix and the CANNOT_COMPILE status rather
    // than BAD_INPUT.
    std::cerr << "vantle-exchange: " << error.what() << '\n';
    return cli::CANNOT_COMPILE;
  }
}
