#pragma once
// The scrivel runner's process-wide accelerator setting, apart from the sessions it applies to
// (whose header brings in all of ONNX Runtime's C++ interface).
#include <cstdint>

namespace scrivel::onnx {

// Read at every session creation. Every value ends on the CPU.
enum class RunnerAccelerator : std::uint8_t {
  Auto = 0, Cpu, Cuda, DirectMl, Rocm, CoreMl, WebGpu, TensorRt, Xnnpack,
};
void set_runner_accelerator(RunnerAccelerator accelerator);
RunnerAccelerator runner_accelerator();

}  // namespace scrivel::onnx
