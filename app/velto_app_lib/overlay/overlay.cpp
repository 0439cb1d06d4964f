#include "velto_app_lib/overlay/overlay.hpp"

#include <fmt/format.h>

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::overlay {
namespace {

// Logged where the overlay's lines have always gone.
constexpr std::string_view kTarget = "velto_app::hotkey";

std::shared_ptr<OverlayEpoch> epoch_of(shell::App& app) { return overlay_epoch(app); }

}  // namespace

void after_delay(shell::App& app, std::string what, std::chrono::milliseconds delay, std::function<void()> fn) {
  if (auto p = app.states().machine.get(); p && p->delays) {
    p->delays->after(std::move(what), delay, std::move(fn));
    return;
  }
  app.runtime().after(std::move(what), delay, std::move(fn));
}

bool OverlayEpoch::enter() {
  velto_base::sync::LockGuard lock(mu_);
  if (closed_) return false;
  ++inside_;
  return true;
}

void OverlayEpoch::leave() {
  velto_base::sync::LockGuard lock(mu_);
  --inside_;
  cv_.notify_all();
}

void OverlayEpoch::close(std::chrono::milliseconds limit) {
  value.fetch_add(1);
  velto_base::sync::UniqueLock lock(mu_);
  closed_ = true;
  cv_.wait_for(lock.native(), limit, [this]() VELTO_REQUIRES(mu_) { return inside_ == 0; });
}

std::shared_ptr<OverlayEpoch> overlay_epoch(shell::App& app) {
  if (auto e = app.states().overlay_epoch.get()) return e;
  // Without the managed counter nothing can cancel a hide: each caller gets a fresh one.
  return std::make_shared<OverlayEpoch>();
}

std::string_view stage_name(DictationStage stage) {
  switch (stage) {
    case DictationStage::Idle: return "idle";
    case DictationStage::Recording: return "recording";
    case DictationStage::Transcribing: return "transcribing";
    case DictationStage::Cleaning: return "cleaning";
    case DictationStage::Delivered: return "delivered";
    case DictationStage::OnClipboard: return "on_clipboard";
    case DictationStage::Failed: return "failed";
    case DictationStage::NoSpeech: return "no_speech";
    case DictationStage::Meeting: return "meeting";
  }
  return "idle";
}

std::string dictation_state_json(const DictationStatePayload& p) {
  std::string out = fmt::format(R"({{"stage":"{}")", stage_name(p.stage));
  switch (p.stage) {
    case DictationStage::Recording:
      out += fmt::format(R"(,"startedAtMs":{},"trigger":"{}")", p.started_at_ms,
                         p.trigger_or_raw_kept == 1 ? "hold" : "chord");
      if (p.no_sound) {
        out += fmt::format(R"(,"noSound":{{"reason":"{}","deadlineMs":{},"epoch":{},"canClick":{}}})",
                           p.no_sound->reason == 1 ? "no_signal" : "silence", p.no_sound->deadline_ms,
                           p.no_sound->epoch, p.no_sound->can_click == 1 ? "true" : "false");
      }
      break;
    case DictationStage::Transcribing:
    case DictationStage::Cleaning:
    case DictationStage::Meeting: out += fmt::format(R"(,"startedAtMs":{})", p.started_at_ms); break;
    case DictationStage::Failed: out += p.trigger_or_raw_kept == 1 ? R"(,"rawKept":true)" : R"(,"rawKept":false)"; break;
    default: break;
  }
  return out + "}";
}

std::chrono::milliseconds hide_delay(DictationStage stage) {
  switch (stage) {
    case DictationStage::OnClipboard:
    case DictationStage::Failed:
    case DictationStage::NoSpeech: return std::chrono::milliseconds(1220);
    default: return std::chrono::milliseconds(620);
  }
}

void emit_dictation_state(shell::App& app, const DictationStatePayload& payload) {
  const bool takes_clicks = payload.stage == DictationStage::Recording && payload.no_sound && payload.no_sound->can_click == 1;
  window_lifecycle::set_overlay_takes_clicks(app, takes_clicks);
  if (auto r = app.shell().emit("dictation-state", dictation_state_json(payload)); !r) {
    velto_base::logging::warn(kTarget, "failed to emit dictation-state event", {{"event", "dictation-state"}, {"err", r.error()}});
  }
}

void show_dictation_overlay(shell::App& app, const DictationStatePayload& payload) {
  epoch_of(app)->value.fetch_add(1);
  (void)window_lifecycle::show_overlay_window(app);
  emit_dictation_state(app, payload);
}

void schedule_overlay_hide(shell::App& app, const DictationStatePayload& payload) {
  emit_dictation_state(app, payload);
  auto epoch = epoch_of(app);
  const std::uint64_t mine = epoch->value.fetch_add(1) + 1;
  after_delay(app, "overlay hide", hide_delay(payload.stage), [&app, epoch, mine] {
    if (!epoch->enter()) return;
    if (epoch->value.load() == mine) {
      (void)window_lifecycle::hide_overlay_window(app);
      emit_dictation_state(app, DictationStatePayload::idle());
    }
    epoch->leave();
  });
}

}  // namespace velto_app_lib::overlay
