// The model hub fixture's helpers, compiled into the velto_asr_fake_hub library.
#include "velto_asr/testing/model_hub_fixture.hpp"

#include <fstream>
#include <iterator>
#include <random>

namespace velto_asr::testing {

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as they are on disk, which digests depend on. A file that can't be
  // opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> noise_clip(std::size_t lead, std::size_t loud, std::size_t tail, unsigned seed) {
  std::vector<float> clip(lead + loud + tail, 0.0f);
  // Seeded explicitly, so the same arguments give the same clip on each run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
  for (std::size_t i = lead; i < lead + loud; ++i) clip[i] = dist(rng);
  return clip;
}

}  // namespace velto_asr::testing
