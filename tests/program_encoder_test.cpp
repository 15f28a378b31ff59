/*
 * Checks the encoders that turn scheduled sender rows and receive events into program words,
 * against fixed reference words and exact error messages. The shared rows S and T and the event
 * helpers X and P feed most cases. Each result passes through describe, so an expected program and
 * an expected failure compare the same way and a mismatch prints both sides. The tests run from
 * single send-control words, through whole programs built up to a horizon, down to the helpers
 * that append delays and split sender payloads to reach a word parity.
 */
#include <gtest/gtest.h>

#include <vector>

#include "test_support.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/program_encoder.hpp"

namespace vantle_exchange {
namespace {

using testing_support::hex_words;
using Words = std::vector<std::uint32_t>;

// A SEND of 64 words from word address 0x4000 in direction 1.
constexpr std::uint32_t I = 0x7FE20001;
// S: the send starts after a 31-cycle delay, payload [31, 95). T: the send starts at once.
const Row S = {ROW_ENTRY_INSTRUCTION, delay(30), I, RETURN_INSTRUCTION, 0, 0, 0, 0, 0};
const Row T = {ROW_ENTRY_INSTRUCTION, I, RETURN_INSTRUCTION, 0, 0, 0, 0, 0, 0};
// Each pairs a row with the cycle its payload starts and the cycle after its last word, matching
// the spans given above.
const ScheduledSenderRow S0{S, 31, 95};
const ScheduledSenderRow T0{T, 0, 64};

// An ordinary-source receive event at `cycles`; every X shares one control word, so the cases
// differ only in timing.
ReceiveEvent X(std::uint32_t cycles) {
  return {cycles, delay_xpic(0, 0, 5), ReceiveEventKind::OrdinarySource};
}
// A pointer receive event at `cycles`, likewise with one fixed control word.
ReceiveEvent P(std::uint32_t cycles) {
  return {cycles, delay_pic(0, 0, 0x14000), ReceiveEventKind::Pointer};
}

// Renders a result as hex words or as the error's text, so programs and failures compare as
// strings.
std::string describe(const Result<Words>& program) {
  return program ? hex_words(*program) : to_string(program.error());
}

// The expected result of a case that must fail with a schedule error carrying `message`.
Result<Words> fails(std::string_view message) {
  return std::unexpected(ExchangeError::schedule(message));
}

// A pair takes one ordinary event and one pointer or format event on the same cycle, in either
// order. The checks below push each rule past its limit: a count of 64, an address of 0x40000, a
// third argument of 8, and one or three events all fail as operand errors. Two events of one kind
// name the side that is missing, and events a cycle apart fail on time.
TEST(SendControlEncoders, ReferenceWords) {
  const ReceiveEvent neutral{189, delay_xpic(0, 0, TILE_MUX_EXCHANGE),
                             ReceiveEventKind::OrdinaryNeutral};
  const ReceiveEvent pointer{189, delay_pic(0, 0, 0x15000), ReceiveEventKind::Pointer};
  EXPECT_EQ(encode_send_control_pair(42, 0x14021, 1, std::vector{neutral, pointer}),
            (SendControlPair{0xF54A0109, 0x19015000}));

  const ReceiveEvent source{1, delay_xpic(0, 0, 0), ReceiveEventKind::OrdinarySource};
  const ReceiveEvent format{1, delay_pic(0, 1, 1), ReceiveEventKind::Format};
  const SendControlPair expected{0xF8000000, 0x00000001};
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{source, format}), expected);
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{format, source}), expected);

  const auto operand = std::unexpected(ExchangeError::schedule("SENDPICP operand"));
  EXPECT_EQ(encode_send_control_pair(64, 0, 0, std::vector{source, format}), operand);
  EXPECT_EQ(encode_send_control_pair(0, 0x40000, 0, std::vector{source, format}), operand);
  EXPECT_EQ(encode_send_control_pair(0, 0, 8, std::vector{source, format}), operand);
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{source}), operand);
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{source, format, format}), operand);
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{source, source}),
            std::unexpected(ExchangeError::schedule("SENDPICP PIC control")));
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{format, format}),
            std::unexpected(ExchangeError::schedule("SENDPICP XPIC control")));
  ReceiveEvent late_format = format;
  late_format.cycles = 2;
  EXPECT_EQ(encode_send_control_pair(0, 0, 0, std::vector{source, late_format}),
            std::unexpected(ExchangeError::schedule("SENDPICP event time")));

  // A single control accepts a count of 63, and the last check shows it rejects 64.
  EXPECT_EQ(encode_send_control(63, {0, delay_pic(0, 1, 2), ReceiveEventKind::Format}),
            0x77FC0002u);
  EXPECT_EQ(encode_send_control(0, {0, delay_xpic(0, 1, 0x640), ReceiveEventKind::PairedNeutral}),
            0x70140640u);
  EXPECT_EQ(encode_send_control(64, P(1)),
            std::unexpected(ExchangeError::schedule("SENDPIC count")));
}

