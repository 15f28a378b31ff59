// The tool's phase description reader on arbitrary bytes: it refuses with one line that names
// the place at fault (a JSON position, a field of a transfer, or the document as a whole), or
// the transfers it reads, written back as a description, read back the same.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.hpp"
#include "failure.hpp"
#include "fuzz_support.hpp"
#include "input.hpp"
#include "vantle_exchange/phase.hpp"

using namespace vantle_exchange;
using namespace vantle_exchange::fuzz;

namespace {

constexpr std::string_view SOURCE = "phase.json";

/// The description of `transfers`, in each form the reader takes: a bare list or an object,
/// addresses as numbers or as hex text, one destination for all or a list, optional fields
/// left out when they hold their defaults. The form varies with the transfer, so one round trip
/// reads several of them.
std::string description_json(const std::vector<PhaseTransfer>& transfers) {
  const auto address = [](std::uint32_t value, std::size_t variant) {
    return variant % 2 == 0 ? std::to_string(value) : "\"" + detail::hex(value) + "\"";
  };
  std::string out = transfers.size() % 2 == 0 ? "{\"transfers\": [" : "[";
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const PhaseTransfer& t = transfers[i];
    out += i == 0 ? "\n  {" : ",\n  {";
    out += "\"from\": " + std::to_string(t.from) + ", \"to\": [";
    for (std::size_t r = 0; r < t.to.size(); ++r) {
      out += (r == 0 ? "" : ", ") + std::to_string(t.to[r]);
    }
    out += "], \"words\": " + std::to_string(t.words);
    out += ", \"source_address\": " + address(t.source_address, i);
    out += ", \"destination_address\": ";
    if (t.destination_addresses.size() == 1 && i % 3 != 0) {
      out += address(t.destination_addresses.front(), i + 1);
    } else {
      out += "[";
      for (std::size_t d = 0; d < t.destination_addresses.size(); ++d) {
        out += (d == 0 ? "" : ", ") + address(t.destination_addresses[d], i + d);
      }
      out += "]";
    }
    if (t.paired || i % 4 == 1) {
      out += t.paired ? ", \"paired\": true" : ", \"paired\": false";
    }
    if (t.not_before != 0 || i % 4 == 2) {
      out += ", \"not_before\": " + std::to_string(t.not_before);
    }
    out += "}";
  }
  out += transfers.size() % 2 == 0 ? "\n]}\n" : "\n]\n";
  return out;
}

/// Digits followed by `end`, from `at`; moves `at` past them.
bool digits_then(std::string_view text, std::size_t& at, char end) {
  const std::size_t start = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    ++at;
  }
  return at > start && at < text.size() && text[at++] == end;
}

/// Whether a refusal's text names a place: "phase.json:LINE:COLUMN: ...", "phase.json:
/// transfers[N]...", "phase.json: transfers: ...", or a complaint about the document itself.
bool names_a_place(std::string_view message) {
  if (!message.starts_with(SOURCE)) {
    return false;
  }
  std::string_view rest = message.substr(SOURCE.size());
  std::size_t at = 1;
  if (rest.starts_with(":") && digits_then(rest, at, ':') && digits_then(rest, at, ':')) {
    return true;
  }
  if (!rest.starts_with(": ")) {
    return false;
  }
  rest.remove_prefix(2);
  if (rest.starts_with("transfers[")) {
    at = 10;
    return digits_then(rest, at, ']');
  }
  for (const std::string_view whole :
       {"transfers: ", "expected ", "unknown field ", "missing field \"transfers\""}) {
    if (rest.starts_with(whole)) {
      return true;
    }
  }
  return false;
}

/// The transfers the tool would compile, or its refusal.
std::vector<PhaseTransfer> read_description(std::string_view text) {
  auto transfers = cli::parse_phase(text, std::string(SOURCE));
  cli::check_transfers(board(), transfers, std::string(SOURCE));
  return transfers;
}

/// The quick reading of plainly written descriptions gives up on anything else, and never
/// reads a description otherwise than the careful one.
void check_quick_reading(std::string_view text) {
  const auto plain = cli::read_plain_phase(text);
  if (!plain) {
    return;
  }
  try {
    expect(cli::parse_phase_carefully(text, std::string(SOURCE)) == *plain,
           "the quick reading reads as the careful one", std::string(text));
  } catch (const cli::Failure& failure) {
    violated("the quick reading takes only what the careful one does",
             std::string(failure.what()) + "\n" + std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_quick_reading(text);
  std::vector<PhaseTransfer> transfers;
  try {
    transfers = read_description(text);
  } catch (const cli::Failure& failure) {
    const std::string_view message = failure.what();
    expect(failure.status() == cli::BAD_INPUT, "a refused description is bad input",
           failure.what());
    expect(!message.empty() && message.find_first_of("\r\n") == std::string_view::npos,
           "a refusal is one line", failure.what());
    expect(names_a_place(message), "a refusal names its place", failure.what());
    return 0;
  }
  expect(!transfers.empty(), "a description read has transfers");
  const std::string written = description_json(transfers);
  try {
    expect(read_description(written) == transfers, "a description written reads back the same",
           written);
  } catch (const cli::Failure& failure) {
    violated("a description written reads back", std::string(failure.what()) + "\n" + written);
  }
  return 0;
}
