/*
 * Plays a recorded conversation through the live speaker lane and then through the clustering
 * pass, and measures both results against the reference turns. load_conversation supplies samples
 * and turns, run_meeting makes two lists of Named spans from the samples, and the scoring
 * functions compare such lists with the turns by how much they overlap. A bank built by save_voice
 * and handed to a later run_meeting is what lets spans carry a saved person's name. Positions are
 * sample offsets at 16 samples per millisecond throughout, and speaker -1 means unknown. Between
 * calls nothing is kept here except the constant name lists.
 */
#include "velto_core/speaker/diarization_test_support.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <set>

#include "velto_base/json/value.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/meeting/passes/refine.hpp"
#include "velto_core/meeting/session/speaker_lane.hpp"
#include "velto_core/speaker/segmentation.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"
#include "velto_core/speaker/tracks.hpp"

namespace velto_core::speaker::testing {

namespace {

namespace session = velto_core::meeting::session;
namespace passes = velto_core::meeting::passes;

constexpr std::size_t kBlock = 1600;  // 100 ms, as capture delivers it

// The score is kept whatever the decision, so a voice too weak to be named still shows how near it
// came. At most one of the two names is set, and neither for decisions other than Accept and
// Suggest.
Named named(std::uint64_t start, std::uint64_t end, std::int32_t speaker, const runs::VoiceMatch& match) {
  Named n{{start, end, speaker}, std::nullopt, std::nullopt, match.best};
  if (match.decision == runs::Decision::Accept) n.identified = match.person;
  if (match.decision == runs::Decision::Suggest) n.suggested = match.person;
  return n;
}

}  // namespace

// Missing audio gives back only the name, with empty samples, so callers check samples before
// scoring. Metadata that doesn't parse leaves the samples in place but no reference turns.
Conversation load_conversation(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "speakers";
  Conversation c;
  c.name = name;
  std::ifstream audio(dir / (name + ".f32"), std::ios::binary);
  if (!audio) return c;
  audio.seekg(0, std::ios::end);
  // The file is opened in binary and holds bare floats, so its length in bytes gives the sample
  // count: 64000 bytes are 16000 samples, one second. Seeking back to 0 has to come before the
  // read, as the position is at the end by then.
  c.samples.resize(static_cast<std::size_t>(audio.tellg()) / sizeof(float));
  audio.seekg(0);
  audio.read(reinterpret_cast<char*>(c.samples.data()), static_cast<std::streamsize>(c.samples.size() * sizeof(float)));
  std::ifstream meta(dir / (name + ".json"));
  const std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
  auto v = velto_base::json::parse(text);
  if (!v) return c;
  for (const auto& m : v->members()) {
    if (m.key == "voices") {
      for (const auto& who : m.value.items()) c.voices.push_back(who.as_string());
    }
    if (m.key != "turns") continue;
    for (const auto& t : m.value.items()) {
      // A field absent from the metadata keeps the default 0 of Turn, and unknown keys are passed
      // over.
      Turn turn;
      for (const auto& f : t.members()) {
        if (f.key == "start") turn.start = f.value.as_unsigned();
        if (f.key == "end") turn.end = f.value.as_unsigned();
        if (f.key == "speaker") turn.speaker = static_cast<std::int32_t>(f.value.as_unsigned());
      }
      c.reference.push_back(turn);
    }
  }
  return c;
}

// Each name is the stem of a .f32 and a .json file that load_conversation opens. A misspelled one
// raises no error and shows up only as empty samples. The list is static, so the returned
// reference stays valid.
const std::vector<std::string>& conversation_names() {
  static const std::vector<std::string> names = {
      "pair",         "men",          "women",        "noisy",         "fast",         "three",
      "four",         "engines-men",  "engines-three", "engines-fast", "people-pair",  "people-call",
      "people-women", "people-noisy", "people-fast",  "people-three",  "people-four",  "people-words",
      "people-words-fast", "people-words-three", "people-mixed-four"};
  return names;
}

const std::vector<std::string>& fresh_conversation_names() {
  static const std::vector<std::string> names = {
      "fresh-people-letters", "fresh-people-letters-fast", "fresh-people-letters-noisy", "fresh-people-call",
      "fresh-people-call-three", "fresh-people-letters-three", "fresh-people-four", "fresh-engines-fast",
      "fresh-men-fast", "fresh-women-three", "fresh-engines-festival-men", "fresh-engines-festival-three"};
  return names;
}

const std::vector<std::string>& solo_conversation_names() {
  static const std::vector<std::string> names = {
      "solo-carlo",         "solo-menardi",     "solo-irina", "solo-es-co",  "solo-nl-big", "solo-nl-small", "solo-ktuberling-lt",
      "solo-klettres-uk",   "solo-awb",         "solo-ked",   "solo-machac", "solo-bob",    "solo-fay",      "solo-eli"};
  return names;
}

const std::vector<std::string>& dev_solo_conversation_names() {
  static const std::vector<std::string> names = {"dev-solo-june",  "dev-solo-cs-big", "dev-solo-ktuberling-da", "dev-solo-m1",
                                                 "dev-solo-f2",    "dev-solo-m4",     "dev-solo-man-0",         "dev-solo-man-1",
                                                 "dev-solo-woman-0", "dev-solo-woman-1"};
  return names;
}

const std::vector<std::string>& dev_conversation_names() {
  static const std::vector<std::string> names = {"dev-people",        "dev-people-fast",   "dev-people-words",  "dev-voices",
                                                 "dev-made-up-pair",  "dev-made-up-men",   "dev-made-up-women", "dev-made-up-fast",
                                                 "dev-made-up-four"};
  return names;
}

// Needs loaded models, since both the segmenter and the encoder are dereferenced. The same bank
// and tuning go to the lane and to the clustering, so differences between the two results don't
// come from different settings.
MeetingRun run_meeting(SpeakerModels& models, const std::vector<float>& samples, const SpeakerTuning& tuning, const runs::VoiceBank& bank) {
  auto [tx, rx] = velto_base::thread::make_channel<session::LaneSpan>();
  // The window is the smaller of the two limits, so the lane is never set up with more than the
  // segmenter takes. The callback holds models and tuning by reference, which works because the
  // lane is a local that ends before them.
  session::LaneModels lane_models{std::min(models.segmenter->max_window_samples(), kSegmenterWindow),
                                  [&models, &tuning](std::span<const float> x, std::uint64_t first) {
                                    return segment_and_embed(*models.segmenter, *models.encoder, x, first, tuning);
                                  }};
  session::SpeakerLane lane(session::MeetingTrack::System, std::move(tx), std::move(lane_models), tuning, bank);
  // The last block may be short: 4000 samples go in as 0-1600, 1600-3200 and 3200-4000, stamped 0,
  // 100 and 200 ms.
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    const auto end = std::min(samples.size(), at + kBlock);
    (void)lane.push(meeting::TrackBlock{.samples = std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                                        samples.begin() + static_cast<std::ptrdiff_t>(end)),
                                         .start = at,
                                         .at_ms = at / 16});
  }
  lane.finish();
  auto report = lane.take_report();

  MeetingRun out;
  // A span offered again (its run was named later) replaces what the store showed for it.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Named> shown;
  std::set<std::uint32_t> live_speakers;
  // Reading starts only after finish(), and try_recv ends the loop as soon as nothing is queued.
  // Run earlier, the loop could miss spans the lane sends while finishing.
  while (auto span = rx.try_recv()) {
    const bool known = span->speaker != session::kNoSpeaker;
    Named n{{span->samples.start, span->samples.end, known ? static_cast<std::int32_t>(span->speaker) : -1}, std::nullopt, std::nullopt, 0.0F};
    if (span->resolution.decision == session::SpanResolution::Decision::Identified) n.identified = span->resolution.person;
    if (span->resolution.decision == session::SpanResolution::Decision::Suggested) n.suggested = span->resolution.person;
    shown[{span->samples.start, span->samples.end}] = std::move(n);
  }
  // The map is ordered by start and then end, so the live list comes out in time order. Speakers
  // are counted from what was shown last: a number that a later offer of the same span replaced
  // doesn't count unless another span still has it.
  for (auto& [range, n] : shown) {
    if (n.turn.speaker >= 0) live_speakers.insert(static_cast<std::uint32_t>(n.turn.speaker));
    out.live.push_back(std::move(n));
  }
  out.live_speakers = live_speakers.size();

  // The refine's clustering, as the stop hands it the lane's segments.
  auto result = passes::replay_runs(true, std::move(report.segments), bank, tuning, report.failure, report.shown);
  const auto clustered = passes::cluster_meeting_voices(result, {}, {}, bank, tuning);
  const auto& set = clustered.set;
  std::map<std::uint32_t, runs::VoiceMatch> matches;
  // Matching is done once per track, on its centroid and total length, so every run of a speaker
  // gets the same name and score below. A track for which track_voice gives nothing has no entry
  // in voices, so callers must look it up with find.
  for (const auto& t : set.tracks) {
    const auto speaker = static_cast<std::uint32_t>(t.local);
    matches[speaker] = runs::match_run_to_voices(tuning, bank, t.centroid, t.total_ms);
    if (auto v = tracks::track_voice(set, t.local, tuning)) out.voices[t.local] = std::move(*v);
  }
  // speaker_of runs parallel to set.runs. A run without a known speaker gets -1 and a default
  // match, so it isn't looked up under the unknown number.
  for (std::size_t i = 0; i < set.runs.size(); ++i) {
    const auto speaker = clustered.speaker_of[i];
    const bool known = speaker != passes::kUnknownSpeakerNumber;
    out.refined.push_back(named(set.runs[i].start, set.runs[i].end, known ? static_cast<std::int32_t>(speaker) : -1,
                                known ? matches[speaker] : runs::VoiceMatch{}));
  }
  // Only the start is compared, so the order of runs starting at the same sample is unspecified.
  std::sort(out.refined.begin(), out.refined.end(), [](const Named& a, const Named& b) { return a.turn.start < b.turn.start; });
  out.refined_speakers = set.tracks.size();
  return out;
}

