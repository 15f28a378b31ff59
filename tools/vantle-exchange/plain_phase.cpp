// The quick reading of a phase description: the transfers are filled in as the parser reports
// each value, with no JSON value built on the way, so that a description of a million transfers
// is read at the parser's own speed. It takes only what is written plainly and gives up at
// anything else; the careful reading in input.cpp then says what is wrong and where.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"

namespace vantle_exchange::cli {
namespace {

using json = nlohmann::json;

enum class Field : std::uint8_t {
  From,
  To,
  Words,
  SourceAddress,
  DestinationAddress,
  Paired,
  NotBefore,
  None,
};

constexpr unsigned bit(Field field) {
  return 1U << static_cast<unsigned>(field);
}

constexpr unsigned REQUIRED = bit(Field::From) | bit(Field::To) | bit(Field::Words) |
                              bit(Field::SourceAddress) | bit(Field::DestinationAddress);

Field field_named(std::string_view name) {
  if (name == "from") {
    return Field::From;
  }
  if (name == "to") {
    return Field::To;
  }
  if (name == "words") {
    return Field::Words;
  }
  if (name == "source_address") {
    return Field::SourceAddress;
  }
  if (name == "destination_address") {
    return Field::DestinationAddress;
  }
  if (name == "paired") {
    return Field::Paired;
  }
  if (name == "not_before") {
    return Field::NotBefore;
  }
  return Field::None;
}

/// An address written as "0x" and one to eight hex digits. Longer spellings of a 32-bit address
/// are left to the careful reading.
std::optional<std::uint32_t> plain_hex_address(std::string_view text) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
  if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

/// Each handler answers false to give up, which stops the parser at once.
class PlainReader {
 public:
  /// The shortest plain transfer, {"from":0,"to":[],"words":0,"source_address":0,
  /// "destination_address":0} and a comma, takes 71 characters: room for as many transfers is
  /// reserved at once, so that a large description is not copied as the list grows. Pages of
  /// the room that no transfer takes are never touched. Where the system will not lend that
  /// much room, the list grows as it goes.
  PlainReader(const PhaseLimits& limits, std::size_t text_size) : limits_(limits) {
    try {
      transfers_.reserve(std::min(text_size / 71 + 1, limits.transfers));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }

  bool null() { return false; }
  bool binary(json::binary_t& /*value*/) { return false; }
  bool number_integer(json::number_integer_t /*value*/) { return false; }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return false;
  }

  bool boolean(bool value) {
    if (state_ != State::Value || field_ != Field::Paired) {
      return false;
    }
    current_.paired = value;
    state_ = State::Transfer;
    return true;
  }

  bool number_unsigned(json::number_unsigned_t value) {
    if (state_ == State::Tiles) {
      return value <= UINT16_MAX && add_entry(current_.to, static_cast<std::uint16_t>(value));
    }
    if (state_ == State::Addresses) {
      return value <= UINT32_MAX &&
             add_entry(current_.destination_addresses, static_cast<std::uint32_t>(value));
    }
    if (state_ != State::Value || value > UINT32_MAX) {
      return false;
    }
    const auto number = static_cast<std::uint32_t>(value);
    switch (field_) {
      case Field::From:
        if (value > UINT16_MAX) {
          return false;
        }
        current_.from = static_cast<std::uint16_t>(value);
        break;
      case Field::Words:
        current_.words = number;
        break;
      case Field::SourceAddress:
        current_.source_address = number;
        break;
      case Field::DestinationAddress:
        current_.destination_addresses.push_back(number);
        break;
      case Field::NotBefore:
        current_.not_before = number;
        break;
      default:
        return false;
    }
    state_ = State::Transfer;
    return true;
  }

  bool string(json::string_t& value) {
    const auto address = plain_hex_address(value);
    if (!address) {
      return false;
    }
    if (state_ == State::Addresses) {
      return add_entry(current_.destination_addresses, *address);
    }
    if (state_ != State::Value) {
      return false;
    }
    if (field_ == Field::SourceAddress) {
      current_.source_address = *address;
    } else if (field_ == Field::DestinationAddress) {
      current_.destination_addresses.push_back(*address);
    } else {
      return false;
    }
    state_ = State::Transfer;
    return true;
  }

