#pragma once
// The preemption signal of background language-model work, and the delayed exit after the
// removal of all data.
#include <chrono>
#include <cstdint>

namespace velto_app_lib::shell {

class App;

// One process-wide generation counter; background language-model work that watches it gives
// up when it changes.
void signal_llm_preemption();
std::uint64_t llm_preemption_generation();
// Waits until the generation differs from `seen`, up to the timeout; true when it did.
bool wait_llm_preemption(std::uint64_t seen, std::chrono::milliseconds timeout);

// Sleeps 600 ms, then ends the application with status 0.
void exit_after_wipe(App& app);

}  // namespace velto_app_lib::shell
