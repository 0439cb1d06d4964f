// The compress pass against the flac command at the same settings (4096-sample blocks, LPC
// order up to 10, 15-bit coefficients, Tukey(0.4)): the same ten minutes of a 16 kHz track,
// timed and sized.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "velto_core/meeting/compress/compress.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velto_core::meeting::compress;

// Shared by both benchmarks and left in place afterwards; the mic.* and cli.* names keep their
// files apart.
const fs::path kFolder = fs::temp_directory_path() / "velto_compress_bench";

// Voiced stretches with pauses and a little noise, the shape of meeting audio.
void write_track(const fs::path& p) {
  std::ofstream out(p, std::ios::binary);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < 16000 * 600; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    seed = seed * 1664525U + 1013904223U;
    // The top 12 bits of the seed give 0 to 4095, hence noise from -0.5 to just under 0.5, or
    // about 30 either way once scaled by 60.
    const double noise = static_cast<double>(seed >> 20) / 4096.0 - 0.5;
    // Each 5.1 s cycle has 3.4 s of voice, then 1.7 s of noise alone: t = 4 gives slot 2, a pause.
    const bool voiced = static_cast<std::size_t>(t / 1.7) % 3 != 2;
    const double pitch = 110 + 30 * std::sin(t * 0.7);
    const double v = voiced ? 6000 * std::sin(2 * std::numbers::pi * pitch * t) + 2000 * std::sin(2 * std::numbers::pi * 3 * pitch * t) : 0;
    // The two tones peak at no more than 8000 together, so with the noise the sum stays well
    // inside the 16-bit range.
    const auto s = static_cast<std::int16_t>(v + 60 * noise);
    out.write(reinterpret_cast<const char*>(&s), 2);
  }
}

void BM_CompressPass(benchmark::State& state) {
  fs::create_directories(kFolder);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Written afresh outside the timing, so each pass starts from a complete raw track whatever
    // the previous one did with it.
    write_track(kFolder / "mic.pcm16");
    state.ResumeTiming();
    auto ref = encode_flac(kFolder / "mic.pcm16", kFolder / "mic.flac", MeetingTrack::Microphone);
    // Keeps the last pass's size; a failed encode leaves 0 in the counter.
    bytes = ref ? ref->bytes : 0;
  }
  state.counters["flac_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CompressPass)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FlacCommand(benchmark::State& state) {
  fs::create_directories(kFolder);
  write_track(kFolder / "cli.pcm16");
  // Raw input carries no header, so the format flags must match what write_track writes. Without
  // -f the second iteration would meet the first one's output and be refused. The quotes keep the
  // shell from interpreting the parentheses.
  const std::string cmd = "flac -s -f --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 --sample-rate=16000 "
                          "-b 4096 -l 10 -q 15 -A 'tukey(0.4)' --no-padding --no-seektable -o '" +
                          (kFolder / "cli.flac").string() + "' '" + (kFolder / "cli.pcm16").string() + "'";
  for (auto _ : state) {
    // The encoder runs in a child process, so its work shows in the wall time, together with
    // starting the shell, and not in this thread's CPU time.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("the flac command failed");
  }
  state.counters["flac_bytes"] = static_cast<double>(fs::file_size(kFolder / "cli.flac"));
}
BENCHMARK(BM_FlacCommand)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
