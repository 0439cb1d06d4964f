// Runs a fuzz target without libFuzzer: every seed once, then random mutations of the seeds
// until the time is up. The test command builds a library's targets this way in the sanitizer
// tree, into one program, so they keep compiling and keep passing on their seeds at almost no
// build cost; the long coverage-guided runs use libFuzzer (scripts/fuzz.sh).
//   <program> <target> <seconds> <seed file or folder>...
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_replay/targets.hpp"

namespace {

using Input = std::vector<std::uint8_t>;

// The input being run, written out if a sanitizer stops the program, and the target it runs in.
const Input* g_current = nullptr;
int (*g_target)(const std::uint8_t*, std::size_t) = nullptr;

void write_current() {
  if (g_current == nullptr) return;
  if (std::FILE* f = std::fopen("fuzz-replay-crash", "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz replay: the failing input is in ./fuzz-replay-crash (%zu bytes)\n",
                 g_current->size());
  }
}

void run(const Input& input) {
  g_current = &input;
  g_target(input.data(), input.size());
  g_current = nullptr;
}

void add_file(const std::filesystem::path& path, std::vector<Input>& seeds) {
  std::ifstream in(path, std::ios::binary);
  seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Input> read_seeds(int argc, char** argv) {
  std::vector<Input> seeds;
  for (int i = 3; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) add_file(file, seeds);
    } else if (std::filesystem::is_regular_file(path)) {
      add_file(path, seeds);
    } else {
      std::fprintf(stderr, "fuzz replay: seed %s is missing\n", argv[i]);
      std::exit(2);
    }
  }
  return seeds;
}

// A few of libFuzzer's simpler mutations: flip, set, insert, erase, duplicate, splice.
Input mutate(const std::vector<Input>& seeds, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::size_t(rng() % n); };
  Input out = seeds.empty() ? Input{} : seeds[pick(seeds.size())];
  static constexpr std::uint8_t kInteresting[] = {0, 1, 0x7f, 0x80, 0xff, '"', '\\', '{', '}', '[',
                                                  ']', ',', ':', '\n', ' ', '.', '-', '0', '9'};
  const int steps = 1 + int(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 6) {
      case 0:
        if (!out.empty()) out[pick(out.size())] ^= std::uint8_t(1u << (rng() % 8));
        break;
      case 1:
        if (!out.empty()) out[pick(out.size())] = kInteresting[pick(std::size(kInteresting))];
        break;
      case 2:
        out.insert(out.begin() + std::ptrdiff_t(pick(out.size() + 1)), std::uint8_t(rng()));
        break;
      case 3:
        if (!out.empty()) {
          const std::size_t at = pick(out.size());
          const std::size_t n = std::min(out.size() - at, 1 + pick(16));
          out.erase(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + n));
        }
        break;
      case 4:
        if (!out.empty() && out.size() < (1u << 20)) {
          const std::size_t at = pick(out.size());
          const std::size_t n = std::min(out.size() - at, 1 + pick(64));
          const Input piece(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + n));
          out.insert(out.begin() + std::ptrdiff_t(pick(out.size() + 1)), piece.begin(), piece.end());
        }
        break;
      default:
        if (!seeds.empty()) {
          const Input& other = seeds[pick(seeds.size())];
          const std::size_t keep = pick(out.size() + 1);
          out.resize(keep);
          out.insert(out.end(), other.begin() + std::ptrdiff_t(pick(other.size() + 1)), other.end());
        }
        break;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <target> <seconds> <seed file or folder>...\n", argv[0]);
    return 2;
  }
  for (const auto& t : velto_fuzz_replay::targets()) {
    if (t.name == argv[1]) g_target = t.run;
  }
  if (g_target == nullptr) {
    std::fprintf(stderr, "fuzz replay: this program holds no target %s\n", argv[1]);
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  __sanitizer_set_death_callback(write_current);

  const std::vector<Input> seeds = read_seeds(argc, argv);
  run(Input{});
  for (const Input& seed : seeds) run(seed);

  // A fixed generator seed: a failure found here is found again on the next run.
  std::mt19937_64 rng(0x76656c746f);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 1 + seeds.size();
  // The clock is read after every run: one run of a slow reader can take a tenth of a second
  // in the sanitizer build.
  while (std::chrono::steady_clock::now() < until) {
    run(mutate(seeds, rng));
    ++runs;
  }
  std::printf("fuzz replay: %zu seeds, %llu runs\n", seeds.size(), static_cast<unsigned long long>(runs));
  return 0;
}
