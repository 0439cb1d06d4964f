#include "velto_app_lib/dictation/tier1_hook.hpp"

#include <algorithm>

namespace velto_app_lib::dictation {

namespace hk = velto_platform::hotkeys;
namespace core = velto_core::dictation;

bool tier1_supports_key(KeyCode code) { return code == KeyCode::Escape || is_allowed_chord_key(code); }

Tier1ChordWatch::Tier1ChordWatch(const KeyChord& chord, velto_base::thread::Sender<core::HotkeyEdge> edges,
                                 const velto_base::clock::Clock& clock)
    : edges_(std::move(edges)), clock_(&clock), main_(chord.code) {
  const std::pair<std::uint32_t, std::pair<KeyCode, KeyCode>> all[] = {
      {hk::modifier::Control, {KeyCode::ControlLeft, KeyCode::ControlRight}},
      {hk::modifier::Shift, {KeyCode::ShiftLeft, KeyCode::ShiftRight}},
      {hk::modifier::Alt, {KeyCode::AltLeft, KeyCode::AltRight}},
      {hk::modifier::Super, {KeyCode::MetaLeft, KeyCode::MetaRight}},
  };
  for (const auto& [bit, pair] : all) {
    if (chord.modifiers & bit) {
      pairs_.push_back(pair);
      relevant_.insert(pair.first);
      relevant_.insert(pair.second);
    }
  }
  relevant_.insert(main_);
}

hk::HookOptions Tier1ChordWatch::hook_options(const KeyChord& chord) {
  hk::HookOptions options;
  const Tier1ChordWatch probe(chord, {});
  options.watched.assign(probe.relevant_.begin(), probe.relevant_.end());
  if (!probe.relevant_.contains(KeyCode::Escape)) options.watched.push_back(KeyCode::Escape);
  return options;
}

void Tier1ChordWatch::send(core::HotkeyRole role, core::HotkeyEdgeKind kind) {
  // The driver being gone is not this hook's concern.
  (void)edges_.try_send(core::HotkeyEdge{role, kind, clock_->monotonic()});
}

bool Tier1ChordWatch::complete() const {
  if (pressed_.empty() || !pressed_.contains(main_)) return false;
  return std::ranges::all_of(pairs_, [&](const auto& p) { return pressed_.contains(p.first) || pressed_.contains(p.second); });
}

hk::KeyVerdict Tier1ChordWatch::on_key(const hk::RawKeyEvent& event) {
  // Keys typed by software never count, Escape included.
  if (event.origin != hk::KeyOrigin::Device || !event.key) return hk::KeyVerdict::PassOn;
  const KeyCode key = *event.key;
  const bool down = event.kind == hk::KeyEdgeKind::Pressed;
  if (key == KeyCode::Escape) {
    if (down) send(core::HotkeyRole::Cancel, core::HotkeyEdgeKind::Pressed);
    return hk::KeyVerdict::PassOn;
  }
  if (!relevant_.contains(key)) return hk::KeyVerdict::PassOn;
  if (down) {
    pressed_.insert(key);
  } else {
    pressed_.erase(key);
  }
  const bool now_complete = complete();
  if (now_complete && !chord_active_) {
    chord_active_ = true;
    send(core::HotkeyRole::Dictate, core::HotkeyEdgeKind::Pressed);
  } else if (!now_complete && chord_active_) {
    chord_active_ = false;
    send(core::HotkeyRole::Dictate, core::HotkeyEdgeKind::Released);
  }
  return hk::KeyVerdict::PassOn;
}

Tier1DictateBinding::Tier1DictateBinding(std::shared_ptr<hk::KeyHooks> hooks, KeyChord chord)
    : Tier1DictateBinding(std::move(hooks), chord, Options{}) {}

Tier1DictateBinding::Tier1DictateBinding(std::shared_ptr<hk::KeyHooks> hooks, KeyChord chord, Options options)
    : hooks_(std::move(hooks)), chord_(chord), options_(options) {}

Tier1DictateBinding::~Tier1DictateBinding() { stop(); }

std::expected<void, HotkeyError> Tier1DictateBinding::start(velto_base::thread::Sender<core::HotkeyEdge> edges) {
  if (hook_.running()) return {};
  if (!tier1_supports_key(chord_.code)) {
    return std::unexpected(HotkeyError::registration(
        "tier-1 hold mode does not support key " + std::string(hk::key_code_name(chord_.code)) +
        " (tier-1 is bounded to the key classes the chord grammar accepts: letters, digits, F1-F12, space/enter/tab)"));
  }
  const KeyChord chord = chord_;
  const velto_base::clock::Clock* clock = options_.clock;
  auto make_sink = [chord, clock, edges = std::move(edges)](const std::shared_ptr<hk::KeyHook>&)
      -> std::unique_ptr<hk::KeyHookSink> { return std::make_unique<Tier1ChordWatch>(chord, edges, *clock); };
  const HookThread::Texts texts{
      .never_started = "tier-1 hook thread never started",
      .timed_out = "tier-1 hook install timed out",
      .install_failed = "the key hook could not be installed: ",
      .spawn_failed = "failed to spawn tier-1 hook thread: ",
  };
  auto running = HookThread::start("velto-hotkey-win-tier1", hooks_, Tier1ChordWatch::hook_options(chord_),
                                   std::move(make_sink), {}, texts, options_.start_wait);
  if (!running) return std::unexpected(HotkeyError::listener_install(running.error()));
  hook_ = std::move(*running);
  return {};
}

void Tier1DictateBinding::stop() { hook_.stop(); }

}  // namespace velto_app_lib::dictation
