// How often a spoken dictation is refused as "no speech", through the program's dictation run on
// the tiny models with the real Silero detector, for both ways a dictation is recognised (the
// streaming feed of the Instant model and the segmentation of the Standard one), through the
// capture's own high-pass and denoiser. A refusal is the detector's (it kept the audio from the
// recogniser) or the recogniser's (it heard no word): the second is the stand-in models' here, not
// the program's, since the streaming stand-in reads no word from fewer than two loud grains
// (1.12 s), nor from quiet ones. The speech is
// 50 phrases: three synthesisers at several speeds (espeak-ng, flite, festival) and real
// recordings that a Debian package ships (ktuberling-data's English words, spoken by people);
// each starts at once or after 1.5 s of the room's hiss (-65 dBFS, under everything), loud
// (-14 dBFS), quiet (-42 dBFS) or very soft (-54 dBFS, a voice far from the microphone).
// Recordings of no speech at all (a muted microphone, a room's hiss, a mains hum) must still be
// refused. The table goes to standard error; the counters carry the totals.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tiny_model_hub.hpp"
#include "velto_app_lib/dictation/testing/run_rig.hpp"
#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_core/capture/denoise.hpp"
#include "velto_core/capture/resample.hpp"

namespace {

namespace rig_ns = velto_app_lib::dictation::testing;
using velto_app_lib::dictation::EngineKind;
namespace fs = std::filesystem;

constexpr std::size_t kRate = 16000;

struct Clip {
  std::string source;  // "espeak-ng", "flite", "festival", "recorded"
  std::string name;
  std::vector<float> samples;
};

// A 16-bit PCM WAV file of any rate and channel count, at 16 kHz mono.
std::vector<float> read_wav_16k(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return {};
  std::uint32_t rate = 0;
  std::uint32_t channels = 1;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const auto size = le32(at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 16 <= b.size()) {
      channels = b[at + 10] | b[at + 11] << 8;
      rate = le32(at + 12);
    }
    if (std::memcmp(&b[at], "data", 4) == 0) {
      std::vector<float> mono;
      const std::size_t end = std::min<std::size_t>(b.size(), at + 8 + size);
      for (std::size_t i = at + 8; i + 2 * channels <= end; i += 2 * channels) {
        float sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
          sum += static_cast<float>(static_cast<std::int16_t>(b[i + 2 * c] | b[i + 2 * c + 1] << 8)) / 32768.0f;
        }
        mono.push_back(sum / static_cast<float>(channels));
      }
      auto rs = velto_core::capture::StreamingResampler::create(rate);
      if (!rs) return {};
      if (!*rs) return mono;
      std::vector<float> out;
      if (!(*rs)->process(mono, out)) return {};
      auto tail = (*rs)->flush();
      if (tail) out.insert(out.end(), tail->begin(), tail->end());
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// Runs a command with an argument vector (no shell), its output thrown away.
bool run(std::vector<std::string> args, const std::string& stdin_text = {}) {
  int in[2];
  if (::pipe(in) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!stdin_text.empty()) (void)!::write(in[1], stdin_text.data(), stdin_text.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fifty phrases: six synthesised voices and speeds, and sixteen recorded words.
std::vector<Clip> speech_material(const fs::path& dir) {
  const std::vector<std::string> texts = {
      "Send the draft to Maria before lunch.",
      "Yes.",
      "Okay, new paragraph.",
      "The meeting moved to Thursday at three.",
      "Please remind me to call the dentist tomorrow morning.",
      "No.",
  };
  struct Voice {
    std::string source, name;
    std::vector<std::string> command;  // the text and the output follow
    bool text_on_stdin = false;
  };
  const std::vector<Voice> voices = {
      {"espeak-ng", "en-us 175", {"espeak-ng", "-v", "en-us", "-s", "175", "-w"}},
      {"espeak-ng", "en-gb+f3 260 (fast)", {"espeak-ng", "-v", "en-gb+f3", "-s", "260", "-w"}},
      {"espeak-ng", "en+m3 120 (slow)", {"espeak-ng", "-v", "en+m3", "-s", "120", "-w"}},
      {"flite", "slt", {"flite", "-voice", "slt", "-o"}},
      {"flite", "awb 0.75 (fast)", {"flite", "-voice", "awb", "--setf", "duration_stretch=0.75", "-o"}},
      {"festival", "kal", {"text2wave", "-o"}, true},
  };
  std::vector<Clip> clips;
  int n = 0;
  for (const auto& v : voices) {
    for (const auto& t : texts) {
      const fs::path out = dir / fmt::format("clip{}.wav", n++);
      auto cmd = v.command;
      cmd.push_back(out.string());
      if (v.text_on_stdin) {
        if (!run(cmd, t + "\n")) continue;
      } else {
        if (v.source == "flite") {
          cmd.insert(cmd.end() - 2, {"-t", t});
        } else {
          cmd.push_back(t);
        }
        if (!run(cmd)) continue;
      }
      auto samples = read_wav_16k(out);
      if (!samples.empty()) clips.push_back({v.source, fmt::format("{}: {}", v.name, t), std::move(samples)});
    }
  }
  // People's voices: the words a Debian package's game says, one or two at a time.
  const fs::path recorded = "/usr/share/ktuberling/sounds/en";
  std::vector<fs::path> words;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(recorded, ec)) {
    if (e.path().extension() == ".ogg") words.push_back(e.path());
  }
  std::sort(words.begin(), words.end());
  for (std::size_t i = 0; i < words.size() && clips.size() < 50; i += std::max<std::size_t>(1, words.size() / 14)) {
    const fs::path out = dir / fmt::format("clip{}.wav", n++);
    if (!run({"oggdec", "-Q", "-o", out.string(), words[i].string()})) continue;
    auto samples = read_wav_16k(out);
    if (!samples.empty()) clips.push_back({"recorded", words[i].stem().string(), std::move(samples)});
  }
  return clips;
}

double rms(const std::vector<float>& x) {
  double sum = 0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, x.size())));
}

