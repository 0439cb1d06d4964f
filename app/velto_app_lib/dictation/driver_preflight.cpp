/*
 * Decides whether a dictation may start, before any microphone is opened. The checks run in a
 * fixed order: a wipe, a meeting, unfinished earlier work, the settings, the model and last the
 * engine. The first that fails ends the attempt, and each refusal resets the key tracker before
 * returning nothing. If all pass, the values read on the way are packed into a StartPlan. State
 * shared with other threads is read through atomics or under short locks that are released before
 * a notice is posted.
 */
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/notice/notice.hpp"


#include <fmt/format.h>

#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/driver_internal.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/notices.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/capture_error.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace cap = velto_core::capture;
namespace core = velto_core::dictation;
using namespace std::chrono_literals;

// The speech models a dictation can use and how each runs.
struct EngineResolution {
  std::optional<EngineKind> kind;
  std::string_view reason;
};
// Yields either a kind or a reason, never both. The reason is a string literal, so the view stays
// valid, and it ends up in the log and in the notice the user reads.
EngineResolution resolve_engine(std::string_view model_id) {
  const auto* entry = velto_asr::models::find_catalog_entry(model_id);
  if (!entry) return {std::nullopt, "unknown_model"};
  if (!entry->enabled) return {std::nullopt, "model_disabled"};
  const bool streaming = entry->kind == velto_asr::models::EngineKind::NemotronStreaming;
  // Only the Nemotron streaming kind runs as streaming; other enabled catalogue entries are
  // treated as segmented.
  return {streaming ? EngineKind::Streaming : EngineKind::Segmented, {}};
}

}  // namespace

// The owned hold-key press, if the hold key's own press owns the dictation.
std::optional<std::uint64_t> owned_hold_session(core::HoldShared& hold) {
  // The tag and the epoch are read under one lock, so the epoch returned belongs to the press the
  // tag describes.
  velto_base::sync::LockGuard lock(hold.mu);
  if (hold.press_tag == core::PressTag::None) return std::nullopt;
  return hold.armed_epoch;
}

bool Driver::meeting_recording() const {
  // The platform's answer, when there is one, replaces the process counter entirely; the two are
  // not combined.
  if (s_.platform->meeting_recording) return s_.platform->meeting_recording();
  return s_.app->process().meeting_session_active.load() != 0;
}

// Serves a meeting found before the capture opens, with no capture passed, and one found
// afterwards, when the opened capture is handed over and must be stopped here.
void Driver::refuse_during_meeting(const std::string& trace_id, std::optional<cap::LiveCapture> capture) {
  velto_base::logging::warn(kTarget, "dictation refused: a meeting is recording",
                            {{"trace_id", trace_id}, {"after_capture_opened", capture.has_value()}});
  if (capture) {
    // No tail is recorded and whatever was captured is dropped. A stop that fails is only logged,
    // so the user still gets the meeting notice and the tracker is still reset.
    auto r = cap::stop_live_capture(std::move(*capture), 0, {5s, 5s});
    if (!r) {
      velto_base::logging::warn(kTarget, "the refused dictation's capture did not stop cleanly",
                                {{"trace_id", trace_id}, {"error", cap::capture_error_to_string(r.error())}});
    }
  }
  notice::post_notice(*s_.app, trace_id, "Velto: meeting in progress",
              "Dictation is paused while a meeting records your microphone and speakers.", AppPage::MeetingsRecorder,
              "meeting-in-progress");
  reset_tracker();
}

