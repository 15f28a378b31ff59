// Host transfers: packet headers, chunk lists and host operation programs.

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "core/hex.hpp"
#include "errors.hpp"
#include "vantle_exchange/host.hpp"

namespace vantle_exchange::python {
namespace {

using detail::hex;

// Shows both header words through hex_word. The HostTransferChunk repr reuses it, so a chunk
// prints its header nested inside its own text.
std::string header_repr(const HostPacketHeader& header) {
  return "HostPacketHeader(word0=" + hex_word(header.word0) + ", word1=" + hex_word(header.word1) +
         ")";
}

// Converts a Python integer to a 16-bit tile id, with `what` naming the argument in any conversion
// error. Only the conversion happens here.
std::uint16_t host_tile(py::handle value, const std::string& what) {
  return to_uint<std::uint16_t>(value, what);
}

// Like host_tile, but for 32-bit offsets, byte counts and header words.
std::uint32_t u32(py::handle value, const std::string& what) {
  return to_uint<std::uint32_t>(value, what);
}

// Lets `targets` be one tile or a list. An int, or any object with __index__ such as a numpy
// integer, becomes a one-element list: targets=274 gives {274}, while [274, 1286] goes through
// to_u16_list and gives both, so a scalar never reaches to_u16_list.
std::vector<std::uint16_t> targets_of(py::handle value) {
  if (PyLong_Check(value.ptr()) || PyIndex_Check(value.ptr())) {
    return {host_tile(value, "targets")};
  }
  return to_u16_list(value, "targets");
}

// Checks that each item is a HostTransferChunk before casting it, so a stray dict or tuple raises
// a TypeError that names its index and type instead of a pybind11 cast error. Python has no
// constructor for HostTransferChunk, so in practice the items come from plan_host_to_tile or
// plan_tile_to_host. An empty list gives an empty vector, which is passed on to the library.
std::vector<HostTransferChunk> to_chunks(py::handle value) {
  const py::sequence items = to_sequence(value, "chunks", "a list of HostTransferChunk");
  std::vector<HostTransferChunk> chunks;
  for (std::size_t i = 0; i < py::len(items); ++i) {
    const py::object item = items[i];
    if (!py::isinstance<HostTransferChunk>(item)) {
      throw py::type_error("chunks[" + std::to_string(i) + "]: expected a HostTransferChunk, got " +
                           type_name(item));
    }
    chunks.push_back(item.cast<HostTransferChunk>());
  }
  return chunks;
}

}  // namespace

// Most functions below follow one pattern: integer arguments are converted to their C++ width
// before the library call, and unwrap turns a failed Result into ExchangeError. Wrapped operations
// and instruction lists come back as numpy uint32 arrays through to_array, and chunk lists come
// back as Python lists of HostTransferChunk.
void bind_host(py::module_& module) {
  // The layout constants are exported as plain module integers, so Python code sizes and places
  // buffers with the library's own values.
  module.attr("HOST_EXCHANGE_WINDOW_ADDRESS") = HOST_EXCHANGE_WINDOW_ADDRESS;
  module.attr("HOST_EXCHANGE_WINDOW_BYTES") = HOST_EXCHANGE_WINDOW_BYTES;
  module.attr("HOST_EXCHANGE_SLOT_BYTES") = HOST_EXCHANGE_SLOT_BYTES;
  module.attr("HOST_PAGE_BYTES") = HOST_PAGE_BYTES;
  module.attr("TILE_TO_HOST_MAX_BYTES") = TILE_TO_HOST_MAX_BYTES;
  module.attr("HOST_TO_TILE_MAX_BYTES") = HOST_TO_TILE_MAX_BYTES;
  module.attr("MAXIMUM_HOST_PHYSICAL_TILE") = MAXIMUM_HOST_PHYSICAL_TILE;

  // host_packet_size picks the class, and host_address_length then counts the length in that
  // class's units: 4 bytes for Short, 64 for Long.
  py::enum_<HostPacketSize>(module, "HostPacketSize",
                            "The size class of a host packet: Short (4 to 60 bytes, 4-byte units) "
                            "or Long (64 to 1024 bytes, 64-byte units).")
      .value("Short", HostPacketSize::Short, "4 to 60 bytes, multiples of 4.")
      .value("Long", HostPacketSize::Long, "64 to 1024 bytes, multiples of 64.");

  // Built from two words that u32 narrows to 32 bits, so a negative or too-large word raises
  // before any header exists. The fields are read-only, and == compares both words.
  py::class_<HostPacketHeader>(module, "HostPacketHeader",
                               "The two header words of a host packet, sent word0 first.")
      .def(py::init([](Int word0, Int word1) {
             return HostPacketHeader{u32(word0, "word0"), u32(word1, "word1")};
           }),
           py::arg("word0"), py::arg("word1"), "A header from its two words.")
      .def_readonly("word0", &HostPacketHeader::word0, "Route, direction, size class, slot.")
      .def_readonly("word1", &HostPacketHeader::word1, "Host offset and length in units.")
      .def(py::self == py::self)
      .def("__repr__", &header_repr);

  // No constructor is bound, so Python code gets these objects only from host_hierarchy.
  py::class_<HostHierarchy>(module, "HostHierarchy",
                            "A target tile of a host operation and the tile that sends the xreq "
                            "bitmap for it (physical ids).")
      .def_readonly("xreq_physical_tile", &HostHierarchy::xreq_physical_tile,
                    "The tile whose program sends the xreq bitmap.")
      .def_readonly("target_physical_tile", &HostHierarchy::target_physical_tile,
                    "The target tile.")
      .def(py::self == py::self)
      .def("__repr__", [](const HostHierarchy& hierarchy) {
        return "HostHierarchy(xreq_physical_tile=" + std::to_string(hierarchy.xreq_physical_tile) +
               ", target_physical_tile=" + std::to_string(hierarchy.target_physical_tile) + ")";
      });

  // Also has no constructor: chunks reach Python only from the plan functions, and go back in
  // through tile_to_host_target_instructions, which checks their type.
  py::class_<HostTransferChunk>(module, "HostTransferChunk",
                                "One packet of a host transfer: its bytes on the tile and on the "
                                "host, and its header.")
      .def_readonly("tile_address", &HostTransferChunk::tile_address, "Byte address on the tile.")
      .def_readonly("host_offset", &HostTransferChunk::host_offset, "Byte offset on the host.")
      .def_readonly("bytes", &HostTransferChunk::bytes, "Its length in bytes.")
      .def_readonly("header", &HostTransferChunk::header, "Its HostPacketHeader.")
      .def(py::self == py::self)
      .def("__repr__", [](const HostTransferChunk& chunk) {
        return "HostTransferChunk(tile_address=" + hex(chunk.tile_address) +
               ", host_offset=" + hex(chunk.host_offset) +
               ", bytes=" + std::to_string(chunk.bytes) + ", header=" + header_repr(chunk.header) +
               ")";
      });

  // Exposed as HostProgram although the C++ type is TileToHostProgram; the assemble_* functions
  // below return it. Both properties call to_array on each access. For example, with packet
  // address 0x1000, packet word 2 goes to 0x1008.
  py::class_<TileToHostProgram>(module, "HostProgram",
                                R"doc(A host operation program and the packet words its sends read.

instructions and packet_words are numpy uint32 arrays; packet_words must be stored at the
program's packet address (word i at packet address + 4*i) before it runs.)doc")
      .def_property_readonly(
          "instructions",
          [](const TileToHostProgram& program) { return to_array(program.instructions); },
          "The program words.")
      .def_property_readonly(
          "packet_words",
          [](const TileToHostProgram& program) { return to_array(program.packet_words); },
          "The packet words its sends read.")
      .def(py::self == py::self)
      .def("__repr__", [](const TileToHostProgram& program) {
        // Shows only the two lengths, not the words.
        return "<HostProgram: " + std::to_string(program.instructions.size()) + " instructions, " +
               std::to_string(program.packet_words.size()) + " packet words>";
      });

  // No class fits bytes=2: it is below Short's 4-byte minimum and not a multiple of 4, so an
  // ExchangeError of kind HostPacket is raised.
  module.def(
      "host_packet_size",
      [](Int host_offset, Int bytes) {
        return unwrap(host_packet_size(u32(host_offset, "host_offset"), u32(bytes, "bytes")));
      },
      py::arg("host_offset"), py::arg("bytes"),
      "The HostPacketSize that `bytes` at `host_offset` fits; ExchangeError HostPacket if none.");
  // size is typed as the bound enum, so pybind11 rejects anything but a HostPacketSize with a
  // TypeError.
  module.def(
      "host_address_length",
      [](Int host_offset, Int bytes, HostPacketSize size) {
        return unwrap(
            host_address_length(u32(host_offset, "host_offset"), u32(bytes, "bytes"), size));
      },
      py::arg("host_offset"), py::arg("bytes"), py::arg("size"),
      "The address/length field of header word 1: host offset and length in units of `size`.");
  // Tile addresses go through to_address rather than u32, unlike host offsets and byte counts.
  // Only the header is built and returned.
  module.def(
      "host_to_tile_packet",
      [](Int physical_tile, Address tile_address, Int host_offset, Int bytes) {
        return unwrap(host_to_tile_packet(host_tile(physical_tile, "physical_tile"),
                                          to_address(tile_address, "tile_address"),
                                          u32(host_offset, "host_offset"), u32(bytes, "bytes")));
      },
      py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
      "The header of a read request: the tile asks for `bytes` bytes at `host_offset`, to land "
      "at `tile_address` (a 32-byte slot of the exchange window).");
  // Takes no tile address, because a write header names only the host side.
  module.def(
      "tile_to_host_packet",
      [](Int physical_tile, Int host_offset, Int bytes) {
        return unwrap(tile_to_host_packet(host_tile(physical_tile, "physical_tile"),
                                          u32(host_offset, "host_offset"), u32(bytes, "bytes")));
      },
      py::arg("physical_tile"), py::arg("host_offset"), py::arg("bytes"),
      "The header of a write of `bytes` bytes to `host_offset`.");
  // assemble_tile_to_host_target_program ends its program with a request of this kind at
  // command_address.
  module.def(
      "zero_byte_read_packet",
      [](Int physical_tile, Address dummy_tile_address) {
        return unwrap(zero_byte_read_packet(host_tile(physical_tile, "physical_tile"),
                                            to_address(dummy_tile_address, "dummy_tile_address")));
      },
      py::arg("physical_tile"), py::arg("dummy_tile_address"),
      "A read request of no bytes at host offset 0, naming the slot `dummy_tile_address`.");
  // For example, tile 7 gives 0x600 + (7 & 0x3d) = 0x605, and tile 2 gives 0x600 because its only
  // set bit is masked off.
  module.def(
      "host_mux_for_tile",
      [](Int physical_tile) {
        return unwrap(host_mux_for_tile(host_tile(physical_tile, "physical_tile")));
      },
      py::arg("physical_tile"),
      "The incoming-mux value that selects the tile's host route: 0x600 + (tile & 0x3d).");
  // The pair it returns separates the tile that runs the xreq program from the target tile.
  module.def(
      "host_hierarchy",
      [](Int target_physical_tile) {
        return unwrap(host_hierarchy(host_tile(target_physical_tile, "target_physical_tile")));
      },
      py::arg("target_physical_tile"), "The target and the tile that sends its xreq bitmap.");
  // Returns only the chunk list. assemble_host_to_tile_target_program takes the same arguments
  // plus a packet address and emits the read requests as one stream.
  module.def(
      "plan_host_to_tile",
      [](Int physical_tile, Address tile_address, Int host_offset, Int bytes) {
        return unwrap(plan_host_to_tile(host_tile(physical_tile, "physical_tile"),
                                        to_address(tile_address, "tile_address"),
                                        u32(host_offset, "host_offset"), u32(bytes, "bytes")));
      },
      py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
      R"doc(The chunks of a host-to-tile transfer into `tile_address`: a list of HostTransferChunk.

Packets hold at most 1024 bytes and cross no 4096-byte host page.)doc");
  // Packets here hold at most 256 bytes, against 1024 in the other direction, so the same byte
  // count can give more chunks here than in plan_host_to_tile.
  module.def(
      "plan_tile_to_host",
      [](Int physical_tile, Address tile_address, Int host_offset, Int bytes) {
        return unwrap(plan_tile_to_host(host_tile(physical_tile, "physical_tile"),
                                        to_address(tile_address, "tile_address"),
                                        u32(host_offset, "host_offset"), u32(bytes, "bytes")));
      },
      py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
      R"doc(The chunks of a tile-to-host transfer from `tile_address`: a list of HostTransferChunk.

Packets hold at most 256 bytes and cross no 4096-byte host page.)doc");
  // The operation words pass through to_words, and the wrapped result through to_array.
  module.def(
      "wrap_host_xreq_operation",
      [](Int physical_tile, IntList operation) {
        return to_array(unwrap(wrap_host_xreq_operation(host_tile(physical_tile, "physical_tile"),
                                                        to_words(operation, "operation"))));
      },
      py::arg("physical_tile"), py::arg("operation"),
      "`operation` (ending with the return word) with the host-route prologue and the epilogue "
      "of an xreq program.");
  // Converts its arguments like the xreq wrapper, but the library adds a target program's epilogue
  // instead.
  module.def(
      "wrap_host_target_operation",
      [](Int physical_tile, IntList operation) {
        return to_array(unwrap(wrap_host_target_operation(host_tile(physical_tile, "physical_tile"),
                                                          to_words(operation, "operation"))));
      },
      py::arg("physical_tile"), py::arg("operation"),
      "`operation` (ending with the return word) with the host-route prologue and the epilogue "
      "of a target program.");
  // Meant for a target tile that is also its own xreq tile, so the bitmap is read from
  // `xreq_packet_address` by the same program.
  module.def(
      "wrap_combined_host_operation",
      [](Int physical_tile, IntList operation, Address xreq_packet_address) {
        return to_array(unwrap(wrap_combined_host_operation(
            host_tile(physical_tile, "physical_tile"), to_words(operation, "operation"),
            to_address(xreq_packet_address, "xreq_packet_address"))));
      },
      py::arg("physical_tile"), py::arg("operation"), py::arg("xreq_packet_address"),
      "The wrapped operation of a tile that is its own xreq tile: it sends the xreq bitmap from "
      "`xreq_packet_address` itself.");
  // Because targets_of accepts a scalar or a list, both assemble_host_xreq_program(274, addr) and
  // assemble_host_xreq_program([274, 1286], addr) reach the same _for_targets call.
  module.def(
      "assemble_host_xreq_program",
      [](IntOrList targets, Address packet_address) {
        const std::vector<std::uint16_t> tiles = targets_of(targets);
        return unwrap(assemble_host_xreq_program_for_targets(
            tiles, to_address(packet_address, "packet_address")));
      },
      py::arg("targets"), py::arg("packet_address"),
      R"doc(The xreq HostProgram that sends one two-word bitmap naming every target.

`targets` is one physical tile id or a list of them (below 1792); the bitmap is read from
`packet_address`, a multiple of 8 below 0x100000.)doc");
  // The read-request headers travel in the returned packet_words, which must be stored at
  // packet_address before the instructions run.
  module.def(
      "assemble_host_to_tile_target_program",
      [](Int physical_tile, Address tile_address, Int host_offset, Int bytes,
         Address packet_address) {
        return unwrap(assemble_host_to_tile_target_program(
            host_tile(physical_tile, "physical_tile"), to_address(tile_address, "tile_address"),
            u32(host_offset, "host_offset"), u32(bytes, "bytes"),
            to_address(packet_address, "packet_address")));
      },
      py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
      py::arg("packet_address"),
      "The target HostProgram of a host-to-tile transfer: every read request of the transfer "
      "sent as one stream.");
  // Needs two addresses: headers and payload are read from packet_address, and the closing
  // zero-byte read request comes from command_address.
  module.def(
      "assemble_tile_to_host_target_program",
      [](Int physical_tile, Address tile_address, Int host_offset, Int bytes,
         Address packet_address, Address command_address) {
        return unwrap(assemble_tile_to_host_target_program(
            host_tile(physical_tile, "physical_tile"), to_address(tile_address, "tile_address"),
            u32(host_offset, "host_offset"), u32(bytes, "bytes"),
            to_address(packet_address, "packet_address"),
            to_address(command_address, "command_address")));
      },
      py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
      py::arg("packet_address"), py::arg("command_address"),
      "The target HostProgram of a tile-to-host transfer: each header followed by its payload, "
      "then a zero-byte read request at `command_address` that closes the operation.");
  // A lower-level step of the tile-to-host program: given chunks already planned, it returns only
  // the instruction words, with header i expected at packet_address + 8*i. Items that are not
  // HostTransferChunk objects raise TypeError in to_chunks before the library sees them.
  module.def(
      "tile_to_host_target_instructions",
      [](Chunks chunks, Address packet_address, Address close_address) {
        return to_array(unwrap(tile_to_host_target_instructions(
            to_chunks(chunks), to_address(packet_address, "packet_address"),
            to_address(close_address, "close_address"))));
      },
      py::arg("chunks"), py::arg("packet_address"), py::arg("close_address"),
      "The instructions of a tile-to-host target program whose headers lie from "
      "`packet_address` on, 8 bytes each, and whose close packet lies at `close_address`.");
  // No tile is passed in, because the docstring ties this program to physical tile 0.
  module.def(
      "assemble_host_command_read_program",
      [](Address packet_address, Address destination_address, Int host_offset) {
        return unwrap(assemble_host_command_read_program(
            to_address(packet_address, "packet_address"),
            to_address(destination_address, "destination_address"),
            u32(host_offset, "host_offset")));
      },
      py::arg("packet_address"), py::arg("destination_address"), py::arg("host_offset"),
      "The HostProgram with which physical tile 0 reads the word at `host_offset` into "
      "`destination_address` and sends it on.");
}

}  // namespace vantle_exchange::python
