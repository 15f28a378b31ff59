/*
 * Reads and checks the tool's inputs: text from files or stdin, hex word lists, numbers and tile
 * ranges from options, and phase descriptions and programs files as JSON. Every refusal goes
 * through bad_input with a place: FILE:line:column for text, and a path such as transfers[3].to[1]
 * for JSON values. parse_phase tries read_plain_phase first and otherwise falls back to
 * PhaseReader, a SAX handler that builds one transfer at a time. check_transfers then replays the
 * library's planning for each transfer to name the field behind a refusal. explain_phase_error
 * turns a library phase error into a message and an exit status.
 */
#include "input.hpp"
#include "core/hex.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <type_traits>

#include "failure.hpp"
#include "vantle_exchange/plan.hpp"

namespace vantle_exchange::cli {
namespace {

using nlohmann::json;

using detail::hex;

/// "FILE:3:14" for a byte position in `text`.
std::string text_place(const std::string& source, std::string_view text, std::size_t position) {
  // Lines and columns are 1-based and counted in bytes, so a multi-byte character takes several
  // columns. Position 5 in "ab\ncd" passes one newline and two more bytes, giving "FILE:2:3".
  position = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return source + ":" + std::to_string(line) + ":" + std::to_string(column);
}

/// The parser's own text names the exception and may repeat the position; keeps only what went
/// wrong, at the place where the parser gave up.
[[noreturn]] void refuse_json(const json::exception& error, std::size_t failed_at,
                              std::string_view text, const std::string& source) {
  // Keeps the text after the first ": ", or else after "] ".
  std::string what = error.what();
  if (const auto colon = what.find(": "); colon != std::string::npos) {
    what = what.substr(colon + 2);
  } else if (const auto name = what.find("] "); name != std::string::npos) {
    what = what.substr(name + 2);
  }
  // The position is taken as one past the character where the parser stopped, so it is stepped
  // back by one. A position of 0 stays 0.
  const std::size_t position = failed_at == 0 ? 0 : failed_at - 1;
  bad_input(text_place(source, text, position) + ": invalid JSON: " + what);
}

/// nlohmann's own document builder, which also keeps where the parser gave up: a syntax error
/// says where, but a number too large for a double ("1e999") says only what.
class DocumentBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // The position is recorded before the base handler reports the error, so the catch in
    // parse_json can still place it.
    failed_at_ = position;
    return json_sax_dom_parser::parse_error(position, token, error);
  }

  std::size_t failed_at() const { return failed_at_; }

 private:
  // Stays 0 when no parse_error call was made, which places the refusal at the start of the text.
  std::size_t failed_at_ = 0;
};

json parse_json(std::string_view text, const std::string& source) {
  json document;
  DocumentBuilder builder(document);
  try {
    // Any json::exception, whether about syntax or about range, ends in refuse_json with the place
    // the builder recorded.
    json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception& error) {
    refuse_json(error, builder.failed_at(), text, source);
  }
  return document;
}

bool is_hex_digit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

/// The digits after an optional 0x as a number, if they are all hex digits and fit 64 bits'
/// worth of checking.
std::optional<std::uint64_t> hex_value(std::string_view digits) {
  // At most 16 digits fit 64 bits, so value * 16 never overflows. Empty text and non-hex
  // characters give nullopt. For example, "5a000" gives 0x5a000.
  if (digits.empty() || digits.size() > 16 || !std::ranges::all_of(digits, is_hex_digit)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::string_view strip_hex_prefix(std::string_view token) {
  // A lone "0x" becomes empty and is then refused by hex_value.
  if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    token.remove_prefix(2);
  }
  return token;
}

/// The place of a value in the input: the text itself, or what makes it, called only when a
/// message needs it, since building a place for every value of a large phase costs more than
/// reading the value.
template <class Place>
std::string place_text(const Place& place) {
  // The place is either a string or a callable that builds one; a callable is only invoked on the
  // way to a refusal.
  if constexpr (std::is_invocable_v<const Place&>) {
    return place();
  } else {
    return place;
  }
}

/// A whole number within 0..maximum from a JSON value.
template <class Place>
std::uint64_t whole_number(const json& value, const Place& where, std::uint64_t maximum) {
  // nlohmann stores non-negative integers as unsigned, so a number_integer that reaches the check
  // below is negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > maximum) {
      bad_input(place_text(where) + ": " + value.dump() + " is too large (at most " +
                std::to_string(maximum) + ")");
    }
    return number;
  }
  const std::string place = place_text(where);
  if (value.is_number_integer()) {
    bad_input(place + ": " + value.dump() + " is negative");
  }
  // A float counts only when it is finite, whole and in range: 3.0 gives 3, while 2.5 and -1.0 are
  // refused. Strings, booleans, null and containers reach the last refusal.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || number != std::floor(number)) {
      bad_input(place + ": " + value.dump() + " is not a whole number");
    }
    if (number < 0) {
      bad_input(place + ": " + value.dump() + " is negative");
    }
    if (number > static_cast<double>(maximum)) {
      bad_input(place + ": " + value.dump() + " is too large (at most " + std::to_string(maximum) +
                ")");
    }
    return static_cast<std::uint64_t>(number);
  }
  bad_input(place + ": expected a number, not " + std::string(value.type_name()) + " " +
            value.dump());
}

