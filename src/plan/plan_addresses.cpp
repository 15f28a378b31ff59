/*
 * Writes byte addresses into the address fields of plan rows, and clears those fields again for
 * comparison. Sender patching stores an item address in the first SEND word; items are 8 bytes
 * when WIDE_SEND_BIT is set and 4 bytes otherwise. Receiver patching stores a word address in the
 * first receive pointer it meets: either a delay-PIC word with selector 0, or the payload word of
 * a SENDPICP pair. Every walker steps over a pair's payload as a unit. finalize_point_receiver
 * drops a point receiver row's leading patch index and writes the source id into the word it
 * names.
 */
#include "core/failure.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/plan.hpp"
#include "words/fields.hpp"

namespace vantle_exchange {
namespace {

using detail::MAXIMUM_SEND_ADDRESS;
using detail::SEND_ADDRESS_MASK;
using detail::SEND_ADDRESS_SHIFT;
using detail::SEND_CONTROL_MASK;

// Receive pointers hold word addresses in 18 bits: byte addresses below 1 MiB.
constexpr std::uint32_t RECEIVE_ADDRESS_LIMIT = (PIC_VALUE_MASK + 1) * 4;
// A point receiver row's executable part holds eight words.
constexpr std::uint32_t POINT_RECEIVER_WORDS = 8;

// A delay-PIC word with a zero selector writes the receive pointer. Other selector values carry
// something else and are skipped.
constexpr bool is_receive_pointer_delay(std::uint32_t word) {
  return is_delay_pic(word) && (word & PIC_SELECTOR) == 0;
}

// A SENDPICP pair's payload carries a receive pointer unless its selector marks a format value.
constexpr bool pair_carries_pointer(std::uint32_t first_word) {
  return (first_word & detail::PAIR_PIC_SELECTOR) == 0;
}

constexpr bool pair_carries_send(std::uint32_t first_word) {
  return (first_word & SEND_CONTROL_MASK) != 0;
}

// A SENDPIC word whose selector (bits 19..18) is 2 carries a receive pointer.
constexpr bool is_send_control_pointer(std::uint32_t word) {
  return is_send_control(word) && ((word >> detail::SEND_CONTROL_SELECTOR_SHIFT) & 3) == 2;
}

// Callers pass a value already within PIC_VALUE_MASK, so no other bits of the word change.
constexpr std::uint32_t with_pic_value(std::uint32_t word, std::uint32_t value) {
  return (word & ~PIC_VALUE_MASK) | value;
}

}  // namespace

Status patch_sender_instruction(std::uint32_t& instruction, std::uint32_t byte_address) {
  const bool addressable =
      is_send(instruction) || (is_send_control_pair(instruction) && pair_carries_send(instruction));
  if (!addressable) {
    return std::unexpected(ExchangeError::address(byte_address));
  }
  // Example: a narrow send at byte 0x52040 is 4-byte aligned and gives item address 0x14810.
  const unsigned item_shift = (instruction & WIDE_SEND_BIT) != 0 ? 3 : 2;
  const std::uint32_t item_bytes = 1u << item_shift;
  const std::uint32_t item_address = byte_address >> item_shift;
  if (byte_address % item_bytes != 0 || item_address > MAXIMUM_SEND_ADDRESS) {
    return std::unexpected(ExchangeError::address(byte_address));
  }
  instruction = (instruction & ~SEND_ADDRESS_MASK) | (item_address << SEND_ADDRESS_SHIFT);
  return {};
}

Status patch_sender_address(Row& row, std::uint32_t byte_address) {
  for (std::size_t cursor = 0; cursor < row.size();) {
    // Only the first word that is_send accepts is patched, and the walk stops there. Later send
    // words keep their address.
    if (is_send(row[cursor])) {
      return patch_sender_instruction(row[cursor], byte_address);
    }
    // A SENDPICP pair's payload word holds receive controls, even when it looks like a SEND.
    cursor += is_send_control_pair(row[cursor]) ? 2u : 1u;
  }
  return std::unexpected(ExchangeError::address(byte_address));
}

Status patch_receiver_address(Row& row, std::uint32_t byte_address) {
  // Example: 0x53080 becomes word address 0x14C20. 0x100000 equals the limit and is rejected.
  if (byte_address % 4 != 0 || byte_address >= RECEIVE_ADDRESS_LIMIT) {
    return std::unexpected(ExchangeError::address(byte_address));
  }
  const std::uint32_t word_address = byte_address / 4;
  for (std::size_t cursor = 0; cursor < row.size();) {
    const std::uint32_t word = row[cursor];
    if (is_send_control_pair(word)) {
      // A pair that carries a format value is skipped whole, so its payload is never taken for a
      // pointer.
      if (!pair_carries_pointer(word)) {
        cursor += 2;
        continue;
      }
      // The pair's payload would lie past the row's end.
      if (cursor + 1 >= row.size()) {
        return detail::fail(message::TRUNCATED_SENDPICP_PAYLOAD);
      }
      row[cursor + 1] = with_pic_value(row[cursor + 1], word_address);
      return {};
    }
    if (is_receive_pointer_delay(word)) {
      row[cursor] = with_pic_value(word, word_address);
      return {};
    }
    ++cursor;
  }
  return std::unexpected(ExchangeError::address(byte_address));
}

Result<Row> finalize_point_receiver(const Row& row, std::uint16_t source_physical) {
  // Word 0 holds the position of the mux word, counted after word 0 is dropped. That position must
  // fall inside the eight executable words.
  const std::uint32_t patch_index = row[0];
  if (patch_index >= POINT_RECEIVER_WORDS || source_physical > MUX_VALUE_MASK) {
    return detail::fail(message::POINT_RECEIVER_PATCH_INDEX);
  }
  Row executable{};
  // Everything shifts down one slot, so the last slot of the executable row stays zero.
  std::copy(row.begin() + 1, row.end(), executable.begin());
  executable[patch_index] = (executable[patch_index] & ~MUX_VALUE_MASK) | source_physical;
  return executable;
}

std::vector<std::uint32_t> normalized_exchange_address_words(std::span<const std::uint32_t> row) {
  std::vector<std::uint32_t> words(row.begin(), row.end());
  for (std::size_t cursor = 0; cursor < words.size();) {
    std::uint32_t& word = words[cursor];
    if (is_send_control_pair(word)) {
      if (pair_carries_send(word)) {
        word &= ~SEND_ADDRESS_MASK;
      }
      // The payload is cleared only when it lies inside the span. A pair at the very end keeps
      // just its first word's change.
      if (pair_carries_pointer(word) && cursor + 1 < words.size()) {
        words[cursor + 1] &= ~PIC_VALUE_MASK;
      }
      cursor += 2;
      continue;
    }
    if (is_send(word)) {
      word &= ~SEND_ADDRESS_MASK;
    } else if (is_send_control_pointer(word) || is_receive_pointer_delay(word)) {
      word &= ~PIC_VALUE_MASK;
    }
    ++cursor;
  }
  return words;
}

}  // namespace vantle_exchange