// One program to build: its senders, receive events and horizon, which is the cycle the program
// must end on, plus the words or error expected.
struct ProgramCase {
  const char* text;
  std::vector<ScheduledSenderRow> senders;
  std::vector<ReceiveEvent> events;
  std::uint32_t horizon;
  Result<Words> expected;
};

TEST(BuildScheduledProgram, ReferencePrograms) {
  constexpr std::uint32_t RET = RETURN_INSTRUCTION;
  // Each send_off(n) after the initial SEND adds n + 1 words, so this row carries 64 + 4096 + 840
  // = 5000.
  const Row long_message = {
      ROW_ENTRY_INSTRUCTION, I, send_off(4095, 1, 0), send_off(839, 1, 0), RET, 0, 0, 0, 0};
  // delay(4) takes 5 cycles between the sends, so the payload spans 64 + 5 + 10 = 79 cycles with a
  // gap and is refused.
  const Row gapped = {ROW_ENTRY_INSTRUCTION, I, delay(4), send_off(9, 1, 0), RET, 0, 0, 0, 0};
  // Both orders of X(10) and P(10) give the same words. A horizon on the last event needs no
  // trailing delay, while one before it fails. S0 ends at 95, so a second message from 94 overlaps
  // it.
  const ProgramCase cases[] = {
      {"nothing, horizon 0", {}, {}, 0, Words{RET}},
      {"nothing, horizon 100", {}, {}, 100, Words{0x40A00063, RET}},
      {"nothing, horizon 600000", {}, {}, 600000, Words{0x40A7FFFF, 0x40A127BF, RET}},
      {"S alone", {S0}, {}, 95, Words{0x40A0001E, 0x7FE20001, RET}},
      {"5000 words",
       {{long_message, 0, 5000}},
       {},
       5000,
       Words{0x7FE20001, send_off(4095, 1, 0), send_off(839, 1, 0), RET}},
      {"S with X(50)", {S0}, {X(50)}, 95, Words{0x40A0001E, 0x7A220001, 0x75B00005, RET}},
      {"T with X(20), P(20)",
       {T0},
       {X(20), P(20)},
       64,
       Words{0x78020001, 0x72200001, 0xF5820099, 0x00154000, RET}},
      {"S with X(41), X(61), P(61)",
       {S0},
       {X(41), X(61), P(61)},
       95,
       Words{0x40A0001E, 0x79020001, 0x72500005, 0x70000001, 0xF44200E9, 0x00154000, RET}},
      {"X(40)", {}, {X(40)}, 100, Words{0x6409C005, 0x40A0003B, RET}},
      {"P(1000)", {}, {P(1000)}, 1000, Words{0x40A00367, 0x63F94000, RET}},
      {"X(10), P(10)",
       {},
       {X(10), P(10)},
       100,
       Words{0x40A00007, 0x40A00000, 0xF7E00000, 0x00154000, 0x40A0001A, RET}},
      {"P(10), X(10) in placement order",
       {},
       {P(10), X(10)},
       100,
       Words{0x40A00007, 0x40A00000, 0xF7E00000, 0x00154000, 0x40A0001A, RET}},
      {"S with X(95), its end cycle",
       {S0},
       {X(95)},
       95,
       Words{0x40A0001E, 0x7FC20001, 0x70100005, RET}},
      {"X(40) then a pair at 41",
       {},
       {X(40), X(41), P(41)},
       100,
       fails("SENDPICP instruction alignment")},
      {"single event at 0", {}, {X(0)}, 100, fails("receive control issue interval")},
      {"pair at 0", {}, {X(0), P(0)}, 100, fails("receive control at phase entry")},
      {"S with X(31)", {S0}, {X(31)}, 95, fails("send control order")},
      {"S with X(32)", {S0}, {X(32)}, 95, fails("unencodable initial send control")},
      {"horizon before the last event", {}, {X(40)}, 39, fails("plan delay order")},
      {"horizon on the last event", {}, {X(40)}, 40, Words{0x6409C005, RET}},
      {"gapped sends", {{gapped, 0, 79}}, {}, 79, fails("sender payload horizon")},
      {"overlapping messages", {S0, {S, 94, 158}}, {}, 158, fails("overlapping outgoing messages")},
      {"three controls on one cycle",
       {},
       {X(10), P(10), P(10)},
       100,
       fails("incompatible simultaneous receive controls")},
      {"a format control beyond its delay's reach",
       {},
       {{300, delay_pic(0, 1, 1), ReceiveEventKind::Format}},
       300,
       Words{0x40A000AB, 0x63FC0001, RET}},
      {"a control word that is no delay",
       {},
       {{5, 0x78000001, ReceiveEventKind::Pointer}},
       10,
       fails("receive timed event")},
  };
  // Every program that builds must end exactly on its horizon, as plan_event_cycles reads it back
  // from the words.
  for (const ProgramCase& c : cases) {
    const auto program = build_scheduled_program(c.senders, c.events, c.horizon);
    EXPECT_EQ(describe(program), describe(c.expected)) << c.text;
    if (program) {
      EXPECT_EQ(plan_event_cycles(*program), c.horizon) << c.text;
    }
  }
}