template <class Place>
std::uint32_t address(const json& value, const Place& where) {
  if (value.is_string()) {
    // Address text must carry 0x: "prefixed" compares the lengths, so "50000" is refused even
    // though its digits are hex, and "0x50000" gives 0x50000.
    const auto& text = value.get_ref<const std::string&>();
    const std::string_view digits = strip_hex_prefix(text);
    const bool prefixed = digits.size() + 2 == text.size();
    const auto number = prefixed ? hex_value(digits) : std::nullopt;
    if (!number) {
      bad_input(place_text(where) + ": " + value.dump() +
                " is not an address (a number, or hex text such as \"0x50000\")");
    }
    if (*number > UINT32_MAX) {
      bad_input(place_text(where) + ": " + value.dump() + " is too large (at most 0xffffffff)");
    }
    return static_cast<std::uint32_t>(*number);
  }
  return static_cast<std::uint32_t>(whole_number(value, where, UINT32_MAX));
}

template <class Place>
std::uint16_t tile(const json& value, const Place& where) {
  // Only the range 0..65535 is checked here; whether the tile is on the board is left to
  // check_transfers.
  return static_cast<std::uint16_t>(whole_number(value, where, UINT16_MAX));
}

const json& object_field(const json& object, const char* name, const std::string& place) {
  // Used for programs files, where each field is looked up directly and a missing one is refused.
  const auto found = object.find(name);
  if (found == object.end()) {
    bad_input(place + ": missing field \"" + name + "\"");
  }
  return *found;
}

std::string unknown_field(const std::string& key, std::span<const std::string_view> known,
                          const std::string& place) {
  // The message lists every known name in table order after the unknown one.
  std::string list;
  for (std::string_view name : known) {
    list += (list.empty() ? "" : ", ") + std::string(name);
  }
  // Written as JSON writes it, so that a name holding a line break stays on the line.
  return place + ": unknown field " + json(key).dump() + " (known: " + list + ")";
}

void refuse_unknown_fields(const json& object, std::span<const std::string_view> known,
                           const std::string& place) {
  // nlohmann::json keeps object keys sorted, so the first unknown key found is the smallest one.
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(known, key) == known.end()) {
      bad_input(unknown_field(key, known, place));
    }
  }
}

constexpr std::array<std::string_view, 1> DOCUMENT_FIELD_NAMES = {"transfers"};
// PhaseReader checks keys against the same table, so both phase readers accept the same names.
constexpr std::array<std::string_view, 7> TRANSFER_FIELD_NAMES = {
    "from", "to", "words", "source_address", "destination_address", "paired", "not_before"};

std::string transfer_place(std::size_t index) {
  return "transfers[" + std::to_string(index) + "]";
}

PhaseTransfer transfer_from_json(const json& object, std::size_t index) {
  // The place builders are lambdas, so no place string is built unless a value is refused. `field`
  // captures string literals, which outlive every use.
  const auto place = [index] { return transfer_place(index); };
  const auto field = [index](const char* name) {
    return [index, name] { return transfer_place(index) + name; };
  };
  // The checks run in a fixed order, and the first failure is the one reported: the shape, unknown
  // fields, then from, to, words, source_address, destination_address, paired and not_before.
  if (!object.is_object()) {
    bad_input(place() + ": a transfer is an object, not " + std::string(object.type_name()));
  }
  refuse_unknown_fields(object, TRANSFER_FIELD_NAMES, place());
  const auto required = [&](const char* name) -> const json& {
    const auto found = object.find(name);
    if (found == object.end()) {
      bad_input(place() + ": missing field \"" + name + "\"");
    }
    return *found;
  };
  PhaseTransfer transfer;
  transfer.from = tile(required("from"), field(".from"));
  const json& to = required("to");
  if (!to.is_array()) {
    bad_input(place() + ".to: expected a list of tiles, not " + std::string(to.type_name()));
  }
  transfer.to.reserve(to.size());
  for (std::size_t i = 0; i < to.size(); ++i) {
    // Each receiver is checked only as a 16-bit number; the place lambda is used before `i` moves
    // on.
    transfer.to.push_back(tile(to[i], [&] { return place() + ".to[" + std::to_string(i) + "]"; }));
  }
  transfer.words =
      static_cast<std::uint32_t>(whole_number(required("words"), field(".words"), UINT32_MAX));
  transfer.source_address = address(required("source_address"), field(".source_address"));
  const json& destination = required("destination_address");
  // A list gives one address per receiver and must not be empty. Whether its length matches the
  // receivers is checked later, in check_transfers.
  if (destination.is_array()) {
    if (destination.empty()) {
      bad_input(place() +
                ".destination_address: an empty list (give one address, or one per "
                "receiver)");
    }
    transfer.destination_addresses.reserve(destination.size());
    for (std::size_t i = 0; i < destination.size(); ++i) {
      transfer.destination_addresses.push_back(address(destination[i], [&] {
        return place() + ".destination_address[" + std::to_string(i) + "]";
      }));
    }
  } else {
    transfer.destination_addresses.push_back(address(destination, field(".destination_address")));
  }
  // paired and not_before are optional; when absent they keep PhaseTransfer's defaults.
  if (const auto paired = object.find("paired"); paired != object.end()) {
    if (!paired->is_boolean()) {
      bad_input(place() + ".paired: expected true or false, not " + paired->dump());
    }
    transfer.paired = paired->get<bool>();
  }
  if (const auto not_before = object.find("not_before"); not_before != object.end()) {
    transfer.not_before =
        static_cast<std::uint32_t>(whole_number(*not_before, field(".not_before"), UINT32_MAX));
  }
  return transfer;
}

