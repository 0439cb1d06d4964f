// The stop key to text in a Wayland terminal, the program itself (velto_app) in sway and in KWin
// run headless, on the tiny models with the real capture path (a private PulseAudio daemon, the
// normal 250 ms capture tail): on sway the stop chord of a virtual keyboard, sway's binding and
// the command-line action it runs; on KWin the action itself, as a desktop's launcher runs it.
// Beside hotkey_bench's X11 figure (the same stop key to text in a window of ours). Reports p50
// and p95 of the stop to the text and, from the program's traces, the delivery's share. It runs
// as the user nobody when started as root (the compositors refuse root), and must come after
// any benchmark that needs root in the same program.
#include <benchmark/benchmark.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "percentile.hpp"
#include "velto_app_lib/dictation/testing/wayland_program.hpp"
#include "velto_asr/testing/model_hub_fixture.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_platform/input/wayland_input.hpp"
#include "velto_platform/testing/private_pulse.hpp"
#include "velto_platform/testing/pulse_player.hpp"

namespace {

using namespace std::chrono_literals;
namespace wl = velto_platform::testing;
using Clock = std::chrono::steady_clock;
using velto_app_lib::dictation::wayland::Program;

// When the program logged the `n`-th line holding `what` (its log's UTC stamp), if it did.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::string& log, std::string_view what, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < n; ++seen) {
    at = log.find(what, seen == 0 ? 0 : at + what.size());
    if (at == std::string::npos) return std::nullopt;
  }
  const auto line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  std::tm tm{};
  double seconds = 0;
  if (std::sscanf(log.c_str() + line, "%d-%d-%dT%d:%d:%lfZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &seconds) != 6) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_sec = static_cast<int>(seconds);
  const auto whole = std::chrono::system_clock::from_time_t(::timegm(&tm));
  return whole + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                     std::chrono::duration<double>(seconds - static_cast<int>(seconds)));
}

void BM_StopKeyToTextOnWayland(benchmark::State& bs, wl::Compositor kind) {
  if (auto failed = wl::become_unprivileged()) return bs.SkipWithError(failed->c_str());
  wl::WaylandSessionOptions options;
  options.sway_config = std::string("bindsym Ctrl+Shift+space exec ") + VELTO_APP_PATH + " --dictate toggle";
  wl::PrivateWayland session(kind, options);
  if (!session.up()) return bs.SkipWithError(session.why_not().c_str());
  wl::PrivatePulse pulse;
  if (!pulse.started()) return bs.SkipWithError("pulseaudio did not start");
  wl::SpeechPlayer room(pulse.server(), "velto_null", {}, false);
  velto_asr::testing::FakeHub hub;
  velto_asr::testing::serve_shipped_models(hub);
  session.enter();
  Program app(session, VELTO_APP_PATH, hub.endpoint(), pulse.server());
  if (!app.wait_for("dictation driver running", 1, 120s) || !app.wait_for("dictation model switched", 1, 120s)) {
    return bs.SkipWithError("the program did not start");
  }
  std::shared_ptr<velto_platform::input::CodeKeyboard> keys;
  if (kind == wl::Compositor::Sway) {
    auto k = velto_platform::input::open_wayland_keyboard();
    if (!k) return bs.SkipWithError(k.error().c_str());
    keys = *k;
  }
  auto press = [&] {
    if (!keys) return app.action({"--dictate", "toggle"});
    for (auto c : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE}) (void)keys->key_code(c, true);
    for (auto c : {KEY_SPACE, KEY_LEFTSHIFT, KEY_LEFTCTRL}) (void)keys->key_code(c, false);
    return true;
  };
  wl::TerminalTarget terminal(session);
  if (!terminal.ready()) return bs.SkipWithError("the terminal did not get the focus");
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");

  // total: the stop key (or action) to the text; in_program: from the stop's arrival in the
  // program (its log's stamp) to the text, the part that X11's figure is nearly all of.
  std::vector<double> total, in_program, inject;
  const char* wanted = std::getenv("VELTO_BENCH_DICTATIONS");
  const int dictations = wanted && *wanted ? std::atoi(wanted) : 8;
  for (auto _ : bs) {
    for (int i = 0; i < dictations; ++i) {
      const auto before = terminal.received().size();
      const auto started = app.count("action=StartCapture"), completed = app.count("dictation_complete");
      const auto stops = app.count("action=StopCapture");
      if (!press() || !app.wait_for("action=StartCapture", started + 1, 30s)) return bs.SkipWithError("no start");
      {
        wl::SpeechPlayer voice(pulse.server(), "velto_null", speech, false);
        wl::eventually([&] { return voice.played() || voice.failed(); }, 30s);
      }
      std::this_thread::sleep_for(200ms);
      const auto t0 = Clock::now();
      (void)press();
      bool delivered = false;
      while (!delivered && Clock::now() - t0 < 30s) {
        delivered = terminal.received().size() > before;
        if (!delivered) std::this_thread::sleep_for(1ms);
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!delivered) return bs.SkipWithError("nothing was delivered");
      const auto arrived = std::chrono::system_clock::now();
      total.push_back(ms);
      if (app.wait_for("action=StopCapture", stops + 1, 5s)) {
        if (auto stamp = logged_at(app.output(), "action=StopCapture", stops + 1)) {
          in_program.push_back(std::chrono::duration<double, std::milli>(arrived - *stamp).count());
        }
      }
      (void)app.wait_for("dictation_complete", completed + 1, 30s);
      if (auto e = app.newest(); e && e->trace.timings_ms.inject) inject.push_back(static_cast<double>(*e->trace.timings_ms.inject));
    }
  }
  bs.counters["p50_ms"] = percentile(total, 0.5);
  bs.counters["p95_ms"] = percentile(total, 0.95);
  bs.counters["in_program_p50_ms"] = percentile(in_program, 0.5);
  bs.counters["in_program_p95_ms"] = percentile(in_program, 0.95);
  bs.counters["inject_p50_ms"] = percentile(inject, 0.5);
  bs.counters["dictations"] = static_cast<double>(total.size());
}
BENCHMARK_CAPTURE(BM_StopKeyToTextOnWayland, sway, wl::Compositor::Sway)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StopKeyToTextOnWayland, kwin, wl::Compositor::Kwin)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