std::vector<float> hiss(std::size_t n, double dbfs, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::pow(10.0, dbfs / 20.0)));
  std::vector<float> out(n);
  for (auto& v : out) v = noise(rng);
  return out;
}

// The clip at `level` dBFS (RMS over the clip), after `pause_s` of the room's hiss and followed
// by half a second of it, the hiss under all of it.
std::vector<float> dictation(const std::vector<float>& speech, double level, double pause_s, std::uint32_t seed) {
  const auto lead = static_cast<std::size_t>(pause_s * kRate);
  std::vector<float> out = hiss(lead + speech.size() + kRate / 2, -65.0, seed);
  const double gain = std::pow(10.0, level / 20.0) / std::max(1e-9, rms(speech));
  for (std::size_t i = 0; i < speech.size(); ++i) {
    out[lead + i] = std::clamp(out[lead + i] + static_cast<float>(speech[i] * gain), -1.0f, 1.0f);
  }
  return out;
}

// What the capture hands a dictation of a 16 kHz microphone: high-passed and denoised by the
// program's own chain.
std::vector<float> through_capture(const std::vector<float>& device) {
  auto chain = velto_core::capture::DenoiseChain::load_gtcrn(16000, false);
  if (!chain) return device;
  std::vector<float> out;
  for (std::size_t i = 0; i < device.size(); i += 320) {
    const auto n = std::min<std::size_t>(320, device.size() - i);
    (void)chain->denoise_chunk(std::span<const float>(device.data() + i, n), velto_core::capture::ChainMode::Recovering, out);
  }
  if (auto tail = chain->flush_denoise_chain(velto_core::capture::ChainMode::Recovering)) out.insert(out.end(), tail->begin(), tail->end());
  return out;
}