/// Reads a phase description event by event, as nlohmann's parser reports them, into
/// `PhaseTransfer`s: only the transfer being read is held as a JSON value, so that a description
/// of millions of transfers takes the memory of its transfers and not of a document ten times
/// their size.
///
/// The refusals are those of reading the whole document first: a syntax error anywhere wins
/// over any other problem, then the document's own fields (the smallest unknown name first, as a
/// document's fields are sorted), then the first transfer at fault. So a problem found on the
/// way is kept, and the rest of the text is only checked for syntax. Of a field named twice the
/// last one counts, as in a document.
class PhaseReader {
 public:
  // With list_entries at 1000, a transfer may hold 2 * 1000 + 64 = 2064 values.
  PhaseReader(const std::string& source, const PhaseLimits& limits)
      : source_(source),
        limits_(limits),
        // Room for a `to` and a `destination_address` list at their longest, and the rest of a
        // transfer.
        values_per_transfer_(2 * limits.list_entries + 64) {}

  bool null() {
    // Each scalar event goes through scalar(), which forwards it to the transfer's builder only
    // while a transfer is being read. The type name is kept for refusing a document or a transfers
    // value that is not a container.
    return scalar("null", [](Builder& builder) { return builder.null(); });
  }
  bool boolean(bool value) {
    return scalar("boolean", [value](Builder& builder) { return builder.boolean(value); });
  }
  bool number_integer(json::number_integer_t value) {
    return scalar("number", [value](Builder& builder) { return builder.number_integer(value); });
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return scalar("number", [value](Builder& builder) { return builder.number_unsigned(value); });
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return scalar("number", [&](Builder& builder) { return builder.number_float(value, text); });
  }
  bool string(json::string_t& value) {
    return scalar("string", [&](Builder& builder) { return builder.string(value); });
  }
  bool binary(json::binary_t& value) {
    return scalar("binary", [&](Builder& builder) { return builder.binary(value); });
  }
  // Containers go through open and close, with a flag telling objects from arrays.
  bool start_object(std::size_t size) { return open(true, size); }
  bool start_array(std::size_t size) { return open(false, size); }
  bool end_object() { return close(true); }
  bool end_array() { return close(false); }

