#include <cstdio>
#include <ostream>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {

std::string to_string(const DestinationOverlap& overlap) {
  char text[160];
  std::snprintf(
      text, sizeof text, "transfers[%zu] and transfers[%zu] both write tile %u at bytes 0x%x..0x%x",
      overlap.earlier, overlap.later, static_cast<unsigned>(overlap.tile),
      static_cast<unsigned>(overlap.first_byte), static_cast<unsigned>(overlap.last_byte));
  return text;
}

std::string to_string(const PhaseError& error) {
  if (error.overlap) {
    return to_string(*error.overlap);
  }
  std::string what = error.error ? to_string(*error.error) : std::string("phase error");
  if (!error.transfer) {
    return what;
  }
  std::string place = "transfers[" + std::to_string(*error.transfer) + "]";
  if (error.receiver) {
    place += ".to[" + std::to_string(*error.receiver) + "]";
  }
  return place + ": " + what;
}

std::ostream& operator<<(std::ostream& out, const DestinationOverlap& overlap) {
  return out << to_string(overlap);
}

std::ostream& operator<<(std::ostream& out, const PhaseError& error) {
  return out << to_string(error);
}

}  // namespace vantle_exchange
