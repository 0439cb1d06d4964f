/*
 * Takes telemetry events from recording threads into a bounded queue and exports them on one
 * background thread that owns the pipeline. Drain requests travel through the same queue, so an
 * answer means that everything queued earlier has been exported or dropped. The queue state is
 * shared by the sink and its thread, which lets the sink be destroyed while the thread finishes
 * the remaining events. A process-wide count rises when a sink is released and falls when its
 * export thread is done.
 */
#include "velto_core/telemetry/sinks.hpp"

#include <array>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/telemetry/log_target.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::telemetry {

struct OtlpQueueSink::Shared {
  velto_base::sync::Mutex mutex;
  std::condition_variable cv;
  std::deque<TelemetryEvent> queue VELTO_GUARDED_BY(mutex);
  bool closed VELTO_GUARDED_BY(mutex) = false;
  std::uint64_t dropped VELTO_GUARDED_BY(mutex) = 0;
  // Only records count against capacity, so with drain requests waiting the queue can be longer
  // than capacity.
  std::size_t records VELTO_GUARDED_BY(mutex) = 0;  // record events in the queue
  std::size_t capacity = kTelemetryQueueCapacity;
  velto_base::thread::Thread export_thread;      // set once after the start, moved out by the release
};

namespace {

// Released queue sinks whose export thread has not finished yet.
struct Releases {
  velto_base::sync::Mutex mutex;
  std::condition_variable cv;
  int in_flight VELTO_GUARDED_BY(mutex) = 0;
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
      velto_base::sync::UniqueLock lock(shared->mutex);
      shared->cv.wait(lock.native(),
                      [&]() VELTO_REQUIRES(shared->mutex) { return shared->closed || !shared->queue.empty(); });
      // The wait ends with an empty queue only after closing, so events queued before the close
      // are still handled.
      if (shared->queue.empty()) break;
      event = std::move(shared->queue.front());
      shared->queue.pop_front();
      if (!std::holds_alternative<TelemetryEvent::Drain>(event.value)) --shared->records;
    }
    if (auto* d = std::get_if<TelemetryEvent::Drain>(&event.value)) {
      // A default result means success, which is also the answer when there is no pipeline to
      // flush.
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
  // Teardown comes before the count goes down, so whoever waits for the released sinks also waits
  // for their last exports.
  if (pipeline) pipeline->teardown();
  pipeline.reset();
  auto& r = releases();
  {
    velto_base::sync::LockGuard lock(r.mutex);
    --r.in_flight;
  }
  r.cv.notify_all();
}

}  // namespace

// Ten random bytes become 20 hex characters; the zero padding keeps the length fixed, as byte 7
// gives "07".
std::string new_instance_id() {
  std::array<std::uint8_t, 10> bytes{};
  velto_base::random::system_random(bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::expected<std::shared_ptr<OtlpQueueSink>, std::string> OtlpQueueSink::spawn(std::string endpoint, std::string build,
                                                                                Options options) {
  auto sink = std::shared_ptr<OtlpQueueSink>(new OtlpQueueSink());
  sink->instance_id_ = new_instance_id();
  sink->release_join_limit_ = options.release_join_limit;
  // The first pipeline is built on the caller's thread, so an unusable endpoint comes back as an
  // error before any thread exists. On that path shared_ is still null and the destructor returns
  // at its first check.
  auto first = OtlpPipeline::build(endpoint, build, sink->instance_id_, options.pipeline);
  if (!first) return std::unexpected(first.error());
  sink->shared_ = std::make_shared<Shared>();
  // At least 1, because a full queue must hold a record to drop: with 0, the first enqueue would
  // search an empty queue and erase its end.
  sink->shared_->capacity = std::max<std::size_t>(options.capacity, 1);
  // The shared holder keeps the lambda copyable and lets its const call operator move the pipeline
  // out.
  auto holder = std::make_shared<std::unique_ptr<OtlpPipeline>>(std::move(*first));
  auto t = velto_base::thread::spawn("velto-otlp-events", [shared = sink->shared_, holder, endpoint, build, id = sink->instance_id_,
                                               po = options.pipeline] {
    export_loop(shared, std::move(*holder), endpoint, build, id, po);
  });
  if (!t) return std::unexpected(t.error());
  sink->shared_->export_thread = std::move(*t);
  return sink;
}

// Counts the released sinks of the whole process, so one slow export thread makes every caller
// wait; false means the limit passed first.
bool wait_for_released_sinks(std::chrono::nanoseconds limit) {
  auto& r = releases();
  velto_base::sync::UniqueLock lock(r.mutex);
  return r.cv.wait_for(lock.native(), limit, [&]() VELTO_REQUIRES(r.mutex) { return r.in_flight <= 0; });
}

OtlpQueueSink::~OtlpQueueSink() {
  if (!shared_) return;
  {
    // Counted before the queue closes, because the export thread may finish and subtract itself as
    // soon as it sees closed.
    velto_base::sync::LockGuard lock(releases().mutex);
    ++releases().in_flight;
  }
  {
    velto_base::sync::LockGuard lock(shared_->mutex);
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
  // Counts every record handed in, including one dropped later, so that drain can tell whether
  // anything new came since the last answered drain.
  if (!drain) sent_.fetch_add(1);
  bool first_drop = false;
  {
    velto_base::sync::LockGuard lock(shared_->mutex);
    if (shared_->closed) return;
    if (!drain) {
      // With capacity 2 and a queue of drain, A, B, a new record C removes A and leaves drain, B,
      // C, with records still at 2. The search always finds a record, since records is at least 1
      // here. Only the first drop of a sink sets first_drop, and its warning is logged after the
      // lock is released.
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
  velto_base::sync::LockGuard lock(shared_->mutex);
  return shared_->dropped;
}

void OtlpQueueSink::drain(std::chrono::nanoseconds limit) {
  // A snapshot: records that arrive after this load do not count as drained by this call.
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
      // Raises drained_ but never lowers it: if another drain has already stored 9, a target of 7
      // leaves the 9 in place. An answer counts even when the flush failed; a timeout leaves
      // drained_ alone, so the next drain waits again.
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

}  // namespace velto_core::telemetry
