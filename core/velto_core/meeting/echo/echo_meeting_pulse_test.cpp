// A meeting through the program's live workers on a private PulseAudio daemon, on the
// program's own boot clock, where the far side leaks into the microphone through a reverberant
// room: far-end speech plays into the output (whose monitor is the system track), and the
// microphone's sink plays what the microphone would hear of it in an ordinary room (its
// reverberation carries as much of the echo as the direct path, an RT60 of half a second, 10 dB
// down and 60 ms late) beside a second voice. The microphone track must lose the echo and keep
// the near end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/clock.hpp"
#include "velto_core/meeting/echo/echo_scene_test_support.hpp"
#include "velto_core/meeting/session/pulse_meeting_test_support.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"

namespace velto_core::meeting::session {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRate = 16000;
// The far end talks alone until 8 s, both talk until 12 s, the near end alone after that.
constexpr double kNearFrom = 8.0;
constexpr double kFarUntil = 12.0;
constexpr double kLeadIn = 3.0;

std::size_t at_s(double s) { return static_cast<std::size_t>(s * kRate); }

// `x` repeated or cut to `seconds`, with its loud part at an RMS of `rms` (peaks softly limited).
std::vector<float> voice(const std::vector<float>& x, double seconds, double rms) {
  double e = 0.0;
  std::size_t n = 0;
  for (const float v : x) {
    if (std::abs(v) > 0.01f) {
      e += static_cast<double>(v) * v;
      ++n;
    }
  }
  const auto scale = static_cast<float>(rms / std::sqrt(e / static_cast<double>(std::max<std::size_t>(n, 1))));
  std::vector<float> out(at_s(seconds));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.95f * std::tanh(x[i % x.size()] * scale / 0.95f);
  return out;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double e = 0.0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// Where `clip` lies in `track` (the track's sample of the clip's sample 0), within `reach`
// samples of `guess`, judged over the clip's [from, from + len).
std::size_t locate(const std::vector<float>& track, const std::vector<float>& clip, std::size_t guess, std::size_t reach, std::size_t from,
                   std::size_t len) {
  std::size_t best = guess;
  double best_c = -1e300;
  for (std::size_t at = guess > reach ? guess - reach : 0; at <= guess + reach; ++at) {
    double c = 0.0;
    for (std::size_t i = from; i < from + len && at + i < track.size() && i < clip.size(); i += 4) c += static_cast<double>(clip[i]) * track[at + i];
    if (c > best_c) {
      best_c = c;
      best = at;
    }
  }
  return best;
}

// How the clip comes out in the track over each second of the clip's [from, to): its level in dB
// against the clip's, and what the track holds beside it, in dB below it; the clip's share is
// its least-squares fit through a short filter (the capture chain is not a pure gain). The
// medians over the seconds, so that a second in which the loaded machine's audio server slipped
// does not decide; each second is lined up on its own.
struct Fit {
  double gain_db = -300.0;
  double clean_db = 0.0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

constexpr int kTaps = 32;

// h solving R h = r for a symmetric positive matrix, by Gaussian elimination.
std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> r) {
  const auto n = r.size();
  for (std::size_t i = 0; i < n; ++i) {
    a[i][i] += 1e-9 * (a[i][i] + 1e-12);
    for (std::size_t k = i + 1; k < n; ++k) {
      const double f = a[k][i] / a[i][i];
      for (std::size_t j = i; j < n; ++j) a[k][j] -= f * a[i][j];
      r[k] -= f * r[i];
    }
  }
  std::vector<double> h(n);
  for (std::size_t i = n; i-- > 0;) {
    double v = r[i];
    for (std::size_t j = i + 1; j < n; ++j) v -= a[i][j] * h[j];
    h[i] = v / a[i][i];
  }
  return h;
}

Fit fit(const std::vector<float>& track, std::size_t clip_at, const std::vector<float>& clip, std::size_t from, std::size_t to) {
  std::vector<double> gains, cleans;
  const auto x = [&](std::ptrdiff_t i) { return i >= 0 && static_cast<std::size_t>(i) < clip.size() ? static_cast<double>(clip[i]) : 0.0; };
  for (std::size_t piece = from; piece + kRate <= to; piece += kRate) {
    clip_at = locate(track, clip, clip_at, 160, piece, kRate);
    // Track sample clip_at + n against the clip around n: taps from -kTaps/2 to kTaps/2 - 1.
    std::vector<std::vector<double>> r(kTaps, std::vector<double>(kTaps, 0.0));
    std::vector<double> c(kTaps, 0.0);
    std::vector<double> auto_corr(kTaps, 0.0);
    for (int lag = 0; lag < kTaps; ++lag) {
      for (std::size_t n = piece; n < piece + kRate; ++n) auto_corr[lag] += x(static_cast<std::ptrdiff_t>(n)) * x(static_cast<std::ptrdiff_t>(n) - lag);
    }
    for (int i = 0; i < kTaps; ++i) {
      for (int j = 0; j < kTaps; ++j) r[i][j] = auto_corr[std::abs(i - j)];
      for (std::size_t n = piece; n < piece + kRate && clip_at + n < track.size(); ++n) {
        c[i] += static_cast<double>(track[clip_at + n]) * x(static_cast<std::ptrdiff_t>(n) - (i - kTaps / 2));
      }
    }
    const auto h = solve(r, c);
    double kept = 0.0, left = 0.0, clip_energy = 0.0;
    for (std::size_t n = piece; n < piece + kRate && clip_at + n < track.size(); ++n) {
      double y = 0.0;
      for (int i = 0; i < kTaps; ++i) y += h[i] * x(static_cast<std::ptrdiff_t>(n) - (i - kTaps / 2));
      const double t = track[clip_at + n];
      kept += y * y;
      left += (t - y) * (t - y);
      clip_energy += x(static_cast<std::ptrdiff_t>(n)) * x(static_cast<std::ptrdiff_t>(n));
    }
    gains.push_back(10.0 * std::log10(std::max(kept, 1e-30) / std::max(clip_energy, 1e-30)));
    cleans.push_back(10.0 * std::log10(std::max(kept, 1e-30) / std::max(left, 1e-30)));
  }
  return Fit{median(gains), median(cleans)};
}

using EchoMeetingPulseTest = testing::PulseMeetingFixture;

TEST_F(EchoMeetingPulseTest, TheFarSidesEchoLeavesTheMicrophoneTrackAndTheNearEndStays) {
  auto far_speech = echo::testing::far_end_speech();
  auto near_speech = echo::testing::near_end_speech();
  ASSERT_TRUE(far_speech) << far_speech.error();
  ASSERT_TRUE(near_speech) << near_speech.error();
  // The far end loud enough that its leak, 10 dB down, still reaches the recogniser as speech
  // (4 dB under the near end).
  const auto far = voice(*far_speech, kFarUntil, 0.3);
  auto near = voice(*near_speech, 8.0, 0.15);
  near.insert(near.begin(), at_s(kNearFrom), 0.0f);
  // Both players start with the meeting and play silence first: the tracks' audio flows from
  // their opening on, so their first host times are not a start-up backlog's.
  auto far_played = far, near_played = near;
  far_played.insert(far_played.begin(), at_s(kLeadIn), 0.0f);
  near_played.insert(near_played.begin(), at_s(kLeadIn), 0.0f);
  // The room: the two sinks run on the daemon's one clock, so that the echo keeps its delay.
  echo::testing::SceneConfig room;
  room.delay_ms = 60;
  room.rt60_s = 0.5;
  room.drr_db = 0.0;
  room.room_seed = 31;
  const auto heard = echo::testing::echo_through_room(far_played, room);
  near_played.resize(std::max(near_played.size(), heard.size()), 0.0f);
  for (std::size_t i = 0; i < heard.size(); ++i) near_played[i] += heard[i];
  auto c = config();
  c.clock = boot_clock();  // the program's own: the tracks open an uptime after its zero
  c.workers = std::make_shared<LiveMeetingWorkers>(live_sources());
  c.budgets.stop_deadline = 5s;
  auto session = testing::start_admitted_session(std::move(c), *registry_);

  const bool played = play(near_played, far_played, false);
  const auto report = session->stop();
  ASSERT_TRUE(played) << pulse_.log();
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->echo);
  EXPECT_FALSE(report->echo->bypass);

  // Each track as it rests after the stop (the compression pass may have made FLAC of it).
  const auto folder = store_->store_path() / id_;
  const auto stored = row();
  auto read = [&](MeetingTrack track) -> std::vector<float> {
    for (const auto& t : stored.tracks) {
      if (t.track != track) continue;
      auto reader = t.format == store::AudioFormat::Flac ? tracks::AtRestTrackReader::flac(folder / t.file, t.samples)
                                                         : tracks::AtRestTrackReader::pcm16(folder, track, t.samples);
      auto samples = reader.read(0, t.samples);
      EXPECT_TRUE(samples.has_value()) << (samples ? "" : samples.error());
      return samples ? std::move(*samples) : std::vector<float>{};
    }
    ADD_FAILURE() << "no stored track " << track_label(track);
    return {};
  };
  const auto mic_track = read(MeetingTrack::Microphone);
  const auto system_track = read(MeetingTrack::System);
  ASSERT_GT(system_track.size(), at_s(16.0));
  ASSERT_GT(mic_track.size(), at_s(16.0));

  // Where the far end's speech lies on the system track, and the near end's on the microphone
  // track (both tracks opened within a few milliseconds of each other).
  std::size_t onset = 0;
  while (onset + 160 < system_track.size() && energy(system_track, onset, onset + 160) < 160 * 1e-4) onset += 160;
  const auto far_at = locate(system_track, far, onset, at_s(0.5), at_s(1.0), at_s(2.0));
  const auto near_at = locate(mic_track, near, far_at, at_s(0.5), at_s(kNearFrom + 0.5), at_s(2.0));
  const auto chain = fit(system_track, far_at, far, at_s(1.0), at_s(7.0));

  // Echo removed: the microphone's coupling to the system track in each second once the lag has
  // locked, against its coupling in the far end's first second, which the stage passes on as it
  // came (the median over those seconds).
  const auto coupling = [&](double from, double to) {
    return energy(mic_track, far_at + at_s(from), far_at + at_s(to)) / energy(system_track, far_at + at_s(from), far_at + at_s(to));
  };
  std::vector<double> removed;
  for (double t = 3.0; t + 1.0 <= kNearFrom; t += 1.0) removed.push_back(10.0 * std::log10(coupling(0.1, 0.9) / coupling(t, t + 1.0)));
  const double removed_db = median(removed);
  RecordProperty("echo_removed_db", std::to_string(removed_db));
  const auto& lag = report->echo->lag;
  EXPECT_GE(removed_db, 20.0) << "the echo stage's lag: " << (lag ? lag->min_ms : -1) << " to " << (lag ? lag->max_ms : -1) << " ms, "
                              << report->echo->index_jumps << " jumps, dry " << report->echo->dry_ms << " ms";

  // The near end kept: its gain on the microphone track against the system track's chain, where
  // both talk and where no echo is left, and what else the track holds while both talk (about
  // 9 dB in this room on a quiet machine, a little less on a loaded one; with the echo left in,
  // the leak's 4 dB).
  const auto both = fit(mic_track, near_at, near, at_s(kNearFrom + 0.5), at_s(kFarUntil));
  const auto alone = fit(mic_track, near_at, near, at_s(kFarUntil + 0.5), at_s(kNearFrom + 8.0));
  EXPECT_NEAR(alone.gain_db, chain.gain_db, 1.0);
  EXPECT_GE(both.gain_db, chain.gain_db - 1.5);
  EXPECT_GE(both.clean_db, 8.0);

  // The far side's words: no text on the microphone track while the far end talks alone, once
  // the lag has locked; the near end's words are there.
  auto rows = store_->list_utterances(id_);
  ASSERT_TRUE(rows);
  std::size_t far_words = 0, near_words = 0;
  for (const auto& u : *rows) {
    if (u.track != MeetingTrack::Microphone || u.text.empty()) continue;
    if (u.samples.start < far_at + at_s(7.8) && u.samples.end > far_at + at_s(3.0)) ++far_words;
    if (u.samples.end > near_at + at_s(kNearFrom)) ++near_words;
  }
  EXPECT_EQ(far_words, 0u);
  EXPECT_GT(near_words, 0u);
}

}  // namespace
}  // namespace velto_core::meeting::session
