// The meeting's echo stage beside speexdsp's echo canceller with its residual echo suppressor
// and WebRTC's audio processing module, on the same audio. Per scene and canceller it reports
// the echo removed while the far end talks alone from 2 s on (ERLE) and over each 2 s of it (the
// convergence), the near end's signal-to-distortion ratio while both talk, the level taken from
// the near end where no echo is present, and the CPU time per 10 ms of audio (thread time, the
// median of interleaved runs), then the worst scene beside the mean. Figures only; the stage's
// tests hold the bounds.
//
// The canceller is tuned on espeak-ng's voices (a woman's at the near end, in six rooms a man's;
// and, for nine jumps of the delay, two recorded telephone voices that no scene here uses) in
// exponentially decaying rooms of its own seeds;
// the scenes here are held out from that: their rooms are drawn from other seeds, and
// from a second family built another way (a shoebox room by the image-source method), their
// voices are festival's, flite's and recordings that Debian packages ship (Asterisk's prompts, an
// American English and an Italian speaker at 8 kHz), and their babble is a crowd of those. The
// first scenes are the earlier benchmark's (espeak-ng, one room seed), kept for comparison. A
// third set, VELTO_ECHO_SCENES=check, was built after the tuning to see whether the held-out
// figures hold on rooms and voices neither of the others has, and a fourth, VELTO_ECHO_SCENES=fresh,
// after that, on pairings of voices none of the others has. VELTO_ECHO_SCENES=tones runs the
// fresh rooms under a far end of the desktop's ring tones and chimes before its speech.
//
// speexdsp runs with a 256 ms filter and its preprocessor's residual echo suppression at its
// defaults; WebRTC's module with its echo canceller alone (extended filter, delay-agnostic,
// moderate suppression). Neither has the stage's delay estimate: both are given the two tracks
// sample for sample as captured, in the program's own 10 ms blocks.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

namespace {

using namespace velto_core::meeting::echo;

constexpr std::size_t kFrame = 160;
constexpr int kRounds = 3;

struct Outcome {
  std::vector<float> out;
  double us_per_10ms = 0.0;
};

std::int16_t to_pcm(float x) { return static_cast<std::int16_t>(std::lround(std::clamp(x * 32768.0f, -32768.0f, 32767.0f))); }

Outcome run_speex(const testing::EchoScene& sc) {
  SpeexEchoState* echo = speex_echo_state_init(static_cast<int>(kFrame), 4096);
  int rate = 16000;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(static_cast<int>(kFrame), rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  Outcome o;
  o.out.assign(sc.mic.size(), 0.0f);
  std::vector<std::int16_t> mic(kFrame), ref(kFrame), out(kFrame);
  const auto frames = sc.mic.size() / kFrame;
  std::uint64_t busy = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < kFrame; ++i) {
      mic[i] = to_pcm(sc.mic[f * kFrame + i]);
      ref[i] = to_pcm(sc.reference[f * kFrame + i]);
    }
    const auto t0 = testing::thread_cpu_ns();
    speex_echo_cancellation(echo, mic.data(), ref.data(), out.data());
    speex_preprocess_run(pre, out.data());
    busy += testing::thread_cpu_ns() - t0;
    for (std::size_t i = 0; i < kFrame; ++i) o.out[f * kFrame + i] = static_cast<float>(out[i]) / 32768.0f;
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  o.us_per_10ms = static_cast<double>(busy) / 1000.0 / static_cast<double>(frames);
  return o;
}

Outcome run_webrtc(const testing::EchoScene& sc) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  apm->echo_cancellation()->Enable(true);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
  Outcome o;
  o.out.assign(sc.mic.size(), 0.0f);
  const auto frames = sc.mic.size() / kFrame;
  std::uint64_t busy = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const float* ref[] = {sc.reference.data() + f * kFrame};
    const float* mic[] = {sc.mic.data() + f * kFrame};
    float* out[] = {o.out.data() + f * kFrame};
    const auto t0 = testing::thread_cpu_ns();
    apm->AnalyzeReverseStream(ref, kFrame, 16000, webrtc::AudioProcessing::kMono);
    apm->set_stream_delay_ms(0);
    apm->ProcessStream(mic, kFrame, 16000, webrtc::AudioProcessing::kMono, 16000, webrtc::AudioProcessing::kMono, out);
    busy += testing::thread_cpu_ns() - t0;
  }
  o.us_per_10ms = static_cast<double>(busy) / 1000.0 / static_cast<double>(frames);
  return o;
}

