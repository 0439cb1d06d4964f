#pragma once
// The single coordinator of dictation, the body of "velto-dictation-driver": every key binding,
// the Escape cancel, the capture's end callbacks and the loop's own no-sound countdown reach
// it as key edges on one channel, and it alone starts, stops and cancels captures. Slow work
// (stopping a capture, recognition, delivery, notices) happens on other threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/dictation/capture_finish.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::dictation {

class PrewarmHook;

using CaptureFinisher = std::function<void(CaptureJob)>;

// The no-sound countdown of the dictation in flight; touched only by the driver thread.
struct NoSoundWatch {
  std::string trace_id;
  velto_core::dictation::NoSoundWatch check;
  velto_base::clock::MonoTime next_tick{};
  std::uint64_t epoch = 0;
  std::uint64_t started_at_ms = 0;
  bool hold_owned = false;
  bool can_click = false;
  EdgeKey key = EdgeKey::Dictate;
  std::shared_ptr<velto_core::capture::LiveCaptureShared> signal;
};

enum class KeepRecordingOutcome : std::uint8_t { Kept, Stale, NoAlert };

// Seconds since the capture last had signal (what the countdown's no-signal rule reads).
std::uint64_t signal_gap_seconds(const velto_core::capture::LiveCaptureShared& shared, velto_base::clock::MonoTime now);

// The Escape cancel gesture of a recording.
void register_cancel_shortcut(DictationServices& s, EdgeSender tx, std::string_view trace_id);
void unregister_cancel_shortcut(DictationServices& s);

// Forwards the capture's level readings as "capture-level-tick" until the capture lets go.
void start_capture_level_forwarder(shell::App& app,
                                   velto_base::thread::Receiver<velto_core::capture::LevelReading> levels);
overlay::CaptureLevelTick capture_level_tick(const velto_core::capture::LevelReading& reading);

struct DriverInputs {
  std::shared_ptr<DictationServices> services;
  EdgeSender tx;
  std::shared_ptr<std::atomic<std::uint64_t>> keep_recording_token;
  // Called before a capture starts: warms what the dictation is about to need.
  std::shared_ptr<const PrewarmHook> prewarm;
  CaptureFinisher finisher;
};

class Driver {
 public:
  explicit Driver(DriverInputs in);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // One received edge, as the loop processes it.
  void handle_edge(KeyEdge edge);
  // When the loop's wait ends for the no-sound tick; absent without a watch.
  std::optional<velto_base::clock::MonoTime> next_tick() const;
  // The no-sound tick; may process a synthetic edge.
  void tick();
  // The thread body: waits on `rx` and the ticks until the channel closes or `quit` is set.
  void run(velto_base::thread::Receiver<KeyEdge>& rx, const std::atomic<bool>& quit);

  std::uint64_t session() const { return sessions_->load(); }
  bool capturing() const { return capture_.has_value(); }

 private:
  struct LiveDictation {
    std::string trace_id;
    std::shared_ptr<velto_base::sync::Mutex> consumer_lock;
    std::shared_ptr<std::optional<LiveAsrConsumer>> consumer;  // guarded by *consumer_lock
    std::shared_ptr<velto_core::dictation::LiveFailureSlot> slot;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t session = 0;
    EdgeKey key = EdgeKey::Dictate;
  };
  struct PendingDelivery {
    std::string trace_id;
    std::string model_id;
    std::uint64_t latency_ms = 0;
    bool markdown = false;
    bool hold_owned = false;
    EngineKind engine = EngineKind::Segmented;
  };

  // What the checks before a capture settled: the dictation may start.
  struct StartPlan {
    std::string trace_id;
    std::string model_id;
    EngineKind engine = EngineKind::Segmented;
    bool markdown = false;
    bool auto_stop_enabled = false;
    std::vector<velto_core::config::InputDeviceEntry> order;
    // The hold key's press that owns the dictation, if one does.
    std::optional<std::uint64_t> owned;
  };

  void process(KeyEdge edge);
  // The refusals and the settings before a capture; none when the dictation was refused.
  std::optional<StartPlan> preflight();
  void start_sequence(const KeyEdge& edge);
  void stop_and_deliver();
  void cancel(bool provisional);
  // A meeting records (the platform's answer when it gives one).
  bool meeting_recording() const;
  void refuse_during_meeting(const std::string& trace_id, std::optional<velto_core::capture::LiveCapture> capture);
  void reset_tracker();
  std::optional<LiveAsrConsumer> take_consumer();
  std::optional<LiveAsrConsumer> spawn_consumers(EngineKind engine,
                                                 velto_base::thread::Receiver<std::vector<float>> tap,
                                                 velto_base::thread::DropCounter drops, const std::string& model_id,
                                                 const std::string& trace_id,
                                                 std::function<void(std::string)> on_failure);

  DriverInputs in_;
  DictationServices& s_;
  std::shared_ptr<std::atomic<std::uint64_t>> sessions_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<LiveDictation> live_;
  std::optional<velto_core::capture::LiveCapture> capture_;
  std::optional<PendingDelivery> pending_;
  std::optional<NoSoundWatch> watch_;
  AutoStop auto_stop_ = AutoStop::None;
  // The capture collections started by stops; joined once they have ended.
  std::vector<velto_base::thread::Thread> collections_;
};

// Stops and joins a capture (the collection task's blocking step): with `discard` or
// `immediate` at once within 5 s, else after a 250 ms tail within 10 s (5 s once audio came).
CaptureEnd stop_capture(velto_core::capture::LiveCapture capture, bool discard, bool immediate);

// The refused hold-key press's deferred notice: shown only once its press ended normally.
void deferred_refusal_notice(shell::App& app, std::string trace_id, std::shared_ptr<velto_core::dictation::HoldShared> hold,
                             std::uint64_t session);

}  // namespace velto_app_lib::dictation
