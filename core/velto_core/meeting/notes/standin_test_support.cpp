#include "velto_core/meeting/notes/standin_test_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <array>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velto_base/testing/tied_child.hpp"

extern char** environ;

namespace velto_core::meeting::notes::testing {

namespace {

class FixedRuntime final : public NotesLocalRuntime {
 public:
  FixedRuntime(llm::local_runtime::SidecarEndpoint endpoint, std::optional<llm::local_runtime::LocalFailureKind> failure)
      : endpoint_(std::move(endpoint)), failure_(failure) {}
  std::expected<llm::local_runtime::SidecarEndpoint, llm::local_runtime::LocalRuntimeError> wait(const llm::local_runtime::LaunchPlan&,
                                                                                                 std::uint8_t,
                                                                                                 std::chrono::milliseconds) override {
    // A set failure wins over the endpoint; the launch plan and the timeout play no part.
    if (failure_) return std::unexpected(llm::local_runtime::LocalRuntimeError{"the server would not start", {}, *failure_});
    return endpoint_;
  }

 private:
  llm::local_runtime::SidecarEndpoint endpoint_;
  std::optional<llm::local_runtime::LocalFailureKind> failure_;
};

}  // namespace

StandinServer::StandinServer(const std::string& mode) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  velto_base::testing::TiedChildSpec spec;
  spec.argv = {VELTO_STANDIN_SERVER, "--alias", "notes-model"};
  spec.env = {"LLAMA_API_KEY=" + key_, "VELTO_STANDIN_MODE=" + mode};
  // The two variables set above are left out of the inherited ones, so the child finds each name
  // once. 14 and 19 are the name lengths with the equals sign.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LLAMA_API_KEY=", 14) != 0 && std::strncmp(*e, "VELTO_STANDIN_MODE=", 19) != 0) spec.env.emplace_back(*e);
  }
  spec.dup2s = {{fds[1], 2}};
  spec.close = {fds[0], fds[1]};
  // The parent's write end is closed straight after the spawn: while it stayed open, the reads
  // below could not reach end of file if the server died early.
  const pid_t pid = velto_base::testing::spawn_tied_child(spec);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    ADD_FAILURE() << "could not start the stand-in server";
    return;
  }
  // Kept before the port is known, so the destructor also ends a server that never announces one.
  pid_ = pid;
  FILE* err = ::fdopen(fds[0], "r");
  char line[4096];
  constexpr std::string_view kListening = "listening on http://127.0.0.1:";
  while (std::fgets(line, sizeof line, err)) {
    const std::string_view l(line);
    if (const auto at = l.find(kListening); at != std::string_view::npos) {
      // atoi stops at the first character that is not a digit, so an address ending in 8123 and a
      // newline gives 8123.
      port_ = static_cast<std::uint16_t>(std::atoi(line + at + kListening.size()));
      break;
    }
  }
  // The rest of its output is not read: keep the pipe open on a thread that drains it.
  std::thread([err] {
    // The temporary buffer lives until the end of the condition, long enough since its text is
    // dropped. The thread owns err and ends when the server's end of the pipe closes.
    while (std::fgets(std::array<char, 4096>{}.data(), 4096, err)) {
    }
    std::fclose(err);
  }).detach();
  if (port_ == 0) ADD_FAILURE() << "the stand-in server did not start listening";
}

StandinServer::~StandinServer() {
  // A pid of 0 or below would make kill signal a group of processes instead of one child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string StandinServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

std::shared_ptr<NotesLocalRuntime> StandinServer::runtime(std::optional<llm::local_runtime::LocalFailureKind> failure) const {
  llm::local_runtime::SidecarEndpoint endpoint;
  endpoint.base_url = base_url();
  endpoint.alias = "notes-model";
  endpoint.key = std::make_shared<const std::string>(key_);
  endpoint.port = port_;
  return std::make_shared<FixedRuntime>(std::move(endpoint), failure);
}

ProviderRoute StandinServer::own_server_route() const {
  ProviderRoute route;
  route.config.name = "own_server";
  route.config.model = "notes-model";
  route.config.base_url = base_url();
  route.config.key_source = llm::key_source::Secret{llm::EphemeralSecret(key_)};
  route.config.self_hosted = true;
  route.config.openai_compatible = true;
  route.backend = trace::NotesBackend::OwnServer;
  return route;
}

}  // namespace velto_core::meeting::notes::testing
