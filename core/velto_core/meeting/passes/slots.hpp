#pragma once
// The process-wide claims that keep exclusive meeting work apart: the meeting slot, the
// dictation's capture slot, and the recogniser's meeting claim with the count of standalone
// streaming recognisers. The application holds one set and hands it to every user.
#include <atomic>
#include <cstdint>

namespace velto_core::meeting::passes {

struct ExclusiveSlots {
  std::atomic<std::uint64_t> meeting_slot{0};
  std::atomic<std::uint64_t> dictation_capture_slot{0};
  std::atomic<bool> meeting_claim{false};
  std::atomic<std::uint64_t> claim_count{0};
  std::atomic<std::uint64_t> standalone_streaming{0};
};

}  // namespace velto_core::meeting::passes