  bool key(json::string_t& name) {
    if (skip_to_) {
      return true;
    }
    if (transfer_) {
      // Only keys at the transfer's own level are checked. An unknown key and its value are kept
      // from the builder by skip_next_, and deeper keys are forwarded as they are.
      if (depth_ == transfer_depth_ + 1) {
        if (std::ranges::find(TRANSFER_FIELD_NAMES, name) == TRANSFER_FIELD_NAMES.end()) {
          // The transfer is refused for its smallest unknown name, whatever the value holds.
          if (!unknown_in_transfer_ || name < *unknown_in_transfer_) {
            unknown_in_transfer_ = name;
          }
          skip_next_ = true;
          return true;
        }
        // list_field_ marks to and destination_address so that count_value can bound their
        // entries. It is cleared by every other key of the transfer.
        list_field_ = name == "to"                    ? ".to"
                      : name == "destination_address" ? ".destination_address"
                                                      : nullptr;
        list_entries_ = 0;
      }
      return builder_->key(name);
    }
    // A field of the document itself.
    if (name == "transfers") {
      // A repeated "transfers" drops what the earlier one produced: the transfers, the element and
      // receiver counts and the problem. unknown_ is kept, because it belongs to the document.
      has_transfers_ = true;
      expecting_transfers_ = true;
      transfers_type_ = nullptr;
      transfers_.clear();
      elements_ = 0;
      receivers_ = 0;
      problem_.reset();
    } else {
      if (!unknown_ || name < *unknown_) {
        unknown_ = name;
      }
      skip_next_ = true;
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*token*/, const Exception& error) {
    // Records the position and throws on, so the error leaves sax_parse and reaches the catch in
    // parse_phase_carefully.
    failed_at_ = position;
    throw error;
  }

  std::size_t failed_at() const { return failed_at_; }

  /// The transfers, once the whole text has been read, or the refusal.
  std::vector<PhaseTransfer> finish() {
    // The document-level refusals come before anything found inside the transfers, and the order
    // below sets which one is reported.
    if (document_ == Document::Object) {
      if (unknown_) {
        bad_input(unknown_field(*unknown_, DOCUMENT_FIELD_NAMES, source_));
      }
      if (!has_transfers_) {
        bad_input(source_ + ": missing field \"transfers\"");
      }
      if (transfers_type_ != std::string_view("array")) {
        bad_input(source_ + ": transfers: expected a list, not " + transfers_type_);
      }
    } else if (document_ == Document::Other) {
      bad_input(source_ + ": expected {\"transfers\": [...]} or a list of transfers, not " +
                document_type_);
    }
    // elements_ counts every list element, including ones passed over after a problem. So only an
    // empty list gets this refusal; a list whose transfers failed reports the stored problem
    // instead.
    if (elements_ == 0) {
      bad_input(source_ + ": transfers: the phase has no transfers");
    }
    if (problem_) {
      bad_input(source_ + ": " + *problem_);
    }
    return std::move(transfers_);
  }

 private:
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;
  // None holds before the first event; the top-level value then makes it Object, List, or Other
  // for a scalar.
  enum class Document : std::uint8_t { None, Object, List, Other };

  /// A value that is neither a list nor an object.
  template <class Forward>
  bool scalar(const char* type, Forward forward) {
    // While skipping, every scalar is dropped; skip_next_ drops exactly one scalar, the value of a
    // refused field.
    if (skip_to_) {
      return true;
    }
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    if (transfer_) {
      if (!count_value()) {
        return true;
      }
      const bool accepted = forward(*builder_);
      if (depth_ == transfer_depth_) {
        finish_transfer();
      }
      return accepted;
    }
    // A scalar at the top level makes the document Other. A scalar element of the list still
    // starts a transfer, and transfer_from_json then refuses it: "transfers[0]: a transfer is an
    // object, not number".
    if (depth_ == 0) {
      document_ = Document::Other;
      document_type_ = type;
    } else if (depth_ == list_depth_) {
      ++elements_;
      if (start_transfer()) {
        forward(*builder_);
        finish_transfer();
      }
    } else if (expecting_transfers_) {
      expecting_transfers_ = false;
      transfers_type_ = type;
    }
    return true;
  }

  bool open(bool object, std::size_t size) {
    // Inside a passed-over region only the depth is tracked, so the matching close can end the
    // skip.
    if (skip_to_) {
      ++depth_;
      return true;
    }
    if (skip_next_) {
      skip_next_ = false;
      skip();
      return true;
    }
    if (transfer_) {
      // Over the limit, the container is still entered, and its contents are passed over because
      // count_value has already set skip_to_.
      if (!count_value()) {
        ++depth_;
        return true;
      }
      ++depth_;
      return object ? builder_->start_object(size) : builder_->start_array(size);
    }
    if (depth_ == 0) {
      document_ = object ? Document::Object : Document::List;
      // A top-level list is itself the list of transfers, so its elements sit at depth 1.
      if (!object) {
        list_depth_ = 1;
      }
    } else if (depth_ == list_depth_) {
      ++elements_;
      // Once there is a problem or too many transfers, each further element is passed over whole.
      if (!start_transfer()) {
        skip();
        return true;
      }
      ++depth_;
      return object ? builder_->start_object(size) : builder_->start_array(size);
    } else if (expecting_transfers_) {
      expecting_transfers_ = false;
      transfers_type_ = object ? "object" : "array";
      if (object) {
        skip();
        return true;
      }
      // For {"transfers": [...]} the "[" opens at depth 1, so the elements are at depth 2.
      list_depth_ = depth_ + 1;
    }
    ++depth_;
    return true;
  }

  bool close(bool object) {
    // The depth is lowered first, so it names the level the closing container opened at.
    --depth_;
    if (skip_to_) {
      if (depth_ == *skip_to_) {
        skip_to_.reset();
      }
      return true;
    }
    if (transfer_) {
      const bool accepted = object ? builder_->end_object() : builder_->end_array();
      // Back at the depth where the transfer opened, the transfer is complete and is converted.
      if (depth_ == transfer_depth_) {
        finish_transfer();
      }
      return accepted;
    }
    // Leaving the transfers list clears list_depth_, so values that come after it are not taken as
    // transfers.
    if (depth_ + 1 == list_depth_) {
      list_depth_ = 0;
    }
    return true;
  }

  /// Passes over the container that opens now.
  void skip() {
    // At depth 2, skip sets skip_to_ to 2 and moves to 3; the matching close brings the depth back
    // to 2 and ends the skip.
    skip_to_ = depth_;
    ++depth_;
  }

  /// Counts a value of the transfer being read; past what a transfer can hold, gives the
  /// transfer up with a refusal and passes over the rest of it.
  bool count_value() {
    const std::size_t index = transfers_.size();
    // Entries directly inside to or destination_address count against list_entries, and every
    // value of the transfer, containers included, counts against values_per_transfer_.
    if (list_field_ != nullptr && depth_ == transfer_depth_ + 2 &&
        ++list_entries_ > limits_.list_entries) {
      problem_ = transfer_place(index) + list_field_ + ": more than " +
                 std::to_string(limits_.list_entries) +
                 " entries (a list names each tile at most once)";
    } else if (++values_ > values_per_transfer_) {
      problem_ = transfer_place(index) + ": more than " + std::to_string(values_per_transfer_) +
                 " values in one transfer";
    } else {
      return true;
    }
    // The builder is dropped and the rest of the transfer is passed over. Since problem_ is now
    // set, start_transfer turns down every later element, so only this first problem is kept.
    transfer_ = false;
    builder_.reset();
    skip_to_ = transfer_depth_;
    return false;
  }

  bool start_transfer() {
    if (problem_) {
      return false;
    }
    // With a limit of 3 transfers, the fourth element sets the problem.
    if (transfers_.size() >= limits_.transfers) {
      problem_ = "transfers: more than " + std::to_string(limits_.transfers) +
                 " transfers (the most a phase can hold)";
      return false;
    }
    // The builder holds a reference to current_, so current_ is reset before a new builder is
    // placed on it.
    current_ = json();
    builder_.emplace(current_);
    transfer_ = true;
    transfer_depth_ = depth_;
    values_ = 0;
    list_field_ = nullptr;
    unknown_in_transfer_.reset();
    return true;
  }

  void finish_transfer() {
    transfer_ = false;
    builder_.reset();
    const std::size_t index = transfers_.size();
    // An unknown field is reported before any other fault of the transfer, by its smallest name.
    if (unknown_in_transfer_) {
      problem_ = unknown_field(*unknown_in_transfer_, TRANSFER_FIELD_NAMES, transfer_place(index));
      return;
    }
    try {
      // A Failure is stored rather than thrown, so the rest of the text is still read for syntax.
      transfers_.push_back(transfer_from_json(current_, index));
    } catch (const Failure& failure) {
      problem_ = failure.what();
      return;
    }
    receivers_ += transfers_.back().to.size();
    // The transfer that goes over the limit stays in the list, but the stored problem makes finish
    // refuse the phase.
    if (receivers_ > limits_.receivers) {
      problem_ = transfer_place(index) + ".to: the phase has more than " +
                 std::to_string(limits_.receivers) + " receivers (the most a phase can hold)";
    }
  }

  // A reference: the caller's string must outlive the reader, as it does in parse_phase_carefully.
  const std::string& source_;
  PhaseLimits limits_;
  std::size_t values_per_transfer_;
  std::size_t failed_at_ = 0;
  /// Lists and objects open at this point of the text.
  std::size_t depth_ = 0;
  /// While set, the text is passed over until the depth falls back to it.
  std::optional<std::size_t> skip_to_;
  /// The next value, a field's that is refused anyway, is passed over.
  bool skip_next_ = false;

  Document document_ = Document::None;
  const char* document_type_ = "";
  // The smallest unknown field name of the document.
  std::optional<std::string> unknown_;
  bool has_transfers_ = false;
  bool expecting_transfers_ = false;
  // The type name of the latest "transfers" value; nullptr until one is seen.
  const char* transfers_type_ = nullptr;
  /// The depth inside the list of transfers, 0 outside it.
  std::size_t list_depth_ = 0;
  // Elements seen in the transfers list, including ones that were never read.
  std::size_t elements_ = 0;

  // True while the builder is receiving the events of one transfer.
  bool transfer_ = false;
  // The depth at which the current transfer's value opened.
  std::size_t transfer_depth_ = 0;
  json current_;
  std::optional<Builder> builder_;
  std::size_t values_ = 0;
  // ".to" or ".destination_address" while that field's value is read, used in count_value's
  // messages.
  const char* list_field_ = nullptr;
  std::size_t list_entries_ = 0;
  std::optional<std::string> unknown_in_transfer_;

  std::vector<PhaseTransfer> transfers_;
  // The sum of every accepted transfer's receiver count, checked against limits.receivers.
  std::size_t receivers_ = 0;
  /// The first problem of the transfers, with its place.
  std::optional<std::string> problem_;
};

std::string receiver_place(std::size_t index, std::size_t receiver) {
  // For example, index 2 and receiver 0 give "transfers[2].to[0]".
  return transfer_place(index) + ".to[" + std::to_string(receiver) + "]";
}

std::string destination_place(const PhaseTransfer& transfer, std::size_t index,
                              std::size_t receiver) {
  // A single address serves every receiver, so it gets no index:
  // "transfers[1].destination_address" rather than "...destination_address[3]".
  return transfer_place(index) + ".destination_address" +
         (transfer.destination_addresses.size() == 1 ? "" : "[" + std::to_string(receiver) + "]");
}

/// Why the library refused the receiver list: the first receiver that breaks a rule, with the
/// rule, or the list as a whole.
std::string receiver_set_problem(const Topology& topology, const PhaseTransfer& transfer,
                                 std::size_t index) {
  const std::span<const std::uint16_t> to = transfer.to;
  // Called once the library has refused the receivers. The rules are tried in order: none, the
  // sender itself, a duplicate, the paired rules, then an odd count. Only if none of them applies
  // is the generic text returned.
  if (to.empty()) {
    return transfer_place(index) + ".to: no receivers";
  }
  const auto partner = topology.paired_logical(transfer.from);
  for (std::size_t i = 0; i < to.size(); ++i) {
    const std::string place = receiver_place(index, i);
    const std::string tile = "tile " + std::to_string(to[i]);
    if (to[i] == transfer.from) {
      return place + ": " + tile + " is the sender";
    }
    // Only the entries before i are searched, so the duplicate is reported at its second use: to =
    // [4, 7, 4] gives "to[2] ... also to[0]".
    if (const auto earlier = std::ranges::find(to.first(i), to[i]); earlier != to.first(i).end()) {
      return place + ": " + tile + " is named twice (also to[" +
             std::to_string(earlier - to.begin()) + "])";
    }
    if (transfer.paired) {
      if (partner && to[i] == *partner) {
        return place + ": " + tile + " is the sender's partner, which is busy sending";
      }
      const auto own_partner = topology.paired_logical(to[i]);
      // A paired transfer needs each receiver's own partner in the list as well; a tile with no
      // partner is refused the same way.
      if (!own_partner || std::ranges::find(to, *own_partner) == to.end()) {
        return place + ": " + tile + " comes without its partner tile" +
               (own_partner ? " " + std::to_string(*own_partner) : std::string()) +
               " (a paired transfer goes to whole pairs)";
      }
    }
  }
  if (transfer.paired && to.size() % 2 != 0) {
    return transfer_place(index) + ".to: " + std::to_string(to.size()) +
           " receivers, but a paired transfer goes to whole pairs";
  }
  return transfer_place(index) + ".to: the library refuses these receivers";
}

std::string count_problem(const PhaseTransfer& transfer, std::size_t index) {
  const std::string place = transfer_place(index) + ".words: ";
  // The range depends on the mode: paired transfers move 64 to MAXIMUM_TRANSFER_WORDS words,
  // others 1 to MAXIMUM_TRANSFER_WORDS.
  if (transfer.paired) {
    return place + "a paired transfer moves 64 to " + std::to_string(MAXIMUM_TRANSFER_WORDS) +
           " words, not " + std::to_string(transfer.words);
  }
  return place + "a transfer moves 1 to " + std::to_string(MAXIMUM_TRANSFER_WORDS) +
         " words, not " + std::to_string(transfer.words);
}

[[noreturn]] void refuse_transfer(const std::string& source, const std::string& what,
                                  const ExchangeError& error) {
  bad_input(source + ": " + what + ": " + to_string(error));
}

/// What is left of a stream that has no size to read at once (a pipe, a terminal), in large
/// pieces: character by character, a description of a hundred megabytes took 13 s.
std::string read_rest(std::istream& in, const std::string& name) {
  std::string text;
  std::vector<char> piece(std::size_t{1} << 20);
  // Reads in 1 MiB pieces. The gcount test keeps the final short piece, because read reports
  // failure on it even though it delivered bytes.
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  // bad() separates a read error from the ordinary end of the stream.
  if (in.bad()) {
    bad_input(name + ": cannot read: " + std::strerror(errno));
  }
  return text;
}

}  // namespace

