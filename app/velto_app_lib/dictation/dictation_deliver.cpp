/*
 * Hands the finished text to the desktop's injector on a blocking thread and waits for it at most
 * two seconds. A timeout, a broken job, a refusal or a success each become one InjectionResult.
 * That result is reported to the observer and then merged into done_, whose delivered_text must be
 * set before the call.
 */
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/pipeline_runner/delivery_form.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::dictation {

namespace pr = velto_core::pipeline_runner;

velto_base::async::Task<void> DictationRun::deliver() {
  using namespace std::chrono_literals;
  namespace tr = velto_core::trace;
  step_ = "inject";
  auto& s = *s_;
  const auto& clock = s.clock();
  const auto start = clock.monotonic();
  const auto combo = s.paste_combo ? s.paste_combo() : velto_core::config::PasteCombo::Standard;
  // Both flags are shared pointers because after a timeout the job may still run when this
  // coroutine has ended.
  auto written = std::make_shared<std::atomic<bool>>(false);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  using Delivered = std::expected<void, velto_core::inject::InjectError>;
  auto job = s.runtime->spawn_blocking([inj = s.platform->injector, text = done_.delivered_text, written, cancel,
                                        combo]() -> Delivered {
    if (!inj) return std::unexpected(velto_core::inject::NotDelivered{"no text delivery on this desktop"});
    return inj->deliver_text(text, combo, *written, cancel.get());
  });
  auto watching = velto_core::watchdog::watch_blocking<Delivered>(
      s.watch(), velto_core::watchdog::WatchedStage::Inject, 2s, in_.trace_id, s.reap_count, std::move(job));
  auto w = co_await std::move(watching);
  pr::InjectionResult r;
  if (velto_core::watchdog::fired(w)) {
    // The orphaned delivery must not type into whatever has focus later.
    cancel->store(true);
    // The flag decides what is reported: set, the text can still be pasted by hand from the
    // clipboard; not set, only the history is named as the place to find it.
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
    // The outer expected fails when the job itself broke down; the inner one, read below, carries
    // the injector's own answer.
    r.form = pr::InjectFailed{"delivery task panicked: " + j.error()};
  } else {
    r.form = pr::injection_form_of(*j);
  }
  // Counts from before the job was queued, so waiting for a free thread is included.
  r.inject_ms = velto_base::clock::elapsed_ms(start, clock.monotonic());
  // Taken while r is still whole, since it is moved into done_ below.
  const DeliveryOutcome report = delivery_outcome_of(r.form);
  s.observer->delivered(in_.trace_id, report);
  delivery_failed_ = std::holds_alternative<DeliveryFailed>(report);
  done_ = pr::apply_inject_outcome(std::move(done_), std::move(r));
}

}  // namespace velto_app_lib::dictation
