#pragma once

// Program diagnostics: decoding exchange programs back into operations with their cycles and
// addresses, and checking an emitted tile program against the schedule it was built from.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "vantle_exchange/error.hpp"
#include "vantle_exchange/tile_schedule.hpp"

namespace vantle_exchange::diagnostic {

/// The stream an incoming control travels on: PIC (the receive pointer and the paired
/// format) or XPIC (the receive mux).
enum class IncomingControlStream : std::uint8_t { Pic = 0, Xpic = 1 };

/// One incoming control in the layout of its stream's delay word: for `Pic`, bit 18 selector
/// (0 pointer, 1 paired format) and bits 17..0 value; for `Xpic`, bit 13 paired flag and bits
/// 12..0 mux value.
struct IncomingControl {
  /// The stream it travels on.
  IncomingControlStream stream;
  /// The control in its stream's layout (above).
  std::uint32_t value;

  /// Equal when every field is.
  friend bool operator==(const IncomingControl&, const IncomingControl&) = default;
};

/// Which instruction form carried a send.
enum class SendEncoding : std::uint8_t {
  Explicit = 0,  ///< SEND
  Offset = 1,    ///< SENDOFF
  Pic = 2,       ///< SENDPIC, with one incoming control
  PicPair = 3,   ///< SENDPICP pair, with two
};

/// The incoming controls a send carries: none, one, or two (XPIC first). It holds at most two;
/// further ones are not kept.
class SendControls {
 public:
  /// The most controls a send carries.
  static constexpr std::size_t CAPACITY = 2;

  SendControls() = default;
  /// The first two of `controls`.
  SendControls(std::initializer_list<IncomingControl> controls) {
    for (const IncomingControl& control : controls) {
      push_back(control);
    }
  }

  /// Adds `control`, unless two are held already.
  void push_back(const IncomingControl& control) {
    if (size_ < CAPACITY) {
      items_[size_++] = control;
    }
  }
  /// The number of controls held.
  std::size_t size() const { return size_; }
  /// Whether the send carries no control.
  bool empty() const { return size_ == 0; }
  /// Control `i`, which must be below `size()`.
  const IncomingControl& operator[](std::size_t i) const { return items_[i]; }
  /// The first control.
  const IncomingControl* begin() const { return items_.data(); }
  /// Past the last control.
  const IncomingControl* end() const { return items_.data() + size_; }

  /// Equal when they hold the same controls in the same order.
  friend bool operator==(const SendControls& a, const SendControls& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<IncomingControl, CAPACITY> items_{};
  std::size_t size_ = 0;
};

/// The operations an exchange word decodes to. `Delay`: a plain delay, whose length is the
/// decoded operation's advance.
struct Delay {
  /// Always equal: a delay's length is the operation's advance.
  friend bool operator==(const Delay&, const Delay&) = default;
};
/// A send: the form that carried it, the words it sends, its address operand, its send
/// control and the incoming controls it carries.
struct Send {
  /// The instruction form.
  SendEncoding encoding;
  /// The words it sends, one per cycle.
  std::uint32_t words;
  /// The operand field as written: the word address of a SEND or SENDPICP (bits 20..3), the
  /// base word of a SENDOFF (bits 13..3), the control operand of a SENDPIC (bits 17..0).
  std::uint32_t raw_operand;
  /// The send control (bits 2..0: the route, bit 2 a 64-bit send); a SENDPIC has none.
  std::optional<std::uint8_t> send_control;
  /// The incoming controls it carries.
  SendControls controls;

  /// Equal when every field is.
  friend bool operator==(const Send&, const Send&) = default;
};
/// A sync word.
struct Sync {
  /// Its operand, bits 7..0.
  std::uint8_t operand;
  /// Equal when every field is.
  friend bool operator==(const Sync&, const Sync&) = default;
};
/// The return word that ends a row or a program.
struct Return {
  /// Always equal.
  friend bool operator==(const Return&, const Return&) = default;
};
/// A word the decoder does not know, kept as it is.
struct Unknown {
  /// The word.
  std::uint32_t word;
  /// Equal when every field is.
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
/// What one decoded word, or SENDPICP pair, does.
using PlanOperation = std::variant<Delay, IncomingControl, Send, Sync, Return, Unknown>;

/// One decoded word: what it does, how many cycles it occupies and how many words it takes.
struct DecodedOperation {
  /// What it does.
  PlanOperation operation;
  /// The cycles it occupies on the tile's timeline.
  std::uint32_t advance;
  /// The words it takes: 2 for a SENDPICP pair, else 1.
  std::uint32_t width;

