// Verifying a runtime folder hashes every file at each server start: throughput of the check
// against sha256sum over the same files, in one run. The folder is made here: 48 files,
// 192 MiB in all, like a runtime build with a few large libraries.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>

#include <benchmark/benchmark.h>

#include "velto_runtime_asset/runtime_asset.hpp"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path root;
  std::string manifest;
  std::uint64_t bytes = 0;
  Folder() {
    root = fs::temp_directory_path() / ("velto-verify-bench-" + std::to_string(::getpid())) / "llama-runtime";
    fs::create_directories(root);
    std::mt19937_64 random(7);
    for (int i = 0; i < 48; ++i) {
      const std::size_t size = (i < 4 ? 40u : 1u) * 1024 * 1024 + static_cast<std::size_t>(i) * 4099;
      std::string data(size, '\0');
      for (std::size_t k = 0; k + 8 <= size; k += 8) {
        const auto v = random();
        std::memcpy(data.data() + k, &v, 8);
      }
      std::ofstream(root / ("lib" + std::to_string(i) + ".so"), std::ios::binary) << data;
      bytes += size;
    }
    const auto tree = velto_runtime_asset::collect_runtime_tree(root);
    for (const auto& e : *tree) manifest += "f " + e.value + " " + e.path + "\n";
  }
  ~Folder() { fs::remove_all(root.parent_path()); }
};

Folder& folder() {
  static Folder f;
  return f;
}

void CheckRuntimeTree(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    auto ok = velto_runtime_asset::check_runtime_tree(f.root, f.manifest, "bench");
    if (!ok) state.SkipWithError(ok.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(CheckRuntimeTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void Sha256sum(benchmark::State& state) {
  auto& f = folder();
  const std::string command = "sha256sum " + (f.root / "*").string() + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
