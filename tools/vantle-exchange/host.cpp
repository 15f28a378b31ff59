/*
 * Implements the host command, which builds host-transfer programs through the library: xreq,
 * command-read, tile-to-host, and host-to-tile for any other operation name. Every operation needs
 * --packet-address. Option text becomes numbers through parse_number, physical tiles are bounded,
 * and each library Result is unwrapped by must into a bad-input failure that states the rules the
 * arguments have to keep. The output is a header line, a packet table for the tile transfers, the
 * instruction listing through decode_program and print_listing, and the packet words with their
 * addresses.
 */
#include <cstdio>
#include <ostream>

#include "commands.hpp"
#include "disasm.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "vantle_exchange/host.hpp"

namespace vantle_exchange::cli {
namespace {

// Unpadded lowercase hex for messages: 0x1000 rather than the zero-padded form of hex_word.
std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::uint32_t required(const std::optional<std::string>& value, const std::string& option,
                       const std::string& operation) {
  // A missing option is refused with the operation's name; a present one is parsed as decimal, or
  // as hex after 0x.
  if (!value) {
    bad_input(operation + ": " + option + " is required");
  }
  return parse_number(*value, option);
}

std::uint16_t physical_tile(const std::string& text) {
  const std::uint32_t number = parse_number(text, "--tile");
  // The bound is checked on the full 32-bit number, before the narrowing cast below.
  if (number > MAXIMUM_HOST_PHYSICAL_TILE) {
    bad_input("--tile: physical tile " + std::to_string(number) + " is above " +
              std::to_string(MAXIMUM_HOST_PHYSICAL_TILE));
  }
  return static_cast<std::uint16_t>(number);
}

template <class T>
T must(Result<T> result, const std::string& what) {
  // The text passed in `what` states the argument rules, and the library's error follows it after
  // ": ".
  if (!result) {
    bad_input(what + ": " + to_string(result.error()));
  }
  return *std::move(result);
}

void print_chunks(std::ostream& out, const std::vector<HostTransferChunk>& chunks) {
  out << "packets (" << chunks.size() << ")\n";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    char text[160];
    // One row per packet, with the tile address padded to five hex digits and both header words.
    std::snprintf(text, sizeof text,
                  "  %3zu  tile 0x%05x  host offset 0x%08x  %4u bytes  header 0x%08x 0x%08x\n", i,
                  chunks[i].tile_address, chunks[i].host_offset, chunks[i].bytes,
                  chunks[i].header.word0, chunks[i].header.word1);
    out << text;
  }
}

void print_program(std::ostream& out, const TileToHostProgram& program,
                   std::uint32_t packet_address) {
  out << "instructions (" << program.instructions.size() << " words)\n";
  print_listing(out, program.instructions,
                decode_program(program.instructions, std::nullopt, "program"), "  ");
  out << "packet words (" << program.packet_words.size() << "), stored from " << hex(packet_address)
      << '\n';
  for (std::size_t i = 0; i < program.packet_words.size(); ++i) {
    char text[64];
    // Each packet word lies 4 bytes after the one before it, starting at the packet address:
    // 0x1000, 0x1004, 0x1008 and so on.
    std::snprintf(text, sizeof text, "  0x%08x  %s\n",
                  static_cast<unsigned>(packet_address + 4 * i),
                  hex_word(program.packet_words[i]).c_str());
    out << text;
  }
}

}  // namespace

int run_host(const HostOptions& options, std::ostream& out) {
  const std::string& operation = options.operation;
  // The packet address is read before the operation is looked at, so its absence is the first
  // refusal for every operation.
  const std::uint32_t packet_address =
      required(options.packet_address, "--packet-address", operation);
  if (operation == "xreq") {
    // xreq takes one or more target tiles, each checked against the physical bound before the
    // program is assembled.
    if (options.tiles.empty()) {
      bad_input("xreq: --tile is required (one or more target tiles)");
    }
    std::vector<std::uint16_t> targets;
    for (const std::string& tile : options.tiles) {
      targets.push_back(physical_tile(tile));
    }
    const auto program =
        must(assemble_host_xreq_program_for_targets(targets, packet_address),
             "xreq: targets below physical tile 1792, the packet address a multiple of 8 below "
             "0x100000");
    out << "xreq program for " << targets.size() << " target tile"
        << (targets.size() == 1 ? "" : "s") << "\n";
    print_program(out, program, packet_address);
    return 0;
  }
  if (operation == "command-read") {
    const std::uint32_t destination =
        required(options.destination_address, "--destination-address", operation);
    const std::uint32_t host_offset = required(options.host_offset, "--host-offset", operation);
    const auto program =
        must(assemble_host_command_read_program(packet_address, destination, host_offset),
             "command-read: the destination a 32-byte slot of the exchange window "
             "0x50000..0x53fff, the host offset a multiple of 4 below 0x20000000, the packet "
             "address a multiple of 8 below 0x100000");
    out << "command read by physical tile 0: the word at host offset " << hex(host_offset)
        << " into " << hex(destination) << "\n";
    print_program(out, program, packet_address);
    return 0;
  }
  // The two remaining operations need exactly one --tile; none or several are refused.
  if (options.tiles.size() != 1) {
    bad_input(operation + ": --tile is required once (the target's physical tile)");
  }
  const std::uint16_t tile = physical_tile(options.tiles.front());
  const std::uint32_t tile_address = required(options.tile_address, "--tile-address", operation);
  const std::uint32_t host_offset = required(options.host_offset, "--host-offset", operation);
  const std::uint32_t bytes = required(options.bytes, "--bytes", operation);
  if (operation == "tile-to-host") {
    const std::uint32_t command = required(options.command_address, "--command-address", operation);
    const std::string rules =
        "tile-to-host: bytes, tile address and host offset multiples of 4, the command address a "
        "32-byte slot of the exchange window 0x50000..0x53fff, the packet address a multiple of "
        "8, everything below 0x100000 on the tile";
    // The packets and the program are planned separately from the same arguments. Both have to
    // succeed before anything is printed.
    const auto chunks = must(plan_tile_to_host(tile, tile_address, host_offset, bytes), rules);
    const auto program = must(assemble_tile_to_host_target_program(tile, tile_address, host_offset,
                                                                   bytes, packet_address, command),
                              rules);
    out << "tile-to-host: physical tile " << tile << " writes " << bytes << " bytes from "
        << hex(tile_address) << " to host offset " << hex(host_offset) << "\n";
    print_chunks(out, chunks);
    print_program(out, program, packet_address);
    return 0;
  }
  // Reached by any operation name other than xreq, command-read and tile-to-host.
  const std::string rules =
      "host-to-tile: the tile address a 32-byte slot of the exchange window 0x50000..0x53fff, "
      "bytes and host offset multiples of 4, the packet address a multiple of 8 below 0x100000";
  const auto chunks = must(plan_host_to_tile(tile, tile_address, host_offset, bytes), rules);
  const auto program = must(
      assemble_host_to_tile_target_program(tile, tile_address, host_offset, bytes, packet_address),
      rules);
  out << "host-to-tile: physical tile " << tile << " reads " << bytes << " bytes at host offset "
      << hex(host_offset) << " into " << hex(tile_address) << "\n";
  print_chunks(out, chunks);
  print_program(out, program, packet_address);
  return 0;
}

}  // namespace vantle_exchange::cli
