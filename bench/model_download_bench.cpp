// Local model download throughput from a hub on loopback, SHA-256 check included, against curl
// fetching the same file from the same server in the same run. The two figures to compare are
// the bytes_per_second of BM_ModelDownload and of BM_CurlDownload.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "velto_app_lib/settings/model_download.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/testing/loopback_http.hpp"

// Handed to posix_spawnp, so that curl runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 256 MiB, that is 268,435,456 bytes, all of it held in memory while the hub lives.
constexpr std::size_t kFileBytes = 256u << 20;
// These names build the hub's route, curl's URL and the model entry alike, so a change here
// reaches all three together.
const std::string kRepo = "bench/model-gguf";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::string kFile = "model.gguf";

// A hub answering HEAD and GET for one file, the way the real one announces a large file.
struct LoopbackHub {
  std::string content;
  std::string digest;
  // Declared last, so it is destroyed first, while the content and digest its handlers read still
  // exist.
  velto_base::testing::LoopbackHttpServer http;

  LoopbackHub() : content(kFileBytes, '\0') {
    // The same bytes in every run, so the digest is stable too. The cast keeps the low eight bits
    // after the shift: byte 0 is 0, and byte 1 is 2654435761 >> 13 = 324027, whose low byte is
    // 187.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    digest = velto_base::digest::sha256_hex(content);
    const std::string path = "/" + kRepo + "/resolve/" + kCommit + "/" + kFile;
    // httplib routes HEAD requests to Get handlers as well, so one registration answers both. The
    // handler holds `this`, so the hub must stay where it was built.
    http.server().Get(path, [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Repo-Commit", kCommit);
      res.set_header("X-Linked-Etag", "\"" + digest + "\"");
      res.set_header("X-Linked-Size", std::to_string(content.size()));
      res.set_content_provider(content.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // At most 1 MiB a call; httplib calls again with the next offset
                                 // until the length is sent, so the whole file takes at least 256
                                 // calls.
                                 return sink.write(content.data() + offset, std::min<std::size_t>(length, 1 << 20));
                               });
    });
  }
  std::string endpoint() const { return http.base_url(); }
  std::string url() const { return endpoint() + "/" + kRepo + "/resolve/" + kCommit + "/" + kFile; }
};

// Built once, on the first call. Both benchmarks call it before their loops, which keeps filling
// and hashing the content out of the timings.
LoopbackHub& hub() {
  static LoopbackHub h;
  return h;
}

fs::path scratch() {
  const fs::path dir = fs::temp_directory_path() / ("velto_download_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void BM_ModelDownload(benchmark::State& state) {
  auto& h = hub();
  velto_core::llm::LocalModelEntry entry;
  entry.model_id = "bench-model";
  entry.repo_id = kRepo;
  entry.revision = kCommit;
  entry.file_name = kFile;
  entry.sha256 = h.digest;
  entry.size_bytes = h.content.size();
  const fs::path root = scratch() / "hub";
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts without the file of the one before, and the removal is not timed.
    fs::remove_all(root);
    state.ResumeTiming();
    velto_app_lib::settings::ModelDownloadEnv env{root, h.endpoint()};
    auto got = velto_app_lib::settings::download_local_model_blocking(env, entry, {});
    if (!got) state.SkipWithError(got.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.content.size()));
  fs::remove_all(root);
}
BENCHMARK(BM_ModelDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_CurlDownload(benchmark::State& state) {
  auto& h = hub();
  const std::string out = (scratch() / "curl.out").string();
  const std::string url = h.url();
  for (auto _ : state) {
    // With -f an HTTP error gives a failing exit status instead of a saved error page that would
    // pass for a download.
    const char* argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    // Returns an error number rather than setting errno. Starting the curl process is part of the
    // measured time.
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      state.SkipWithError("curl could not start");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.content.size()));
  fs::remove(out);
}
// Wall-clock time, as above: the transfer runs in a child process, whose CPU time is not this
// thread's.
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
