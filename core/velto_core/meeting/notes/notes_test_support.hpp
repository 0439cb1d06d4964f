#pragma once
// Utterances for the notes tests.
#include <cstdint>
#include <string>
#include <vector>

#include "velto_core/meeting/store/transcript.hpp"

namespace velto_core::meeting::notes::testing {

// An utterance of the meeting "m", `seq` seconds in; "me" is the microphone, "sys-N" a
// system speaker, "" unattributed system audio.
store::Utterance said(std::uint64_t seq, std::string speaker, std::string text);

}  // namespace velto_core::meeting::notes::testing
