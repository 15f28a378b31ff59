// The README's phase example: a phase described as transfers between logical tiles, compiled in
// one call into one validated program per busy tile.

#include <cstdio>
#include <vantle_exchange/vantle_exchange.hpp>

namespace vx = vantle_exchange;

int main() {
  const vx::Topology board = vx::Topology::dorn();
  const std::vector<vx::PhaseTransfer> transfers = {
      // from, to, words, source address, destination address(es)
      {0, {274, 1286}, 3, 0x52040, {0x53080}},
      // Tile 274 receives, then sends on: its program holds both.
      {274, {5}, 3, 0x53080, {0x60000}},
  };
  const auto phase = vx::compile_phase(board, transfers);
  if (!phase) {
    std::fprintf(stderr, "%s\n",
                 vx::to_string(phase.error()).c_str());  // "transfers[1].to[0]: ..."
    return 1;
  }
  std::printf("phase of %u cycles\n", phase->programs.event_cycles);
  for (std::size_t i = 0; i < phase->transfers.size(); ++i) {
    std::printf("transfers[%zu] at cycle %u, payload [%u, %u)\n", i, phase->transfers[i].offset,
                phase->transfers[i].timing.payload_start, phase->transfers[i].timing.payload_end);
  }
  // Tile 274 sends on only what has landed: "transfers[1] waits for transfers[0] on tile 274: ..."
  for (const vx::PhaseDependency& dependency : phase->dependencies) {
    std::printf("%s\n", vx::to_string(dependency).c_str());
  }
  for (std::size_t tile = 0; tile < phase->programs.programs.size(); ++tile) {
    if (const auto& program = phase->programs.programs[tile]) {
      std::printf("tile %4zu:", tile);
      for (std::uint32_t word : *program)
        std::printf(" %08X", word);
      std::printf("\n");
    }
  }
}
