/*
 * Fills a Machine with the three services the caller passes in, the speech engine loader, the
 * model check and the voice detector's factory. Fields not set here keep their defaults, so
 * `injector`, `secrets`, `processes` and `delays` are still null on return.
 */
#include "velto_app_lib/machine/machine.hpp"

#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/vad/silero_vad.hpp"

namespace velto_app_lib::machine {

std::shared_ptr<Machine> linux_machine(std::shared_ptr<velto_platform::audio::AudioHost> audio,
                                       std::shared_ptr<velto_platform::hotkeys::GlobalShortcuts> shortcuts,
                                       std::shared_ptr<velto_platform::hotkeys::KeyHooks> key_hooks) {
  auto p = std::make_shared<Machine>();
  p->audio = std::move(audio);
  p->shortcuts = std::move(shortcuts);
  p->key_hooks = std::move(key_hooks);
  p->engine_loader = velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto);
  p->model_absence = [](std::string_view id) { return velto_asr::models::model_absence(id); };
  // Each call loads a detector of its own, and a failed load comes back as the error text.
  p->vad_factory = []() -> std::expected<std::unique_ptr<velto_core::segmentation::VadEngine>, std::string> {
    auto v = velto_asr::vad::load_silero_vad(0.5f);
    if (!v) return std::unexpected(v.error());
    // Moves the loaded detector to the heap, because the factory hands out an owning pointer to
    // the base type.
    return std::make_unique<velto_asr::vad::SileroVad>(std::move(*v));
  };
  return p;
}

}  // namespace velto_app_lib::machine
