/*
 * Delivers the finished text to the focused application on a blocking worker and turns what
 * happened into the dictation's injection result. The worker runs under a watchdog, and two shared
 * flags link it with the coroutine: one tells whether the clipboard was written, the other tells a
 * late worker to stop. The result is reported first and then folded into the dictation, which goes
 * back to the caller with a mark for failed delivery.
 */
#include "velto_app_lib/hotkey/dictation_run_internal.hpp"

#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace pr = velto_core::pipeline_runner;
namespace cfg = velto_core::config;
namespace tr = velto_core::trace;
using namespace std::chrono_literals;

}  // namespace

velto_base::async::Task<DeliveredRun> deliver_run(std::shared_ptr<DictationServices> services, std::string trace_id,
                                                  pr::FinishedDictation done) {
  auto& s = *services;
  shell::App& app = *s.app;
  const auto& clock = s.clock();
  bool delivery_failed = false;
  const auto start = clock.monotonic();
  const cfg::PasteCombo combo = current_paste_combo(app);
  // Both flags are shared because the worker can outlive this coroutine once the watchdog has
  // fired; locals captured by reference would dangle.
  auto written = std::make_shared<std::atomic<bool>>(false);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  using Delivered = std::expected<void, velto_core::inject::InjectError>;
  auto job = s.runtime->spawn_blocking([inj = s.platform->injector, text = done.delivered_text, written, cancel,
                                        combo]() -> Delivered {
    if (!inj) return std::unexpected(velto_core::inject::NotDelivered{"no text delivery on this desktop"});
    return inj->deliver_text(text, combo, *written, cancel.get());
  });
  auto watching = velto_core::watchdog::watch_blocking<Delivered>(
      s.watch(), velto_core::watchdog::WatchedStage::Inject, 2s, trace_id, s.reap_count, std::move(job));
  auto w = co_await std::move(watching);
  pr::InjectionResult r;
  if (velto_core::watchdog::fired(w)) {
    // The orphaned delivery must not type into whatever has focus later.
    cancel->store(true);
    // The flag separates a text the user can still paste by hand from one whose delivery is
    // unknown.
    if (written->load()) {
      std::string reason = "injection exceeded its 2000 ms watchdog budget after the clipboard write completed; the "
                           "dictated text remains on the clipboard";
      r.form = pr::InjectClipboardFallback{reason, tr::ClipboardFallbackCause::TimedOut};
    } else {
      std::string error = "injection exceeded its 2000 ms watchdog budget before the clipboard write was confirmed, "
                          "so delivery could not be verified; the text is kept in local dictation history";
      r.form = pr::InjectFailed{error};
    }
  } else if (auto& j = std::get<0>(w); !j) {
    // Two layers of error: the outer one means the task itself broke, the inner one is an error
    // the injector returned.
    r.form = pr::InjectFailed{"delivery task panicked: " + j.error()};
  } else if (!*j) {
    const auto& e = j->error();
    const auto msg = velto_core::inject::inject_error_message(e);
    // Only a failed paste keystroke counts as a clipboard fallback; every other injection error is
    // a failed delivery.
    if (std::holds_alternative<velto_core::inject::PasteFailed>(e)) {
      r.form = pr::InjectClipboardFallback{msg, tr::ClipboardFallbackCause::PasteKeystrokeFailed};
    } else {
      r.form = pr::InjectFailed{msg};
    }
  }
  r.inject_ms = velto_base::clock::elapsed_ms(start, clock.monotonic());
  // Taken from the form here, because r is moved into the dictation below.
  const DeliveryOutcome report = delivery_outcome_of(r.form);
  report_delivery_outcome(app, report, trace_id, false);
  delivery_failed = std::holds_alternative<DeliveryFailed>(report);
  done = pr::apply_inject_outcome(std::move(done), std::move(r));
  co_return DeliveredRun{std::move(done), delivery_failed};
}

}  // namespace velto_app_lib::hotkey
