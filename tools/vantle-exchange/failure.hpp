#pragma once

// How the tool refuses: one line for the user and the exit status that goes with it.

#include <stdexcept>
#include <string>

namespace vantle_exchange::cli {

/// The input was wrong: a file that cannot be read, malformed text or JSON, a value out of range.
inline constexpr int BAD_INPUT = 2;
/// The input was well formed but the phase cannot be compiled.
inline constexpr int CANNOT_COMPILE = 1;

/// Thrown inside the tool only; `main` prints `what()` on one line and exits with `status`.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

[[noreturn]] inline void bad_input(const std::string& message) {
  throw Failure(BAD_INPUT, message);
}

}  // namespace vantle_exchange::cli
