#pragma once
// Low-level keyboard observation for hold-to-talk and the held dictate chord. A hook watches
// every key of the session but reports identities only of the keys it was asked to watch;
// every other key arrives as "another key" with no identity, so nothing typed elsewhere is
// ever seen by our code. Observation never holds a key back, with one exception: numeric-
// keypad Enter, when asked to withhold it, reaches applications only when our sink lets its
// press through or through replay_numpad_enter.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_platform/hotkeys/global_shortcuts.hpp"
#include "velto_platform/hotkeys/key_codes.hpp"

namespace velto_platform::hotkeys {

enum class KeyOrigin : std::uint8_t {
  Device,     // a real keyboard
  Injected,   // typed by software (another program's synthetic keys)
  OwnReplay,  // our own replay_numpad_enter
};

struct RawKeyEvent {
  std::optional<KeyCode> key;  // absent for a key the hook was not asked to watch
  KeyEdgeKind kind = KeyEdgeKind::Pressed;
  KeyOrigin origin = KeyOrigin::Device;
  bool repeat = false;         // an auto-repeated press of a key already down, when the backend knows
  Instant at{};
};

// What becomes of a withheld numpad Enter press; the verdict of any other event is ignored.
enum class KeyVerdict : std::uint8_t { PassOn, Swallow };

// Runs on the hook's thread, one call at a time.
class KeyHookSink {
 public:
  virtual ~KeyHookSink() = default;
  virtual KeyVerdict on_key(const RawKeyEvent& event) = 0;
  virtual void on_timer(std::uint64_t epoch) = 0;
};

struct HookOptions {
  std::vector<KeyCode> watched;
  // Numpad Enter presses are held back until the sink's verdict (needs NumpadEnter watched).
  bool withhold_numpad_enter = false;
};

// One installed hook. The thread that installed it runs it; dropping it removes the hook.
class KeyHook {
 public:
  virtual ~KeyHook() = default;
  // Delivers events and posted timers to the sink until quit, on the calling thread. Returns
  // why it ended: "quit", or a sentence when the connection failed.
  virtual std::string run(KeyHookSink& sink) = 0;
  // From any thread; a quit before run makes run return at once.
  virtual void quit() = 0;
  // From any thread: run calls sink.on_timer(epoch) on its thread.
  virtual void post_timer(std::uint64_t epoch) = 0;
  // On the run thread only (from inside on_key): one numpad Enter tap reaches the focused
  // application; its two events come back through on_key with origin OwnReplay.
  [[nodiscard]] virtual std::expected<void, std::string> replay_numpad_enter() = 0;
};

class KeyHooks {
 public:
  virtual ~KeyHooks() = default;
  // Installs a hook for the calling thread, which then calls run. Fails with a sentence.
  [[nodiscard]] virtual std::expected<std::shared_ptr<KeyHook>, std::string> install(const HookOptions& options) = 0;
};

}  // namespace velto_platform::hotkeys
