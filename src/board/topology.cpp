/*
 * Gives each of the board's tiles a physical id from its logical id and records, for each tile,
 * the logical id of its partner tile (physical id XOR 2). `dorn()` builds the full map with
 * `dorn_logical_to_physical`. The constructor derives the partner table from whatever map it is
 * given. `physical()` reads the map with a range check.
 */
#include "vantle_exchange/topology.hpp"

#include <cstddef>

namespace vantle_exchange {
namespace {

// 32 blocks of 23 pairs of 2 lanes: 32 x 46 = 1472.
constexpr std::uint16_t DORN_TILE_COUNT = 1472;
// 23 rows of pairs make one block of 46 logical tiles running along a physical column.
constexpr std::uint32_t DORN_ROWS = 23;
// 23 rows x 64 ids = 1472, so the dorn map fills physical ids 0 to 1471.
constexpr std::uint32_t PHYSICAL_IDS_PER_ROW = 64;

}  // namespace

std::uint16_t dorn_logical_to_physical(std::uint16_t logical) {
  // For example, logical 46 gives pair 23, lane 0, block 1 and row 0, which is reversed to row 22
  // and column 1, so physical 22 x 64 + 1 = 1409.
  const std::uint32_t pair = logical / 2u;
  const std::uint32_t lane = logical % 2u;
  const std::uint32_t block = pair / DORN_ROWS;
  std::uint32_t row = pair % DORN_ROWS;
  if (block % 2 == 1) {
    row = DORN_ROWS - 1 - row;  // odd blocks run down the rows: a serpentine
  }
  // Blocks 2k and 2k + 1 take columns 4k and 4k + 1; lane 1 adds 2. Each such pair of blocks
  // therefore fills columns 4k to 4k + 3.
  const std::uint32_t column = (block / 2) * 4 + block % 2;
  return static_cast<std::uint16_t>(row * PHYSICAL_IDS_PER_ROW + column + lane * 2);
}

Topology::Topology(std::vector<std::uint16_t> logical_to_physical)
    : logical_to_physical_(std::move(logical_to_physical)),
      partner_logical_(logical_to_physical_.size(), NO_PARTNER) {
  // Logical ids by physical id, to find each tile's partner (physical id XOR 2).
  std::vector<std::uint16_t> physical_to_logical(std::size_t{UINT16_MAX} + 1, NO_PARTNER);
  for (std::size_t logical = 0; logical < logical_to_physical_.size(); ++logical) {
    physical_to_logical[logical_to_physical_[logical]] = static_cast<std::uint16_t>(logical);
  }
  for (std::size_t logical = 0; logical < logical_to_physical_.size(); ++logical) {
    partner_logical_[logical] = physical_to_logical[logical_to_physical_[logical] ^ 2U];
  }
}

Topology Topology::dorn() {
  std::vector<std::uint16_t> map(DORN_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < DORN_TILE_COUNT; ++logical) {
    map[logical] = dorn_logical_to_physical(logical);
  }
  return Topology(std::move(map));
}

Result<std::uint16_t> Topology::physical(std::uint16_t logical) const {
  // Any logical id past the map's size is an error, not a read.
  if (logical >= logical_to_physical_.size()) {
    return std::unexpected(ExchangeError::tile(logical));
  }
  return logical_to_physical_[logical];
}

Status validate_count(std::uint32_t count) {
  // Zero and anything above MAXIMUM_TRANSFER_WORDS are rejected.
  if (count < 1 || count > MAXIMUM_TRANSFER_WORDS) {
    return std::unexpected(ExchangeError::count(count));
  }
  return {};
}

}  // namespace vantle_exchange
