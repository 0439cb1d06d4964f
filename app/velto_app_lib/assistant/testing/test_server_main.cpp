// The in-app assistant server over a store of made-up meetings, for the assistant client tests:
//   velto_assistant_test_server <endpoint folder> <store folder> [meetings] [paragraphs]
// It prints "ready" once its name is published and stops when its standard input closes.
//   velto_assistant_test_server --put-entry <configuration file> <command>
// puts the relay's entry into a client configuration in its own folder and prints the outcome.
//   velto_assistant_test_server --connect <client> <action> <relay>
// carries out the settings page's action on the client found under $HOME and $XDG_CONFIG_HOME
// with that relay, and prints the client's view (links to open are printed before it).
//   velto_assistant_test_server --seed <data folder> <access>
// gives the program's data folder a first start's settings with that assistant access (and no
// telemetry) and a meeting store of made-up meetings, for a run of the program itself.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/assistant/client_config.hpp"
#include "velto_app_lib/assistant/connect_jobs.hpp"
#include "velto_app_lib/assistant/listener.hpp"
#include "velto_app_lib/assistant/testing/assistant_rig.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/config/config_file.hpp"

int main(int argc, char** argv) {
  using namespace velto_app_lib::assistant;
  if (argc == 4 && std::string(argv[1]) == "--put-entry") {
    const std::filesystem::path file = argv[2];
    auto r = write_client_entry(file, ServerEntry{argv[3], {}}, file.parent_path());
    std::printf("%d %s\n", static_cast<int>(r.kind), r.message.c_str());
    return r.kind == ConfigWriteOutcome::Kind::Written || r.kind == ConfigWriteOutcome::Kind::AlreadySet ? 0 : 1;
  }
  if (argc == 5 && std::string(argv[1]) == "--connect") {
    auto client = velto_base::json::from_text<AssistantClient>(velto_base::json::quoted(argv[2]));
    auto action = velto_app_lib::records::read_choice<AssistantAction>(velto_base::json::Value::string(argv[3]));
    if (!client || !action) return 2;
    ConnectServices services;
    services.relay = [relay = std::string(argv[4])]() -> std::expected<std::string, std::string> { return relay; };
    services.relay_env = relay_env_for_clients;
    services.env = assistant_env_snapshot;
    services.runner = run_client_command;
    services.opener = [](std::string_view link) -> std::expected<void, std::string> {
      std::printf("open %.*s\n", static_cast<int>(link.size()), link.data());
      return {};
    };
    AssistantState state;
    auto view = assistant_connect_job(state, nullptr, services, *client, *action);
    if (!view) {
      std::fprintf(stderr, "%s\n", view.error().c_str());
      return 1;
    }
    std::printf("%s\n", velto_base::json::to_text(*view)->c_str());
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--seed") {
    const std::filesystem::path data = argv[2];
    std::filesystem::create_directories(data);
    auto access = velto_base::json::from_text<velto_core::config::MeetingAssistantAccess>(velto_base::json::quoted(argv[3]));
    if (!access) return 2;
    velto_core::config::AppConfig config;
    config.telemetry_enabled = false;
    config.meeting_assistant_access = *access;
    std::ofstream(data / "config.json") << velto_core::config::config_text(config);
    (void)testing::sample_store(data / "meetings", {});
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <endpoint folder> <store folder> [meetings] [paragraphs]\n", argv[0]);
    return 2;
  }
  testing::SampleStore sample;
  if (argc > 3) sample.meetings = std::strtoul(argv[3], nullptr, 10);
  if (argc > 4) sample.paragraphs = std::strtoul(argv[4], nullptr, 10);
  auto host = std::make_shared<testing::FakeHost>(testing::sample_store(argv[2], sample));
  auto board = std::make_shared<AssistantConnectionBoard>(nullptr, velto_base::clock::real_clock());
  auto listener = AssistantListener::start(velto_relay::EndpointFolder{argv[1]}, ListenerParts{host, std::make_shared<AssistantGate>(), board});
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().c_str());
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char buf[256];
  while (::read(0, buf, sizeof(buf)) > 0) {
  }
  return 0;
}
