#pragma once
// Scheduling priority of capture's own threads: the workers raise themselves above normal,
// long background work lowers itself. A refusal is logged and the thread goes on at normal
// priority.
#include <string_view>

namespace velto_core::capture {

void raise_worker_priority(std::string_view thread_name);
void lower_background_priority(std::string_view thread_name);

}  // namespace velto_core::capture
