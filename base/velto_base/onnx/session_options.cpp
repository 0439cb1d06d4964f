#include "velto_base/onnx/session_options.hpp"

#include <cstddef>
#include <cstdint>

namespace velto_base::onnx {
namespace {

// The headers we build against predate the selection-policy call (added in API 22), while
// the runtime we ship is newer. The function table only ever grows, so the entry is found
// by its place: the 20th after the last entry these headers know.
constexpr std::size_t kSetEpSelectionPolicySlot = sizeof(OrtApi) / sizeof(void*) + 20;
constexpr int kPolicyMaxEfficiency = 5;
constexpr std::uint32_t kPolicyApiVersion = 22;

using SetEpSelectionPolicy = OrtStatus*(ORT_API_CALL*)(OrtSessionOptions*, int);

}  // namespace

Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "velto");
  return env;
}

std::expected<Ort::SessionOptions, std::string> new_session_options() {
  try {
    Ort::SessionOptions options;
    const OrtApi* api = OrtGetApiBase()->GetApi(kPolicyApiVersion);
    if (api != nullptr) {
      auto table = reinterpret_cast<void* const*>(api);
      auto set_policy = reinterpret_cast<SetEpSelectionPolicy>(table[kSetEpSelectionPolicySlot]);
      if (OrtStatus* status = set_policy(options, kPolicyMaxEfficiency)) {
        std::string text = Ort::GetApi().GetErrorMessage(status);
        Ort::GetApi().ReleaseStatus(status);
        return std::unexpected(std::move(text));
      }
    }
    // The pools' threads sleep between runs instead of spinning: the streaming model runs every
    // few tens of milliseconds, and four threads spinning in between take the cores from the
    // capture's threads and the user's other programs.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
    return options;
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string runtime_label() { return std::string("onnxruntime ") + Ort::GetVersionString(); }

}  // namespace velto_base::onnx
