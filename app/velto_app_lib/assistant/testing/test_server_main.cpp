// The in-app assistant server over a store of made-up meetings, for the assistant client tests:
//   velto_assistant_test_server <endpoint folder> <store folder> [meetings] [paragraphs]
// It prints "ready" once its name is published and stops when its standard input closes.
//   velto_assistant_test_server --put-entry <configuration file> <command>
// puts the relay's entry into a client configuration in its own folder and prints the outcome.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "velto_app_lib/assistant/client_config.hpp"
#include "velto_app_lib/assistant/listener.hpp"
#include "velto_app_lib/assistant/testing/assistant_rig.hpp"

int main(int argc, char** argv) {
  using namespace velto_app_lib::assistant;
  if (argc == 4 && std::string(argv[1]) == "--put-entry") {
    const std::filesystem::path file = argv[2];
    auto r = write_client_entry(file, ServerEntry{argv[3], {}}, file.parent_path());
    std::printf("%d %s\n", static_cast<int>(r.kind), r.message.c_str());
    return r.kind == ConfigWriteOutcome::Kind::Written || r.kind == ConfigWriteOutcome::Kind::AlreadySet ? 0 : 1;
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
  auto listener = AssistantListener::start(argv[1], ListenerParts{host, std::make_shared<AssistantGate>(), board});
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
