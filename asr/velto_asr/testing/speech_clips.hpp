#pragma once
// For tests only: the generated speech clips (raw 32-bit float samples at 16 kHz).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velto_asr::testing {

inline const std::filesystem::path& speech_clip_dir() {
  static const std::filesystem::path dir = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "speech";
  return dir;
}

inline std::vector<float> read_speech_clip(const std::string& name) {
  std::ifstream in(speech_clip_dir() / name, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

}  // namespace velto_asr::testing