  bool start_object(std::size_t /*size*/) {
    if (state_ == State::Start) {
      state_ = State::Document;
      return true;
    }
    if (state_ != State::List || transfers_.size() >= limits_.transfers) {
      return false;
    }
    current_ = PhaseTransfer{};
    seen_ = 0;
    state_ = State::Transfer;
    return true;
  }

  bool key(json::string_t& name) {
    if (state_ == State::Document) {
      // The one field a document has, once.
      if (name != "transfers" || in_document_) {
        return false;
      }
      in_document_ = true;
      state_ = State::DocumentValue;
      return true;
    }
    if (state_ != State::Transfer) {
      return false;
    }
    field_ = field_named(name);
    if (field_ == Field::None || (seen_ & bit(field_)) != 0) {
      return false;
    }
    seen_ |= bit(field_);
    state_ = State::Value;
    return true;
  }

  bool end_object() {
    if (state_ == State::Document) {
      state_ = in_document_ ? State::Done : State::Failed;
      return in_document_;
    }
    if (state_ != State::Transfer || (seen_ & REQUIRED) != REQUIRED) {
      return false;
    }
    receivers_ += current_.to.size();
    if (receivers_ > limits_.receivers) {
      return false;
    }
    transfers_.push_back(std::move(current_));
    state_ = State::List;
    return true;
  }

  bool start_array(std::size_t /*size*/) {
    if (state_ == State::Start || state_ == State::DocumentValue) {
      state_ = State::List;
      return true;
    }
    if (state_ != State::Value || (field_ != Field::To && field_ != Field::DestinationAddress)) {
      return false;
    }
    state_ = field_ == Field::To ? State::Tiles : State::Addresses;
    return true;
  }

  bool end_array() {
    if (state_ == State::Tiles) {
      state_ = State::Transfer;
      return true;
    }
    if (state_ == State::Addresses) {
      state_ = State::Transfer;
      return !current_.destination_addresses.empty();
    }
    if (state_ != State::List || transfers_.empty()) {
      return false;
    }
    state_ = in_document_ ? State::Document : State::Done;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const Exception& /*error*/) {
    return false;
  }

  std::optional<std::vector<PhaseTransfer>> finish() && {
    if (state_ != State::Done) {
      return std::nullopt;
    }
    return std::move(transfers_);
  }

 private:
  enum class State : std::uint8_t {
    Start,
    /// Inside {"transfers": ...}, between its fields.
    Document,
    /// After the "transfers" key.
    DocumentValue,
    /// Inside the list of transfers, between them.
    List,
    /// Inside a transfer, between its fields.
    Transfer,
    /// After a transfer's key.
    Value,
    /// Inside a transfer's `to` list.
    Tiles,
    /// Inside a transfer's `destination_address` list.
    Addresses,
    Done,
    Failed,
  };

  template <class Entry>
  bool add_entry(std::vector<Entry>& list, Entry entry) {
    if (list.size() >= limits_.list_entries) {
      return false;
    }
    list.push_back(entry);
    return true;
  }

  PhaseLimits limits_;
  State state_ = State::Start;
  bool in_document_ = false;
  Field field_ = Field::None;
  unsigned seen_ = 0;
  PhaseTransfer current_;
  std::vector<PhaseTransfer> transfers_;
  std::size_t receivers_ = 0;
};

}  // namespace

std::optional<std::vector<PhaseTransfer>> read_plain_phase(std::string_view text,
                                                           const PhaseLimits& limits) {
  PlainReader reader(limits, text.size());
  if (!json::sax_parse(text.begin(), text.end(), &reader)) {
    return std::nullopt;
  }
  return std::move(reader).finish();
}

}  // namespace vantle_exchange::cli