std::expected<Outcome, std::string> run_stage(const testing::EchoScene& sc) {
  auto r = testing::run_echo_stage(sc);
  if (!r) return std::unexpected(std::move(r.error()));
  return Outcome{std::move(r->out), r->thread_cpu_us_per_10ms};
}

// Who talks: the tuning voices, one of the held-out pairs, or one of the check set's.
enum class Voices { Espeak, EspeakPaused, EspeakMan, FestivalFlite, Recorded, FliteFestival, RecordedDevelopment, CheckMen, CheckRecorded, CheckWoman, FreshMen, FreshRecorded, FreshMixed };

const char* voices_name(Voices v) {
  switch (v) {
    case Voices::Espeak: return "espeak-ng";
    case Voices::EspeakPaused: return "espeak-ng, paused";
    case Voices::EspeakMan: return "espeak-ng, man near";
    case Voices::FestivalFlite: return "festival/flite";
    case Voices::Recorded: return "recorded";
    case Voices::FliteFestival: return "flite/festival";
    case Voices::RecordedDevelopment: return "recorded-dev";
    case Voices::CheckMen: return "rms/kal";
    case Voices::CheckRecorded: return "June/kal16";
    case Voices::CheckWoman: return "slt/rms";
    case Voices::FreshMen: return "ked/awb";
    case Voices::FreshRecorded: return "Carlo/slt";
    case Voices::FreshMixed: return "kal/slt";
  }
  return "";
}

struct Speech {
  std::vector<float> far, near;
};

std::expected<Speech, std::string> speech_of(Voices v) {
  std::expected<std::vector<float>, std::string> far, near;
  switch (v) {
    case Voices::Espeak:
      far = testing::far_end_speech();
      near = testing::near_end_speech();
      break;
    case Voices::EspeakPaused:
      far = testing::far_end_speech_with_pauses(0.6);
      near = testing::near_end_speech();
      break;
    case Voices::EspeakMan:
      far = testing::espeak_speech(testing::far_end_text(), "en-gb+f4");
      near = testing::espeak_speech(testing::near_end_text(), "en-us+m3");
      break;
    case Voices::FestivalFlite:
      far = testing::festival_speech(testing::far_end_text(), "ked_diphone");
      near = testing::flite_speech(testing::near_end_text(), "slt");
      break;
    case Voices::Recorded:
      far = testing::recorded_speech("en_US_f_Allison", {"demo-congrats", "demo-echotest", "vm-options"});
      near = testing::recorded_speech("it_IT_m_Carlo", {"priv-callee-options", "demo-congrats"});
      break;
    case Voices::RecordedDevelopment:
      far = testing::recorded_speech("it_IT_f_Menardi", {"demo-congrats", "demo-echotest", "vm-options"});
      near = testing::recorded_speech("ru_RU_f_IvrvoiceRU", {"priv-callee-options", "demo-congrats"});
      break;
    case Voices::CheckMen:
      far = testing::flite_speech(testing::near_end_text(), "rms");
      near = testing::festival_speech(testing::far_end_text(), "kal_diphone");
      break;
    case Voices::CheckRecorded:
      far = testing::recorded_speech("fr_CA_f_June", {"demo-congrats", "demo-instruct", "vm-options"});
      near = testing::flite_speech(testing::far_end_text(), "kal16");
      break;
    case Voices::CheckWoman:
      far = testing::festival_speech(testing::near_end_text(), "cmu_us_slt_arctic_hts");
      near = testing::flite_speech(testing::far_end_text(), "rms");
      break;
    case Voices::FreshMen:
      far = testing::festival_speech(testing::near_end_text(), "ked_diphone");
      near = testing::flite_speech(testing::far_end_text(), "awb");
      break;
    case Voices::FreshRecorded:
      far = testing::recorded_speech("it_IT_m_Carlo", {"demo-instruct", "vm-options", "demo-echotest"});
      near = testing::flite_speech(testing::near_end_text(), "slt");
      break;
    case Voices::FreshMixed:
      far = testing::flite_speech(testing::near_end_text(), "kal");
      near = testing::festival_speech(testing::far_end_text(), "cmu_us_slt_arctic_hts");
      break;
    case Voices::FliteFestival:
      far = testing::flite_speech(testing::far_end_text(), "awb");
      near = testing::festival_speech(testing::near_end_text(), "cmu_us_slt_arctic_hts");
      break;
  }
  if (!far) return std::unexpected(far.error());
  if (!near) return std::unexpected(near.error());
  return Speech{std::move(*far), std::move(*near)};
}

