// The denoiser model carried in the program: the generated classical suppressor by default,
// or the file given with cmake -DVELTO_DENOISER_MODEL=/path/to/gtcrn.onnx.
#include <cstdint>
#include <span>

#include "velto_core/capture/denoise.hpp"

#ifdef VELTO_DENOISER_MODEL_PATH
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global velto_denoiser_model_begin\n"
        ".hidden velto_denoiser_model_begin\n"
        ".global velto_denoiser_model_end\n"
        ".hidden velto_denoiser_model_end\n"
        "velto_denoiser_model_begin:\n"
        ".incbin \"" VELTO_DENOISER_MODEL_PATH "\"\n"
        "velto_denoiser_model_end:\n"
        ".previous\n");
extern "C" const std::uint8_t velto_denoiser_model_begin[];
extern "C" const std::uint8_t velto_denoiser_model_end[];
#endif

namespace velto_core::capture {

std::span<const std::uint8_t> embedded_denoiser_model() {
#ifdef VELTO_DENOISER_MODEL_PATH
  return {velto_denoiser_model_begin, static_cast<std::size_t>(velto_denoiser_model_end - velto_denoiser_model_begin)};
#else
  return {};
#endif
}

}  // namespace velto_core::capture