// What a microphone gives when nobody speaks.
std::vector<std::pair<std::string, std::vector<float>>> silences() {
  std::vector<std::pair<std::string, std::vector<float>>> out;
  out.emplace_back("muted (-120 dBFS)", hiss(3 * kRate, -120.0, 1));
  out.emplace_back("room hiss -60 dBFS", hiss(3 * kRate, -60.0, 2));
  out.emplace_back("room hiss -45 dBFS", hiss(3 * kRate, -45.0, 3));
  std::vector<float> hum = hiss(3 * kRate, -65.0, 4);
  for (std::size_t i = 0; i < hum.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int h = 1; h <= 4; ++h) hum[i] += static_cast<float>(0.01 / h * std::sin(2 * std::numbers::pi * 50.0 * h * t));
  }
  out.emplace_back("mains hum -40 dBFS", std::move(hum));
  return out;
}

// Sounds that are no speech but are not silence either, from a Debian package
// (sound-theme-freedesktop): a notice's bell or chime while the user hesitates. Whether they
// reach the recogniser is reported, not counted: it decides.
std::vector<std::pair<std::string, std::vector<float>>> non_speech_sounds(const fs::path& dir) {
  std::vector<std::pair<std::string, std::vector<float>>> out;
  for (const char* name : {"bell", "complete", "message", "trash-empty", "screen-capture", "device-added"}) {
    const fs::path from = fs::path("/usr/share/sounds/freedesktop/stereo") / (std::string(name) + ".oga");
    const fs::path wav = dir / (std::string(name) + ".wav");
    if (!fs::exists(from) || !run({"oggdec", "-Q", "-o", wav.string(), from.string()})) continue;
    auto samples = read_wav_16k(wav);
    if (!samples.empty()) out.emplace_back(name, dictation(samples, -30, 0.5, 7));
  }
  return out;
}