// Spans with speaker -1 are kept, as diarization_error leaves them out itself.
std::vector<Turn> turns_of(const std::vector<Named>& named) {
  std::vector<Turn> out;
  out.reserve(named.size());
  for (const auto& n : named) out.push_back(n.turn);
  return out;
}

// Adds up, per hypothesis speaker, the samples shared with the turns of `who`, so many short spans
// can outweigh one long one. On a tie the lowest speaker number wins, because the map is ordered
// and max_element keeps the first maximum.
std::int32_t speaker_of(const std::vector<Named>& hypothesis, const std::vector<Turn>& reference, std::int32_t who) {
  std::map<std::int32_t, std::uint64_t> held;
  for (const auto& h : hypothesis) {
    if (h.turn.speaker < 0) continue;
    for (const auto& t : reference) {
      if (t.speaker != who) continue;
      const auto lo = std::max(t.start, h.turn.start), hi = std::min(t.end, h.turn.end);
      if (hi > lo) held[h.turn.speaker] += hi - lo;
    }
  }
  auto best = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return best == held.end() ? -1 : best->first;
}

// Each step needs the one before: the voice is remembered under the new person's id, and
// confirming needs the voiceprint id that remembering returned. Any failure gives an empty bank,
// so callers should check its size before using front().
runs::VoiceBank save_voice(const std::filesystem::path& folder, const std::string& name, const std::vector<float>& voice,
                           std::uint64_t clean_ms, const std::string& space, const SpeakerTuning& tuning) {
  auto speakers = store::open_speaker_store(folder);
  if (!speakers) return {};
  auto person = speakers->speaker_store_txn_create_person(name, 1);
  if (!person) return {};
  auto saved = speakers->speaker_store_txn_remember_voice({*person, voice, space, "earlier", clean_ms, 2}, tuning);
  if (!saved) return {};
  if (!speakers->speaker_store_txn_confirm_voiceprint(*person, saved->voiceprint, "earlier", 3)) return {};
  auto bank = speakers->speaker_store_txn_voice_bank(space);
  return bank ? std::move(*bank) : runs::VoiceBank{};
}

