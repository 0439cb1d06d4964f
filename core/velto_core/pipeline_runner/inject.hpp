#pragma once
// How the text reached the focused application, folded into the finished dictation.
#include <cstdint>
#include <string>
#include <variant>

#include "velto_core/pipeline_runner/stage_handoff.hpp"

namespace velto_core::pipeline_runner {

struct InjectPasted {};
struct InjectClipboardFallback {
  std::string message;
  trace::ClipboardFallbackCause cause;
};
struct InjectFailed {
  std::string message;
};
struct InjectionResult {
  std::variant<InjectPasted, InjectClipboardFallback, InjectFailed> form;
  std::uint64_t inject_ms = 0;
};

FinishedDictation apply_inject_outcome(FinishedDictation dictation, InjectionResult result);

}  // namespace velto_core::pipeline_runner