  /// Equal when every field is.
  friend bool operator==(const DecodedOperation&, const DecodedOperation&) = default;
};

/// One instruction of a decoded program: where it lies, when it issues and what it does.
struct DecodedPlanInstruction {
  /// The index of its first word in the program.
  std::uint32_t word_offset;
  /// The byte address of its first word, when the program's base address was given.
  std::optional<std::uint32_t> address;
  /// The cycle at which it issues, counted from 0.
  std::uint32_t start_cycle;
  /// The cycle at which the next instruction issues.
  std::uint32_t end_cycle;
  /// What it does.
  PlanOperation operation;

  /// Equal when every field is.
  friend bool operator==(const DecodedPlanInstruction&, const DecodedPlanInstruction&) = default;
};

/// A decoded program.
struct PlanProgramDiagnostic {
  /// Every instruction, in program order.
  std::vector<DecodedPlanInstruction> instructions;
  /// The program's length in cycles: the sum of every instruction's advance.
  std::uint32_t event_cycles;
  /// The number of words decoded.
  std::uint32_t row_words;

  /// Equal when every field is.
  friend bool operator==(const PlanProgramDiagnostic&, const PlanProgramDiagnostic&) = default;
};

/// Decodes the word at `offset`; a SENDPICP pair takes its payload word with it. Unknown words
/// are `Unknown`, never an error. Fails with "truncated SENDPICP payload" when a pair's payload
/// is missing, and with "decode offset out of range" when `offset` is past the words.
Result<DecodedOperation> decode_operation(std::span<const std::uint32_t> words, std::size_t offset);

/// Decodes every word, with issue intervals from cycle 0 and byte addresses from
/// `base_address` when given. Fails with "truncated SENDPICP payload", "diagnostic event horizon
/// overflow" or "diagnostic row address overflow".
Result<PlanProgramDiagnostic> diagnose_plan_program(std::span<const std::uint32_t> words,
                                                    std::optional<std::uint32_t> base_address);

/// The ordering key of controls: `Pic` before `Xpic`, then by value.
std::pair<std::uint8_t, std::uint32_t> control_key(const IncomingControl& control);

/// Checks that `words` delivers exactly the receive controls of `schedule`, on their cycles,
/// sends exactly its payload intervals and ends at its horizon. Returns the program's
/// diagnostic, or the first difference. On a control mismatch it first emits a debug event that
/// pinpoints the first difference; `tile` only labels that event.
Result<PlanProgramDiagnostic> validate_tile_program(std::size_t tile,
                                                    const TileProgramSchedule& schedule,
                                                    std::span<const std::uint32_t> words);

/// Writes "Pic" or "Xpic".
std::ostream& operator<<(std::ostream& out, IncomingControlStream stream);
/// Writes `IncomingControl { stream: Xpic, value: ... }`.
std::ostream& operator<<(std::ostream& out, const IncomingControl& control);
/// Writes the form's name: "Explicit", "Offset", "Pic" or "PicPair".
std::ostream& operator<<(std::ostream& out, SendEncoding encoding);
/// Writes the controls as a list in brackets.
std::ostream& operator<<(std::ostream& out, const SendControls& controls);
/// Writes the operation's debug text: `Delay`, `Send { encoding: Explicit, ... }`, `Sync(3)`...
std::ostream& operator<<(std::ostream& out, const PlanOperation& operation);
/// Writes the instruction's debug text, every field named.
std::ostream& operator<<(std::ostream& out, const DecodedPlanInstruction& instruction);
/// Writes the diagnostic's debug text, every instruction included.
std::ostream& operator<<(std::ostream& out, const PlanProgramDiagnostic& diagnostic);

}  // namespace vantle_exchange::diagnostic
