/*
 * Checks the small value types and pure functions that engines share: error texts, provider names,
 * the choice of a provider, the conversion of seconds to milliseconds and the CPU placement. No
 * model is loaded and no state is shared, so the tests can run in any order. Where texts are
 * compared they are compared whole, so a change of wording in the library has to be made here too.
 */
#include "velto_asr/engine.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velto_asr {
namespace {

using Kind = ExecutionProvider::Kind;

TEST(AsrError, DisplayPrefixes) {
  // The empty text in the first row shows that the prefix keeps its colon and trailing space even
  // when there is nothing to add.
  const struct {
    AsrError error;
    const char* display;
  } cases[] = {
      {AsrError::not_found(""), "asr model not found: "},
      {AsrError::download_failed("x"), "asr model download failed: x"},
      {AsrError::inference_failed("x"), "asr inference failed: x"},
      {AsrError::identity_mismatch("x"), "asr engine identity mismatch: x"},
      {AsrError::unsupported_backend("x"), "unsupported asr backend: x"},
      {AsrError::busy("held"), "asr engine busy: held"},
  };
  for (const auto& c : cases) EXPECT_EQ(asr_engine_error_fmt(c.error), c.display);
}

TEST(ExecutionProvider, NamesAndEquality) {
  EXPECT_EQ(execution_provider_name(ExecutionProvider::other("npu")), "npu");
  EXPECT_EQ(execution_provider_name(Kind::DirectMl), "directml");
  EXPECT_EQ(execution_provider_name(Kind::CoreMl), "coreml");
  EXPECT_EQ(execution_provider_debug_name(Kind::DirectMl), "DirectMl");
  // The debug name wraps free text in Other("..."), so it cannot be mistaken for a built-in kind,
  // while the plain name prints the text alone.
  EXPECT_EQ(execution_provider_debug_name(ExecutionProvider::other("npu")), "Other(\"npu\")");
  EXPECT_EQ(ExecutionProvider::other("a"), ExecutionProvider::other("a"));
  EXPECT_NE(ExecutionProvider::other("a"), ExecutionProvider::other("b"));
  EXPECT_NE(ExecutionProvider(Kind::Cpu), ExecutionProvider(Kind::Cuda));
  const std::vector<ExecutionProvider> list = {Kind::Cpu, ExecutionProvider::other("npu")};
  EXPECT_EQ(clone_provider_list(list), list);
}

TEST(SelectExecutionProvider, ChoosesOrRefuses) {
  const std::vector<ExecutionProvider> cpu = {Kind::Cpu};
  const std::vector<ExecutionProvider> cpu_cuda = {Kind::Cpu, Kind::Cuda};
  const std::vector<ExecutionProvider> none;
  EXPECT_EQ(select_execution_provider(AcceleratorChoice::Auto, cpu).value(), Kind::Cpu);
  // Auto prefers the accelerator although Cpu comes first in the list, so the order of the list
  // does not decide. With an empty list it still falls back to Cpu.
  EXPECT_EQ(select_execution_provider(AcceleratorChoice::Auto, cpu_cuda).value(), Kind::Cuda);
  EXPECT_EQ(select_execution_provider(AcceleratorChoice::Auto, none).value(), Kind::Cpu);
  EXPECT_EQ(select_execution_provider(AcceleratorChoice::Cpu, cpu).value(), Kind::Cpu);
  EXPECT_EQ(select_execution_provider(AcceleratorChoice::Cuda, cpu_cuda).value(), Kind::Cuda);

  // A device named explicitly is refused when it is absent, with no quiet fallback to the CPU as
  // under Auto; the text lists what the build does have.
  auto cuda = select_execution_provider(AcceleratorChoice::Cuda, cpu);
  ASSERT_FALSE(cuda);
  EXPECT_EQ(cuda.error().kind, AsrErrorKind::UnsupportedBackend);
  EXPECT_EQ(asr_engine_error_fmt(cuda.error()),
            "unsupported asr backend: \"cuda\" was requested but this build only has [cpu] compiled in");
  auto dml = select_execution_provider(AcceleratorChoice::DirectMl, none);
  ASSERT_FALSE(dml);
  EXPECT_EQ(dml.error().text, "\"directml\" was requested but this build only has [] compiled in");
  // Free-text providers never stand in for a named device.
  const std::vector<ExecutionProvider> other = {ExecutionProvider::other("cuda")};
  // This provider prints as "cuda" too, so a match by name would wrongly accept it; the comparison
  // has to be by kind.
  EXPECT_FALSE(select_execution_provider(AcceleratorChoice::Cuda, other));
}

TEST(SecondsToMs, RoundsHalfAwayAndSaturates) {
  const struct {
    float seconds;
    std::uint32_t ms;
  } cases[] = {
      {1.2345f, 1235},
      {0.0005f, 1},
      {-0.3f, 0},
      {0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {5000000.0f, 4294967295u},
      {0.08f, 80},
      {0.16f, 160},
      {std::numeric_limits<float>::infinity(), 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_ms(c.seconds), c.ms) << c.seconds;
}

TEST(EnginePlacement, StreamingPlacementIsCpu) {
  const EnginePlacement p = cpu_placement();
  EXPECT_EQ(p.device_label, "cpu");
  EXPECT_EQ(p.providers, std::vector<ExecutionProvider>{Kind::Cpu});
  EXPECT_EQ(p.execution_provider, Kind::Cpu);
  EXPECT_EQ(accelerator_choice_name(AcceleratorChoice::Auto), "auto");
  EXPECT_EQ(accelerator_choice_name(AcceleratorChoice::DirectMl), "directml");
}

}  // namespace
}  // namespace velto_asr