// A crowd at the near end: four held-out voices saying different things, offset in time.
std::expected<std::vector<float>, std::string> babble() {
  std::vector<std::expected<std::vector<float>, std::string>> voices;
  voices.push_back(testing::flite_speech(testing::far_end_text(), "kal"));
  voices.push_back(testing::flite_speech(testing::near_end_text(), "rms"));
  voices.push_back(testing::festival_speech(testing::near_end_text(), "kal_diphone"));
  voices.push_back(testing::recorded_speech("fr_CA_f_June", {"demo-congrats", "demo-instruct"}));
  std::vector<float> crowd(16000 * 40, 0.0f);
  for (std::size_t v = 0; v < voices.size(); ++v) {
    if (!voices[v]) return std::unexpected(voices[v].error());
    const auto& x = *voices[v];
    for (std::size_t i = 0; i < crowd.size(); ++i) crowd[(i + v * 16000 * 7) % crowd.size()] += x[i % x.size()];
  }
  return crowd;
}

struct Scene {
  std::string name;
  Voices voices;
  testing::SceneConfig config;
  // The far end is tones_far_end()'s in place of the voices' own.
  bool tones = false;
};

// A far end of the desktop's sounds and speech for a scene's 30-s cycle: a phone's ring twice,
// then flite's slt, while the far end talks alone; an alarm while both talk; a login sound and
// two chimes, then flite's awb, when the far end talks alone again.
std::expected<std::vector<float>, std::string> tones_far_end() {
  const auto seconds = [](double s) { return static_cast<std::size_t>(s * 16000); };
  std::vector<float> far(seconds(testing::kSceneSeconds), 0.0f);
  const auto lay = [&](std::size_t from, std::size_t to, std::vector<std::expected<std::vector<float>, std::string>> pieces)
      -> std::expected<void, std::string> {
    for (auto& p : pieces) {
      if (!p) return std::unexpected(p.error());
      for (std::size_t i = 0; i < p->size() && from < to; ++i) far[from++] = (*p)[i];
    }
    return {};
  };
  const auto ring = testing::desktop_sound("phone-incoming-call");
  if (auto r = lay(0, seconds(testing::kDoubleTalkAt), {ring, ring, testing::flite_speech(testing::far_end_text(), "slt")}); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = lay(seconds(testing::kDoubleTalkAt), seconds(testing::kNearAloneAt), {testing::desktop_sound("alarm-clock-elapsed")}); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = lay(seconds(testing::kFarAgainAt), far.size(),
                   {testing::desktop_sound("service-login"), testing::desktop_sound("complete"), testing::desktop_sound("message-new-instant"),
                    testing::flite_speech(testing::near_end_text(), "awb")});
      !r) {
    return std::unexpected(r.error());
  }
  return far;
}

// A room of the default kind with this delay and decay.
testing::SceneConfig at(int delay_ms, double rt60_s) {
  testing::SceneConfig c;
  c.delay_ms = delay_ms;
  c.rt60_s = rt60_s;
  return c;
}

