/*
 * Turns a launch plan into a running server that answers its health check. The start checks the
 * files, spawns the process under a claim, records it in the registry, waits for the output
 * readers to report a port, then polls until it gets status 200. One deadline covers both waits,
 * and the cell's retired flag can end either. Once the process is wrapped in its owning object, an
 * early return destroys that object, which kills the server and removes its record.
 */
#include "velto_core/llm/local_runtime/spawn.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSupervisorTarget = "velto_core::llm::local_runtime::supervisor";
// How long a stop waits for the killed process before letting it go.
constexpr auto kStopWait = std::chrono::seconds(5);
// A server that exits closes its output a moment before it can be waited for.
constexpr auto kExitAfterCloseWait = std::chrono::seconds(1);

// Results are clamped to the 32-bit range: 2.5 gives 3, 0.4 and negative sizes give 0, and a size
// beyond the range gives its maximum.
std::optional<std::uint32_t> rounded_mib(double mib) {
  const double r = std::round(mib);  // halves away from zero
  if (r <= 0) return 0u;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// The error-code form makes a missing or unreadable path count as false instead of throwing;
// symbolic links are followed.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

std::uint64_t ms_between(velto_base::clock::MonoTime from, velto_base::clock::MonoTime to) { return velto_base::clock::elapsed_ms(from, to); }

}  // namespace

// The PID is read through the member because the parameter has been moved from by then. This
// relies on process_ being declared before pid_.
RunningSidecar::RunningSidecar(std::unique_ptr<velto_platform::child_process::ChildProcess> process, fs::path folder,
                               std::shared_ptr<OutputRing> output, std::shared_ptr<StopSignal> stop)
    : process_(std::move(process)),
      pid_(process_->pid()),
      folder_(std::move(folder)),
      output_(std::move(output)),
      stop_(std::move(stop)) {}

// The signal comes last because it releases the start thread parked on it, and the server's life
// is tied to that thread. Stopping first lets the process end in the ordinary way and be waited
// for.
RunningSidecar::~RunningSidecar() {
  stop_sidecar();
  if (stop_) stop_->set();
}

bool RunningSidecar::running() {
  auto state = process_->try_wait();
  // There are two layers: a failed query counts as ended, and a good one means running only while
  // it holds no exit status.
  return state && !state->has_value();
}

void RunningSidecar::stop_sidecar() {
  (void)process_->kill();
  // A child stuck in the kernel is let go after a few seconds rather than blocking the caller.
  auto ended = process_->wait_for(kStopWait);
  // Covers both a wait that failed and one that ran out of time. Neither keeps the registry record
  // from being removed below.
  if (!ended || !ended->has_value()) {
    velto_base::logging::warn(kSupervisorTarget, "the local-LLM sidecar did not end after it was killed; letting it go",
                  {{"pid", pid_}, {"port", port_}});
  }
  deregister_sidecar_record(folder_, pid_);
  velto_base::logging::debug(kSupervisorTarget, "local-LLM sidecar stopped", {{"pid", pid_}, {"port", port_}});
}

// Sorts buffers into host memory, which is summed, and device memory, of which only the largest
// buffer is reported. For example CPU 100 and CPU_Mapped 50.6 give 151 MiB of RAM, and GPU0_Mapped
// 4000 next to GPU0 300 gives 4000 MiB on the device GPU0. A kind that does not occur leaves its
// field empty.
ModelPlacement account_load(const LoadFigures& figures, const LaunchPlan& plan, std::uint64_t load_ms) {
  ModelPlacement p;
  p.model = plan.alias;
  p.backend = std::string(backend_name(plan.backend));
  p.load_ms = load_ms;
  p.layers = figures.layers;
  double host = 0;
  const BufferLine* device = nullptr;
  for (const auto& b : figures.buffers) {
    // Skipped here because the name matches no host test below and would otherwise compete as a
    // device buffer.
    if (b.name == "CPU_REPACK") continue;
    if (b.name == "CPU" || b.name == "CPU_Mapped" || b.name.ends_with("_Host")) {
      host += b.size_mib;
    } else if (!device || b.size_mib >= device->size_mib) {
      // With equal sizes the later buffer wins.
      device = &b;
    }
  }
  if (host > 0) p.ram_mib = rounded_mib(host);
  if (device) {
    p.device_mib = rounded_mib(device->size_mib);
    std::string name = device->name;
    // Buffer names may carry a suffix that the device list lacks; 8 and 7 are the lengths of the
    // two suffixes cut off.
    if (name.ends_with("_Private")) {
      name.resize(name.size() - 8);
    } else if (name.ends_with("_Mapped")) {
      name.resize(name.size() - 7);
    }
    for (const auto& d : figures.devices) {
      if (d.name == name) {
        p.device = d.description;
        p.free_mib = d.free_mib;
      }
    }
  }
  return p;
}