std::optional<Driver::StartPlan> Driver::preflight() {
  shell::App& app = *s_.app;
  const auto& clock = s_.clock();
  // A wipe in progress refuses.
  if (s_.wipe_in_progress && s_.wipe_in_progress->load()) {
    // This refusal is logged without a notice, and it comes before the trace id exists.
    velto_base::logging::warn(kTarget, "dictation refused: a remove-all-data wipe is in progress");
    reset_tracker();
    return std::nullopt;
  }
  // The trace id.
  const std::string trace_id = velto_base::random::new_ulid(velto_base::clock::unix_ms(clock));
  // A meeting records.
  if (meeting_recording()) {
    refuse_during_meeting(trace_id, std::nullopt);
    return std::nullopt;
  }
  // Unfinished work of an earlier dictation.
  const auto owned = owned_hold_session(*s_.hold);
  // Three states: empty means nothing is in the way, false means earlier work is still finishing
  // and a retry can help, true means the capture has stalled and a restart is needed.
  std::optional<bool> refuse_stalled;
  // A capture still stopping is looked at before recognition work, so a stalled microphone is
  // reported even if recognition is busy too.
  if (const auto& capture = s_.app->process().capture; capture->in_flight.load() != 0) {
    refuse_stalled = capture->stalled.load();
    velto_base::logging::warn(kTarget, "dictation refused while previous capture is still stopping",
                              {{"trace_id", trace_id}, {"stalled", *refuse_stalled}});
  } else if (s_.lifecycle->standalone->load() || s_.lifecycle->shared->load() != 0) {
    refuse_stalled = false;
    velto_base::logging::warn(kTarget, "dictation refused while previous ASR work is still finishing",
                              {{"trace_id", trace_id},
                               {"standalone", s_.lifecycle->standalone->load()},
                               {"jobs_in_flight", s_.lifecycle->shared->load()},
                               {"hold_owned", owned.has_value()}});
  }
  if (refuse_stalled) {
    if (*refuse_stalled) {
      // Shown at once even for a hold-key press, unlike the retry notice below.
      notice::post_notice(app, trace_id, "Velto: restart needed", "The microphone didn't stop, so restart Velto to dictate again.",
                  std::nullopt, "capture-stalled");
    } else if (owned) {
      {
        velto_base::sync::LockGuard lock(s_.hold->mu);
        // Set before the deferred notice starts, because its checks give up when the mark does not
        // name this press. The inner block releases the mutex first, since that call locks it
        // again.
        s_.hold->pending_refusal_notice = *owned;
      }
      deferred_refusal_notice(app, trace_id, s_.hold, *owned);
    } else {
      // No hold-key press owns this attempt, so there is no release to wait for and the notice
      // appears immediately.
      notice::post_notice(app, trace_id, "Velto: couldn't start yet", "Velto was still finishing the last dictation, so try again.",
                  std::nullopt, "previous-dictation-finishing");
    }
    reset_tracker();
    return std::nullopt;
  }
  // Settings and the model.
  auto st = app.states().settings;
  if (!st) {
    velto_base::logging::error(kTarget, "dictation failed to start: app settings unavailable", {{"trace_id", trace_id}});
    notice::post_notice(app, trace_id, "Velto: dictation failed to start",
                "Velto's settings couldn't be read, so nothing was recorded. Try restarting Velto. If this keeps "
                "happening, report a bug.",
                AppPage::Home, "config-unavailable");
    reset_tracker();
    return std::nullopt;
  }
  bool auto_stop_enabled = false;
  std::optional<std::string> model;
  std::vector<velto_core::config::InputDeviceEntry> order;
  {
    velto_base::sync::LockGuard lock(st->settings_lock);
    // Copied out so the lock is not held during the model lookup and the notices that follow.
    auto_stop_enabled = st->config.vad_auto_stop_enabled;
  }
  model = effective_asr_model_id(*st, s_.platform->model_absence);
  if (!model) {
    // Known now, not after the user has spoken: what is missing and why the download cannot bring it.
    const auto why = dictation_model_absence(*st, s_.platform->model_absence);
    if (why) {
      velto_base::logging::warn(kTarget, "dictation failed to start: the dictation model is not on this computer",
                                {{"trace_id", trace_id}, {"reason", *why}});
    } else {
      velto_base::logging::warn(kTarget, "dictation failed to start: the dictation model is still arriving",
                                {{"trace_id", trace_id}});
    }
    // Passed on in both cases, so the warning state also receives the empty reason while a
    // download is running.
    if (auto warnings = app.states().dictation_warnings.get()) warnings->set_model_warning(why);
    notice::post_notice(app, trace_id, "Velto: dictation failed to start",
                why ? fmt::format("{} Nothing was recorded.", *why)
                    : std::string("The dictation model is still downloading, so nothing was recorded."),
                AppPage::SettingsModels, "dictation-model-arriving");
    reset_tracker();
    return std::nullopt;
  }
  // Retired ids are mapped before the catalogue lookup, so a setting that still holds an old id is
  // not refused as unknown merely for that. The plan carries the mapped id.
  const std::string model_id = velto_asr::models::resolve_retired_model_id(*model);
  {
    velto_base::sync::LockGuard lock(st->settings_lock);
    order = st->config.input_device_order;
  }
  bool markdown = false;
  {
    velto_base::sync::LockGuard lock(s_.tracker->mu);
    // The role comes from the key tracker, so it has to be read before anything resets it.
    markdown = s_.tracker->tracker.role == EdgeKey::Markdown;
  }
  // The engine.
  const auto resolved = resolve_engine(model_id);
  if (!resolved.kind) {
    velto_base::logging::error(kTarget, "dictation failed to start: unresolvable ASR engine",
                               {{"trace_id", trace_id}, {"reason", resolved.reason}});
    notice::post_notice(app, trace_id, "Velto: dictation failed to start",
                fmt::format("The selected speech model couldn't be used ({}), so nothing was recorded. Check your "
                            "speech model in Settings › Models.",
                            resolved.reason),
                AppPage::SettingsModels, "engine-resolution-failure");
    reset_tracker();
    return std::nullopt;
  }
  // `owned` is the value read before the checks on earlier work, not a fresh look, so the plan
  // names the press seen at that point even if the key has been released since.
  return StartPlan{trace_id, model_id, *resolved.kind, markdown, auto_stop_enabled, std::move(order), owned};
}

}  // namespace velto_app_lib::dictation
