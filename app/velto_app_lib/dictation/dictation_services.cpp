/*
 * Reads the paste keys from the settings, and moves live recognition consumers from a shared slot
 * to one owner or to disposal. take_consumer_from empties the slot it reads, so a consumer is used
 * or reaped by one caller. reap_stream_consumer counts the consumer in reap_count and has the
 * runtime's blocking pool end it, so the caller does not wait.
 */
#include "velto_app_lib/dictation/dictation_services.hpp"

#include "velto_app_lib/dictation/capture_finish.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/dictation/reaper.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace pr = velto_core::pipeline_runner;

}  // namespace

velto_core::config::PasteCombo current_paste_combo(shell::App& app) {
  velto_core::config::PasteCombo combo = velto_core::config::PasteCombo::Standard;
  if (auto st = app.states().settings) {
    // The lock covers only the copy; without settings the standard keys stand.
    velto_base::sync::LockGuard lock(st->settings_lock);
    combo = st->config.paste_combo;
  }
  return combo;
}

velto_core::watchdog::WatchContext DictationServices::watch() const { return {runtime, platform->stage_timer}; }
const velto_base::clock::Clock& DictationServices::clock() const { return *platform->clock; }

std::optional<std::string> capture_end_device(const CaptureEnd& end) {
  if (const auto* c = std::get_if<CaptureCompleted>(&end)) return c->clip.device_name;
  if (const auto* e = std::get_if<CaptureEndedEarly>(&end)) return e->clip.device_name;
  if (const auto* x = std::get_if<CaptureCancelled>(&end)) return x->clip.device_name;
  // The remaining ends, such as CaptureFailedWithAudio, give no device name.
  return std::nullopt;
}

std::optional<LiveAsrConsumer> take_consumer_from(std::optional<LiveAsrConsumer>& slot) {
  std::optional<LiveAsrConsumer> out;
  if (slot) {
    out.emplace(std::move(*slot));
    // A moved-from optional still holds a value, so without the reset a second caller would get an
    // emptied consumer.
    slot.reset();
  }
  return out;
}

void reap_stream_consumer(DictationServices& s, LiveAsrConsumer consumer) {
  velto_core::dictation::DiscardedConsumer d = velto_core::dictation::NoConsumer{};
  if (auto* seg = std::get_if<pr::SegmentationConsumer>(&consumer)) {
    d.emplace<velto_core::segmentation::SegmentationHandle>(std::move(seg->handle));
  } else if (auto* st = std::get_if<pr::StreamingConsumer>(&consumer)) {
    d.emplace<velto_core::asr::NemotronFeedHandle>(std::move(st->handle));
  }
  // Raised before the task is posted, so the task's decrement cannot come first.
  s.reap_count->fetch_add(1);
  auto owned = std::make_shared<velto_core::dictation::DiscardedConsumer>(std::move(d));
  (void)s.runtime->spawn_blocking([owned, counter = s.reap_count] {
    (void)velto_core::dictation::reap_discarded_consumer(std::move(*owned));
    velto_core::watchdog::saturating_decrement(*counter);
  });
}

}  // namespace velto_app_lib::dictation
