/*
 * Maps each phase order to its text name and back through one table, and lists the orders in the
 * table's order.
 */
#include <algorithm>
#include <array>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {
namespace {

struct NamedOrder {
  PhaseOrder order;
  std::string_view name;
};

// Both lookups search this table linearly, and a name matches only exactly, case included.
constexpr std::array NAMED_ORDERS = {
    NamedOrder{PhaseOrder::Given, "given"},
    NamedOrder{PhaseOrder::Earliest, "earliest"},
    NamedOrder{PhaseOrder::EarliestLongest, "earliest-longest"},
    NamedOrder{PhaseOrder::Rounds, "rounds"},
    NamedOrder{PhaseOrder::Auto, "auto"},
    NamedOrder{PhaseOrder::Packed, "packed"},
};

// Built at compile time from the table, so `phase_orders` returns a span over static storage in
// table order.
constexpr std::array ORDERS = [] {
  std::array<PhaseOrder, NAMED_ORDERS.size()> orders{};
  for (std::size_t i = 0; i < NAMED_ORDERS.size(); ++i) {
    orders[i] = NAMED_ORDERS[i].order;
  }
  return orders;
}();

}  // namespace

std::string_view to_string(PhaseOrder order) {
  const auto named = std::ranges::find(NAMED_ORDERS, order, &NamedOrder::order);
  // An order not in the table is named "unknown".
  return named == NAMED_ORDERS.end() ? std::string_view("unknown") : named->name;
}

std::optional<PhaseOrder> phase_order_from_string(std::string_view name) {
  const auto named = std::ranges::find(NAMED_ORDERS, name, &NamedOrder::name);
  // A name not in the table gives no order.
  if (named == NAMED_ORDERS.end()) {
    return std::nullopt;
  }
  return named->order;
}

std::span<const PhaseOrder> phase_orders() {
  return ORDERS;
}

}  // namespace vantle_exchange
