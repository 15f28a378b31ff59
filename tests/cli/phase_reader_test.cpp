// The phase description reader on descriptions larger than the examples, and on counts that a
// phase cannot hold: it reads each transfer as written, and refuses what cannot be represented
// with one line naming the place, never with an allocation failure.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/topology.hpp"
#include "workloads.hpp"

namespace vantle_exchange::cli_test {
namespace {

/// The description of `transfers` in the forms the reader takes, varied from one transfer to
/// the next: addresses as numbers or hex text, one destination or a list, optional fields
/// written out or left to their defaults.
std::string description(const std::vector<PhaseTransfer>& transfers) {
  const auto address = [](std::uint32_t value, std::size_t variant) {
    return variant % 2 == 0 ? std::to_string(value) : "\"" + detail::hex(value) + "\"";
  };
  std::string out = "{\"transfers\": [";
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const PhaseTransfer& t = transfers[i];
    out += i == 0 ? "\n{" : ",\n{";
    out += "\"to\": [";
    for (std::size_t r = 0; r < t.to.size(); ++r) {
      out += (r == 0 ? "" : ",") + std::to_string(t.to[r]);
    }
    out += "], \"from\": " + std::to_string(t.from) + ", \"words\": " + std::to_string(t.words) +
           ", \"source_address\": " + address(t.source_address, i) + ", \"destination_address\": ";
    if (t.destination_addresses.size() == 1 && i % 3 != 0) {
      out += address(t.destination_addresses.front(), i + 1);
    } else {
      out += "[";
      for (std::size_t d = 0; d < t.destination_addresses.size(); ++d) {
        out += (d == 0 ? "" : ",") + address(t.destination_addresses[d], i + d);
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
  return out + "\n]}\n";
}

/// The one-line refusal of reading `text`, or "" when it is read.
std::string refusal(const std::string& text, const cli::PhaseLimits& limits = {}) {
  try {
    cli::parse_phase(text, "phase.json", limits);
  } catch (const cli::Failure& failure) {
    EXPECT_EQ(failure.status(), cli::BAD_INPUT);
    return failure.what();
  }
  return "";
}

TEST(PhaseReader, ReadsALargeDescriptionTransferByTransfer) {
  const Topology topology = Topology::dorn();
  for (const auto workload : {workloads::Workload::Random, workloads::Workload::Paired}) {
    const auto transfers = workloads::make_workload(topology, workload, 20000, 7);
    const auto read = cli::parse_phase(description(transfers), "phase.json");
    ASSERT_EQ(read.size(), transfers.size());
    EXPECT_TRUE(read == transfers) << workloads::to_string(workload);
    cli::check_transfers(topology, read, "phase.json");
  }
}

const std::string TRANSFER =
    R"({"from": 0, "to": [1, 2], "words": 4, "source_address": 0, "destination_address": 64})";

TEST(PhaseReader, ReadsWhatIsNotWrittenPlainlyTheCarefulWay) {
  PhaseTransfer expected;
  expected.from = 3;
  expected.to = {1, 2};
  expected.words = 4;
  expected.source_address = 0x40;
  expected.destination_addresses = {0x80};
  // Each is a valid description that the quick reading leaves to the careful one.
  const std::vector<std::string> texts = {
      R"([{"from": 9, "from": 3, "to": [1, 2], "words": 4, "source_address": 64,
          "destination_address": 128}])",
      R"([{"from": 3, "to": [1, 2], "words": 4.0, "source_address": 64,
          "destination_address": 128}])",
      R"([{"from": 3, "to": [1, 2], "words": 4, "source_address": "0x0000000040",
          "destination_address": 128}])",
      R"({"transfers": 5, "transfers": [{"from": 3, "to": [1, 2], "words": 4,
          "source_address": 64, "destination_address": 128}]})",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(cli::read_plain_phase(text), std::nullopt) << text;
    EXPECT_EQ(cli::parse_phase(text, "phase.json"), std::vector{expected}) << text;
  }
  // The same, written plainly, in any order of its fields.
  const std::string plain =
      R"({"transfers": [{"destination_address": "0x80", "to": [1, 2], "words": 4,
          "source_address": 64, "from": 3, "paired": false, "not_before": 0}]})";
  EXPECT_EQ(cli::read_plain_phase(plain), std::vector{expected});
}

TEST(PhaseReader, RefusesMoreTransfersThanAPhaseHolds) {
  cli::PhaseLimits limits;
  limits.transfers = 2;
  EXPECT_EQ(refusal("[" + TRANSFER + "," + TRANSFER + "]", limits), "");
  EXPECT_EQ(refusal("[" + TRANSFER + "," + TRANSFER + "," + TRANSFER + "]", limits),
            "phase.json: transfers: more than 2 transfers (the most a phase can hold)");
}

TEST(PhaseReader, RefusesMoreReceiversThanAPhaseHolds) {
  cli::PhaseLimits limits;
  limits.receivers = 3;
  EXPECT_EQ(refusal("{\"transfers\": [" + TRANSFER + "," + TRANSFER + "]}", limits),
            "phase.json: transfers[1].to: the phase has more than 3 receivers (the most a phase "
            "can hold)");
}

TEST(PhaseReader, RefusesAListLongerThanTheTileNumbers) {
  std::string to;
  for (int tile = 0; tile < 65537; ++tile) {
    to += (tile == 0 ? "" : ",") + std::to_string(tile);
  }
  const std::string text = "[{\"from\": 0, \"to\": [" + to +
                           "], \"words\": 4, \"source_address\": 0, \"destination_address\": 0}]";
  EXPECT_EQ(refusal(text),
            "phase.json: transfers[0].to: more than 65536 entries (a list names each tile at "
            "most once)");
  cli::PhaseLimits limits;
  limits.list_entries = 2;
  EXPECT_EQ(refusal("[" + TRANSFER + "]", limits), "");
  EXPECT_EQ(refusal(R"([{"destination_address": [0, 4, 8], "from": 0, "to": [1, 2]}])", limits),
            "phase.json: transfers[0].destination_address: more than 2 entries (a list names "
            "each tile at most once)");
}

TEST(PhaseReader, RefusesAsTheWholeDocumentWould) {
  // A syntax error anywhere comes before a transfer at fault.
  EXPECT_EQ(refusal("[{\"from\": -1}, " + TRANSFER + " x"),
            "phase.json:1:102: invalid JSON: syntax error while parsing array - invalid literal; "
            "last read: '64} x'; expected ']'");
  // The document's own fields come before its transfers, the smallest unknown name first.
  EXPECT_EQ(refusal(R"({"transfers": [{"from": -1}], "zz": 1, "aa": [1]})"),
            R"(phase.json: unknown field "aa" (known: transfers))");
  // Of a field named twice, the last counts.
  EXPECT_EQ(refusal(R"({"transfers": [{"from": -1}], "transfers": [)" + TRANSFER + "]}"), "");
  EXPECT_EQ(refusal("{\"transfers\": [" + TRANSFER + "], \"transfers\": 5}"),
            "phase.json: transfers: expected a list, not number");
  // The first transfer at fault, by its smallest unknown field.
  EXPECT_EQ(refusal("[" + TRANSFER + R"(, {"zz": [1, {}], "from": 1, "aa": 2}, {"x": 1}])"),
            "phase.json: transfers[1]: unknown field \"aa\" (known: from, to, words, "
            "source_address, destination_address, paired, not_before)");
}

}  // namespace
}  // namespace vantle_exchange::cli_test