// The tuning's own rooms (VELTO_ECHO_SCENES=development): espeak-ng's voices, the same kinds of
// room from seeds the held-out scenes never use. Tune on these, then score on the others. Nine
// jumps of the delay are also spoken by two recorded telephone voices no held-out scene uses:
// espeak-ng's jumps are followed sooner than the held-out recordings' are.
std::vector<Scene> development_scenes() {
  std::vector<Scene> all;
  std::uint32_t seed = 100;
  const auto room = [&](const char* kind, double drr, double rt60, int delay) {
    auto c = at(delay, rt60);
    c.drr_db = drr;
    c.room_seed = seed++;
    char name[64];
    std::snprintf(name, sizeof name, "dev_%sdrr%+.0f_rt%.1f_%dms", kind, drr, rt60, delay);
    all.push_back({name, Voices::Espeak, c});
    return &all.back().config;
  };
  const double drrs[] = {3.0, 0.0, -6.0};
  const double rt60s[] = {0.3, 0.5, 0.8};
  const int delays[] = {40, 120, 250};
  for (int d = 0; d < 3; ++d) {
    for (int r = 0; r < 3; ++r) room("", drrs[d], rt60s[r], delays[(d + r + 1) % 3]);
  }
  for (const auto& [drr, rt60, delay] : {std::tuple{-3.0, 0.6, 100}, std::tuple{0.0, 0.5, 120}, std::tuple{3.0, 0.3, 250}}) {
    room("ism_", drr, rt60, delay)->room = testing::RoomKind::ImageSource;
  }
  for (const double ppm : {100.0, 300.0}) {
    auto* c = room(ppm == 100.0 ? "drift100_" : "drift300_", 0.0, 0.5, 60);
    c->drift_ppm = ppm;
    c->cycles = 4;
  }
  room("jump_", 0.0, 0.5, 60)->jump_to_ms = 130;
  room("jump_", -6.0, 0.8, 150)->jump_to_ms = 90;
  room("jump_", 0.0, 0.5, 80)->jump_to_ms = 140;
  room("jump_", 3.0, 0.3, 100)->jump_to_ms = 170;
  const auto recorded = [&](double drr, double rt60, int delay, int to) {
    auto* c = room("jump_rec_", drr, rt60, delay);
    c->jump_to_ms = to;
    all.back().voices = Voices::RecordedDevelopment;
  };
  recorded(0.0, 0.5, 90, 150);
  recorded(-3.0, 0.6, 130, 75);
  recorded(0.0, 0.4, 70, 120);
  recorded(3.0, 0.5, 110, 60);
  // Jumps later, whose first passes leave a microphone louder than the filter's estimate.
  recorded(0.0, 0.5, 80, 140);
  recorded(-3.0, 0.5, 70, 130);
  recorded(0.0, 0.6, 100, 160);
  recorded(3.0, 0.4, 60, 120);
  recorded(0.0, 0.3, 90, 140);
  // A far end that stops between its clauses for longer than the filter reaches, in rooms whose
  // tail goes on past it.
  for (const auto& [drr, rt60, delay] : {std::tuple{0.0, 0.8, 40}, std::tuple{-6.0, 0.7, 120}, std::tuple{3.0, 0.6, 60},
                                         std::tuple{0.0, 0.5, 250}}) {
    room("paused_", drr, rt60, delay);
    all.back().voices = Voices::EspeakPaused;
  }
  room("paused_ism_", -3.0, 0.7, 80)->room = testing::RoomKind::ImageSource;
  all.back().voices = Voices::EspeakPaused;
  // A man's voice at the near end, a woman's at the far end: his low voice shares the bands the
  // echo is loudest in, where the suppressor's gains take most.
  for (const auto& [drr, rt60, delay] : {std::tuple{0.0, 0.5, 120}, std::tuple{-3.0, 0.6, 200}, std::tuple{3.0, 0.8, 60},
                                         std::tuple{-6.0, 0.4, 150}, std::tuple{0.0, 0.3, 40}}) {
    room("man_", drr, rt60, delay);
    all.back().voices = Voices::EspeakMan;
  }
  room("man_ism_", -1.0, 0.5, 100)->room = testing::RoomKind::ImageSource;
  all.back().voices = Voices::EspeakMan;
  return all;
}

template <typename... Values>
std::string scene_name(const char* format, Values... values) {
  char name[64];
  std::snprintf(name, sizeof name, format, values...);
  return std::string(name);
}

// A check set (VELTO_ECHO_SCENES=check), built after the tuning from other seeds, other
// pairings of the rooms' ratios, decays and delays, and the voices the other sets leave out as
// the far or the near end: flite's rms and kal16, festival's kal, a recorded Canadian French
// speaker. It is not for choosing by; it says whether the held-out figures hold elsewhere.
std::vector<Scene> check_scenes() {
  std::vector<Scene> all;
  std::uint32_t seed = 7000;
  const double drrs[] = {2.0, -2.0, -4.0};
  const double rt60s[] = {0.4, 0.6, 0.7};
  const int delays[] = {60, 180, 220};
  const Voices voices[] = {Voices::CheckMen, Voices::CheckRecorded, Voices::CheckWoman};
  for (int d = 0; d < 3; ++d) {
    for (int r = 0; r < 3; ++r) {
      auto c = at(delays[(d + 2 * r) % 3], rt60s[r]);
      c.drr_db = drrs[d];
      c.room_seed = seed++;
      all.push_back({scene_name("c_drr%+.0f_rt%.1f_%dms", drrs[d], rt60s[r], c.delay_ms), voices[(d + 2 * r) % 3], c});
    }
  }
  for (const auto& [drr, rt60, delay, v] : {std::tuple{1.0, 0.4, 200, Voices::CheckRecorded}, std::tuple{-2.0, 0.6, 60, Voices::CheckWoman},
                                            std::tuple{-5.0, 0.7, 140, Voices::CheckMen}, std::tuple{-1.0, 0.5, 100, Voices::CheckWoman}}) {
    auto c = at(delay, rt60);
    c.room = testing::RoomKind::ImageSource;
    c.drr_db = drr;
    c.room_seed = seed++;
    all.push_back({scene_name("c_ism_drr%+.0f_rt%.1f_%dms", drr, rt60, delay), v, c});
  }
  auto drift = at(100, 0.6);
  drift.drr_db = -2.0;
  drift.room_seed = seed++;
  drift.drift_ppm = 200.0;
  drift.cycles = 4;
  all.push_back({"c_drift_200ppm", Voices::CheckMen, drift});
  for (const auto& [from, to, v] : {std::tuple{100, 160, Voices::CheckWoman}, std::tuple{160, 90, Voices::CheckMen}}) {
    auto c = at(from, 0.5);
    c.drr_db = -1.0;
    c.room_seed = seed++;
    c.jump_to_ms = to;
    all.push_back({scene_name("c_jump_%d_%dms", from, to), v, c});
  }
  auto noisy = at(60, 0.5);
  noisy.drr_db = 0.0;
  noisy.room_seed = seed++;
  noisy.noise_dbfs = -55.0;
  all.push_back({"c_noise_-55", Voices::CheckRecorded, noisy});
  auto clip = at(180, 0.4);
  clip.drr_db = 1.0;
  clip.room_seed = seed++;
  clip.saturate = true;
  all.push_back({"c_clip", Voices::CheckWoman, clip});
  return all;
}

