// Writes a workload as a phase description the tool reads, so that the tool can be timed on
// phases far larger than the examples: `phase_description random 1000000 1 > random.json`.
//
// The description is laid out as the examples are, one transfer per line with addresses in hex
// text, about 130 bytes a transfer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/hex.hpp"
#include "vantle_exchange/topology.hpp"
#include "workloads.hpp"

using namespace vantle_exchange;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s WORKLOAD COUNT SEED\n", argv[0]);
    return 2;
  }
  const auto workload = workloads::workload_from_string(argv[1]);
  if (!workload) {
    std::fprintf(stderr, "%s: no workload named \"%s\"\n", argv[0], argv[1]);
    return 2;
  }
  const auto count = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  const auto seed = static_cast<std::uint64_t>(std::strtoull(argv[3], nullptr, 10));
  const auto transfers = workloads::make_workload(Topology::dorn(), *workload, count, seed);

  std::string out = "{\"transfers\": [";
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const PhaseTransfer& t = transfers[i];
    out += i == 0 ? "\n  {\"from\": " : ",\n  {\"from\": ";
    out += std::to_string(t.from) + ", \"to\": [";
    for (std::size_t r = 0; r < t.to.size(); ++r) {
      out += (r == 0 ? "" : ", ") + std::to_string(t.to[r]);
    }
    out += "], \"words\": " + std::to_string(t.words) + ", \"source_address\": \"" +
           detail::hex(t.source_address) + "\", \"destination_address\": ";
    if (t.destination_addresses.size() == 1) {
      out += "\"" + detail::hex(t.destination_addresses.front()) + "\"";
    } else {
      out += "[";
      for (std::size_t d = 0; d < t.destination_addresses.size(); ++d) {
        out += (d == 0 ? "\"" : ", \"") + detail::hex(t.destination_addresses[d]) + "\"";
      }
      out += "]";
    }
    if (t.paired) {
      out += ", \"paired\": true";
    }
    if (t.not_before != 0) {
      out += ", \"not_before\": " + std::to_string(t.not_before);
    }
    out += "}";
    if (out.size() > (std::size_t{1} << 24)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  out += "\n]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
