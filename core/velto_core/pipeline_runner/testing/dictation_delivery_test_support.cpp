/*
 * Runs an injector's blocking delivery under a two-second watch and sorts its end into pasted,
 * clipboard fallback or failed. A flag shared with the delivery job tells, after a timeout,
 * whether the text had reached the clipboard.
 */
#include "velto_core/pipeline_runner/testing/dictation_stages.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <variant>

#include "velto_core/inject/paste.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::pipeline_runner::testing {

velto_base::async::Task<InjectionResult> deliver_under_watch(watchdog::WatchContext ctx,
                                                             std::shared_ptr<inject::TextInjector> injector,
                                                             std::string text, std::string trace_id,
                                                             watchdog::OrphanCounter orphans,
                                                             const velto_base::clock::Clock& clock) {
  const auto start = clock.monotonic();
  // Owned by both sides, since a delivery that outlives the watch may still set it after this
  // coroutine has ended. The job owns its text and injector for the same reason.
  auto written = std::make_shared<std::atomic<bool>>(false);
  using Delivered = std::expected<void, inject::InjectError>;
  auto task = ctx.runtime->spawn_blocking([inj = std::move(injector), text = std::move(text), written]() -> Delivered {
    return inj->deliver_text(text, inject::PasteCombo::Standard, *written);
  });
  auto inject_watch = watchdog::watch_blocking<Delivered>(ctx, watchdog::WatchedStage::Inject, std::chrono::seconds(2),
                                                          trace_id, orphans, std::move(task));
  auto w = co_await std::move(inject_watch);
  InjectionResult r;
  // Covers the wait for a thread as well as the delivery, and is set for every outcome.
  r.inject_ms = velto_base::clock::elapsed_ms(start, clock.monotonic());
  if (watchdog::fired(w)) {
    // A timed-out job returns no result, so the flag alone decides between fallback and failure.
    if (*written) {
      r.form = InjectClipboardFallback{"delivery timed out", trace::ClipboardFallbackCause::TimedOut};
    } else {
      r.form = InjectFailed{"delivery timed out before the clipboard was written"};
    }
  } else if (auto& j = std::get<0>(w); !j) {
    r.form = InjectFailed{"delivery task panicked: " + j.error()};
  } else if (!*j) {
    const auto& e = j->error();
    // Only a failed paste counts as a fallback; other injector errors are failed deliveries.
    if (std::holds_alternative<inject::PasteFailed>(e)) {
      r.form = InjectClipboardFallback{inject::inject_error_message(e), trace::ClipboardFallbackCause::PasteKeystrokeFailed};
    } else {
      r.form = InjectFailed{inject::inject_error_message(e)};
    }
  } else {
    r.form = InjectPasted{};
  }
  co_return r;
}

}  // namespace velto_core::pipeline_runner::testing
