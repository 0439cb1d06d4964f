/*
 * Drives the overlay window and the event that tells it what to draw. A show or a scheduled hide
 * takes the epoch's turn, raises its counter and emits the payload. The delayed hide acts only if
 * the counter still has the number it took, so later activity cancels it without any timer being
 * stopped. At the end of the dictation side, close() turns late hides away and waits a limited
 * time for those already running. The JSON names and field tables for the payloads are here as
 * well.
 */
#include "velto_app_lib/overlay/overlay.hpp"

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

// These words travel in the event's JSON, so changing one changes what its listeners receive.
template <>
struct velto_base::json::Codec<velto_app_lib::overlay::DictationStage>
    : velto_base::json::EnumCodec<velto_app_lib::overlay::DictationStage> {
  using E = velto_app_lib::overlay::DictationStage;
  static constexpr std::string_view expecting = "enum DictationStage";
  static constexpr velto_base::json::Name<E> names[] = {
      {"idle", E::Idle},           {"recording", E::Recording},       {"transcribing", E::Transcribing},
      {"cleaning", E::Cleaning},   {"delivered", E::Delivered},       {"on_clipboard", E::OnClipboard},
      {"failed", E::Failed},       {"no_speech", E::NoSpeech},        {"meeting", E::Meeting},
  };
};
template <>
struct velto_base::json::Codec<velto_app_lib::overlay::DictationTrigger>
    : velto_base::json::EnumCodec<velto_app_lib::overlay::DictationTrigger> {
  using E = velto_app_lib::overlay::DictationTrigger;
  static constexpr std::string_view expecting = "enum DictationTrigger";
  static constexpr velto_base::json::Name<E> names[] = {{"chord", E::Chord}, {"hold", E::Hold}};
};
template <>
struct velto_base::json::Codec<velto_app_lib::overlay::NoSoundReason>
    : velto_base::json::EnumCodec<velto_app_lib::overlay::NoSoundReason> {
  using E = velto_app_lib::overlay::NoSoundReason;
  static constexpr std::string_view expecting = "enum NoSoundReason";
  static constexpr velto_base::json::Name<E> names[] = {{"silence", E::Silence}, {"no_signal", E::NoSignal}};
};

