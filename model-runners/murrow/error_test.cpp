/*
 * Pins the exact display text of every error kind, with each error built through its factory
 * function.
 */
#include "murrow/error.hpp"

#include <gtest/gtest.h>

namespace murrow {
namespace {

TEST(RunnerError, DisplayIsKindPrefixThenText) {
  // The last row has an empty message: the prefix stays whole, its trailing space included.
  const struct {
    RunnerError error;
    const char* display;
  } cases[] = {
      {RunnerError::io("disk gone"), "IO error: disk gone"},
      {RunnerError::runtime("bad graph"), "ONNX Runtime error: bad graph"},
      {RunnerError::audio("too short"), "Audio processing error: too short"},
      {RunnerError::model("no output"), "Model error: no output"},
      {RunnerError::tokenizer("bad piece"), "Tokenizer error: bad piece"},
      {RunnerError::config("no vocab"), "Config error: no vocab"},
      {RunnerError::model(""), "Model error: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

}  // namespace
}  // namespace murrow
