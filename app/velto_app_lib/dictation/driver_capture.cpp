/*
 * Handles what surrounds a running capture: how it is measured and shown, how Escape cancels it,
 * how it is stopped, and what a refused hold-key press is told. Level readings travel from the
 * capture's channel through a detached thread to a shell event, while Escape travels the other
 * way, as a Cancel edge into the driver's channel. Stopping turns the outcome of the core's stop
 * call into one CaptureEnd value. Work that outlives its caller, namely the forwarder thread and
 * the delayed refusal checks, enters the overlay epoch before it uses the app and leaves it
 * afterwards.
 */
#include <cmath>

#include <fmt/format.h>

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/dictation/driver_internal.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/notices.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/capture/capture_error.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace cap = velto_core::capture;
namespace core = velto_core::dictation;
using namespace std::chrono_literals;

}  // namespace

std::uint64_t signal_gap_seconds(const cap::LiveCaptureShared& shared, velto_base::clock::MonoTime now) {
  // last_buffer_ms is an offset from started_at, so the two together give the moment of the last
  // mark. With started_at at 0 s, last_buffer_ms 2500 and now at 10.4 s, the gap is 7.9 s and the
  // result is 7, because the cast drops the fraction.
  const auto mark = shared.started_at + std::chrono::milliseconds(shared.last_buffer_ms.load());
  // The mark can be later than the `now` the caller took earlier; without this a negative gap
  // would turn into a huge unsigned number.
  if (now <= mark) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - mark).count());
}