TEST(BuildScheduledProgram, SendersInAnyOrderAndMessagesBackToBack) {
  // Starts at 95, the cycle S0's payload ends. Although it is listed first, the output holds S0's
  // words first, then this SEND directly after with no delay between.
  const ScheduledSenderRow later{S, 95, 159};
  const auto program = build_scheduled_program(std::vector{later, S0}, {}, 159);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(hex_words(*program), hex_words(Words{0x40A0001E, I, I, RETURN_INSTRUCTION}));
}

TEST(AppendReceiveEvents, WithoutAlignmentInsideARow) {
  Words words;
  std::uint32_t cycles = 0;
  // With alignment off, the events are written as they fall, and cycles still ends on the horizon
  // of 100.
  ASSERT_TRUE(append_receive_events(words, cycles, std::vector{X(10), P(10)}, 100, false));
  EXPECT_EQ(hex_words(words), hex_words(Words{0x40A00008, 0xF7E00000, 0x00154000, 0x40A0001A}));
  EXPECT_EQ(cycles, 100u);
}

TEST(AppendPlainDelayAligned, ReachesTheParityOrFails) {
  // length is how many words precede the delay, from and to bound the cycles to fill, and parity
  // is the required remainder of the final word count modulo 2.
  struct Case {
    std::size_t length;
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t parity;
    Result<Words> expected;
  };
  // delay(n) takes n + 1 cycles. Filling 0 to 9 from empty needs 8 + 1 over two words to end even,
  // but after one word a single delay(8) does it. Filling 0 to 1 gives one odd word. No cycles
  // means no words can be added. A single delay reaches at most 0x80000 cycles, hence the splits
  // near that count.
  const Case cases[] = {
      {0, 0, 9, 0, Words{delay(7), delay(0)}},
      {1, 0, 9, 0, Words{delay(8)}},
      {0, 0, 1, 0, fails("SENDPICP instruction alignment")},
      {0, 5, 5, 0, Words{}},
      {1, 5, 5, 0, fails("SENDPICP instruction alignment")},
      {0, 6, 5, 0, fails("plan delay order")},
      {0, 0, 0x80001, 0, Words{delay(0x7FFFF), delay(0)}},
      {0, 0, 0x80000, 0, Words{delay(0x7FFFE), delay(0)}},
      // The early words leave one cycle for each word still to come.
      {1, 0, 0x80001, 0, Words{delay(0x7FFFE), delay(0), delay(0)}},
  };
  for (const Case& c : cases) {
    Words words(c.length, RETURN_INSTRUCTION);
    std::uint32_t cycles = c.from;
    const Status status = append_plain_delay_aligned(words, cycles, c.to, c.parity);
    // Keeps only the words appended after the prefilled ones, or carries the error through.
    const Result<Words> appended =
        status ? Result<Words>(
                     Words(words.begin() + static_cast<std::ptrdiff_t>(c.length), words.end()))
               : std::unexpected(status.error());
    EXPECT_EQ(describe(appended), describe(c.expected))
        << c.length << ": " << c.from << " to " << c.to;
    // On success, cycles must land on `to` and the whole buffer, prefilled words included, on the
    // parity.
    if (status) {
      EXPECT_EQ(cycles, c.to);
      EXPECT_EQ(words.size() % 2, c.parity);
    }
  }
}

