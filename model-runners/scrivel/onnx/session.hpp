#pragma once
// Inference sessions of the scrivel runner: graph file variants and fixed session options.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <onnxruntime_cxx_api.h>

#include "scrivel/error.hpp"
#include "scrivel/onnx/accelerator.hpp"

namespace scrivel::onnx {

enum class Quantization : std::uint8_t { FullPrecision = 0, Fp16, Int8, Int4 };

// "<stem>.<suffix>.onnx" when present, else (with a warning) "<stem>.onnx". Never fails.
std::filesystem::path model_file_path(const std::filesystem::path& folder, std::string_view stem,
                                      Quantization quantization);

// One session with the runner's options: layout optimisations, parallel execution, CPU only.
[[nodiscard]] std::expected<Ort::Session, ScrivelError> create_runner_session(const std::filesystem::path& file);

}  // namespace scrivel::onnx
