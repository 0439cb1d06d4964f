#include "velto_app_lib/shell/startup.hpp"

int main(int argc, char** argv) {
  if (velto_app_lib::shell::is_relay_launch(argc, argv)) return velto_app_lib::shell::run_relay();
  return velto_app_lib::shell::run(argc, argv);
}