overlay::CaptureLevelTick capture_level_tick(const cap::LevelReading& r) {
  // A level that is infinite or NaN, as the decibel value of pure silence can be, is sent as
  // absent instead of as a number.
  auto level = [](double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
  return overlay::CaptureLevelTick{level(r.peak_dbfs), level(r.rms_dbfs), r.silent};
}

void start_capture_level_forwarder(shell::App& app, velto_base::thread::Receiver<cap::LevelReading> levels) {
  auto rx = std::make_shared<velto_base::thread::Receiver<cap::LevelReading>>(std::move(levels));
  auto epoch = overlay::overlay_epoch(app);
  // A refused enter means no forwarding at all, and a successful one must be matched by exactly
  // one leave on whichever path follows.
  if (!epoch->enter()) return;
  auto t = velto_base::thread::spawn("velto-capture-level-forward", [&app, rx, epoch] {
    while (auto r = rx->recv()) (void)shell::emit(app, shell::events::kCaptureLevelTick, capture_level_tick(*r));
    // Reached once recv yields nothing more, so the epoch stays entered for as long as the thread
    // may still emit through `app`.
    epoch->leave();
  });
  if (!t) {
    // The thread body never ran, so its leave has to happen here.
    epoch->leave();
    velto_base::logging::warn(kTarget,
                              "failed to spawn the capture-level-tick forwarder thread; the capture bar's EQ will not "
                              "animate this recording (the recording itself is unaffected)",
                              {{"err", t.error()}});
    return;
  }
  t->detach();
}

void register_cancel_shortcut(DictationServices& s, EdgeSender tx, std::string_view trace_id) {
  auto& shortcuts = s.platform->shortcuts;
  // A desktop whose shortcuts cannot take Escape for a moment (none, or the portal's) has no
  // Escape to offer, and the push-to-talk warning says so once: no notice at every recording.
  if (!shortcuts || !shortcuts->facts().momentary) return;
  auto r = register_own_chord(*shortcuts, cancel_chord(), ShortcutUse::Cancel, [tx](ShortcutState state, velto_base::clock::MonoTime at) mutable {
    // The release is ignored, so one tap of Escape yields one Cancel edge.
    if (state != ShortcutState::Pressed) return;
    (void)tx.try_send(KeyEdge{EdgeKey::Cancel, EdgeKind::Pressed, at, std::nullopt});
  });
  if (r) return;
  velto_base::logging::warn(kTarget, "failed to register cancel (Escape) shortcut", {{"err", r.error()}});
  notice::post_notice(*s.app, trace_id, "Velto: cancel unavailable",
              "Escape won't cancel this recording. Another app may be using it.", std::nullopt, "cancel-unavailable");
}

void unregister_cancel_shortcut(DictationServices& s) {
  auto& shortcuts = s.platform->shortcuts;
  // Tests the same condition as the registration, so a desktop that was never given the chord is
  // not asked to drop it.
  if (shortcuts && shortcuts->facts().momentary) (void)shortcuts->unregister_chord(platform_chord(cancel_chord()));
}

CaptureEnd stop_capture(cap::LiveCapture capture, bool discard, bool immediate) {
  // Taken before the capture is moved away, because the failure path below still needs the
  // delivered sample count.
  auto shared = capture.shared();
  const bool at_once = discard || immediate;
  // In nanoseconds: 250'000'000 is the 250 ms tail.
  const std::uint32_t tail = at_once ? 0 : 250'000'000u;
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> deadlines =
      at_once ? std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>{5s, 5s}
              : std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>{10s, 5s};
  auto r = cap::stop_live_capture(std::move(capture), tail, deadlines);
  if (r) {
    // A lost device can still end with a usable recording, which is why it arrives as a success
    // here. Discard is tested first, so a cancelled capture reports as cancelled even when the
    // device vanished.
    if (r->kind == cap::LiveCaptureEnd::Kind::EndedByDeviceLoss) {
      if (discard) return CaptureCancelled{std::move(r->recording)};
      return CaptureEndedEarly{std::move(r->loss_text), std::move(r->recording)};
    }
    if (discard) return CaptureCancelled{std::move(r->recording)};
    return CaptureCompleted{std::move(r->recording)};
  }
  const auto& e = r.error();
  std::string text = e.kind == cap::CaptureErrorKind::DeviceLost ? "capture device lost: " + e.text
                                                                  : cap::capture_error_to_string(e);
  const std::uint64_t samples = shared ? shared->delivered_samples.load() : 0;
  // Some audio had arrived before the failure, so the result carries its size. The division rounds
  // up to whole blocks of 320 samples: 1000 samples give 1319 / 320 = 4.
  if (samples > 0) return CaptureFailedWithAudio{std::move(text), samples, (samples + 319) / 320, 16000};
  return CaptureFailed{std::move(text)};
}

namespace {

// A refused press's wait for its end: looked at every 25 ms, for as long as the arm window
// and a hold can take.
struct RefusalWait {
  shell::App& app;
  std::string trace_id;
  std::shared_ptr<core::HoldShared> hold;
  std::uint64_t session = 0;
  std::shared_ptr<overlay::OverlayEpoch> epoch;
  // 1350 / 25 + 2 = 56 further looks of 25 ms, about 1.4 s in total.
  int checks_left = 1350 / 25 + 2;
};

// Looks once and, if the press has not ended, schedules itself again. The shared state is captured
// by value in the delayed call, which keeps it alive between looks.
void look_at_refused_press(const std::shared_ptr<RefusalWait>& w) {
  if (!w->epoch->enter()) return;
  struct Leave {
    overlay::OverlayEpoch& e;
    ~Leave() { e.leave(); }
  } leave{*w->epoch};
  bool ended = false;
  {
    velto_base::sync::LockGuard lock(w->hold->mu);
    // The epoch must match, so the end of an earlier hold is not taken for the end of this press.
    ended = w->hold->last_finished_hold && w->hold->last_finished_hold->epoch == w->session;
  }
  // When the looks run out, control falls through, so the pending mark is still cleared below.
  if (!ended && w->checks_left > 0) {
    --w->checks_left;
    overlay::after_delay(w->app, "refusal notice", 25ms, [w] { look_at_refused_press(w); });
    return;
  }
  bool normal_end = false;
  {
    velto_base::sync::LockGuard lock(w->hold->mu);
    // A different or missing mark means this wait no longer owns the notice; it leaves the mark
    // alone for whoever does.
    if (w->hold->pending_refusal_notice != w->session) return;
    w->hold->pending_refusal_notice.reset();
    // Both fields must match: a press that ended with the flag set, or has not ended at all, shows
    // nothing.
    normal_end = w->hold->last_finished_hold == core::FinishedHold{w->session, false};
  }
  if (!normal_end) return;
  notice::post_notice(w->app, w->trace_id, "Velto: couldn't start yet",
              "Velto was still finishing the last dictation, so try again.", std::nullopt,
              "previous-dictation-finishing");
}

}  // namespace

void deferred_refusal_notice(shell::App& app, std::string trace_id, std::shared_ptr<core::HoldShared> hold,
                             std::uint64_t session) {
  // The first look runs inside this call and locks hold->mu, so the caller must not be holding
  // that mutex.
  look_at_refused_press(std::make_shared<RefusalWait>(
      RefusalWait{app, std::move(trace_id), std::move(hold), session, overlay::overlay_epoch(app)}));
}

}  // namespace velto_app_lib::dictation
