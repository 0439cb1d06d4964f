// The Silero model's bytes, pulled into read-only data at build time.
#include <cstdint>
#include <span>

#include "velto_asr/vad/silero_vad.hpp"

#ifndef VELTO_SILERO_VAD_PATH
#error "VELTO_SILERO_VAD_PATH must name silero_vad_v5.onnx"
#endif

// The assembler copies the model file between two labels, so their distance is its length. The
// closing .previous returns to the section in use before; without it, whatever the compiler emits
// next would land in .rodata.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global velto_silero_vad_begin\n"
        ".hidden velto_silero_vad_begin\n"
        ".global velto_silero_vad_end\n"
        ".hidden velto_silero_vad_end\n"
        "velto_silero_vad_begin:\n"
        ".incbin \"" VELTO_SILERO_VAD_PATH "\"\n"
        "velto_silero_vad_end:\n"
        ".previous\n");

// C linkage keeps the names equal to the assembler's labels; as arrays, they stand for the
// addresses themselves.
extern "C" const std::uint8_t velto_silero_vad_begin[];
extern "C" const std::uint8_t velto_silero_vad_end[];

namespace velto_asr::vad {

std::span<const std::uint8_t> silero_vad_model_bytes() {
  return {velto_silero_vad_begin, static_cast<std::size_t>(velto_silero_vad_end - velto_silero_vad_begin)};
}

}  // namespace velto_asr::vad