DerFigures diarization_error(const std::vector<Turn>& reference, const std::vector<Turn>& hypothesis, std::uint64_t total_samples,
                             std::uint64_t collar_ms) {
  constexpr std::uint64_t kFrame = 160;
  const std::size_t frames = total_samples / kFrame;
  std::vector<std::vector<std::int32_t>> ref(frames), hyp(frames);
  std::vector<bool> scored(frames, true);
  // The end frame is exclusive: a turn from 8000 to 16000 fills frames 50 to 99, and a turn
  // starting at 16000 begins at frame 100, so adjoining turns never share a frame. A turn that
  // starts and ends within one frame marks none. Repeated turns of one speaker count once per
  // frame.
  auto mark = [&](std::vector<std::vector<std::int32_t>>& at, const Turn& t) {
    for (std::uint64_t f = t.start / kFrame; f < std::min<std::uint64_t>(t.end / kFrame, frames); ++f) {
      if (std::find(at[f].begin(), at[f].end(), t.speaker) == at[f].end()) at[f].push_back(t.speaker);
    }
  };
  for (const auto& t : reference) {
    mark(ref, t);
    for (const std::uint64_t edge : {t.start, t.end}) {
      // With a collar of 250 ms, c is 4000 samples, and an edge at 16000 takes frames 75 to 124
      // out of the score. The comparison with c keeps the unsigned subtraction from wrapping near
      // the start of the audio.
      const std::uint64_t c = collar_ms * 16;
      for (std::uint64_t f = (edge > c ? edge - c : 0) / kFrame; f < std::min<std::uint64_t>((edge + c) / kFrame, frames); ++f) scored[f] = false;
    }
  }
  for (const auto& t : hypothesis) {
    if (t.speaker >= 0) mark(hyp, t);
  }
  std::vector<std::int32_t> refs, hyps;
  for (std::size_t f = 0; f < frames; ++f) {
    for (const auto r : ref[f]) refs.push_back(r);
    for (const auto h : hyp[f]) hyps.push_back(h);
  }
  // Sorted and without repeats, the speaker numbers become dense row and column positions that
  // index() finds by binary search. Every number looked up was collected from the same frames, so
  // it is always found.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  std::sort(hyps.begin(), hyps.end());
  hyps.erase(std::unique(hyps.begin(), hyps.end()), hyps.end());
  auto index = [](const std::vector<std::int32_t>& xs, std::int32_t x) { return static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin()); };
  std::vector<std::vector<double>> together(hyps.size(), std::vector<double>(refs.size(), 0.0));
  DerFigures d;
  double speech = 0;
  std::set<std::int32_t> hyp_found;
  for (std::size_t f = 0; f < frames; ++f) {
    // Counted before the collar check, so a speaker heard only in unscored frames still adds to
    // hypothesis_speakers.
    for (const auto h : hyp[f]) hyp_found.insert(h);
    if (!scored[f]) continue;
    const double nr = static_cast<double>(ref[f].size()), nh = static_cast<double>(hyp[f].size());
    speech += nr;
    d.missed += std::max(0.0, nr - nh);
    d.false_alarm += std::max(0.0, nh - nr);
    // For now this holds the number of speaker pairings that could be right. The agreement of the
    // best mapping is subtracted further down, and what remains is the confusion.
    d.confusion += std::min(nr, nh);
    for (const auto h : hyp[f]) {
      for (const auto r : ref[f]) together[index(hyps, h)][index(refs, r)] += 1;
    }
  }
  d.hypothesis_speakers = hyp_found.size();
  // The one-to-one mapping that agrees most: each hypothesis speaker in turn takes a reference
  // speaker not yet taken, or none (a few reference speakers, so the subsets are few).
  const std::size_t subsets = std::size_t{1} << refs.size();
  // best[used] is the greatest agreement in frames with exactly the reference speakers in the bit
  // mask `used` taken, and -1 marks a set not reached yet. The table doubles with each reference
  // speaker.
  std::vector<double> best(subsets, -1.0);
  best[0] = 0.0;
  for (std::size_t h = 0; h < hyps.size(); ++h) {
    // Starting from a copy lets this speaker take nobody. Reading best while writing next keeps it
    // from taking two. If one speaker shares 80 and 60 frames with the two references and another
    // 70 and 10, the full set ends at 60 + 70 = 130, where giving the first its favourite would
    // reach only 80 + 10 = 90.
    auto next = best;
    for (std::size_t used = 0; used < subsets; ++used) {
      if (best[used] < 0) continue;
      for (std::size_t r = 0; r < refs.size(); ++r) {
        if (used & (std::size_t{1} << r)) continue;
        auto& slot = next[used | (std::size_t{1} << r)];
        slot = std::max(slot, best[used] + together[h][r]);
      }
    }
    best = std::move(next);
  }
  // Two reference speakers of 100 frames each, both given to one hypothesis speaker, make 200
  // pairings. The best mapping agrees on 100, so 100 of 200 frames, or 0.5, are confusion.
  d.confusion -= *std::max_element(best.begin(), best.end());
  // der is taken from the raw frame counts, so it must come before the parts are divided. Without
  // scored reference speech, der stays 0 and the parts stay frame counts.
  if (speech > 0) {
    d.der = (d.missed + d.false_alarm + d.confusion) / speech;
    d.missed /= speech;
    d.false_alarm /= speech;
    d.confusion /= speech;
  }
  return d;
}