std::string display_name(const std::string& path) {
  // "-" stands for stdin in both reading and messages.
  return path == "-" ? "<stdin>" : path;
}

std::string read_text(const std::string& path) {
  if (path == "-") {
    return read_rest(std::cin, display_name(path));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    bad_input(path + ": cannot open: " + std::strerror(errno));
  }
  // A regular file is read into a buffer of its size with one call, not cleared first: copied
  // through a string stream, a description of a hundred megabytes takes seconds.
  std::error_code error;
  // A file that is not regular, or whose size cannot be found, gets size 0 and is read whole by
  // read_rest below.
  const std::uintmax_t size =
      std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
  std::string text;
  if (!error && size > 0 && size < text.max_size()) {
    text.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* buffer, std::size_t room) {
      file.read(buffer, static_cast<std::streamsize>(room));
      // The callback returns the count actually read, so a file that shrank leaves the text at the
      // size that was read.
      return static_cast<std::size_t>(file.gcount());
    });
  }
  // What is left: all of a file that is not a regular one, or what a file grew by meanwhile.
  if (file && file.peek() != std::char_traits<char>::eof()) {
    text += read_rest(file, path);
  }
  if (file.bad()) {
    bad_input(path + ": cannot read: " + std::strerror(errno));
  }
  return text;
}

