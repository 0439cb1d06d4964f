#include "velto_core/telemetry/sinks.hpp"

#include <sys/random.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/recording.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/telemetry/log_target.hpp"

namespace velto_core::telemetry {
namespace {

template <class F>
void shielded(std::string_view kind, F&& f) {
  try {
    f();
  } catch (...) {
    velto_base::logging::warn(kTarget, fmt::format("a TraceSink panicked while recording a {} -- swallowed, sibling sinks still ran; "
                                       "telemetry infrastructure carve-out (not a pipeline stage rule 2 covers; F-86 fix "
                                       "batch A, ARCH-6)",
                                       kind));
  }
}

// User info and query parameters of an endpoint can work as credentials: the log gets neither.
std::string loggable_endpoint(std::string_view endpoint) {
  std::string out(endpoint.substr(0, endpoint.find_first_of("?#")));
  auto scheme = out.find("://");
  const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  auto at = out.find('@', host);
  if (at != std::string::npos && out.find('/', host) > at) out.erase(host, at + 1 - host);
  return out;
}

}  // namespace

void FanOutTraceSink::record_dictation(trace::DictationTrace trace) {
  for (const auto& s : sinks_) shielded("dictation trace", [&] { s->record_dictation(trace); });
}
void FanOutTraceSink::record_meeting(const trace::MeetingTrace& trace) {
  for (const auto& s : sinks_) shielded("meeting trace", [&] { s->record_meeting(trace); });
}
void FanOutTraceSink::record_notes(const trace::MeetingNotesReport& report) {
  for (const auto& s : sinks_) shielded("notes pass", [&] { s->record_notes(report); });
}
void FanOutTraceSink::record_crash(const crash_report::CrashTrace& crash) {
  for (const auto& s : sinks_) shielded("crash report", [&] { s->record_crash(crash); });
}
void FanOutTraceSink::record_calendar_signal(const CalendarSignal& signal) {
  for (const auto& s : sinks_) shielded("calendar signal", [&] { s->record_calendar_signal(signal); });
}
void FanOutTraceSink::record_usage_signal(const UsageSignal& signal) {
  for (const auto& s : sinks_) shielded("usage signal", [&] { s->record_usage_signal(signal); });
}
void FanOutTraceSink::record_speed_check(const SpeedCheckReport& report) {
  for (const auto& s : sinks_) shielded("speed check", [&] { s->record_speed_check(report); });
}
void FanOutTraceSink::drain(std::chrono::nanoseconds limit) {
  for (const auto& s : sinks_) shielded("drain", [&] { s->drain(limit); });
}

void record_event(Recorder& r, const std::string& build, const trace::MachineInfo& machine, const TelemetryEvent& event) {
  std::string warning;
  std::optional<std::string> trace_id;
  try {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, trace::DictationTrace>) {
            warning = "OTLP export panicked while recording a dictation trace -- swallowed, telemetry infrastructure "
                      "carve-out (not a pipeline stage rule 2 covers; F-86 fix batch A, ARCH-6)";
            trace_id = v.trace_id;
            export_dictation_trace(r, v);
          } else if constexpr (std::is_same_v<T, trace::MeetingTrace>) {
            warning = "OTLP export panicked while recording a meeting trace -- swallowed, telemetry infrastructure "
                      "carve-out (same rule the dictation arm cites: not a pipeline stage rule 2 covers)";
            export_meeting_trace(r, build, v);
          } else if constexpr (std::is_same_v<T, trace::MeetingNotesReport>) {
            warning = "OTLP export panicked while recording a notes pass -- swallowed, telemetry infrastructure "
                      "carve-out (same rule the other two arms cite: not a pipeline stage rule 2 covers)";
            export_notes_report(r, build, v, machine);
          } else if constexpr (std::is_same_v<T, crash_report::CrashTrace>) {
            warning = "OTLP export panicked while recording a crash report -- swallowed (fail-open)";
            export_crash(r, v);
          } else if constexpr (std::is_same_v<T, CalendarSignal>) {
            warning = "OTLP export panicked while recording a calendar signal -- swallowed (fail-open)";
            export_calendar_signal(r, build, v);
          } else if constexpr (std::is_same_v<T, UsageSignal>) {
            warning = "OTLP export panicked while recording a usage signal -- swallowed (fail-open)";
            export_usage_signal(r, build, v);
          } else if constexpr (std::is_same_v<T, SpeedCheckReport>) {
            warning = "OTLP export panicked while recording a speed check -- swallowed (fail-open)";
            export_speed_check(r, build, v, machine);
          }
        },
        event.value);
  } catch (...) {
    if (trace_id) velto_base::logging::warn(kTarget, warning, {{"trace_id", *trace_id}});
    else velto_base::logging::warn(kTarget, warning);
  }
}

