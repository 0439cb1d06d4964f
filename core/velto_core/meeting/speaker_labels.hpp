#pragma once
// The names a meeting's speakers are shown under: the user for the microphone, a named or
// linked speaker row, "Speaker N" in order of first speech, and "Unknown speaker" for speech
// nobody could be given to.
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/store/transcript.hpp"
#include "velto_core/meeting/store/transcript_view.hpp"

namespace velto_core::meeting {

inline constexpr std::string_view kUnknownSpeaker = "Unknown speaker";
// The user's name when none is set.
inline constexpr std::string_view kDefaultUserName = "Me";

// "sys-" and 4294967295 (an optional "+" and leading zeros allowed): the placeholder of a
// system-audio speaker nobody could identify.
bool is_unknown_speaker_label(std::string_view label);

// "mic" is the user; "sys-N" is "Speaker N+1"; the placeholder is "Unknown speaker"; any other
// label is shown as it is.
std::string speaker_label_text(std::string_view label, std::string_view user_name);

// The utterance's speaker: unknown while unattributed, the user on the microphone, "Speaker "
// and the 1-based place of its label in `order`, else the label's own text.
std::string speaker_label_display(const store::AttributionView& who, const std::vector<std::string>& order, std::string_view user_name);
std::string speaker_label_display(const store::Attribution& who, const std::vector<std::string>& order, std::string_view user_name);

// As speaker_label_display, but a speaker row of the same speaker gives its name first (its
// display name, else the person it is linked to).
std::string speaker_row_for_label(const store::AttributionView& who, const std::vector<store::SpeakerAssignment>& rows,
                                  const std::vector<std::string>& order, std::string_view user_name);
std::string speaker_row_for_label(const store::Attribution& who, const std::vector<store::SpeakerAssignment>& rows,
                                  const std::vector<std::string>& order, std::string_view user_name);

}  // namespace velto_core::meeting
