#pragma once
// What the live meeting's views need beyond the session's events: the system speakers announced
// so far (their "Speaker N" order) and the speaker rows held back until their speaker speaks.
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/meeting/store/speaker_rows.hpp"

namespace velto_app_lib::meeting {

struct LiveTranscript {
  velto_base::sync::Mutex lock;
  // "sys-N" labels, unique, in the order their first final utterance reached the interface.
  std::vector<std::string> announced VELTO_GUARDED_BY(lock);
  // At most one per local id.
  std::vector<velto_core::meeting::store::SpeakerAssignment> held VELTO_GUARDED_BY(lock);
};

}  // namespace velto_app_lib::meeting
