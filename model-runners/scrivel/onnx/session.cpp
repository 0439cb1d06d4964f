#include "scrivel/onnx/session.hpp"

#include <atomic>

#include <cpu_provider_factory.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/onnx/session_options.hpp"

namespace scrivel::onnx {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "scrivel::onnx::session";

std::atomic<std::uint8_t> g_accelerator{0};

const char* accelerator_display(RunnerAccelerator a) {
  switch (a) {
    case RunnerAccelerator::Cuda: return "CUDA";
    case RunnerAccelerator::DirectMl: return "DirectML";
    case RunnerAccelerator::Rocm: return "ROCm";
    case RunnerAccelerator::CoreMl: return "CoreML";
    case RunnerAccelerator::WebGpu: return "WebGPU";
    case RunnerAccelerator::TensorRt: return "TensorRT";
    case RunnerAccelerator::Xnnpack: return "XNNPACK";
    case RunnerAccelerator::Auto:
    case RunnerAccelerator::Cpu: break;
  }
  return nullptr;
}

const char* element_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    default: return "other";
  }
}

std::string describe(const Ort::TypeInfo& info) {
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return "non-tensor";
  auto t = info.GetTensorTypeAndShapeInfo();
  return fmt::format("tensor<{}>[{}]", element_name(t.GetElementType()), fmt::join(t.GetShape(), ","));
}

}  // namespace

void set_runner_accelerator(RunnerAccelerator accelerator) { g_accelerator.store(static_cast<std::uint8_t>(accelerator)); }

RunnerAccelerator runner_accelerator() {
  const auto v = g_accelerator.load();
  return v > 8 ? RunnerAccelerator::Auto : static_cast<RunnerAccelerator>(v);
}

fs::path model_file_path(const fs::path& folder, std::string_view stem, Quantization quantization) {
  const char* suffix = nullptr;
  switch (quantization) {
    case Quantization::FullPrecision: return folder / fmt::format("{}.onnx", stem);
    case Quantization::Fp16: suffix = "fp16"; break;
    case Quantization::Int8: suffix = "int8"; break;
    case Quantization::Int4: suffix = "int4"; break;
  }
  const fs::path candidate = folder / fmt::format("{}.{}.onnx", stem, suffix);
  std::error_code ec;
  const auto st = fs::status(candidate, ec);
  if (!ec && fs::exists(st)) {
    velto_base::logging::info(kTarget, fmt::format("Loading {} model: {}", suffix, candidate.string()));
    return candidate;
  }
  velto_base::logging::warn(kTarget,
                            fmt::format("{} model not found at {}, falling back to {}.onnx", suffix, candidate.string(), stem));
  return folder / fmt::format("{}.onnx", stem);
}

std::expected<Ort::Session, ScrivelError> create_runner_session(const fs::path& file) {
  auto options = velto_base::onnx::new_session_options();
  if (!options) return std::unexpected(ScrivelError::inference(options.error()));
  try {
    options->SetGraphOptimizationLevel(velto_base::onnx::kOptimizeLayout);
    options->SetExecutionMode(ORT_PARALLEL);
    if (const char* name = accelerator_display(runner_accelerator())) {
      velto_base::logging::warn(kTarget, fmt::format("Accelerator set to {}, but the inference runtime's support for it "
                                                     "is not enabled in this build; falling back to CPU",
                                                     name));
    }
    Ort::ThrowOnError(OrtSessionOptionsAppendExecutionProvider_CPU(*options, 1));
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      return std::unexpected(ScrivelError::inference(fmt::format("File at `{}` does not exist", file.string())));
    }
    Ort::Session session(velto_base::onnx::ort_env(), file.c_str(), *options);
    Ort::AllocatorWithDefaultOptions alloc;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
      velto_base::logging::info(kTarget, fmt::format("Model input: name={}, type={}",
                                                     session.GetInputNameAllocated(i, alloc).get(),
                                                     describe(session.GetInputTypeInfo(i))));
    }
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
      velto_base::logging::info(kTarget, fmt::format("Model output: name={}, type={}",
                                                     session.GetOutputNameAllocated(i, alloc).get(),
                                                     describe(session.GetOutputTypeInfo(i))));
    }
    return session;
  } catch (const Ort::Exception& e) {
    return std::unexpected(ScrivelError::inference(e.what()));
  }
}

}  // namespace scrivel::onnx
