/*
 * Turns the engine values into names and messages, picks the compute device for a requested
 * accelerator, and converts times to milliseconds. The naming functions are plain switches over
 * closed enumerations, with a fallback after the switch for a value outside them. Device selection
 * uses those names to say what was asked for and what was on offer.
 */
#include "velto_asr/engine.hpp"

#include <cmath>

#include <fmt/format.h>

namespace velto_asr {

std::string asr_engine_error_fmt(const AsrError& error) {
  // A kind outside the enumeration leaves this empty, and the text then goes out without a prefix.
  const char* prefix = "";
  switch (error.kind) {
    case AsrErrorKind::NotFound: prefix = "asr model not found: "; break;
    case AsrErrorKind::DownloadFailed: prefix = "asr model download failed: "; break;
    case AsrErrorKind::InferenceFailed: prefix = "asr inference failed: "; break;
    case AsrErrorKind::IdentityMismatch: prefix = "asr engine identity mismatch: "; break;
    case AsrErrorKind::UnsupportedBackend: prefix = "unsupported asr backend: "; break;
    case AsrErrorKind::Busy: prefix = "asr engine busy: "; break;
  }
  return prefix + error.text;
}

std::string execution_provider_name(const ExecutionProvider& provider) {
  switch (provider.kind()) {
    case ExecutionProvider::Kind::Cpu: return "cpu";
    case ExecutionProvider::Kind::Metal: return "metal";
    case ExecutionProvider::Kind::Vulkan: return "vulkan";
    case ExecutionProvider::Kind::Cuda: return "cuda";
    case ExecutionProvider::Kind::CoreMl: return "coreml";
    case ExecutionProvider::Kind::DirectMl: return "directml";
    case ExecutionProvider::Kind::Other: return provider.other_text();
  }
  return {};
}

std::string execution_provider_debug_name(const ExecutionProvider& provider) {
  switch (provider.kind()) {
    case ExecutionProvider::Kind::Cpu: return "Cpu";
    case ExecutionProvider::Kind::Metal: return "Metal";
    case ExecutionProvider::Kind::Vulkan: return "Vulkan";
    case ExecutionProvider::Kind::Cuda: return "Cuda";
    case ExecutionProvider::Kind::CoreMl: return "CoreMl";
    case ExecutionProvider::Kind::DirectMl: return "DirectMl";
    // {:?} quotes and escapes the text, so a quote or line break inside it stays readable on one
    // line.
    case ExecutionProvider::Kind::Other: return fmt::format("Other({:?})", provider.other_text());
  }
  return {};
}

// The copy owns its elements, so it may outlive the storage behind the span.
std::vector<ExecutionProvider> clone_provider_list(std::span<const ExecutionProvider> providers) {
  return {providers.begin(), providers.end()};
}

std::string_view accelerator_choice_name(AcceleratorChoice choice) {
  switch (choice) {
    case AcceleratorChoice::Auto: return "auto";
    case AcceleratorChoice::Cpu: return "cpu";
    case AcceleratorChoice::Metal: return "metal";
    case AcceleratorChoice::Vulkan: return "vulkan";
    case AcceleratorChoice::Cuda: return "cuda";
    case AcceleratorChoice::CoreMl: return "coreml";
    case AcceleratorChoice::DirectMl: return "directml";
  }
  return "auto";
}

std::expected<ExecutionProvider, AsrError> select_execution_provider(AcceleratorChoice choice,
                                                                     std::span<const ExecutionProvider> available) {
  using Kind = ExecutionProvider::Kind;
  // Auto takes the first provider that is not Cpu, so the order of the list is the order of
  // preference: [Cpu, Cuda, Vulkan] gives Cuda. It cannot fail; a list with nothing but Cpu, or an
  // empty one, gives Cpu.
  if (choice == AcceleratorChoice::Auto) {
    for (const auto& p : available) {
      if (p.kind() != Kind::Cpu) return p;
    }
    return ExecutionProvider(Kind::Cpu);
  }
  Kind wanted = Kind::Cpu;
  switch (choice) {
    // Auto has already returned above; its label only keeps the switch complete.
    case AcceleratorChoice::Auto:
    case AcceleratorChoice::Cpu: wanted = Kind::Cpu; break;
    case AcceleratorChoice::Metal: wanted = Kind::Metal; break;
    case AcceleratorChoice::Vulkan: wanted = Kind::Vulkan; break;
    case AcceleratorChoice::Cuda: wanted = Kind::Cuda; break;
    case AcceleratorChoice::CoreMl: wanted = Kind::CoreMl; break;
    case AcceleratorChoice::DirectMl: wanted = Kind::DirectMl; break;
  }
  // A named choice has to be in the list, Cpu included: there is no quiet fall back to another
  // device, and an empty list refuses everything.
  for (const auto& p : available) {
    if (p.kind() == wanted) return ExecutionProvider(wanted);
  }
  // Cuda asked of [Cpu] reads: "cuda" was requested but this build only has [cpu] compiled in.
  std::string names;
  for (const auto& p : available) {
    if (!names.empty()) names += ", ";
    names += execution_provider_name(p);
  }
  return std::unexpected(AsrError::unsupported_backend(
      fmt::format("\"{}\" was requested but this build only has [{}] compiled in", accelerator_choice_name(choice),
                  names)));
}

EnginePlacement cpu_placement() {
  return {"cpu", {ExecutionProvider::Kind::Cpu}, ExecutionProvider::Kind::Cpu};
}

std::uint32_t seconds_to_ms(float seconds) {
  // The product is taken in 32-bit floats, as the times themselves are.
  const float ms = seconds * 1000.0f;
  // NaN needs its own test because every ordered comparison with it is false. Negative values must
  // stop here too, since converting them to an unsigned integer below would be undefined.
  if (std::isnan(ms) || ms <= 0.0f) return 0;
  // 0.0625 s is 62.5 ms and becomes 63.
  const double rounded = std::round(static_cast<double>(ms));
  // The limit is applied before the cast, because a value beyond the 32-bit range, infinity
  // included, has no defined conversion.
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace velto_asr