// A fresh set (VELTO_ECHO_SCENES=fresh), built after the check set the same way, from other
// seeds, ratios, decays and delays, with pairings no other set has: a man at both ends (festival's
// ked and flite's awb), a recorded man's echo under flite's slt, flite's kal under festival's slt.
std::vector<Scene> fresh_scenes() {
  std::vector<Scene> all;
  std::uint32_t seed = 9100;
  const double drrs[] = {1.0, -1.0, -3.0};
  const double rt60s[] = {0.45, 0.65, 0.75};
  const int delays[] = {80, 130, 240};
  const Voices voices[] = {Voices::FreshMen, Voices::FreshRecorded, Voices::FreshMixed};
  for (int d = 0; d < 3; ++d) {
    for (int r = 0; r < 3; ++r) {
      auto c = at(delays[(d + r) % 3], rt60s[r]);
      c.drr_db = drrs[d];
      c.room_seed = seed++;
      all.push_back({scene_name("f_drr%+.0f_rt%.2f_%dms", drrs[d], rt60s[r], c.delay_ms), voices[(2 * d + r) % 3], c});
    }
  }
  for (const auto& [drr, rt60, delay, v] : {std::tuple{-3.0, 0.5, 80, Voices::FreshMen}, std::tuple{0.0, 0.7, 240, Voices::FreshRecorded},
                                            std::tuple{-6.0, 0.6, 50, Voices::FreshMixed}}) {
    auto c = at(delay, rt60);
    c.room = testing::RoomKind::ImageSource;
    c.drr_db = drr;
    c.room_seed = seed++;
    all.push_back({scene_name("f_ism_drr%+.0f_rt%.1f_%dms", drr, rt60, delay), v, c});
  }
  auto drift = at(130, 0.5);
  drift.drr_db = -1.0;
  drift.room_seed = seed++;
  drift.drift_ppm = 150.0;
  drift.cycles = 4;
  all.push_back({"f_drift_150ppm", Voices::FreshMixed, drift});
  for (const auto& [from, to, v] : {std::tuple{130, 70, Voices::FreshMen}, std::tuple{80, 150, Voices::FreshRecorded}}) {
    auto c = at(from, 0.55);
    c.drr_db = 0.0;
    c.room_seed = seed++;
    c.jump_to_ms = to;
    all.push_back({scene_name("f_jump_%d_%dms", from, to), v, c});
  }
  auto noisy = at(100, 0.6);
  noisy.drr_db = -2.0;
  noisy.room_seed = seed++;
  noisy.noise_dbfs = -50.0;
  all.push_back({"f_noise_-50", Voices::FreshMixed, noisy});
  auto clip = at(130, 0.5);
  clip.drr_db = 0.0;
  clip.room_seed = seed++;
  clip.saturate = true;
  all.push_back({"f_clip", Voices::FreshMen, clip});
  return all;
}

std::string scene_set() {
  const char* set = std::getenv("VELTO_ECHO_SCENES");
  return set ? set : "";
}

bool development() { return scene_set() == "development"; }