std::vector<std::uint32_t> parse_hex_words(std::string_view text, const std::string& source) {
  // Tokens are split by whitespace, commas or '#', and '#' starts a comment to the end of the
  // line. Each token may carry 0x. For example, "0x1, 2a # x" gives [0x1, 0x2a].
  std::vector<std::uint32_t> words;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') {
        ++i;
      }
      continue;
    }
    if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] != ',' && text[i] != '#' &&
           std::isspace(static_cast<unsigned char>(text[i])) == 0) {
      ++i;
    }
    const std::string_view token = text.substr(start, i - start);
    const auto value = hex_value(strip_hex_prefix(token));
    if (!value) {
      // Errors are placed at the token's first byte.
      bad_input(text_place(source, text, start) + ": \"" + std::string(token) +
                "\" is not a hex word");
    }
    if (*value > UINT32_MAX) {
      bad_input(text_place(source, text, start) + ": " + std::string(token) +
                " does not fit in 32 bits");
    }
    words.push_back(static_cast<std::uint32_t>(*value));
  }
  return words;
}

std::uint32_t parse_number(std::string_view text, const std::string& what) {
  // Input with 0x is read as hex; otherwise it is decimal of at most 19 digits, and 10^19 - 1 fits
  // 64 bits. "-1", "" and "12a" are refused.
  const std::string_view digits = strip_hex_prefix(text);
  std::optional<std::uint64_t> value;
  if (digits.size() != text.size()) {
    value = hex_value(digits);
  } else if (!text.empty() && text.size() <= 19 &&
             std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    value = 0;
    for (char c : text) {
      *value = *value * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  if (!value) {
    bad_input(what + ": \"" + std::string(text) + "\" is not a number (decimal, or hex with 0x)");
  }
  // Both forms stop at 32 bits, so "4294967296" is refused.
  if (*value > UINT32_MAX) {
    bad_input(what + ": " + std::string(text) + " does not fit in 32 bits");
  }
  return static_cast<std::uint32_t>(*value);
}

std::vector<std::uint16_t> parse_tile_range(std::string_view text, const Topology& topology) {
  std::vector<std::uint16_t> tiles;
  // Each end of a range must be a 16-bit number that the topology knows as a tile.
  const auto on_board = [&](std::string_view item) {
    const std::uint32_t number = parse_number(item, "--tiles");
    if (number > UINT16_MAX || !topology.physical(static_cast<std::uint16_t>(number))) {
      bad_input("--tiles: tile " + std::to_string(number) + " is not on the board (0 to " +
                std::to_string(topology.tile_count() - 1) + ")");
    }
    return static_cast<std::uint16_t>(number);
  };
  std::size_t start = 0;
  // Items are split at commas, and each is N or N-M. Running until start passes the end makes a
  // trailing or doubled comma give an empty item, which is refused. "3-5,4,0" gives [3, 4, 5, 0];
  // repeats keep their first position.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, end - start);
    if (item.empty()) {
      bad_input("--tiles: \"" + std::string(text) + "\" has an empty item");
    }
    const std::size_t dash = item.find('-');
    const std::uint16_t first = on_board(item.substr(0, dash));
    const std::uint16_t last =
        dash == std::string_view::npos ? first : on_board(item.substr(dash + 1));
    if (last < first) {
      bad_input("--tiles: \"" + std::string(item) + "\" runs backwards");
    }
    // Counting in 32 bits lets the loop end even when last is 65535.
    for (std::uint32_t t = first; t <= last; ++t) {
      if (std::ranges::find(tiles, t) == tiles.end()) {
        tiles.push_back(static_cast<std::uint16_t>(t));
      }
    }
    start = end + 1;
  }
  return tiles;
}

std::vector<PhaseTransfer> parse_phase(std::string_view text, const std::string& source,
                                       const PhaseLimits& limits) {
  // The plain reader is tried first; when it gives nothing back, the careful reader reads the text
  // again and says where a problem lies.
  if (auto plain = read_plain_phase(text, limits)) {
    return std::move(*plain);
  }
  return parse_phase_carefully(text, source, limits);
}

std::vector<PhaseTransfer> parse_phase_carefully(std::string_view text, const std::string& source,
                                                 const PhaseLimits& limits) {
  PhaseReader reader(source, limits);
  try {
    json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const json::exception& error) {
    refuse_json(error, reader.failed_at(), text, source);
  }
  return reader.finish();
}

void check_transfers(const Topology& topology, std::span<const PhaseTransfer> transfers,
                     const std::string& source) {
  // For each transfer, in order: tiles on the board, planning by the library, the count of
  // destination addresses, and then the source and receiver addresses patched into that plan. The
  // plan is local and is used only to see what the library refuses.
  const auto refuse = [&](const std::string& what, const ExchangeError& error) {
    refuse_transfer(source, what, error);
  };
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    const PhaseTransfer& transfer = transfers[index];
    if (const auto physical = topology.physical(transfer.from); !physical) {
      refuse(transfer_place(index) + ".from: tile " + std::to_string(transfer.from) +
                 " is not on the board",
             physical.error());
    }
    for (std::size_t i = 0; i < transfer.to.size(); ++i) {
      if (const auto physical = topology.physical(transfer.to[i]); !physical) {
        refuse(receiver_place(index, i) + ": tile " + std::to_string(transfer.to[i]) +
                   " is not on the board",
               physical.error());
      }
    }
    auto plan = transfer.paired
                    ? topology.paired_multicast(transfer.from, transfer.to, transfer.words)
                    : topology.multicast(transfer.from, transfer.to, transfer.words, 0);
    if (!plan) {
      // refuse_transfer never returns, so no case falls through into the next.
      switch (plan.error().kind()) {
        case ExchangeError::Kind::Count:
          refuse_transfer(source, count_problem(transfer, index), plan.error());
        case ExchangeError::Kind::ReceiverSet:
        case ExchangeError::Kind::DuplicateTile:
          refuse_transfer(source, receiver_set_problem(topology, transfer, index), plan.error());
        case ExchangeError::Kind::Tile:
          refuse_transfer(source,
                          transfer_place(index) + ".from: tile " + std::to_string(transfer.from) +
                              " has no partner for a paired transfer",
                          plan.error());
        default:
          refuse_transfer(source, transfer_place(index) + ": cannot be planned", plan.error());
      }
    }
    const std::size_t addresses = transfer.destination_addresses.size();
    if (addresses != 1 && addresses != transfer.to.size()) {
      refuse(transfer_place(index) + ".destination_address: " + std::to_string(addresses) +
                 " addresses for " + std::to_string(transfer.to.size()) +
                 " receivers (give one, or one per receiver)",
             ExchangeError::schedule(message::DESTINATION_ADDRESS_COUNT));
    }
    if (auto patched = patch_sender_address(plan->sender, transfer.source_address); !patched) {
      refuse(transfer_place(index) + ".source_address: a " +
                 (transfer.paired ? "paired send reads 8-byte units below 0x200000"
                                  : "send reads 4-byte words below 0x100000") +
                 ", not " + hex(transfer.source_address),
             patched.error());
    }
    for (std::size_t i = 0; i < plan->receivers.size(); ++i) {
      // A single address is used for every receiver; otherwise receiver i takes address i.
      const std::uint32_t destination = transfer.destination_addresses[addresses == 1 ? 0 : i];
      if (auto patched = patch_receiver_address(plan->receivers[i], destination); !patched) {
        refuse(destination_place(transfer, index, i) +
                   ": a receiver writes 4-byte words below 0x100000, not " + hex(destination),
               patched.error());
      }
    }
  }
}

