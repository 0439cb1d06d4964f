#include "velto_app_lib/startup/startup.hpp"

int main(int argc, char** argv) {
  if (velto_app_lib::startup::is_relay_launch(argc, argv)) return velto_app_lib::startup::run_relay();
  return velto_app_lib::startup::run(argc, argv);
}
