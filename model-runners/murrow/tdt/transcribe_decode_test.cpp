// The greedy token-and-duration decoding, on a scripted decoder-joint.
#include "murrow/tdt/transcribe.hpp"

#include <gtest/gtest.h>

namespace murrow::tdt {
namespace {

// A decoder-joint driven by a script: each call returns the next logits; it records what it saw.
struct ScriptedJoint {
  // The frame is copied into a vector because a span does not own its data, so the test can still
  // read it after decoding returns. One value per state is enough, since read_state fills a whole
  // state with the same number.
  struct Call {
    std::vector<float> frame;
    std::int32_t target;
    float state1_first;
    float state2_first;
  };
  std::function<std::vector<float>(std::size_t call, std::span<const float> frame)> logits;
  std::vector<Call> calls;
  bool broken_state = false;

  // The returned function captures this, so the ScriptedJoint has to outlive the decode call and
  // stay where it is.
  JointFn fn() {
    return [this](std::span<const float> frame, std::int32_t target, const DecoderState& s1,
                  const DecoderState& s2) -> std::expected<JointOutput, RunnerError> {
      // Taken before the push, so the first call is number 0, both for the script and for the
      // states below.
      const std::size_t n = calls.size();
      calls.push_back({{frame.begin(), frame.end()}, target, s1.data[0], s2.data[0]});
      JointOutput out;
      out.logits = logits(n, frame);
      const bool broken = broken_state;
      out.read_state = [n, broken](int which) -> std::expected<DecoderState, RunnerError> {
        if (broken) return std::unexpected(RunnerError::model(which == 1 ? "Failed to update state_h: unreadable" : "x"));
        // Call n hands back states filled with n + 1, negated for the second one: 1 and -1 after
        // call 0, 2 and -2 after call 1. A test can therefore tell which call a state came from.
        DecoderState s{std::vector<float>(1280, static_cast<float>(n + 1) * (which == 1 ? 1.0f : -1.0f)), {2, 1, 640}};
        return s;
      };
      return out;
    };
  }
};

// Logits with a one-hot token (of V) and a one-hot duration (of 5).
std::vector<float> one_hot(std::size_t vocab, std::size_t token, std::size_t duration) {
  // The token scores come first and the five duration scores follow. With 16 tokens, token 7 and
  // duration 2 set entries 7 and 18 of 21.
  std::vector<float> v(vocab + 5, 0.0f);
  v[token] = 1.0f;
  v[vocab + duration] = 1.0f;
  return v;
}

constexpr std::size_t V = 16, BLANK = 15;

// A zero duration on a blank would leave the decoder on the same frame forever, so it has to move
// on by one. With no token emitted, the target stays the blank.
TEST(TdtDecode, BlankWithZeroDurationVisitsEveryFrameOnce) {
  ScriptedJoint joint{[](std::size_t, std::span<const float>) { return one_hot(V, BLANK, 0); }};
  const std::vector<float> enc(3 * 7, 0.0f);
  auto out = greedy_tdt_decode(enc, 3, 7, V, joint.fn());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ids.empty());
  EXPECT_EQ(joint.calls.size(), 7u);
  for (const auto& c : joint.calls) EXPECT_EQ(c.target, static_cast<std::int32_t>(BLANK));
}

// The script never gives a blank and never advances, so kMaxSymbolsPerFrame alone ends each frame:
// 2 frames of 10 tokens make 20.
TEST(TdtDecode, TenSymbolsAtMostPerFrame) {
  ScriptedJoint joint{[](std::size_t, std::span<const float>) { return one_hot(V, 4, 0); }};
  const std::vector<float> enc(2 * 2, 0.0f);
  auto out = greedy_tdt_decode(enc, 2, 2, V, joint.fn());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->ids.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(out->frames[i], i / 10);
}

TEST(TdtDecode, DurationsSkipFrames) {
  // Frame t's vector carries t; the script answers by frame.
  const std::size_t T = 10;
  // With one dimension, entry t of the row-major matrix is the whole vector of frame t.
  std::vector<float> enc(T);
  for (std::size_t t = 0; t < T; ++t) enc[t] = static_cast<float>(t);
  ScriptedJoint joint{[](std::size_t, std::span<const float> frame) {
    switch (static_cast<int>(frame[0])) {
      case 0: return one_hot(V, BLANK, 3);  // blank, skip to 3
      case 3: return one_hot(V, 7, 2);      // token 7, skip to 5
      default: return one_hot(V, BLANK, 1);
    }
  }};
  auto out = greedy_tdt_decode(enc, 1, T, V, joint.fn());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->ids, std::vector<std::size_t>{7});
  // The recorded frame is the one where the token was found, 3, not frame 5 where its duration
  // leads.
  EXPECT_EQ(out->frames, std::vector<std::size_t>{3});
  std::vector<float> visited;
  for (const auto& c : joint.calls) visited.push_back(c.frame[0]);
  EXPECT_EQ(visited, (std::vector<float>{0, 3, 5, 6, 7, 8, 9}));
}

TEST(TdtDecode, TiesGoToTheHigherIdAndStatesFollowTokens) {
  ScriptedJoint joint{[](std::size_t call, std::span<const float>) {
    std::vector<float> v(V + 5, 0.0f);
    if (call == 0) {
      v[5] = v[9] = 2.0f;  // tie: 9 wins
    } else {
      v[BLANK] = 1.0f;
    }
    v[V + 1] = 1.0f;
    // Replaces the duration set just above for call 0, leaving 0 and 3 tied.
    if (call == 0) v[V + 1] = 0.0f, v[V + 0] = 1.0f, v[V + 3] = 1.0f;  // duration tie: 3 wins
    return v;
  }};
  const std::vector<float> enc(6, 0.0f);
  auto out = greedy_tdt_decode(enc, 1, 6, V, joint.fn());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->ids, std::vector<std::size_t>{9});
  ASSERT_EQ(joint.calls.size(), 4u);  // frames 0, then 3 (the tied duration), 4 and 5
  EXPECT_EQ(joint.calls[0].state1_first, 0.0f);
  EXPECT_EQ(joint.calls[1].target, 9);
  EXPECT_EQ(joint.calls[1].state1_first, 1.0f);   // replaced after the token
  EXPECT_EQ(joint.calls[1].state2_first, -1.0f);
  // Call 1 gave a blank. Had its states been taken over, the value here would be 2.
  EXPECT_EQ(joint.calls[2].state1_first, 1.0f);   // a blank leaves them alone
}

TEST(TdtDecode, UnreadableStateIsAModelError) {
  // The script must yield a token, because a blank would not cause the state to be read and the
  // failure would stay hidden.
  ScriptedJoint joint{[](std::size_t, std::span<const float>) { return one_hot(V, 3, 1); }};
  joint.broken_state = true;
  const std::vector<float> enc(4, 0.0f);
  auto out = greedy_tdt_decode(enc, 1, 4, V, joint.fn());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Model error: Failed to update state_h: unreadable");
}

TEST(TdtDecode, NoFramesNoTokens) {
  ScriptedJoint joint{[](std::size_t, std::span<const float>) { return one_hot(V, 3, 1); }};
  // The encoder output is empty but the dimension is not zero; the result is a success with no
  // joint call.
  auto out = greedy_tdt_decode({}, 4, 0, V, joint.fn());
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ids.empty());
  EXPECT_TRUE(joint.calls.empty());
}

}  // namespace
}  // namespace murrow::tdt
