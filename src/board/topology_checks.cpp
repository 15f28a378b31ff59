// Checks of the board map.

#include <set>

#include "core/check.hpp"
#include "vantle_exchange/topology.hpp"

namespace vantle_exchange::tests {

VANTLE_EXCHANGE_CHECK("tests", dorn_mapping_is_a_permutation) {
  const Topology topology = Topology::dorn();
  std::set<std::uint16_t> physical_ids;
  for (std::uint16_t logical = 0; logical < topology.tile_count(); ++logical) {
    VANTLE_EXCHANGE_MUST(physical, topology.physical(logical));
    physical_ids.insert(physical);
  }
  // Counting 1472 distinct ids shows that no two logical tiles share a physical id.
  ASSERT_EQ(physical_ids.size(), 1472u);
  ASSERT_EQ(topology.physical(46), 1409);
  // With the largest id below 1472, the 1472 distinct ids are exactly 0 to 1471.
  ASSERT_LT(*physical_ids.rbegin(), 1472);
}

}  // namespace vantle_exchange::tests