Identifications identifications(const std::vector<Named>& hypothesis, const std::vector<Turn>& reference, std::int32_t who,
                                const std::string& person) {
  Identifications out;
  const std::int32_t own = who >= 0 ? speaker_of(hypothesis, reference, who) : -1;
  for (const auto& t : reference) {
    // The hypothesis span covering most of the turn, and who it was taken for.
    const Named* cover = nullptr;
    std::uint64_t most = 0;
    for (const auto& h : hypothesis) {
      const auto lo = std::max(t.start, h.turn.start), hi = std::min(t.end, h.turn.end);
      // On equal overlap the earlier span in the list wins. A turn that no span touches has no
      // cover and still counts in the totals, as neither identified nor suggested.
      if (hi > lo && hi - lo > most) {
        most = hi - lo;
        cover = &h;
      }
    }
    const bool identified = cover && cover->identified == person;
    const bool suggested = cover && cover->suggested == person;
    if (t.speaker == who) {
      ++out.turns;
      if (identified) ++out.identified;
      if (identified || suggested) ++out.named_or_suggested;
    } else {
      ++out.stranger_turns;
      if (identified) ++out.false_turns;
      if (suggested) ++out.suggested_strangers;
    }
  }
  for (const auto& h : hypothesis) {
    // With `who` below 0 everybody is a stranger, and own_score keeps its starting -1.
    const bool stranger = who < 0 || h.turn.speaker != own;
    if (stranger && h.turn.speaker >= 0) out.stranger_score = std::max(out.stranger_score, h.score);
    if (!stranger) out.own_score = std::max(out.own_score, h.score);
  }
  return out;
}

}  // namespace velto_core::speaker::testing
