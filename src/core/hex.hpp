#pragma once

// Numbers in hex as this project's texts write them: addresses and values with as many digits
// as they need ("0x52040"), instruction words with eight ("0x0000a3f0"). The library, the tool
// and the Python module share these two, so that one value reads the same everywhere.

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantle_exchange::detail {

inline std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

inline std::string hex_word(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(word));
  return text;
}

}  // namespace vantle_exchange::detail