struct OtlpQueueSink::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<TelemetryEvent> queue;  // guarded by mutex
  bool closed = false;               // guarded by mutex
  std::uint64_t dropped = 0;         // guarded by mutex
  std::size_t records = 0;           // record events in the queue; guarded by mutex
  std::size_t capacity = kTelemetryQueueCapacity;
  velto_base::thread::Thread export_thread;      // set once after the start, moved out by the release
};

namespace {

// Released queue sinks whose export thread has not finished yet.
struct Releases {
  std::mutex mutex;
  std::condition_variable cv;
  int in_flight = 0;  // guarded by mutex
};

Releases& releases() {
  static Releases* r = new Releases();  // outlives every export thread
  return *r;
}

void export_loop(std::shared_ptr<OtlpQueueSink::Shared> shared, std::unique_ptr<OtlpPipeline> pipeline,
                 std::string endpoint, std::string build, std::string instance_id, OtlpPipeline::Options options) {
  for (;;) {
    TelemetryEvent event;
    {
      std::unique_lock lock(shared->mutex);
      shared->cv.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
      if (shared->queue.empty()) break;
      event = std::move(shared->queue.front());
      shared->queue.pop_front();
      if (!std::holds_alternative<TelemetryEvent::Drain>(event.value)) --shared->records;
    }
    if (auto* d = std::get_if<TelemetryEvent::Drain>(&event.value)) {
      std::expected<void, std::string> result;
      if (pipeline) result = pipeline->force_flush();
      d->reply->set_value(std::move(result));
      continue;
    }
    // One pipeline serves every record; only a pipeline that could not be built is tried again.
    if (!pipeline) {
      auto built = OtlpPipeline::build(endpoint, build, instance_id, options);
      if (!built) {
        velto_base::logging::warn(kTarget,
                      "could not rebuild the OTLP sink for this event; its export is skipped and the next event tries "
                      "again (fail-open)",
                      {{"err", built.error()}});
        continue;
      }
      pipeline = std::move(*built);
    }
    record_event(pipeline->recorder(), pipeline->build_text(), pipeline->machine(), event);
  }
  if (pipeline) pipeline->teardown();
  pipeline.reset();
  auto& r = releases();
  {
    std::lock_guard lock(r.mutex);
    --r.in_flight;
  }
  r.cv.notify_all();
}

}  // namespace

std::string new_instance_id() {
  unsigned char bytes[10];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::expected<std::shared_ptr<OtlpQueueSink>, std::string> OtlpQueueSink::spawn(std::string endpoint, std::string build,
                                                                                Options options) {
  auto sink = std::shared_ptr<OtlpQueueSink>(new OtlpQueueSink());
  sink->instance_id_ = new_instance_id();
  sink->release_join_limit_ = options.release_join_limit;
  auto first = OtlpPipeline::build(endpoint, build, sink->instance_id_, options.pipeline);
  if (!first) return std::unexpected(first.error());
  sink->shared_ = std::make_shared<Shared>();
  sink->shared_->capacity = std::max<std::size_t>(options.capacity, 1);
  auto holder = std::make_shared<std::unique_ptr<OtlpPipeline>>(std::move(*first));
  auto t = velto_base::thread::spawn("velto-otlp-events", [shared = sink->shared_, holder, endpoint, build, id = sink->instance_id_,
                                               po = options.pipeline] {
    export_loop(shared, std::move(*holder), endpoint, build, id, po);
  });
  if (!t) return std::unexpected(t.error());
  sink->shared_->export_thread = std::move(*t);
  return sink;
}

bool wait_for_released_sinks(std::chrono::nanoseconds limit) {
  auto& r = releases();
  std::unique_lock lock(r.mutex);
  return r.cv.wait_for(lock, limit, [&] { return r.in_flight <= 0; });
}

OtlpQueueSink::~OtlpQueueSink() {
  if (!shared_) return;
  {
    std::lock_guard lock(releases().mutex);
    ++releases().in_flight;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->cv.notify_all();
  // The export thread finishes the queue and tears its pipeline down; waiting for that here
  // could stall a recording thread or a settings call, so a short-lived thread waits instead.
  auto worker = std::make_shared<velto_base::thread::Thread>(std::move(shared_->export_thread));
  const auto limit = release_join_limit_;
  auto waiter = velto_base::thread::spawn("velto-otlp-release", [worker, limit] {
    if (!worker->join_for(limit)) {
      velto_base::logging::warn(kTarget, "the released OTLP export thread did not finish in time; it is left to end alone",
                    {{"timeout", fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())}});
      worker->detach();
    }
  });
  if (waiter) {
    waiter->detach();
  } else {
    worker->detach();  // nobody can wait: the thread still ends by itself once the queue is empty
  }
}

void OtlpQueueSink::enqueue(TelemetryEvent event) {
  const bool drain = std::holds_alternative<TelemetryEvent::Drain>(event.value);
  if (!drain) sent_.fetch_add(1);
  bool first_drop = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    if (!drain) {
      if (shared_->records >= shared_->capacity) {
        // Drop the oldest record; drain requests stay so their waiters get an answer.
        auto it = std::find_if(shared_->queue.begin(), shared_->queue.end(),
                               [](const auto& e) { return !std::holds_alternative<TelemetryEvent::Drain>(e.value); });
        shared_->queue.erase(it);
        --shared_->records;
        first_drop = shared_->dropped++ == 0;
      }
      ++shared_->records;
    }
    shared_->queue.push_back(std::move(event));
  }
  shared_->cv.notify_one();
  if (first_drop) {
    velto_base::logging::warn(kTarget, "the OTLP event queue is full; the oldest records are dropped and counted",
                  {{"capacity", shared_->capacity}});
  }
}

