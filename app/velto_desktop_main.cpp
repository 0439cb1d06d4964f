/*
 * Offers the arguments to each special start in turn, and the first that claims them decides the
 * exit status: 0 after a printed answer, 2 after a refusal. Otherwise the desktop program runs.
 */
#include <cstdio>

#include "velto_app_lib/startup/add_model_command.hpp"
#include "velto_app_lib/startup/startup.hpp"

int main(int argc, char** argv) {
  if (velto_app_lib::startup::is_relay_launch(argc, argv)) return velto_app_lib::startup::run_relay();
  if (auto answer = velto_app_lib::startup::command_line_answer(argc, argv)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  if (auto added = velto_app_lib::startup::add_model_command(argc, argv)) return *added;
  if (auto refusal = velto_app_lib::startup::command_line_refusal(argc, argv)) {
    std::fputs(refusal->c_str(), stderr);
    return 2;
  }
  return velto_app_lib::startup::run(argc, argv);
}