std::expected<std::unique_ptr<RunningSidecar>, LocalRuntimeError> spawn_sidecar(
    const fs::path& folder, const LaunchPlan& plan, const std::string& loopback_key, StartCell& cell,
    std::shared_ptr<StopSignal> stop, const RuntimeServices& services) {
  const velto_base::clock::Clock& clock = *services.clock;
  auto fail = [](LocalFailureKind kind, std::string message, std::vector<std::string> logs = {}) {
    return std::unexpected(LocalRuntimeError{std::move(message), std::move(logs), kind});
  };
  if (!regular_file(plan.server_exe)) {
    return fail(LocalFailureKind::RuntimeMissing, fmt::format("no local model server at {}", plan.server_exe.string()));
  }
  // Having no verifier is a refusal, not a pass: nothing is run unverified.
  if (!services.verify) {
    return fail(LocalFailureKind::ArtifactCorrupt, "the local model server cannot be verified, so it is not started");
  }
  if (auto verified = services.verify(plan.server_exe); !verified) return std::unexpected(verified.error());
  if (!regular_file(plan.model_file)) {
    return fail(LocalFailureKind::ModelMissing, fmt::format("no local model weights at {}", plan.model_file.string()));
  }
  const auto command = sidecar_command(plan, loopback_key, services.environment());
  // Should its output ever go unread, the server gets an error from its write, not SIGPIPE.
  velto_platform::child_process::SpawnSpec spec{command.program, command.args, command.env, true, true, true};

  // Written before the spawn, so that a crash in between leaves a trace even though no PID is
  // known yet. The start goes on if the claim cannot be made.
  const auto claim = create_spawn_claim(folder, plan.server_exe, velto_base::clock::unix_ms(clock));
  // Taken before the spawn, so the time the spawn takes counts against the budget and in the
  // reported load time.
  const auto started = clock.monotonic();
  auto child = services.processes->spawn(spec);
  if (!child) {
    if (claim) remove_spawn_claim(*claim);
    return fail(LocalFailureKind::SpawnFailed, child.error());
  }
  const std::uint32_t pid = (*child)->pid();
  // The claim names the process before anything else can go wrong, so a crash from here on
  // leaves a process the next sweep can identify.
  if (claim) add_pid_to_claim(*claim, plan.server_exe, pid);
  // The record is written before the claim is removed, so there is no gap in which neither names
  // the process. The port follows once it is known.
  register_sidecar_record(folder, {pid, std::nullopt, plan.server_exe, velto_base::clock::unix_ms(clock)});
  if (claim) remove_spawn_claim(*claim);

  auto ring = std::make_shared<OutputRing>();
  auto figures = std::make_shared<SharedFigures>();
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  // The count must match the reader threads started below. Were it too high, the channel would
  // never report a disconnect; it is taken here because the loop moves the pipes away.
  auto ports = std::make_shared<PortChannel>(static_cast<int>(static_cast<bool>(out)) + static_cast<int>(static_cast<bool>(err)));
  for (auto* pipe : {&err, &out}) {
    // Detached readers own their pipe and share the rest, so they may outlive this call and the
    // server object.
    if (*pipe) std::thread(sidecar_output_reader, std::move(*pipe), ports, figures, ring).detach();
  }
  auto instance = std::make_unique<RunningSidecar>(std::move(*child), folder, ring, std::move(stop));

  const auto deadline = started + services.ready_deadline;
  const auto retired_error = [&] {
    return fail(LocalFailureKind::SpawnFailed, "the local model server was retired before it finished starting",
                ring->lines());
  };
  std::uint16_t port = 0;
  while (true) {
    if (cell.retired()) return retired_error();
    const auto now = clock.monotonic();
    if (now >= deadline) {
      return fail(LocalFailureKind::ReadyTimeout, "the local model server never reported a listening port", ring->lines());
    }
    // Waits at most 250 ms at a time, so that a retirement or an exit is noticed between slices;
    // with 100 ms left it waits just those.
    const auto slice = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(250));
    auto got = ports->receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(slice));
    if (got.port) {
      port = *got.port;
      break;
    }
    if (got.disconnected) {
      // Which of the two comes first when the server exits is up to the scheduler; the exit is
      // what to report then (an unreadable state counts as ended, as in running()).
      auto ended = instance->process_->wait_for(kExitAfterCloseWait);
      if (!ended || ended->has_value()) {
        return fail(LocalFailureKind::SpawnFailed, "the local model server exited during startup", ring->lines());
      }
      return fail(LocalFailureKind::SpawnFailed, "the local model server closed its output before reporting a port",
                  ring->lines());
    }
    if (!instance->running()) {
      return fail(LocalFailureKind::SpawnFailed, "the local model server exited during startup", ring->lines());
    }
  }
  instance->port_ = port;
  // Recorded again with the port, which the sweep puts in its log line.
  register_sidecar_record(folder, {pid, port, plan.server_exe, velto_base::clock::unix_ms(clock)});

  if (cell.retired()) return retired_error();
  std::optional<std::uint16_t> last_status;
  while (true) {
    if (!instance->running()) {
      return fail(LocalFailureKind::SpawnFailed, "the local model server exited before becoming ready", ring->lines());
    }
    // A failed check is not final, since the server may not be answering yet; it is simply tried
    // again. Another status is remembered for the timeout message.
    auto status = sidecar_health_check(port);
    if (status && *status == 200) break;
    if (status) last_status = *status;
    // Looked at after the check, so a port reported just before the deadline still gets one try.
    if (clock.monotonic() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (cell.retired()) return retired_error();
      continue;
    }
    return fail(LocalFailureKind::ReadyTimeout,
                last_status ? fmt::format("the local model server never became ready (last /health status {})", *last_status)
                            : std::string("the local model server never answered /health"),
                ring->lines());
  }

  {
    // The readers are still running and may be adding figures, hence the lock.
    velto_base::sync::LockGuard lock(figures->mutex);
    instance->load_ = account_load(figures->figures, plan, ms_between(started, clock.monotonic()));
  }
  const auto& load = instance->load_;
  velto_base::logging::info("velto_core::llm::sidecar", "local-LLM sidecar load accounted",
                {{"model", load.model},
                 {"backend", load.backend},
                 {"load_ms", load.load_ms},
                 {"device_mib", load.device_mib.value_or(0)},
                 {"ram_mib", load.ram_mib.value_or(0)}});
  return instance;
}

}  // namespace velto_core::llm::local_runtime
