/*
 * Runs the local model server for a short question and turns its text answer into a backend or a
 * build tag. `probe_local_backend` looks in a process-wide cache, has the executable verified,
 * asks for the device listing and parses it; `probe_runtime_build` verifies and asks for the
 * version, without the cache. Both questions go through `run_server_answer`, which filters the
 * environment, drains both output pipes on threads and enforces the time limit. Failures are
 * logged and end in a default probe or no value, so callers need no error path.
 */
#include "velto_core/llm/local_runtime/backend_probe.hpp"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {
namespace {

// Shared by the whole process and guarded by its mutex. Entries are appended and never replaced,
// so the first one stored for a path is the one found later.
struct ProbeCache {
  velto_base::sync::Mutex mutex;
  std::vector<std::pair<std::filesystem::path, BackendProbe>> probes VELTO_GUARDED_BY(mutex);
};
ProbeCache& probe_cache() {
  static ProbeCache c;
  return c;
}

std::string_view trim(std::string_view s) { return velto_base::text::trim(s); }

// Invalid sequences become U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte tells the length of the sequence: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
    // continuation byte such as 0x80 fits no pattern and gives 0.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // The length test comes first, so a sequence cut off at the end of the output is not read past
    // its last byte.
    if (len > 0 && i + len <= bytes.size() && velto_base::text::is_valid_utf8(std::string_view(bytes).substr(i, len))) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte, not the whole claimed sequence, so valid text right after a bad byte
      // survives: 0xC3 followed by "(" becomes U+FFFD and "(".
      ++i;
    }
  }
  return out;
}

// Reads until the pipe closes or fails. The thread owns the descriptor and shares the buffer, so
// it can go on after the caller has returned.
void read_to_end(velto_platform::child_process::UniqueFd fd, std::shared_ptr<std::string> out) {
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is not the end of the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Takes the first line that names a known backend, so the order of the listing decides between
// several devices. "Vulkan0: Radeon (8192 MiB, 7000 MiB free)" gives Vulkan, device "Radeon" and
// 8192 MiB. Text with no such line gives a default probe.
BackendProbe parse_device_listing(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view head = line.substr(0, colon);
      std::size_t letters = 0;
      while (letters < head.size() && std::isalpha(static_cast<unsigned char>(head[letters]))) ++letters;
      std::size_t digits = letters;
      while (digits < head.size() && std::isdigit(static_cast<unsigned char>(head[digits]))) ++digits;
      // The part before the colon must be letters followed by digits and nothing else. "CUDA0"
      // passes; a heading such as "Available devices" stops at the space and is skipped.
      if (letters > 0 && digits > letters && digits == head.size()) {
        std::string word(head.substr(0, letters));
        for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::optional<LocalBackend> backend;
        if (word == "vulkan") backend = LocalBackend::Vulkan;
        if (word == "cuda") backend = LocalBackend::Cuda;
        if (word == "rocm" || word == "hip") backend = LocalBackend::Rocm;
        if (word == "mtl") backend = LocalBackend::Metal;
        if (backend) {
          BackendProbe probe;
          probe.backend = *backend;
          const std::string_view description = trim(line.substr(colon + 1));
          std::string_view name = description;
          // Searches from the right because a device name may hold parentheses itself: in "Card
          // (TM) X (8192 MiB)" the last pair holds the memory.
          const auto open = description.rfind('(');
          if (open != std::string_view::npos && description.ends_with(')')) {
            std::string_view inside = description.substr(open + 1, description.size() - open - 2);
            // The total stands before the comma. Without a comma find gives npos and substr keeps
            // the whole text.
            inside = trim(inside.substr(0, inside.find(',')));
            if (inside.ends_with(" MiB")) {
              std::string_view number = trim(inside.substr(0, inside.size() - 4));
              if (number.starts_with('+')) number.remove_prefix(1);
              std::uint64_t mib = 0;
              auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), mib);
              // The whole number must parse without overflow before the parenthesis is cut from
              // the name. Otherwise the total stays unset and the name keeps the full description.
              if (!number.empty() && ec == std::errc() && p == number.data() + number.size()) {
                probe.device_total_mib = mib;
                name = trim(description.substr(0, open));
              }
            }
          }
          if (!name.empty()) probe.device = std::string(name);
          return probe;
        }
      }
    }
    if (end == text.size()) break;
  }
  return {};
}

