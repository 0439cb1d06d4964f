/*
 * Checks the endings that bypass or follow the finish stage: the cleanup watchdog, a failure
 * before finishing, and the folding in of an injection result. Dictations are built from the
 * fixture's header and manual clock, then passed through apply_inject_outcome to see which earlier
 * facts survive.
 */
#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using testing::Runner;

using testing::descriptor;

// The watchdog gets the normalised result along with the raw transcript, and the normalised text
// is what it delivers.
TEST_F(Runner, WatchdogOutcomeDeliversThePreservedTranscript) {
  velto_base::logging::CaptureSink logs;
  auto n = normalize::stage::run_normalize_stage("meet at twenty three", normalize::NormalizeOptions{});
  auto d = cleanup_watchdog_outcome(header(), 4000, 10, PreservedTranscript{"meet at twenty three", n}, std::nullopt);
  EXPECT_EQ(d.delivered_text, "meet at 23");
  EXPECT_EQ(d.trace.failed_stage, "cleanup");
  // Counted on the delivered "meet at 23", which has three words; the raw transcript has four.
  EXPECT_EQ(d.trace.words_dictated, 3u);
  EXPECT_EQ(d.trace.engine.asr, "unknown");
  auto ev = logs.find("cleanup watchdog fired: dictation exceeded the cleanup-stage budget (F-18 watch_async); "
                      "preserving the normalized transcript, if one exists");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].field("timeout_secs"), "10");
  // Pasted afterwards: pasted with the cleanup stage still named.
  auto pasted = apply_inject_outcome(d, InjectionResult{InjectPasted{}, 12});
  EXPECT_EQ(pasted.trace.outcome, trace::DictationOutcome::Pasted);
  EXPECT_EQ(pasted.trace.failed_stage, "cleanup");

  // With no preserved transcript there is nothing to deliver. The descriptor passed this time
  // supplies the engine name that was "unknown" above.
  auto empty = cleanup_watchdog_outcome(header(), 0, 10, std::nullopt, descriptor());
  EXPECT_TRUE(empty.delivered_text.empty());
  EXPECT_EQ(empty.trace.engine.asr, "parakeet-onnx");

  // The result stays between zero and the full budget: an instant 1 s ahead of the clock gives 10
  // s, not 11, and one 12 s behind gives 0, not minus 2.
  EXPECT_EQ(remaining_budget(clock.monotonic() + 1s, 10s, clock), 10s);
  EXPECT_EQ(remaining_budget(clock.monotonic() - 12s, 10s, clock), 0s);
}

// The first half needs no recognition outcome at all; the second applies several injection results
// to one finished dictation, which is passed by value and so starts unchanged each time.
TEST_F(Runner, InjectionOutcomesAndFailureBeforeFinish) {
  auto before = fail_before_finish(header(), "capture", "device at /dev/snd/pcm gone", 0, std::nullopt);
  EXPECT_EQ(before.trace.failed_stage, "capture");
  EXPECT_EQ(before.trace.failure->stage, "capture");
  EXPECT_EQ(before.trace.failure->error, "device at <path redacted> gone");
  EXPECT_EQ(before.trace.failure->audio_duration_ms, 0u);
  EXPECT_FALSE(before.trace.process_rss_peak_mb);
  EXPECT_EQ(before.trace.engine.asr, "unknown");

  auto base = finish(transcribed("hello"));
  // Clearing the total shows that injection time is added to zero when none was measured.
  base.trace.timings_ms.e2e.reset();
  auto cf = apply_inject_outcome(base, InjectionResult{InjectClipboardFallback{"slow", trace::ClipboardFallbackCause::TimedOut}, 7});
  EXPECT_EQ(cf.trace.outcome, trace::DictationOutcome::ClipboardFallback);
  EXPECT_EQ(cf.trace.clipboard_fallback_cause, trace::ClipboardFallbackCause::TimedOut);
  // A clipboard fallback is an outcome of its own, so its message "slow" creates no failure
  // record.
  EXPECT_FALSE(cf.trace.failure);
  EXPECT_EQ(cf.trace.timings_ms.e2e, 7u);

  auto failed = apply_inject_outcome(base, InjectionResult{InjectFailed{"paste failed in /tmp/x"}, 3});
  EXPECT_EQ(failed.trace.failed_stage, "inject");
  EXPECT_EQ(failed.trace.failure->os, "linux");
  EXPECT_EQ(failed.trace.failure->error, "paste failed in <path redacted>");
  // With a stage already named, a failing injection must not replace it.
  base.trace.failed_stage = "cleanup";
  EXPECT_EQ(apply_inject_outcome(base, InjectionResult{InjectFailed{"x"}, 3}).trace.failed_stage, "cleanup");
}

}  // namespace
}  // namespace velto_core::pipeline_runner
