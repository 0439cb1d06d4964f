// The greedy decoding of the scrivel runner on a scripted decoder step, and how its tokens are
// put together into text.
#include "scrivel/onnx/parakeet.hpp"

#include <gtest/gtest.h>

namespace scrivel::onnx {
namespace {

// A decoder step driven by a script; it records what it was given.
struct ScriptedStep {
  struct Call {
    std::int32_t target;
    float state;
    std::size_t frame;
  };
  std::function<std::vector<float>(std::size_t call)> logits;
  std::vector<Call> calls;

  StepFn fn() {
    return [this](std::span<const float> frame, std::int32_t target, const StepState& s1,
                  const StepState&) -> std::expected<StepOutput, ScrivelError> {
      const std::size_t n = calls.size();
      calls.push_back({target, s1.data[0], static_cast<std::size_t>(frame[0])});
      StepOutput out;
      out.logits = logits(n);
      out.state1 = {std::vector<float>(2, static_cast<float>(n + 1)), {2, 1, 1}};
      out.state2 = out.state1;
      return out;
    };
  }
};

std::vector<float> frames_carrying_index(std::size_t T) {
  std::vector<float> rows(T);
  for (std::size_t t = 0; t < T; ++t) rows[t] = static_cast<float>(t);
  return rows;
}

StepState zero() { return {std::vector<float>(2, 0.0f), {2, 1, 1}}; }

std::vector<float> hot(std::size_t n, std::size_t at) {
  std::vector<float> v(n, 0.0f);
  v[at] = 1.0f;
  return v;
}

TEST(ScrivelDecode, BlanksStatesAndSymbolLimit) {
  // Call 0: token 2; call 1: blank; call 2 onwards: token 3 (ten times on frame 1), then blanks.
  ScriptedStep step{[](std::size_t call) {
    if (call == 0) return hot(5, 2);
    if (call == 1) return hot(5, 4);
    if (call >= 2 && call < 12) return hot(5, 3);
    return hot(5, 4);
  }};
  auto rows = frames_carrying_index(4);
  auto out = greedy_decode_entry(rows, 1, 4, 5, 4, zero(), zero(), step.fn());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->ids.size(), 11u);
  EXPECT_EQ(out->ids[0], 2);
  EXPECT_EQ(out->frames[0], 0u);
  for (std::size_t i = 1; i < 11; ++i) EXPECT_EQ(out->frames[i], 1u);
  EXPECT_EQ(step.calls[0].target, 4);         // the blank id first, with zero states
  EXPECT_EQ(step.calls[0].state, 0.0f);
  EXPECT_EQ(step.calls[1].target, 2);
  EXPECT_EQ(step.calls[1].state, 1.0f);       // states of the emitting run
  EXPECT_EQ(step.calls[2].target, 2);         // after a blank: same target and states...
  EXPECT_EQ(step.calls[2].state, 1.0f);
  EXPECT_EQ(step.calls[2].frame, 1u);         // ...one frame later
  EXPECT_EQ(step.calls[12].frame, 2u);        // the eleventh run on frame 1 moves on
}

TEST(ScrivelDecode, WhichLogitsDecide) {
  const struct {
    std::vector<float> logits;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {{0, 0, 0, 5, 0, 0, 0, 5}, {7}},             // ties go to the later index
      {{0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 9}, {1}},   // values past the vocabulary never count
      {{0, 2, 1}, {1}},                            // fewer than the vocabulary: all count
      {{}, {}},                                    // none: a blank
      {{3}, {0}},                                  // one value: index 0
  };
  for (const auto& c : cases) {
    ScriptedStep step{[&](std::size_t call) { return call == 0 ? c.logits : hot(9, 8); }};
    auto rows = frames_carrying_index(1);
    auto out = greedy_decode_entry(rows, 1, 1, 9, 8, zero(), zero(), step.fn());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ids, c.ids);
  }
}

TEST(ScrivelAssemble, SpacingAndTimes) {
  const std::vector<std::string> vocab = {" hello", " ,", " world", "  two", "\tthree", " end ", "x"};
  const struct {
    std::vector<std::int32_t> ids;
    const char* text;
  } cases[] = {
      {{0, 1, 2}, "hello, world"},
      {{0, 3}, "hello two"},
      {{0, 4}, "hello three"},
      {{5}, "end"},
      {{6, 0, 99}, "x hello"},  // an id outside the vocabulary adds nothing
  };
  for (const auto& c : cases) {
    EmittedTokens e{c.ids, std::vector<std::uint64_t>(c.ids.size(), 0)};
    EXPECT_EQ(assemble_item(vocab, e).text, c.text);
  }
  auto item = assemble_item(vocab, {{0, 1, 2}, {0, 12, 25}});
  EXPECT_EQ(item.tokens, (std::vector<std::string>{" hello", " ,", " world"}));
  EXPECT_EQ(item.timestamps, (std::vector<float>{0.0f, 12 * 0.08f, 25 * 0.08f}));
  EXPECT_FLOAT_EQ(item.timestamps[1], 0.96f);
  EXPECT_FLOAT_EQ(item.timestamps[2], 2.0f);
}

}  // namespace
}  // namespace scrivel::onnx