namespace velto_app_lib::overlay {
namespace {

// Logged where the overlay's lines have always gone.
constexpr std::string_view kTarget = "velto_app::dictation";

std::shared_ptr<OverlayEpoch> epoch_of(shell::App& app) { return overlay_epoch(app); }

}  // namespace

void after_delay(shell::App& app, std::string what, std::chrono::milliseconds delay, std::function<void()> fn) {
  // The return below is needed: what and fn have been moved from and must not be used for a second
  // timer.
  if (auto p = app.states().machine.get(); p && p->delays) {
    p->delays->after(std::move(what), delay, std::move(fn));
    return;
  }
  app.runtime().after(std::move(what), delay, std::move(fn));
}

// The closed check and the count happen under one lock, so close() either sees this call counted
// or makes it fail.
bool OverlayEpoch::enter() {
  velto_base::sync::LockGuard lock(mu_);
  if (closed_) return false;
  ++inside_;
  return true;
}

// Must follow each successful enter() exactly once. A missed call would make close() wait out its
// whole limit.
void OverlayEpoch::leave() {
  velto_base::sync::LockGuard lock(mu_);
  --inside_;
  cv_.notify_all();
}

void OverlayEpoch::close(std::chrono::milliseconds limit) {
  // Raising the counter also stops a hide that has already entered but not yet compared its
  // number.
  value.fetch_add(1);
  velto_base::sync::UniqueLock lock(mu_);
  closed_ = true;
  // The wait releases mu_, so leave() can get in. It can return at the limit with calls still
  // inside.
  cv_.wait_for(lock.native(), limit, [this]() VELTO_REQUIRES(mu_) { return inside_ == 0; });
}

std::shared_ptr<OverlayEpoch> overlay_epoch(shell::App& app) {
  if (auto e = app.states().overlay_epoch.get()) return e;
  // Without the managed counter nothing can cancel a hide: each caller gets a fresh one.
  return std::make_shared<OverlayEpoch>();
}

std::string_view stage_name(DictationStage stage) { return velto_base::json::name_of(stage); }

// Delivered takes the default and stays 620 ms, while Failed stays 1220 ms.
std::chrono::milliseconds hide_delay(DictationStage stage) {
  switch (stage) {
    case DictationStage::OnClipboard:
    case DictationStage::Failed:
    case DictationStage::NoSpeech: return std::chrono::milliseconds(1220);
    default: return std::chrono::milliseconds(620);
  }
}

void emit_dictation_state(shell::App& app, const DictationStatePayload& payload) {
  // Clicks are taken only while recording with a clickable notice. Any other payload turns them
  // off again, so the overlay does not keep catching clicks after the notice is gone.
  const bool takes_clicks = payload.stage == DictationStage::Recording && payload.no_sound && payload.no_sound->can_click;
  window_lifecycle::set_overlay_takes_clicks(app, takes_clicks);
  if (auto r = shell::emit(app, shell::events::kDictationState, payload); !r) {
    velto_base::logging::warn(kTarget, "failed to emit dictation-state event", {{"event", shell::events::kDictationState.name}, {"err", r.error()}});
  }
}

void show_dictation_overlay(shell::App& app, const DictationStatePayload& payload) {
  auto epoch = epoch_of(app);
  velto_base::sync::LockGuard turn(epoch->turn);
  // From here on, hides scheduled earlier hold an outdated number.
  epoch->value.fetch_add(1);
  (void)window_lifecycle::show_overlay_window(app);
  emit_dictation_state(app, payload);
}

void schedule_overlay_hide(shell::App& app, const DictationStatePayload& payload) {
  auto epoch = epoch_of(app);
  std::uint64_t mine = 0;
  {
    velto_base::sync::LockGuard turn(epoch->turn);
    emit_dictation_state(app, payload);
    // fetch_add returns the old value, hence the + 1. With the counter at 4, mine is 5; a show
    // before the delay ends makes it 6, and the due hide finds 6 instead of 5 and leaves the
    // window alone.
    mine = epoch->value.fetch_add(1) + 1;
  }
  // The shared pointer keeps the epoch alive for the timer. The application is held only by
  // reference, so enter() has to succeed before it is touched.
  after_delay(app, "overlay hide", hide_delay(payload.stage), [&app, epoch, mine] {
    if (!epoch->enter()) return;
    if (epoch->turn.try_lock()) {
      // try_lock already holds the mutex; adopt_lock makes the guard release it without locking
      // again.
      velto_base::sync::LockGuard turn(epoch->turn, velto_base::sync::adopt_lock);
      if (epoch->value.load() == mine) {
        (void)window_lifecycle::hide_overlay_window(app);
        // The idle payload also switches the overlay's click mode off.
        emit_dictation_state(app, DictationStatePayload::idle());
      }
    }
    // Reached whether or not the window was hidden, and after the turn has been released.
    epoch->leave();
  });
}

}  // namespace velto_app_lib::overlay

namespace velto_app_lib::overlay {
namespace {
namespace json = velto_base::json;
constexpr auto kNoSoundNotice =
    json::Fields{json::req("reason", &NoSoundNotice::reason), json::req("deadlineMs", &NoSoundNotice::deadline_ms),
                 json::req("epoch", &NoSoundNotice::epoch), json::req("canClick", &NoSoundNotice::can_click)};
// Members without a value are left out of the JSON, so the idle payload is just its stage.
constexpr auto kDictationStatePayload = json::Fields{
    json::req("stage", &DictationStatePayload::stage),
    json::opt_omit("startedAtMs", &DictationStatePayload::started_at_ms),
    json::opt_omit("trigger", &DictationStatePayload::trigger),
    json::opt_omit("noSound", &DictationStatePayload::no_sound),
    json::opt_omit("rawKept", &DictationStatePayload::raw_kept),
};
constexpr auto kCaptureLevelTick =
    json::Fields{json::req("peakDbfs", &CaptureLevelTick::peak_dbfs), json::req("rmsDbfs", &CaptureLevelTick::rms_dbfs),
                 json::req("isSilent", &CaptureLevelTick::is_silent)};
}  // namespace
}  // namespace velto_app_lib::overlay

// The tables live in an unnamed namespace, so these records must stay in this source file, below
// them.
VELTO_JSON_RECORD(velto_app_lib::overlay::NoSoundNotice, "struct NoSoundNotice", velto_app_lib::overlay::kNoSoundNotice)
VELTO_JSON_RECORD(velto_app_lib::overlay::DictationStatePayload, "struct DictationState",
                  velto_app_lib::overlay::kDictationStatePayload)
VELTO_JSON_RECORD(velto_app_lib::overlay::CaptureLevelTick, "struct CaptureLevelTick",
                  velto_app_lib::overlay::kCaptureLevelTick)
