// The live meeting's event latency: from a stored utterance's event on the session's hub to the
// "meeting-transcript" event handed to the window shell, through the forwarder thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "velto_app_lib/meeting/state/live_transcript.hpp"
#include "velto_app_lib/meeting/live/forwarder.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/meeting/session/events.hpp"
#include "velto_platform/desktop/fake_window_shell.hpp"

namespace {

namespace desk = velto_platform::desktop;
namespace msession = velto_core::meeting::session;
using Clock = std::chrono::steady_clock;

// The fake shell, with the time of each "meeting-transcript" emit noted.
class TimedShell final : public desk::WindowShell {
 public:
  // The window and monitor calls, post, exit and ask go straight to the inner fake; emit alone is
  // handled here.
  desk::ShellResult<std::shared_ptr<desk::Window>> create_window(const desk::WindowOptions& o) override { return inner.create_window(o); }
  std::shared_ptr<desk::Window> window(std::string_view label) override { return inner.window(label); }
  desk::ShellResult<std::vector<desk::Monitor>> monitors() override { return inner.monitors(); }
  desk::ShellResult<std::optional<desk::Monitor>> primary_monitor() override { return inner.primary_monitor(); }
  desk::ShellResult<std::optional<desk::Monitor>> monitor_from_point(double x, double y) override { return inner.monitor_from_point(x, y); }
  desk::ShellResult<desk::PhysicalPosition> cursor_position() override { return inner.cursor_position(); }
  desk::ShellResult<void> post(std::function<void()> job) override { return inner.post(std::move(job)); }
  void exit(int status) override { inner.exit(status); }
  void ask(std::string_view t, std::string_view m, std::string_view a, std::string_view b, std::string_view o,
           std::function<void(bool)> answer) override {
    inner.ask(t, m, a, b, o, std::move(answer));
  }
  // Emits are not passed on to the inner fake. Events with another name report success and leave
  // the count alone, so they cannot wake the benchmark early.
  desk::ShellResult<void> emit(std::string_view event, std::string_view) override {
    if (event == "meeting-transcript") {
      velto_base::sync::LockGuard lock(mu);
      // The time is taken here, on the emitting thread, so the benchmark thread's own wake-up
      // delay stays out of the latency.
      last = Clock::now();
      ++count;
      emitted.notify_all();
    }
    return {};
  }

  desk::FakeWindowShell inner;
  velto_base::sync::Mutex mu;
  std::condition_variable emitted;
  // Written together with count under mu, so a reader that sees the expected count also sees the
  // time of that same emit.
  Clock::time_point last VELTO_GUARDED_BY(mu);
  std::uint64_t count VELTO_GUARDED_BY(mu) = 0;
};

void BM_UtteranceToTranscriptEvent(benchmark::State& state) {
  velto_app_lib::testing::FakeDesktop desktop;
  auto shell = std::make_shared<TimedShell>();
  auto services = desktop.services();
  // The timed shell has to replace the fake one before the App is built from these services.
  services.shell = shell;
  velto_base::testing::TempDir dir;
  velto_app_lib::shell::App app(services, velto_app_lib::testing::test_context(), {dir.path() / "data", dir.path() / "logs", {}}, {});
  auto hub = std::make_shared<msession::MeetingEventHub>();
  const std::string id = "01HX0000000000000000000001";
  velto_app_lib::meeting::live::MeetingEventForwarder forwarder(app, id, std::make_shared<velto_app_lib::meeting::LiveTranscript>(), 0,
                                                               velto_base::clock::real_clock(), nullptr);
  // The capture's subscribe runs on this thread before the new one starts, so the subscription
  // exists before the first publish. The lambda is mutable because it moves rx out, and it borrows
  // forwarder, which must therefore outlive the thread.
  std::thread thread([&forwarder, rx = hub->subscribe()]() mutable { forwarder.run(std::move(rx)); });

  std::vector<double> latencies_us;
  std::uint64_t seq = 0;
  for (auto _ : state) {
    msession::Utterance u;
    // seq starts at 1 and grows by one per iteration, in step with the shell's count.
    u.id = {id, ++seq};
    u.track = msession::MeetingTrack::System;
    u.attribution = velto_core::meeting::store::Attribution::attributed(seq % 2 ? "sys-0" : "sys-1");
    u.text = "We should ship the release on Thursday after the review.";
    u.host_ms = {seq * 1000, seq * 1000 + 900};
    // Taken after the utterance is built, so the latency starts at the publish.
    const auto sent = Clock::now();
    hub->publish(msession::MeetingEvent{msession::UtteranceEvent{std::move(u)}});
    velto_base::sync::UniqueLock lock(shell->mu);
    // The predicate also covers an emit that happened before the lock was taken. Waiting here
    // keeps one utterance in flight at a time, so queueing behind earlier ones does not add to the
    // figures. It relies on one transcript event per utterance.
    shell->emitted.wait(lock.native(), [&]() VELTO_REQUIRES(shell->mu) { return shell->count == seq; });
    const auto took = std::chrono::duration<double>(shell->last - sent).count();
    // SetIterationTime takes seconds; the list keeps microseconds for the percentiles.
    state.SetIterationTime(took);
    latencies_us.push_back(took * 1e6);
  }
  // The hub is closed before the join, and the join must finish before forwarder, app and the
  // folder are destroyed.
  hub->close();
  thread.join();
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    // Indexes into the sorted list: with 2,000 samples, p50 is element 1000 and p99 element 1980.
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  }
}
// Manual time makes the reported figure the publish-to-emit span alone, without building the
// utterance or waking up. The fixed iteration count gives the percentiles the same number of
// samples in every run.
BENCHMARK(BM_UtteranceToTranscriptEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
