#pragma once
// The process's one ONNX Runtime environment and the session options every session starts
// from: the execution-provider selection policy MAX_EFFICIENCY is set on each of them.
#include <expected>
#include <string>

#include <onnxruntime_cxx_api.h>

namespace velto_base::onnx {

// Graph optimisation level 3 (ORT_ENABLE_LAYOUT), which the headers we build against lack.
inline constexpr GraphOptimizationLevel kOptimizeLayout = static_cast<GraphOptimizationLevel>(3);

// Created on first use and kept for the life of the process.
Ort::Env& ort_env();

// Fresh session options carrying the MAX_EFFICIENCY selection policy, with thread pools that
// do not spin between runs. Fails with the runtime's error text.
[[nodiscard]] std::expected<Ort::SessionOptions, std::string> new_session_options();

// "onnxruntime <version>", for backend labels.
std::string runtime_label();

}  // namespace velto_base::onnx