std::vector<Scene> scenes() {
  if (development()) {
    static const auto dev = development_scenes();
    return dev;
  }
  if (scene_set() == "fresh") {
    static const auto fresh = fresh_scenes();
    return fresh;
  }
  // The fresh set's rooms and near ends under a far end of ring tones, alarms and chimes, whose
  // plain correlation peaks a period apart, before and between speech.
  if (scene_set() == "tones") {
    static const auto tones = [] {
      auto all = fresh_scenes();
      for (auto& s : all) {
        s.name = "t" + s.name.substr(1);
        s.tones = true;
      }
      return all;
    }();
    return tones;
  }
  if (scene_set() == "check") {
    static const auto check = check_scenes();
    return check;
  }
  // The earlier benchmark's scenes.
  std::vector<Scene> all;
  auto saturating = at(80, 0.3);
  saturating.saturate = true;
  auto noisy = at(80, 0.3);
  noisy.noise_dbfs = -60.0;
  all.push_back({"40ms_rt0.3", Voices::Espeak, at(40, 0.3)});
  all.push_back({"250ms_rt0.6", Voices::Espeak, at(250, 0.6)});
  all.push_back({"saturating", Voices::Espeak, saturating});
  all.push_back({"mic_noise", Voices::Espeak, noisy});
  // Rooms from exponentially decaying responses: each pair of direct-to-reverberant ratio,
  // RT60 and delay once (a Latin square), from seeds the tuning never saw.
  const double drrs[] = {3.0, 0.0, -6.0};
  const double rt60s[] = {0.3, 0.5, 0.8};
  const int delays[] = {40, 120, 250};
  const Voices held_out[] = {Voices::FestivalFlite, Voices::Recorded, Voices::FliteFestival};
  std::uint32_t seed = 900;
  for (int d = 0; d < 3; ++d) {
    for (int r = 0; r < 3; ++r) {
      auto c = at(delays[(d + r) % 3], rt60s[r]);
      c.drr_db = drrs[d];
      c.room_seed = seed++;
      char name[64];
      std::snprintf(name, sizeof name, "drr%+.0f_rt%.1f_%dms", drrs[d], rt60s[r], c.delay_ms);
      all.push_back({name, held_out[(d + r) % 3], c});
    }
  }
  // Rooms built another way: shoeboxes by the image-source method.
  const auto shoebox = [&](const char* kind, double drr, double rt60, int delay, Voices voices) {
    auto c = at(delay, rt60);
    c.room = testing::RoomKind::ImageSource;
    c.drr_db = drr;
    c.room_seed = seed++;
    char name[64];
    std::snprintf(name, sizeof name, "%sdrr%+.0f_rt%.1f_%dms", kind, drr, rt60, delay);
    all.push_back({name, voices, c});
  };
  for (const auto& [drr, rt60, delay] : {std::tuple{3.0, 0.3, 250}, std::tuple{0.0, 0.5, 120}, std::tuple{-6.0, 0.8, 80}}) {
    shoebox("ism_", drr, rt60, delay, Voices::Recorded);
  }
  // Clock drift over two minutes, in an ordinary room.
  for (const double ppm : {100.0, 300.0}) {
    auto c = at(80, 0.5);
    c.drr_db = 0.0;
    c.room_seed = seed++;
    c.drift_ppm = ppm;
    c.cycles = 4;
    all.push_back({ppm == 100.0 ? "drift_100ppm" : "drift_300ppm", Voices::FestivalFlite, c});
  }
  // A soft-clipping loudspeaker with a crowd talking at the near end, 20 dB below the echo (where
  // a suppressor shapes a louder crowd, what the output holds beside it cannot be told apart
  // from echo left finer than about 22 dB).
  auto crowd = at(120, 0.5);
  crowd.drr_db = 0.0;
  crowd.room_seed = seed++;
  crowd.saturate = true;
  crowd.babble_dbfs = -50.0;
  all.push_back({"clip_babble", Voices::FliteFestival, crowd});
  // The echo's delay jumps mid-meeting, and a call where nothing leaks.
  auto jump = at(80, 0.5);
  jump.drr_db = 0.0;
  jump.room_seed = seed++;
  jump.jump_to_ms = 140;
  all.push_back({"jump_80_140ms", Voices::Recorded, jump});
  auto no_leak = at(80, 0.3);
  no_leak.leak = false;
  no_leak.near_at_s = 0.5;
  all.push_back({"no_leak", Voices::FestivalFlite, no_leak});
  // Shoeboxes again with the synthesisers' wideband voices (the recordings above are telephone
  // band): an image-source room's response is largest at the lowest frequencies.
  shoebox("ism_wide_", 0.0, 0.4, 60, Voices::FestivalFlite);
  shoebox("ism_wide_", -4.0, 0.7, 160, Voices::FliteFestival);
  // The echo's delay jumps earlier, ahead of the filter's first tap, until the stage follows.
  for (const auto& [from, to, drr, rt60, voices] : {std::tuple{140, 80, -3.0, 0.6, Voices::FliteFestival}, std::tuple{120, 70, 0.0, 0.4, Voices::Recorded}}) {
    auto c = at(from, rt60);
    c.drr_db = drr;
    c.room_seed = seed++;
    c.jump_to_ms = to;
    char name[64];
    std::snprintf(name, sizeof name, "jump_%d_%dms", from, to);
    all.push_back({name, voices, c});
  }
  return all;
}