std::uint64_t OtlpQueueSink::dropped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

void OtlpQueueSink::record_dictation(trace::DictationTrace trace) { enqueue({std::move(trace)}); }
void OtlpQueueSink::record_meeting(const trace::MeetingTrace& trace) { enqueue({trace}); }
void OtlpQueueSink::record_notes(const trace::MeetingNotesReport& report) { enqueue({report}); }
void OtlpQueueSink::record_crash(const crash_report::CrashTrace& crash) { enqueue({crash}); }
void OtlpQueueSink::record_calendar_signal(const CalendarSignal& signal) { enqueue({signal}); }
void OtlpQueueSink::record_usage_signal(const UsageSignal& signal) { enqueue({signal}); }
void OtlpQueueSink::record_speed_check(const SpeedCheckReport& report) { enqueue({report}); }

void OtlpQueueSink::drain(std::chrono::nanoseconds limit) {
  const std::uint64_t target = sent_.load();
  if (target == drained_.load()) return;
  auto reply = std::make_shared<DrainReply>();
  auto answer = reply->get_future();
  enqueue({TelemetryEvent::Drain{reply}});
  reply.reset();  // a closed queue drops the request: the future then reports a broken promise
  const auto until = std::chrono::steady_clock::now() + limit;
  if (answer.wait_until(until) == std::future_status::ready) {
    try {
      auto result = answer.get();
      std::uint64_t seen = drained_.load();
      while (seen < target && !drained_.compare_exchange_weak(seen, target)) {
      }
      if (!result) velto_base::logging::warn(kTarget, "the last OTLP export before exit failed (fail-open)", {{"err", result.error()}});
      return;
    } catch (const std::future_error&) {
      // the export thread is gone
    }
  }
  velto_base::logging::warn(kTarget, "the OTLP event queue did not drain in time; unexported events are lost",
                {{"timeout", fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())}});
}

telemetry::SharedTraceSink make_trace_sink(bool telemetry_enabled, const std::string& endpoint, const std::string& build,
                                       std::shared_ptr<sysinfo::Sampler> sampler) {
  auto local = std::make_shared<telemetry::TracingTraceSink>();
  if (!telemetry_enabled) return local;
  OtlpQueueSink::Options options;
  options.pipeline.sampler = std::move(sampler);
  auto queue = OtlpQueueSink::spawn(endpoint, build, std::move(options));
  if (!queue) {
    velto_base::logging::error(kTarget,
                   "telemetry_enabled is on but the OTLP sink failed to construct; falling open to the local "
                   "TracingTraceSink only (docs/rules/architecture.md §2 -- telemetry is never load-bearing for the "
                   "product, docs/prd.md's F-16 non-goal)",
                   {{"endpoint", loggable_endpoint(endpoint)}, {"err", queue.error()}});
    return local;
  }
  velto_base::logging::info(kTarget, "OTLP telemetry publication enabled", {{"endpoint", loggable_endpoint(endpoint)}});
  return std::make_shared<FanOutTraceSink>(std::vector<telemetry::SharedTraceSink>{local, std::move(*queue)});
}

}  // namespace velto_core::telemetry