int explain_phase_error(const PhaseError& error, std::span<const PhaseTransfer> transfers,
                        std::string& message) {
  // Overlapping destinations and values out of range count as bad input and come with the
  // library's own text.
  if (error.overlap) {
    message = to_string(*error.overlap) + " (overlapping destinations are errors with --strict)";
    return BAD_INPUT;
  }
  if (error.out_of_range) {
    message = to_string(error);
    return BAD_INPUT;
  }
  std::string place = "the phase";
  // A receiver index gives a place such as transfers[2].to[1]; a transfer index alone gives
  // transfers[2].
  if (error.transfer) {
    place = error.receiver ? receiver_place(*error.transfer, *error.receiver)
                           : transfer_place(*error.transfer);
  }
  const std::string what = error.error ? to_string(*error.error) : std::string("no error given");
  // Schedule and PlanOffsetRange errors, or no error at all, give CANNOT_COMPILE; any other kind
  // counts as bad input.
  const bool of_the_description = error.error &&
                                  error.error->kind() != ExchangeError::Kind::Schedule &&
                                  error.error->kind() != ExchangeError::Kind::PlanOffsetRange;
  // A transfer-level place gets a summary, such as "transfers[2] (tile 5 to 3 tiles, 64 words):
  // cannot be placed: ...". It is only added when the index is within the list.
  if (error.transfer && *error.transfer < transfers.size() && !error.receiver) {
    const PhaseTransfer& transfer = transfers[*error.transfer];
    place += " (tile " + std::to_string(transfer.from) + " to " +
             std::to_string(transfer.to.size()) + " tile" + (transfer.to.size() == 1 ? "" : "s") +
             ", " + std::to_string(transfer.words) + " words)";
  }
  message = place + (error.transfer ? ": cannot be placed: " : ": cannot be finished: ") + what;
  return of_the_description ? BAD_INPUT : CANNOT_COMPILE;
}

