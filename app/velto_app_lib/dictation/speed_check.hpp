#pragma once
// The speed check as start-up runs it: it waits for a quiet moment, then resolves the local
// cleanup runtime of the chosen model. Its measurements arrive with the local profile.
#include <functional>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::dictation {

// Waits while background work is busy (`pause` between looks), then resolves the local cleanup
// runtime of the chosen model.
void speed_check_thread(shell::App& app, const std::function<void()>& pause);
// The same on the app's runtime: a look each second, then the resolution as a blocking job, so
// nothing of it outlives the app.
void start_speed_check(shell::App& app);

}  // namespace velto_app_lib::dictation
