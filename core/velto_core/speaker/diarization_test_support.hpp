#pragma once
// For tests and the benchmark: a conversation's whole system track through the program's own
// speaker side, as a meeting sees it: the live lane cuts it into windows, segments, embeds and
// shows each span under a speaker while it records; after the stop the refine clusters the
// lane's segments again. Both results are scored against the reference turns, and a voice of one
// meeting can be saved the way a user saves it, for the next.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/speaker/models.hpp"
#include "velto_core/speaker/runs.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker::testing {

struct Turn {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int32_t speaker = 0;
};

struct Conversation {
  std::string name;
  std::vector<float> samples;
  std::vector<Turn> reference;
  std::vector<std::string> voices;  // the person behind each reference speaker
};

// speakers/<name>.f32 and .json of the generated test models (empty samples when missing).
Conversation load_conversation(const std::string& name);
// The generated conversations that score the speaker side, all of voices the models never heard:
// espeak-ng's own variants (a man and a woman, two men, two women, a noisy pair, a fast exchange
// without pauses, three and four voices), flite's and festival's men, and people recorded in
// Debian's packages (a game's two actors; a man and a woman, two women, two men over noise, a fast
// exchange, three and four people on a call; the word games' people in twos, threes and fours).
const std::vector<std::string>& conversation_names();
// Conversations of the voices that tune the settings (never the training's, never the scored ones).
const std::vector<std::string>& dev_conversation_names();
// A second scored set, made after the settings were last chosen.
const std::vector<std::string>& fresh_conversation_names();
// One person alone on a call, the most common meeting: the scored voices, and apart from them
// the voices that tune the settings.
const std::vector<std::string>& solo_conversation_names();
const std::vector<std::string>& dev_solo_conversation_names();

// Who a meeting's speaker was taken for: the person when identified.
struct Named {
  Turn turn;
  std::optional<std::string> identified;
  std::optional<std::string> suggested;
  float score = 0.0F;  // the best saved voice's score (the refine's only)
};

struct MeetingRun {
  std::vector<Named> live;     // each span as the lane last showed it; speaker -1 where unknown
  std::vector<Named> refined;  // each segment as the refine settled it
  std::size_t live_speakers = 0;
  std::size_t refined_speakers = 0;
  // The voice the refine keeps for each of its speakers (what its speaker row offers to save).
  std::map<std::int32_t, std::pair<std::vector<float>, std::uint64_t>> voices;
};

// The conversation's audio in 100 ms blocks through a speaker lane of the system track, then the
// refine's clustering of what the lane kept, both matching against `bank`.
MeetingRun run_meeting(SpeakerModels& models, const std::vector<float>& samples, const SpeakerTuning& tuning,
                       const runs::VoiceBank& bank = {});

// The refined speaker holding most of the reference speaker's speech; -1 when none does.
std::int32_t speaker_of(const std::vector<Named>& hypothesis, const std::vector<Turn>& reference, std::int32_t who);

// A voice saved as a user saves it: a person of that name in a speaker store in `folder`, the
// voice remembered and confirmed. The voice bank of the encoder's space from that store.
runs::VoiceBank save_voice(const std::filesystem::path& folder, const std::string& name, const std::vector<float>& voice,
                           std::uint64_t clean_ms, const std::string& space, const SpeakerTuning& tuning);

std::vector<Turn> turns_of(const std::vector<Named>& named);

struct DerFigures {
  double der = 0;
  double missed = 0;
  double false_alarm = 0;
  double confusion = 0;
  std::size_t hypothesis_speakers = 0;
};

// Frames of 10 ms, each holding every reference speaker whose turn covers it (overlaps count
// twice) and every hypothesis speaker; `collar_ms` either side of every reference boundary is not
// scored; hypothesis speakers below 0 are no speaker. The mapping of hypothesis to reference
// speakers is the one that agrees most.
DerFigures diarization_error(const std::vector<Turn>& reference, const std::vector<Turn>& hypothesis, std::uint64_t total_samples,
                             std::uint64_t collar_ms);

// Who the turns of a meeting were shown as, against one saved person: of the person's own turns
// (reference speaker `who`; -1 when the person is not in the meeting), how many the span covering
// most of the turn identified as them, and how many it identified or suggested; and how many turns
// of everybody else it identified as them (a stranger named as the saved person).
struct Identifications {
  std::size_t turns = 0;
  std::size_t identified = 0;
  std::size_t named_or_suggested = 0;
  std::size_t stranger_turns = 0;
  std::size_t false_turns = 0;   // strangers' turns identified as the person
  std::size_t suggested_strangers = 0;  // strangers' turns offered as the person for the user to confirm
  float stranger_score = -1.0F;  // the best score of a speaker that is not the person
  float own_score = -1.0F;       // the score of the speaker holding most of the person's speech
};
Identifications identifications(const std::vector<Named>& hypothesis, const std::vector<Turn>& reference, std::int32_t who,
                                const std::string& person);

}  // namespace velto_core::speaker::testing
