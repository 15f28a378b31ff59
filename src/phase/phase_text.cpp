/*
 * Formats phase diagnostics as text. Each to_string fills a fixed buffer with snprintf, or returns
 * a literal, and each stream operator writes the matching string. A PhaseError shows its overlap
 * if it has one. Otherwise it shows its out-of-range bytes, then its exchange error, then a
 * generic message, with the transfer and receiver indices in front when they are set.
 */
#include <cstdio>
#include <ostream>

#include "vantle_exchange/phase.hpp"

namespace vantle_exchange {

std::string to_string(const DestinationOverlap& overlap) {
  // snprintf cuts text that would run past the buffer, so the output never exceeds 159 characters.
  char text[160];
  std::snprintf(
      text, sizeof text, "transfers[%zu] and transfers[%zu] both write tile %u at bytes 0x%x..0x%x",
      overlap.earlier, overlap.later, static_cast<unsigned>(overlap.tile),
      static_cast<unsigned>(overlap.first_byte), static_cast<unsigned>(overlap.last_byte));
  return text;
}

std::string_view to_string(DependencyKind kind) {
  switch (kind) {
    case DependencyKind::ReadAfterWrite:
      return "read after write";
    case DependencyKind::WriteAfterRead:
      return "write after read";
    case DependencyKind::WriteAfterWrite:
      return "write after write";
  }
  // Reached only for a value outside the three named kinds, such as an integer cast to
  // DependencyKind.
  return "unknown";
}

std::string to_string(const PhaseDependency& dependency) {
  char text[192];
  // %s takes to_string(kind).data(); every view it returns points at a string literal, so the text
  // ends in a null.
  std::snprintf(text, sizeof text,
                "transfers[%zu] waits for transfers[%zu] on tile %u: %s at bytes 0x%x..0x%x",
                dependency.later, dependency.earlier, static_cast<unsigned>(dependency.tile),
                to_string(dependency.kind).data(), static_cast<unsigned>(dependency.first_byte),
                static_cast<unsigned>(dependency.last_byte));
  return text;
}

namespace {

std::string out_of_range_text(const BytesOutOfRange& bytes) {
  char text[160];
  // Uses %llx because the byte bounds are 64-bit sums and can exceed what %x prints.
  std::snprintf(text, sizeof text, "%s bytes 0x%llx..0x%llx run past the end of tile memory (0x%x)",
                bytes.destination ? "destination" : "source",
                static_cast<unsigned long long>(bytes.first_byte),
                static_cast<unsigned long long>(bytes.last_byte),
                static_cast<unsigned>(bytes.last_reachable_byte));
  return text;
}

}  // namespace

std::string to_string(const PhaseError& error) {
  // The overlap text names both transfers itself, so no place prefix is added.
  if (error.overlap) {
    return to_string(*error.overlap);
  }
  std::string what = error.out_of_range ? out_of_range_text(*error.out_of_range)
                     : error.error      ? to_string(*error.error)
                                        : std::string("phase error");
  if (!error.transfer) {
    return what;
  }
  // For transfer 3 and receiver 1, this gives "transfers[3].to[1]: " before the text.
  std::string place = "transfers[" + std::to_string(*error.transfer) + "]";
  if (error.receiver) {
    place += ".to[" + std::to_string(*error.receiver) + "]";
  }
  return place + ": " + what;
}

std::ostream& operator<<(std::ostream& out, const DestinationOverlap& overlap) {
  return out << to_string(overlap);
}

std::ostream& operator<<(std::ostream& out, const PhaseDependency& dependency) {
  return out << to_string(dependency);
}

std::ostream& operator<<(std::ostream& out, DependencyKind kind) {
  return out << to_string(kind);
}

std::ostream& operator<<(std::ostream& out, const PhaseError& error) {
  return out << to_string(error);
}

}  // namespace vantle_exchange