const char* const kCancellers[] = {"velto", "speexdsp", "webrtc"};

struct Row {
  testing::EchoScore score;
  double us_per_10ms = 0.0;
  double drr_db = 0.0;
};

std::map<std::string, std::map<std::string, Row>>& table() {
  static std::map<std::string, std::map<std::string, Row>> t;
  return t;
}

void bench_scene(benchmark::State& state, const Scene& scene) {
  static std::map<Voices, std::expected<Speech, std::string>> speech;
  if (!speech.contains(scene.voices)) speech.emplace(scene.voices, speech_of(scene.voices));
  const auto& talk = speech.at(scene.voices);
  if (!talk) {
    state.SkipWithError(talk.error().c_str());
    return;
  }
  static const auto crowd = babble();
  if (scene.config.babble_dbfs && !crowd) {
    state.SkipWithError(crowd.error().c_str());
    return;
  }
  static std::optional<std::expected<std::vector<float>, std::string>> tones;
  if (scene.tones && !tones) tones = tones_far_end();
  if (scene.tones && !*tones) {
    state.SkipWithError(tones->error().c_str());
    return;
  }
  auto sc = testing::make_echo_scene(scene.tones ? **tones : talk->far, talk->near, scene.config,
                                     scene.config.babble_dbfs ? *crowd : std::vector<float>{});
  if (!sc) {
    state.SkipWithError(sc.error().c_str());
    return;
  }
  const std::function<std::expected<Outcome, std::string>(const testing::EchoScene&)> run[] = {run_stage, run_speex, run_webrtc};
  for (auto _ : state) {
    // Interleaved rounds, so that the machine's drift falls on all three alike.
    std::vector<double> costs[3];
    std::vector<float> outs[3];
    for (int round = 0; round < kRounds; ++round) {
      for (int c = 0; c < 3; ++c) {
        auto o = run[c](*sc);
        // A stage that did not load has no row: its empty output would score as a canceller's.
        if (!o) {
          state.SkipWithError(o.error().c_str());
          return;
        }
        costs[c].push_back(o->us_per_10ms);
        if (round == 0) outs[c] = std::move(o->out);
      }
    }
    for (int c = 0; c < 3; ++c) {
      std::sort(costs[c].begin(), costs[c].end());
      Row row{testing::score_echo_output(*sc, outs[c]), costs[c][kRounds / 2], sc->drr_db};
      const std::string prefix = std::string(kCancellers[c]) + "_";
      if (row.score.erle_after_2s_db) state.counters[prefix + "erle_db"] = *row.score.erle_after_2s_db;
      if (row.score.worst_window_db) state.counters[prefix + "worst_2s_db"] = *row.score.worst_window_db;
      if (row.score.left_dry_share) state.counters[prefix + "left_dry"] = *row.score.left_dry_share;
      state.counters[prefix + "dt_sdr_db"] = row.score.double_talk_sdr_db;
      state.counters[prefix + "taken_db"] = row.score.taken_db;
      state.counters[prefix + "us_10ms"] = row.us_per_10ms;
      table()[scene.name][kCancellers[c]] = row;
    }
  }
}

std::string figure(std::optional<double> v, const char* format = "%.1f") {
  if (!v) return "-";
  char s[32];
  std::snprintf(s, sizeof s, format, *v);
  return s;
}