TEST(SenderPayload, StepsOverTheWordsOfASendControlPair) {
  // The pair's payload word looks like a second SEND and like a delay; neither may count.
  const Row looks_like_send = {
      ROW_ENTRY_INSTRUCTION, I, 0xF0E00003, 0x78400001, RETURN_INSTRUCTION, 0, 0, 0, 0};
  // Only the initial SEND counts, so the payload is its 64 words.
  EXPECT_EQ(sender_payload(looks_like_send), (SenderPayload{I, 64}));
  // A second SEND outside a pair is rejected rather than added to the payload.
  const Row two_sends = {ROW_ENTRY_INSTRUCTION, I, 0x78400001, RETURN_INSTRUCTION, 0, 0, 0, 0, 0};
  EXPECT_EQ(sender_payload(two_sends),
            std::unexpected(ExchangeError::schedule("multiple initial sends")));
  // send_off words with no initial SEND give no payload at all.
  const Row no_send = {
      ROW_ENTRY_INSTRUCTION, send_off(3, 1, 0), RETURN_INSTRUCTION, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sender_payload(no_send), std::unexpected(ExchangeError::schedule("sender payload")));
  // Without a send control the message has no route.
  const Row nowhere = {ROW_ENTRY_INSTRUCTION, 0x7FE20000, RETURN_INSTRUCTION, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(sender_payload(nowhere), std::unexpected(ExchangeError::schedule("send control")));
  const Row with_send_offs = {ROW_ENTRY_INSTRUCTION,
                              I,
                              send_off(4095, 1, 0),
                              send_off(9, 1, 0),
                              RETURN_INSTRUCTION,
                              0,
                              0,
                              0,
                              0};
  // Each send_off(n) adds n + 1 words: 64 + 4096 + 10.
  EXPECT_EQ(sender_payload(with_send_offs), (SenderPayload{I, 64 + 4096 + 10}));
}

TEST(EmitSenderWords, SplitsOneChunkForParity) {
  Words words;
  std::uint32_t cycles = 0, remaining = 64, sent = 0;
  bool started = false;
  // Sending 19 of 64 words at parity 0 splits the one chunk so that two words are written;
  // remaining, sent and started advance to match.
  ASSERT_TRUE(emit_sender_words(words, cycles, I, 1, remaining, sent, started, 19, 0u));
  EXPECT_EQ(hex_words(words), hex_words(Words{0x78020001, 0x72200001}));
  EXPECT_EQ(remaining, 45u);
  EXPECT_EQ(sent, 19u);
  EXPECT_TRUE(started);

  Words one_word;
  std::uint32_t c = 0, r = 64, s = 0;
  bool st = false;
  // One word cannot be split into two, so an even word count is out of reach.
  EXPECT_EQ(emit_sender_words(one_word, c, I, 1, r, s, st, 1, 0u),
            std::unexpected(ExchangeError::schedule("SENDPICP instruction alignment")));
  Words none;
  std::uint32_t c2 = 0, r2 = 64, s2 = 0;
  bool st2 = false;
  // Zero words with no parity asked cannot start the message; 65 exceeds the 64 remaining.
  EXPECT_EQ(emit_sender_words(none, c2, I, 1, r2, s2, st2, 0, std::nullopt),
            std::unexpected(ExchangeError::schedule("unencodable initial send control")));
  EXPECT_EQ(emit_sender_words(none, c2, I, 1, r2, s2, st2, 65, std::nullopt),
            std::unexpected(ExchangeError::schedule("sender payload overflow")));
}

// A payload of several chunks: the first up to 64 words (4096 once the message has started),
// then 4096 each. Fixing the parity splits the last chunk of two or more words in front.
TEST(EmitSenderWords, SplitsTheLastChunkThatCanBeSplit) {
  // started says the message has already begun, which lifts the first chunk's cap from 64 to 4096;
  // chunks lists each emitted word's advance.
  struct Case {
    bool started;
    std::uint32_t count;
    std::uint32_t parity;
    std::vector<std::uint32_t> chunks;
  };
  // For 65 words at parity 1, the plain split 64, 1 gives two words, so the 64 becomes 1, 63 for
  // three. For 64 + 4096 + 2 at parity 0, the last chunk of two or more is the final 2, split into
  // 1, 1.
  const std::vector<Case> cases = {
      {false, 65, 0, {64, 1}},
      {false, 65, 1, {1, 63, 1}},
      {false, 64 + 4096 + 1, 0, {64, 1, 4095, 1}},
      {false, 64 + 4096 + 2, 0, {64, 4096, 1, 1}},
      {true, 4097, 1, {1, 4095, 1}},
      {true, 8192, 1, {4096, 1, 4095}},
      {true, 8192, 0, {4096, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << (c.started ? " started" : " new") << " parity " << c.parity);
    Words words;
    std::uint32_t cycles = 0, remaining = c.count, sent = 0;
    bool started = c.started;
    ASSERT_TRUE(
        emit_sender_words(words, cycles, I, 1, remaining, sent, started, c.count, c.parity));
    std::vector<std::uint32_t> chunks;
    for (const std::uint32_t word : words) {
      // instruction_advance reads back how many words each emitted word sends, giving the chunk
      // sizes in order.
      chunks.push_back(instruction_advance(word));
    }
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(words.size() % 2, c.parity);
    // Each word sent takes one cycle, so cycles ends on the count and nothing is left to send.
    EXPECT_EQ(cycles, c.count);
    EXPECT_EQ(remaining, 0u);
  }
  // A message that has started and sends one more word cannot change its parity.
  Words words;
  std::uint32_t cycles = 0, remaining = 1, sent = 0;
  bool started = true;
  EXPECT_EQ(emit_sender_words(words, cycles, I, 1, remaining, sent, started, 1, 0u),
            std::unexpected(ExchangeError::schedule("SENDPICP instruction alignment")));
}

}  // namespace
}  // namespace vantle_exchange