void BM_NoSpeechRefusals(benchmark::State& state) {
  velto_bench::TinyModelHub hub(velto_bench::TinyModelHub::Models::Both);
  const fs::path dir = fs::temp_directory_path() / fmt::format("velto-no-speech-{}", ::getpid());
  fs::create_directories(dir);
  const auto clips = speech_material(dir);
  const auto sounds = non_speech_sounds(dir);
  fs::remove_all(dir);
  if (clips.size() < 50) {
    fmt::print(stderr, "only {} phrases could be made (espeak-ng, flite, festival and ktuberling-data are needed)\n", clips.size());
    if (clips.empty()) return state.SkipWithError("no speech could be made");
  }
  const auto& catalog = velto_asr::models::model_catalog();
  struct Engine {
    EngineKind kind;
    std::string model;
    const char* name;
  };
  std::vector<Engine> engines;
  for (const auto& e : catalog) {
    const bool streaming = e.kind == velto_asr::models::EngineKind::NemotronStreaming;
    if (std::none_of(engines.begin(), engines.end(), [&](const Engine& x) { return (x.kind == EngineKind::Streaming) == streaming; })) {
      engines.push_back({streaming ? EngineKind::Streaming : EngineKind::Segmented, std::string(e.id), streaming ? "streaming" : "segmented"});
    }
  }
  rig_ns::RunRig rig({velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), rig_ns::silero_vad_factory()});
  int n = 0;
  // How the dictation ended: refused as no speech by the detector (the recogniser never heard it),
  // refused because the recogniser heard no word, or recognised.
  enum class Ended { ByDetector, ByRecogniser, Recognised };
  auto probe = velto_asr::vad::load_silero_vad(0.5f);
  auto refused = [&](const Engine& engine, const std::vector<float>& audio) -> std::optional<Ended> {
    if (std::getenv("VELTO_BENCH_VERBOSE") && probe) {
      float top = 0;
      if (auto frames = probe->run(audio, kRate)) {
        for (const auto& f : *frames) top = std::max(top, f.probability.value_or(0.0f));
      }
      fmt::print(stderr, "max speech probability {:.3f}\n", top);
    }
    auto capture = rig.capture(engine.model, audio, engine.kind);
    if (!capture) {
      fmt::print(stderr, "the consumer did not start: {}\n", capture.error());
      return std::nullopt;
    }
    capture->end();
    auto result = rig.run(rig.input(fmt::format("bench-{}", n++), engine.model, std::move(*capture)));
    if (std::getenv("VELTO_BENCH_VERBOSE")) {
      const auto& t = result.finished.trace;
      fmt::print(stderr, "{} {}: outcome {} vad {} text \"{}\" failed {} {}\n", engine.name, n, static_cast<int>(t.outcome),
                 t.vad_decision ? static_cast<int>(*t.vad_decision) : -1, result.finished.delivered_text,
                 t.failed_stage.value_or(""), t.failure ? t.failure->error : std::string());
    }
    const auto& t = result.finished.trace;
    if (t.outcome != velto_core::trace::DictationOutcome::NoSpeech) return Ended::Recognised;
    return t.vad_decision == velto_core::trace::VadDecision::Silence ? Ended::ByDetector : Ended::ByRecogniser;
  };
  struct Condition {
    const char* name;
    double level, pause;
  };
  const Condition conditions[] = {{"at once, loud", -14, 0},        {"at once, quiet", -42, 0},
                                  {"at once, very soft", -54, 0},   {"after a pause, loud", -14, 1.5},
                                  {"after a pause, quiet", -42, 1.5}, {"after a pause, very soft", -54, 1.5}};
  for (auto _ : state) {
    int by_detector = 0, by_recogniser = 0, speech_runs = 0, silence_passed = 0, silence_runs = 0;
    struct Cell {
      int detector = 0, recogniser = 0, runs = 0;
    };
    std::map<std::string, Cell> cells;
    std::vector<std::string> missed;
    for (const auto& engine : engines) {
      for (const auto& c : conditions) {
        for (std::size_t i = 0; i < clips.size(); ++i) {
          const auto r = refused(engine, through_capture(dictation(clips[i].samples, c.level, c.pause, static_cast<std::uint32_t>(i))));
          if (!r) return state.SkipWithError("a dictation did not run");
          auto& cell = cells[fmt::format("{:9} | {:9} | {:24}", engine.name, clips[i].source, c.name)];
          ++cell.runs;
          ++speech_runs;
          if (*r == Ended::ByDetector) {
            ++cell.detector;
            ++by_detector;
            missed.push_back(fmt::format("{} {} {}: {}", engine.name, c.name, clips[i].source, clips[i].name));
          } else if (*r == Ended::ByRecogniser) {
            ++cell.recogniser;
            ++by_recogniser;
          }
        }
      }
      for (const auto& [name, audio] : sounds) {
        const auto r = refused(engine, through_capture(audio));
        if (!r) return state.SkipWithError("a dictation did not run");
        fmt::print(stderr, "{} non-speech sound {}: {}\n", engine.name, name,
                   *r == Ended::ByDetector ? "refused by the detector" : "reached the recogniser, which decided");
      }
      for (const auto& [name, audio] : silences()) {
        const auto r = refused(engine, through_capture(audio));
        if (!r) return state.SkipWithError("a dictation did not run");
        ++silence_runs;
        if (*r != Ended::ByDetector) {
          ++silence_passed;
          missed.push_back(fmt::format("{} silence {} reached the recogniser", engine.name, name));
        }
      }
    }
    fmt::print(stderr, "\n{:9} | {:9} | {:24} | refused by the detector | the recogniser heard no word\n", "engine", "source",
               "condition");
    for (const auto& [key, v] : cells) fmt::print(stderr, "{} | {:>2} of {:<2}                | {} of {}\n", key, v.detector, v.runs, v.recogniser, v.runs);
    fmt::print(stderr, "speech refused as no speech by the detector: {} of {}; by the recogniser: {} of {}; silence that "
               "reached the recogniser: {} of {}\n", by_detector, speech_runs, by_recogniser, speech_runs, silence_passed, silence_runs);
    for (const auto& m : missed) fmt::print(stderr, "  {}\n", m);
    state.counters["refused_by_detector"] = by_detector;
    state.counters["refused_by_recogniser"] = by_recogniser;
    state.counters["speech_runs"] = speech_runs;
    state.counters["silence_not_refused"] = silence_passed;
    state.counters["silence_runs"] = silence_runs;
    state.counters["phrases"] = static_cast<double>(clips.size());
  }
}
BENCHMARK(BM_NoSpeechRefusals)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