namespace {

// Runs the server once with `args` and gives its output and error text.
std::expected<std::string, std::string> run_server_answer(const std::filesystem::path& server_exe,
                                                          std::vector<std::string> args,
                                                          velto_platform::child_process::ProcessSpawner& processes,
                                                          std::chrono::milliseconds limit) {
  velto_platform::child_process::SpawnSpec spec;
  spec.program = server_exe;
  spec.args = std::move(args);
  for (const auto& entry : current_environment()) {
    const auto eq = entry.find('=');
    // The same filter as for the long-running server, so the probe sees the same driver and
    // library variables and no others of ours.
    if (eq != std::string::npos && passed_to_server(entry.substr(0, eq))) {
      spec.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  auto child = processes.spawn(spec);
  if (!child) return std::unexpected(child.error());
  // Shared ownership keeps the buffers alive for readers that are detached below and may outlive
  // this call.
  auto out = std::make_shared<std::string>();
  auto err = std::make_shared<std::string>();
  std::vector<std::thread> readers;
  // Reading starts before the wait: a child that fills a pipe nobody empties would block and never
  // exit.
  if (auto fd = (*child)->take_stdout()) readers.emplace_back(read_to_end, std::move(fd), out);
  if (auto fd = (*child)->take_stderr()) readers.emplace_back(read_to_end, std::move(fd), err);
  // The child's end wakes the wait; one still running at the limit is killed.
  auto state = (*child)->wait_for(limit);
  if (!state) {
    for (auto& r : readers) r.detach();
    return std::unexpected(state.error());
  }
  // A false state means the limit passed with the child still running. It is killed and then
  // waited for, so that its exit is collected.
  if (!*state) {
    (void)(*child)->kill();
    (void)(*child)->wait_for(std::chrono::hours(1));
    // Detached rather than joined: a pipe ends when every holder of its write end has closed it,
    // and a process started by the child could keep it open past the limit.
    for (auto& r : readers) r.detach();
    return std::unexpected(fmt::format("timed out after {}s", limit.count() / 1000));
  }
  // The join must come before the buffers are read, because the readers append to them without a
  // lock.
  for (auto& r : readers) r.join();
  return lossy_utf8(*out) + "\n" + lossy_utf8(*err);
}

}  // namespace

std::expected<std::string, std::string> run_device_listing(const std::filesystem::path& server_exe,
                                                           velto_platform::child_process::ProcessSpawner& processes,
                                                           std::chrono::milliseconds limit) {
  return run_server_answer(server_exe, {"--list-devices"}, processes, limit);
}

// The first line that starts with "version:" decides, even when its number is unusable; later
// lines are not tried. "version: 512 (abc)" gives "b512", while "version: unknown" gives none.
std::optional<std::string> parse_version_answer(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("version:")) continue;
    line = trim(line.substr(8));
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9) return std::nullopt;
    return "b" + std::string(line.substr(0, digits));
  }
  return std::nullopt;
}

std::optional<std::string> probe_runtime_build(const std::filesystem::path& server_exe,
                                               velto_platform::child_process::ProcessSpawner& processes,
                                               const RuntimeVerifier& verify, std::chrono::milliseconds limit) {
  // Without a verifier nothing can be checked, so the executable is not started.
  if (!verify) return std::nullopt;
  if (auto verified = verify(server_exe); !verified) {
    velto_base::logging::warn("velto_core::llm::local_runtime::backend", "the local model server's build could not be read",
                              {{"bin", server_exe.string()}, {"error", verified.error().message}});
    return std::nullopt;
  }
  auto answer = run_server_answer(server_exe, {"--version"}, processes, limit);
  if (!answer) {
    velto_base::logging::warn("velto_core::llm::local_runtime::backend", "the local model server's build could not be read",
                              {{"bin", server_exe.string()}, {"error", answer.error()}});
    return std::nullopt;
  }
  return parse_version_answer(*answer);
}

BackendProbe probe_local_backend(const std::filesystem::path& server_exe,
                                 velto_platform::child_process::ProcessSpawner& processes, const RuntimeVerifier& verify,
                                 std::chrono::milliseconds limit) {
  {
    auto& cache = probe_cache();
    // The lock covers the lookup and is released before the server runs, so a probe that takes its
    // full limit does not hold up lookups for other executables.
    velto_base::sync::LockGuard lock(cache.mutex);
    for (const auto& [path, probe] : cache.probes) {
      if (same_path(path, server_exe)) return probe;
    }
  }
  BackendProbe result;
  // Starts out as an error, which stands when there is no verifier; the listing is replaced once
  // verification has had its say.
  std::expected<std::string, std::string> listing =
      std::unexpected(std::string("the local model server cannot be verified, so it is not run"));
  if (verify) {
    if (auto verified = verify(server_exe); !verified) {
      listing = std::unexpected(verified.error().message);
    } else {
      listing = run_device_listing(server_exe, processes, limit);
    }
  }
  if (!listing) {
    velto_base::logging::warn("velto_core::llm::local_runtime::backend", "local-LLM backend probe failed; falling back to CPU",
                  {{"bin", server_exe.string()}, {"error", listing.error()}});
  } else {
    result = parse_device_listing(*listing);
  }
  auto& cache = probe_cache();
  velto_base::sync::LockGuard lock(cache.mutex);
  // A failed probe is stored too, so a failing server is not started again by this function in the
  // same process.
  cache.probes.emplace_back(server_exe, result);
  return result;
}

}  // namespace velto_core::llm::local_runtime
