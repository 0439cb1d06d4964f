#pragma once
// What the program knows of its dictation captures, read without a lock. The program holds one
// for its whole run and hands it to every capture it starts; a capture's thread keeps it alive
// while it runs, also after a stop let the thread go.
#include <atomic>
#include <cstdint>

namespace velto_core::capture {

struct CaptureActivity {
  // 1 while a live capture (its thread or its worker) still runs.
  std::atomic<std::uint64_t> in_flight{0};
  // Set when a stop let go of a capture whose device had already delivered audio.
  std::atomic<std::uint8_t> detached_had_audio{0};
  // Set when a capture missed its stop deadline before any audio arrived: its device is stuck.
  std::atomic<bool> stalled{false};
};

}  // namespace velto_core::capture