bool looks_like_json(std::string_view text) {
  // Only the first non-space character counts: '{' or '[' means JSON, and empty or all-space text
  // does not.
  const auto first = std::ranges::find_if_not(
      text, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  return first != text.end() && (*first == '{' || *first == '[');
}

ProgramsFile parse_programs(std::string_view text, const std::string& source) {
  // The whole document is built in memory, and a top-level value that is not an object is refused
  // with the source already named.
  const json document = parse_json(text, source);
  if (!document.is_object()) {
    bad_input(source + ": expected a programs file {\"event_cycles\": ..., \"tiles\": [...]}");
  }
  // Failures inside the try carry only their JSON place, and the catch puts the source in front of
  // them.
  try {
    ProgramsFile programs;
    programs.event_cycles = static_cast<std::uint32_t>(whole_number(
        object_field(document, "event_cycles", "programs"), "event_cycles", UINT32_MAX));
    const json& tiles = object_field(document, "tiles", "programs");
    if (!tiles.is_array()) {
      bad_input("tiles: expected a list");
    }
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      const std::string place = "tiles[" + std::to_string(t) + "]";
      const json& entry = tiles[t];
      if (!entry.is_object()) {
        bad_input(place + ": expected an object");
      }
      TileProgram program;
      program.logical = tile(object_field(entry, "logical", place), place + ".logical");
      program.physical = tile(object_field(entry, "physical", place), place + ".physical");
      program.cycles = static_cast<std::uint32_t>(
          whole_number(object_field(entry, "cycles", place), place + ".cycles", UINT32_MAX));
      const json& words = object_field(entry, "words", place);
      if (!words.is_array()) {
        bad_input(place + ".words: expected a list");
      }
      for (std::size_t w = 0; w < words.size(); ++w) {
        // Program words go through address(), so each may be a number or "0x" hex text within 32
        // bits.
        program.words.push_back(address(words[w], place + ".words[" + std::to_string(w) + "]"));
      }
      programs.tiles.push_back(std::move(program));
    }
    return programs;
  } catch (const Failure& failure) {
    bad_input(source + ": " + failure.what());
  }
}

}  // namespace vantle_exchange::cli
