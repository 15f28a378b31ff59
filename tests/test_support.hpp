#pragma once

// Printing helpers for the unit tests: results and words show in hex and by variant name.

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/log.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/program_encoder.hpp"

namespace vantle_exchange::testing_support {

/// An element of a sorted container under test: its key, and the order in which it was made,
/// which tells apart elements with equal keys.
struct KeyedItem {
  std::uint32_t key;
  std::uint32_t serial;
  friend bool operator==(const KeyedItem&, const KeyedItem&) = default;
};

/// A paired-mode receiver row whose format start is a one-word PIC delay right in front of an
/// idle SENDPICP: the pair can start at an even index only when the words in front of the PIC
/// delay are odd in number, which depends on the plain delays that fill the time before it.
inline Row parity_sensitive_row(std::uint32_t format_start, std::uint32_t pair_cycles) {
  const ReceiveEvent events[] = {
      {1, delay_xpic(0, 1, 5), ReceiveEventKind::PairedSource},
      {1, delay_pic(0, 0, 0x14000), ReceiveEventKind::Pointer},
  };
  const SendControlPair pair = *encode_send_control_pair(pair_cycles - 1, 0, 0, events);
  return {ROW_ENTRY_INSTRUCTION,
          delay_pic(format_start - 1, 1, 1),
          pair.first,
          pair.payload,
          delay_pic(1, 1, 0),
          delay_xpic(2, 1, TILE_MUX_EXCHANGE),
          RETURN_INSTRUCTION,
          0,
          0};
}

inline std::string hex(std::uint32_t word) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << word;
  return out.str();
}

template <class Words>
std::string hex_words(const Words& words) {
  std::string text = "[";
  for (const std::uint32_t word : words) {
    text += (text.size() > 1 ? ", " : "") + hex(word);
  }
  return text + "]";
}

inline std::string describe(const Result<std::uint32_t>& result) {
  return result ? hex(*result) : to_string(result.error());
}

inline std::string describe(const Status& status) {
  return status ? "success" : to_string(status.error());
}

}  // namespace vantle_exchange::testing_support

namespace vantle_exchange::log {
inline void PrintTo(const Field& field, std::ostream* out) {
  *out << field.name << ": " << field.value;
}
}  // namespace vantle_exchange::log