void print_table() {
  if (table().empty()) return;
  // "left dry": the share of what is left that lies where the output is the microphone itself
  // (the stage's while the reference has been silent for half a second); "ERLE wet" the ERLE
  // over the rest.
  std::printf("\n%-22s %-15s %6s %-9s %9s %9s %9s %9s %9s %9s %8s %9s %9s\n", "scene", "voices", "DRR", "canceller", "ERLE>2s", "worst 2s",
              "DT SDR", "taken dB", "first .5s", "us/10ms", "delay", "left dry", "ERLE wet");
  for (const auto& scene : scenes()) {
    const auto it = table().find(scene.name);
    if (it == table().end()) continue;
    for (const char* c : kCancellers) {
      const auto& row = it->second.at(c);
      const auto dry_percent = row.score.left_dry_share ? std::optional<double>(100.0 * *row.score.left_dry_share) : std::nullopt;
      std::printf("%-22s %-15s %6s %-9s %9s %9s %9.1f %9.2f %9.2f %9.1f %8zu %9s %9s\n", scene.name.c_str(), voices_name(scene.voices),
                  scene.config.leak ? figure(row.drr_db).c_str() : "-", c, figure(row.score.erle_after_2s_db).c_str(),
                  figure(row.score.worst_window_db).c_str(), row.score.double_talk_sdr_db, row.score.taken_db, row.score.taken_first_half_s_db,
                  row.us_per_10ms, row.score.latency_samples, figure(dry_percent, "%.0f %%").c_str(),
                  figure(row.score.erle_processed_after_2s_db).c_str());
    }
  }
  // Convergence: ERLE over each 2 s of the far end talking alone, the first cycle's.
  std::printf("\nERLE dB over each 2 s the far end talks alone (first cycle: 0-12 s, then 24.5-30 s)\n");
  for (const auto& scene : scenes()) {
    const auto it = table().find(scene.name);
    if (it == table().end() || !scene.config.leak) continue;
    for (const char* c : kCancellers) {
      std::printf("%-22s %-9s", scene.name.c_str(), c);
      for (const auto& w : it->second.at(c).score.windows) {
        if (w.at_s >= testing::kSceneSeconds) break;
        std::printf(" %5.1f", w.erle_db);
      }
      std::printf("\n");
    }
  }
  // The worst scene beside the mean, over the held-out scenes with echo (DT SDR and what is
  // taken over every held-out scene).
  const auto named = scene_set();
  const auto set = named == "development" || named == "check" || named == "fresh" || named == "tones" ? named : std::string("held-out");
  std::printf("\n%s scenes: worst / mean\n%-9s %15s %15s %15s %15s %15s\n", set.c_str(), "canceller", "ERLE>2s", "worst 2s", "DT SDR", "taken dB",
              "us/10ms");
  for (const char* c : kCancellers) {
    double erle_min = 1e9, erle_sum = 0, win_min = 1e9, win_sum = 0, dt_min = 1e9, dt_sum = 0, taken_max = -1e9, taken_sum = 0, cpu_max = 0,
           cpu_sum = 0;
    int with_echo = 0, all = 0;
    std::string worst_erle, worst_dt;
    for (const auto& scene : scenes()) {
      if (!development() && scene.voices == Voices::Espeak) continue;
      const auto it = table().find(scene.name);
      if (it == table().end()) continue;
      const auto& row = it->second.at(c);
      ++all;
      dt_sum += row.score.double_talk_sdr_db;
      if (row.score.double_talk_sdr_db < dt_min) {
        dt_min = row.score.double_talk_sdr_db;
        worst_dt = scene.name;
      }
      taken_max = std::max(taken_max, row.score.taken_db);
      taken_sum += row.score.taken_db;
      cpu_max = std::max(cpu_max, row.us_per_10ms);
      cpu_sum += row.us_per_10ms;
      if (!row.score.erle_after_2s_db) continue;
      ++with_echo;
      erle_sum += *row.score.erle_after_2s_db;
      if (*row.score.erle_after_2s_db < erle_min) {
        erle_min = *row.score.erle_after_2s_db;
        worst_erle = scene.name;
      }
      win_min = std::min(win_min, row.score.worst_window_db.value_or(1e9));
      win_sum += row.score.worst_window_db.value_or(0);
    }
    if (all == 0) continue;
    const auto pair = [](double worst, double mean) {
      char s[32];
      std::snprintf(s, sizeof s, "%.1f / %.1f", worst, mean);
      return std::string(s);
    };
    std::printf("%-9s %15s %15s %15s %15s %15s   (worst ERLE: %s, worst DT: %s)\n", c, pair(erle_min, erle_sum / with_echo).c_str(),
                pair(win_min, win_sum / with_echo).c_str(), pair(dt_min, dt_sum / all).c_str(), pair(taken_max, taken_sum / all).c_str(),
                pair(cpu_max, cpu_sum / all).c_str(), worst_erle.c_str(), worst_dt.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const auto all = scenes();
  for (const auto& scene : all) {
    benchmark::RegisterBenchmark((std::string("BM_EchoCancellers/") + scene.name).c_str(),
                                 [&scene](benchmark::State& s) { bench_scene(s, scene); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  print_table();
  benchmark::Shutdown();
  return 0;
}
