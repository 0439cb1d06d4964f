// The stop key to text in the focused window, on the tiny models with the real capture path:
// a private X server and PulseAudio daemon, espeak-ng speech played into the virtual
// microphone, the dictate shortcut pressed through XTest (or, in a build without the X key
// backends, its handler called directly), no cleanup call, and a window of ours that pastes.
// Reports p50 and p95 over the dictations and where the time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "percentile.hpp"
#include "tiny_model_hub.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_core/capture/live.hpp"
// Last: the X headers' macros would break the headers above.
#include "velto_app_lib/dictation/testing/dictation_e2e_test_support.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velto_app_lib;
using Clock = std::chrono::steady_clock;

void BM_StopKeyToTextInWindow(benchmark::State& bs) {
  dictation::e2e::PrivateX x;
  dictation::e2e::PrivatePulse pulse;
  if (!x.up() || !pulse.started()) {
    bs.SkipWithError("Xvfb or pulseaudio did not start");
    return;
  }
  // Both speech models: the dictation's default is whichever the settings name, not the
  // catalogue's first.
  velto_bench::TinyModelHub hub(velto_bench::TinyModelHub::Models::Both);

  velto_app_lib::testing::FakeApp fx;
  fx.create_windows();
  dictation::e2e::plain_dictation_settings(*fx.app, std::nullopt);
  auto platform = fx.app->states().machine.get();
  auto fake_keys = platform->shortcuts;
  if (auto failed = dictation::e2e::use_real_dictation_services(*fx.app, pulse.server())) {
    bs.SkipWithError(failed->c_str());
    return;
  }
  const bool real_keys = platform->shortcuts != fake_keys;
  fx.start_services();
  auto h = dictation::DictationKeys::init(*fx.app);
  if (!h) {
    bs.SkipWithError(h.error().c_str());
    return;
  }
  auto state = *h;
  auto& services = *fx.app->states().services;
  dictation::e2e::TextWindow window;
  if (!window.ready()) {
    bs.SkipWithError("the test window did not get the focus");
    return;
  }
  auto fakes = std::dynamic_pointer_cast<velto_platform::hotkeys::FakeGlobalShortcuts>(fake_keys);
  auto press = [&] {
    if (real_keys) return dictation::e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space});
    const auto chord = dictation::platform_chord(dictation::default_dictate_chord());
    return fakes && fakes->press(chord) && fakes->release(chord);
  };
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");

  // capture_stop: the stop key to the capture thread's end (its tail included); after_capture:
  // from there to the text in the window (the final grain, normalise, delivery); asr: the
  // trace's recognition time, counted from the key release.
  std::vector<double> total, capture_stop, after_capture, asr, normalize, inject;
  constexpr int kDictations = 24;
  for (auto _ : bs) {
    for (int i = 0; i < kDictations; ++i) {
      const auto before = window.received().size();
      if (!press() || !dictation::e2e::wait_for([&] { return fx.app->process().capture->in_flight.load() == 1; }, 20s)) {
        bs.SkipWithError("the dictation did not start");
        return;
      }
      (void)pulse.play(speech);
      std::this_thread::sleep_for(200ms);
      const auto t0 = Clock::now();
      (void)press();
      std::optional<double> stopped;
      const bool delivered = dictation::e2e::wait_for(
          [&] {
            if (!stopped && fx.app->process().capture->in_flight.load() == 0) {
              stopped = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            }
            return window.received().size() > before;
          },
          30s);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!delivered) {
        bs.SkipWithError("nothing was delivered");
        return;
      }
      total.push_back(ms);
      if (stopped) {
        capture_stop.push_back(*stopped);
        after_capture.push_back(ms - *stopped);
      }
      dictation::e2e::wait_for([&] { return !services.dictation_active(); }, 20s);
      dictation::e2e::wait_for([&] {
        auto r = services.trace_store->recent(1);
        return r && !r->empty() && r->front().trace.timings_ms.inject;
      }, 10s);
      if (auto r = services.trace_store->recent(1); r && !r->empty()) {
        const auto& t = r->front().trace.timings_ms;
        if (t.asr) asr.push_back(static_cast<double>(*t.asr));
        if (t.normalize) normalize.push_back(static_cast<double>(*t.normalize));
        if (t.inject) inject.push_back(static_cast<double>(*t.inject));
      }
    }
  }
  bs.counters["p50_ms"] = percentile(total, 0.5);
  bs.counters["p95_ms"] = percentile(total, 0.95);
  bs.counters["capture_stop_p50_ms"] = percentile(capture_stop, 0.5);
  bs.counters["capture_stop_p95_ms"] = percentile(capture_stop, 0.95);
  bs.counters["after_capture_p50_ms"] = percentile(after_capture, 0.5);
  bs.counters["after_capture_p95_ms"] = percentile(after_capture, 0.95);
  bs.counters["asr_from_release_p50_ms"] = percentile(asr, 0.5);
  bs.counters["normalize_p50_ms"] = percentile(normalize, 0.5);
  bs.counters["inject_p50_ms"] = percentile(inject, 0.5);
  bs.counters["dictations"] = static_cast<double>(total.size());
  bs.counters["real_keys"] = real_keys ? 1 : 0;
}
BENCHMARK(BM_StopKeyToTextInWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
