// Telemetry's cost where it matters: handing a dictation trace to the queue sink on the
// recording thread (per call, p50 and p99), the export thread's throughput to a collector on
// this machine over gRPC, and the panic capture from the call to the written crash file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "telemetry_bench_collector.hpp"
#include "velto_core/crash_report/panic.hpp"
#include "velto_core/telemetry/sinks.hpp"

namespace {

using namespace velto_core;

// Fixed values, so each hand-over and each export carries the same payload.
trace::DictationTrace sample() {
  trace::DictationTrace t;
  t.trace_id = "01JBENCH00000000000000000";
  t.build = "2.10.4+abc1234";
  t.machine = trace::MachineInfo{trace::kOsName, "Bench CPU", 16, std::nullopt, "Debian GNU/Linux 12"};
  t.engine = {"nemotron", "nemotron-en", "cpu", "silero", "openai", "gpt-4o-mini", "v3", std::nullopt};
  t.outcome = trace::DictationOutcome::Pasted;
  t.asr_strategy = trace::AsrStrategy::Streaming;
  t.trigger = trace::DictationTrigger::Hold;
  t.timings_ms = {1, 2100, 3, 180, 2, 350, 12, 2700, 40, 45, trace::CaptureBreakdownMs{1, 2, 3, 4, 5, 6}, 30};
  t.audio.duration_ms = 2100;
  t.audio.rms_dbfs = -23.5f;
  t.cost.attempts = {{"openai", "gpt-4o-mini", true, 180, 60, 0.0004, 340}};
  t.words_dictated = 42;
  t.chars_dictated = 230;
  return t;
}

// Call this while the benchmark's receiver is still in scope, so that the collector outlives the
// sink's last exports. The wait is bounded at 60 s.
void release(std::shared_ptr<telemetry::OtlpQueueSink>& sink) {
  sink.reset();
  telemetry::wait_for_released_sinks(std::chrono::seconds(60));
}

// Turns the process's default logger off and leaves it off, so that log output does not end up in
// the timings.
void quiet() { spdlog::default_logger()->set_level(spdlog::level::off); }

void BM_QueueSinkRecordDictation(benchmark::State& state) {
  quiet();
  telemetry_bench::LoopbackCollector receiver;
  auto sink = *telemetry::OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234");
  const auto t = sample();
  std::vector<double> ns;
  // Room for 1048576 samples, well above the 20000 iterations registered below, so push_back does
  // not reallocate between timed calls.
  ns.reserve(1 << 20);
  for (auto _ : state) {
    auto copy = t;  // the caller hands over its own copy, as the fan-out does
    // Started after the copy, so the figure holds the hand-over alone.
    const auto start = std::chrono::steady_clock::now();
    sink->record_dictation(std::move(copy));
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ns.begin(), ns.end());
  // With 20000 sorted samples p50 is the one at index 10000 and p99 the one at index 19800;
  // dividing nanoseconds by 1000 gives microseconds.
  state.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
  state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000.0;
  state.counters["dropped"] = static_cast<double>(sink->dropped());
  sink->drain(std::chrono::seconds(60));
  release(sink);
}
// The fixed count keeps the sample behind the percentiles the same size from run to run.
BENCHMARK(BM_QueueSinkRecordDictation)->Iterations(20000);

void BM_ExportThroughputToLoopbackCollector(benchmark::State& state) {
  quiet();
  telemetry_bench::LoopbackCollector receiver;
  auto sink = *telemetry::OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234");
  const auto t = sample();
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) sink->record_dictation(t);
    sink->drain(std::chrono::seconds(60));  // exported and flushed to the collector
  }
  // kIsRate divides the total by the elapsed time: 5 iterations of 1000 records in 2 s would show
  // as 2500 per second.
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(batch) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  release(sink);
}
// Wall time, because the export happens on another thread, which the CPU time of the benchmark's
// own thread would miss.
BENCHMARK(BM_ExportThroughputToLoopbackCollector)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanicToCrashFile(benchmark::State& state) {
  quiet();
  const auto dir = std::filesystem::temp_directory_path() / "velto_panic_bench";
  std::filesystem::remove_all(dir);
  // Installed once, outside the loop, so that the set-up is not timed.
  crash_report::install_panic_hook("2.10.4+abc1234", dir);
  for (auto _ : state) {
    // The panic arrives as an exception; catching it keeps the loop going, and the throw and
    // unwinding are part of the measured time.
    try {
      crash_report::panic("bench panic");
    } catch (const crash_report::Panic&) {
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PanicToCrashFile)->Unit(benchmark::kMicrosecond);

}  // namespace
